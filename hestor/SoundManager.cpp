/*
 * Drives the audio hardware for the controller daemon. Init opens the GPIO chip, takes the
 * microphone and speaker enable lines, sets the PCM volume and lists the sound files. The Set/Get
 * calls on lines and mixer controls run only after that. Mixer calls run amixer synchronously
 * under a time bound, and each result is handed to mixer_, which decides whether later calls run
 * at all. Play starts aplay on the event loop, keeps it in players_, and frees its slot from the
 * loop's completion callback.
 */
#include "SoundManager.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "MixerText.h"
#include "WavePlayTime.h"
#include "base/Log.h"
#include "base/SystemPaths.h"

namespace ControllerDaemon {
namespace {

// A mixer that hangs would stop the loop with it.
constexpr std::chrono::milliseconds kMixerBound = base::kLoopToolBound;
// What is run, in the background, to learn whether a mixer that hung answers again.
const std::vector<std::string> kMixerProbe = {"amixer", "get", SoundManager::kPcmControl};

// Fixed signature texts that open the log lines of each method.
constexpr const char* kInit = "int32_t ControllerDaemon::SoundManager::Init()";
constexpr const char* kSetMic = "int32_t ControllerDaemon::SoundManager::SetMicEnabled(bool)";
constexpr const char* kGetMic = "int32_t ControllerDaemon::SoundManager::GetMicEnabled(bool&)";
constexpr const char* kSetSpkr = "int32_t ControllerDaemon::SoundManager::SetSpkrEnabled(bool)";
constexpr const char* kGetSpkr = "int32_t ControllerDaemon::SoundManager::GetSpkrEnabled(bool&)";
constexpr const char* kPlay = "int32_t ControllerDaemon::SoundManager::Play(std::string)";

// A mixer that did not end with status 0 has not set the control: a program that could not be
// run answers its errno, any other failure -1.
int32_t MixerResult(const base::CommandResult& result) {
    if (result.status.Succeeded()) return 0;
    if (result.status.timedOut) Log(LOG_WARNING, "amixer %s", result.status.Describe().c_str());
    if (result.status.kind == base::ExitStatus::Kind::Failed && result.status.code < 0)
        return result.status.code;
    return -1;
}

}  // namespace

// playersFull_ reports on the loop how many refused plays it held back. mixer_ runs kMixerProbe in
// the background within kMixerBound to learn when a mixer that hung answers again.
SoundManager::SoundManager(sd_event* event, std::shared_ptr<Gpio> gpio)
    : event_(event),
      gpio_(std::move(gpio)),
      playersFull_([](unsigned held) { Log(LOG_WARNING, "%s: %u more plays refused", kPlay, held); }, event),
      mixer_(event, kMixerProbe, kMixerBound) {}

// Lines are dropped before the chip they were taken from, the same order ReleaseLines keeps
// everywhere.
SoundManager::~SoundManager() {
    ReleaseLines();
}

// Runs outside mixer_, so a hang here does not mark the mixer. The bound keeps start-up from
// waiting on it, and its result is ignored.
void SoundManager::PresetCaptureGain() {
    base::RunOptions options;
    options.timeout = kMixerBound;
    (void)base::RunCommand({"amixer", "set", "PGA", "3"}, options);
}

void SoundManager::ReleaseLines() {
    if (micLine_) micLine_->Release();
    if (spkrLine_) spkrLine_->Release();
    micLine_.reset();
    spkrLine_.reset();
    chip_.reset();
}

int32_t SoundManager::Init() {
    // A repeated Init first gives up the lines it already holds, so they can be requested again.
    ReleaseLines();
    chip_ = gpio_ ? gpio_->OpenChip(kChipName) : nullptr;
    if (!chip_) {
        Log(LOG_ERR, "%s: Failed to open GPIO chip", kInit);
        return -1;
    }
    micLine_ = chip_->GetLine(kMicLineOffset);
    spkrLine_ = chip_->GetLine(kSpkrLineOffset);
    if (!micLine_ || !spkrLine_) {
        Log(LOG_ERR, "%s: Failed to get MIC or SPKR lines", kInit);
        ReleaseLines();
        return -2;
    }
    // The microphone starts enabled (1) and the speaker disabled (0).
    const int mic = micLine_->RequestOutput(kConsumer, 1);
    const int spkr = spkrLine_->RequestOutput(kConsumer, 0);
    if (mic < 0 || spkr < 0) {
        Log(LOG_ERR, "%s: Failed to request GPIO output for MIC or SPKR lines", kInit);
        ReleaseLines();
        return -3;
    }
    // A volume failure is only logged; Init still succeeds and scans the folder.
    if (SetVolume(kPcmControl, 100) < 0) Log(LOG_ERR, "%s: Failed to configure volume of DAC device", kInit);
    ScanSoundFolder();
    return 0;
}

void SoundManager::ScanSoundFolder() {
    audioFiles_.clear();
    namespace fs = std::filesystem;
    std::error_code ec;
    // SystemPath keeps kSoundFolder's trailing "/", which Play relies on when it appends a bare
    // file name.
    fs::directory_iterator it(base::SystemPath(kSoundFolder), ec);
    // An unreadable folder leaves the list empty, so every Play is refused.
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error while advancing ends the scan, keeping the names found so far.
        if (ec) break;
        std::error_code statEc;
        if (!it->is_regular_file(statEc) || statEc) continue;
        const fs::path& path = it->path();
        // The match is case-sensitive: "beep.WAV" is not listed.
        if (path.extension() != ".wav") continue;
        audioFiles_.push_back(path.filename().string());
    }
}

