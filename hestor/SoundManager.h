#pragma once

#include <systemd/sd-event.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "GpioLines.h"
#include "base/CommandRunner.h"
#include "base/LogThrottle.h"
#include "base/ProgramMemory.h"

namespace ControllerDaemon {

// The unit's audio: the microphone and speaker enable lines, the ALSA mixer through amixer and the
// sound files played through aplay. Everything runs on the daemon's loop; a player is a program
// that the loop follows (LoopCommand), so no thread and no shell is involved. A player ends at a
// bound, the file's play time and a margin, so one that hangs gives its slot back; a mixer that
// ran out its bound is not run again (its calls fail at once) until it answers again.
class SoundManager {
public:
    static constexpr const char* kChipName = "gpiochip4";
    static constexpr unsigned kMicLineOffset = 14;
    static constexpr unsigned kSpkrLineOffset = 13;
    static constexpr const char* kConsumer = "controller";
    static constexpr const char* kPcmControl = "PCM";
    static constexpr const char* kSpkrControl = "HP DAC";
    static constexpr const char* kSoundFolder = "/usr/share/sounds/";

    // `event` follows the players and the mixer's return; without one nothing plays.
    explicit SoundManager(sd_event* event, std::shared_ptr<Gpio> gpio = SystemGpio());
    ~SoundManager();
    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    // The capture gain the unit starts with. Run once from main, before anything else: the mixer
    // keeps it across restarts of the daemon.
    static void PresetCaptureGain();

    // A player ends at the file's play time and this margin; at kFixedPlayerBound when its header
    // does not tell the play time, and at kLongestPlayerBound at most.
    static constexpr std::chrono::milliseconds kPlayerMargin{2000};
    static constexpr std::chrono::milliseconds kFixedPlayerBound{60000};
    static constexpr std::chrono::milliseconds kLongestPlayerBound{600000};

    // 0, -1 (no chip), -2 (no lines) or -3 (lines not granted).
    int32_t Init();

    int32_t SetMicEnabled(bool enabled);
    int32_t GetMicEnabled(bool& enabled);
    int32_t SetSpkrEnabled(bool enabled);
    int32_t GetSpkrEnabled(bool& enabled);

    // Percent values outside 0 to 100 reach amixer as they are.
    int32_t SetVolume(const char* control, int percent);
    int32_t SetSpkrVolume(int percent);
    // The text after "item: " of the first line of "amixer get control" that holds "item:", its
    // line end included. 0 found, -1 not found or amixer not run.
    int32_t GetControlValue(const char* item, const char* control, std::string& out);
    int32_t GetSpkrVolume(int& raw, int& percent, float& dB);
    int32_t GetVolumeLimits(int& min, int& max);

    std::vector<std::string> GetAudioFiles() const { return audioFiles_; }
    // At most this many players run at once; a play past them is refused.
    static constexpr size_t kMaxPlayers = 4;

    // 0 once the player runs, -1 when the name is not one of GetAudioFiles(), kMaxPlayers run
    // already or aplay did not start.
    int32_t Play(const std::string& name);
    // How long the player of `path` may run.
    static std::chrono::milliseconds PlayerBound(const std::string& path);

private:
    void ReleaseLines();
    void ScanSoundFolder();
    int32_t SetLine(GpioLine* line, bool enabled, const char* signature, const char* what);
    int32_t GetLine(GpioLine* line, bool& enabled, const char* signature, const char* what);

    sd_event* event_;
    std::shared_ptr<Gpio> gpio_;
    std::unique_ptr<GpioChip> chip_;
    std::unique_ptr<GpioLine> micLine_;
    std::unique_ptr<GpioLine> spkrLine_;
    std::vector<std::string> audioFiles_;
    // The running players; each leaves the list when it ends or runs out its bound.
    std::list<std::unique_ptr<base::LoopCommand>> players_;
    base::LogThrottle playersFull_;
    base::ProgramMemory mixer_;
};

}  // namespace ControllerDaemon