int32_t SoundManager::SetLine(GpioLine* line, bool enabled, const char* signature, const char* what) {
    // A null line means Init never got the lines; this returns -1 without a log line.
    if (!line) return -1;
    Log(LOG_INFO, "%s: Set %s enabled - gpiod_line_set_value: %d", signature, what, enabled ? 1 : 0);
    const int r = line->SetValue(enabled ? 1 : 0);
    if (r < 0) Log(LOG_ERR, "%s: gpiod_line_set_value returned: %d", signature, r);
    return r;
}

int32_t SoundManager::GetLine(GpioLine* line, bool& enabled, const char* signature, const char* what) {
    if (!line) return -1;
    const int r = line->GetValue();
    if (r < 0) {
        Log(LOG_ERR, "%s: gpiod_line_get_value returned: %d", signature, r);
        return r;
    }
    // On success the raw value is returned, so an enabled line answers 1, not 0.
    enabled = r != 0;
    Log(LOG_INFO, "%s: Get %s - gpiod_line_get_value: %d", signature, what, r);
    return r;
}

int32_t SoundManager::SetMicEnabled(bool enabled) {
    return SetLine(micLine_.get(), enabled, kSetMic, "Microphone");
}

int32_t SoundManager::GetMicEnabled(bool& enabled) {
    return GetLine(micLine_.get(), enabled, kGetMic, "Microphone");
}

int32_t SoundManager::SetSpkrEnabled(bool enabled) {
    return SetLine(spkrLine_.get(), enabled, kSetSpkr, "Spkr");
}

int32_t SoundManager::GetSpkrEnabled(bool& enabled) {
    return GetLine(spkrLine_.get(), enabled, kGetSpkr, "Spkr enabled");
}

int32_t SoundManager::SetVolume(const char* control, int percent) {
    // While mixer_ counts the mixer as not answering, the call fails at once and nothing is run.
    if (!mixer_.Answering()) return -1;
    base::RunOptions options;
    options.timeout = kMixerBound;
    const base::CommandResult result =
        base::RunCommand({"amixer", "set", control, std::to_string(percent) + "%"}, options);
    // Recording the status is what lets a timed-out run stop later calls until the probe succeeds.
    mixer_.Note(result.status);
    return MixerResult(result);
}

int32_t SoundManager::SetSpkrVolume(int percent) {
    return SetVolume(kSpkrControl, percent);
}

int32_t SoundManager::GetControlValue(const char* item, const char* control, std::string& out) {
    if (!mixer_.Answering()) return -1;
    base::RunOptions options;
    options.out = base::Output::Capture;
    options.err = base::Output::Discard;
    options.timeout = kMixerBound;
    const base::CommandResult result = base::RunCommand({"amixer", "get", control}, options);
    mixer_.Note(result.status);
    // Only a run of kind Failed stops here; other outcomes, a non-zero exit included, still have
    // their captured output searched.
    if (result.status.kind == base::ExitStatus::Kind::Failed) return -1;

    return mixer::FindControlValue(result.out, item, out) ? 0 : -1;
}

int32_t SoundManager::GetSpkrVolume(int& raw, int& percent, float& dB) {
    std::string value;
    if (GetControlValue("Front Left", kSpkrControl, value) != 0) return -1;
    return mixer::ReadPlaybackVolume(value, raw, percent, dB) ? 0 : -1;
}

int32_t SoundManager::GetVolumeLimits(int& min, int& max) {
    std::string value;
    // The limits come from the PCM control, not from the speaker's control.
    if (GetControlValue("Limits", kPcmControl, value) != 0) return -1;
    return mixer::ReadPlaybackLimits(value, min, max) ? 0 : -1;
}

int32_t SoundManager::Play(const std::string& name) {
    bool listed = false;
    // Only names from the scanned list are accepted, so the path below is always a file found
    // directly in the sound folder.
    for (const std::string& file : audioFiles_) listed = listed || file == name;
    if (!listed) return -1;

    if (players_.size() >= kMaxPlayers) {
        if (playersFull_.Allow()) Log(LOG_WARNING, "%s: %zu players run already", kPlay, players_.size());
        return -1;
    }
    const std::string path = base::SystemPath(kSoundFolder) + name;
    base::RunOptions options;
    options.timeout = PlayerBound(path);
    // std::list keeps this iterator valid while other players are added or erased, so the
    // completion callback can erase exactly its own slot.
    auto self = players_.emplace(players_.end());
    // At its end, or once it ran out its bound and was killed, the player gives its slot back.
    const int r = base::LoopCommand::Start(
        event_, {"aplay", path}, options, [this, self](const base::CommandResult&) { players_.erase(self); },
        *self);
    if (r < 0) {
        // Start failed, so no callback will free the slot; it is erased here.
        players_.erase(self);
        Log(LOG_ERR, "%s: cannot start the player", kPlay);
        return -1;
    }
    return 0;
}

// Bound examples: a 5000 ms file gets 7000 ms; a 700000 ms file is capped at 600000 ms; a header
// without a play time gets 60000 ms.
std::chrono::milliseconds SoundManager::PlayerBound(const std::string& path) {
    const std::optional<std::chrono::milliseconds> playTime = WaveFilePlayTime(path);
    if (!playTime) return kFixedPlayerBound;
    return std::min(*playTime + kPlayerMargin, kLongestPlayerBound);
}

}  // namespace ControllerDaemon
