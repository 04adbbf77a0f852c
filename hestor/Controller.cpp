#include "Controller.h"

#include <cerrno>

#include "ControllerService.h"
#include "ScreenshotCapture.h"
#include "TimeManager.h"
#include "base/Log.h"

namespace ControllerDaemon {

namespace {

constexpr const char* kConstructor =
    "ControllerDaemon::Controller::Controller(ControllerDaemon::ControllerDbusListener&, sd_event*)";

constexpr uint64_t kMethod = SD_BUS_VTABLE_UNPRIVILEGED;
constexpr uint64_t kEmits = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;

// What a capture or playback method answers until its class is part of the daemon.
int32_t NotBuilt() {
    return Korrin::CAPTURE_UNKNOWN_ERROR;
}

// What any other member answers until its class is part of the daemon.
int NotSupported(sd_bus_error* error) {
    return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, "Not available in this controller");
}

constexpr Korrin::Failure kTimezoneListFailure{"Failed to attach timezone list to message"};

ContractRow Capture(Korrin::Member m) {
    return {std::move(m), ContractRow::Answers::CaptureCode};
}
ContractRow Playback(Korrin::Member m) {
    return {std::move(m), ContractRow::Answers::PlaybackCode};
}

// The guard's entries: every code-answering method with the arguments it takes.
std::vector<ArgumentGuard::Entry> GuardedMethods(const std::vector<ContractRow>& rows) {
    std::vector<ArgumentGuard::Entry> entries;
    for (const ContractRow& row : rows) {
        if (row.answers == ContractRow::Answers::Plain) continue;
        entries.push_back({row.member.name, row.member.signature, row.member.result == "sis",
                           row.answers == ContractRow::Answers::CaptureCode
                               ? ArgumentGuard::Codes::Capture
                               : ArgumentGuard::Codes::Playback});
    }
    return entries;
}

}  // namespace

std::vector<ContractRow> Controller::Contract() {
    using C = Controller;
    return {
        Capture(Korrin::Method<&C::Snapshot>("Snapshot", kMethod)),
        Capture(Korrin::Method<&C::Screenshot>("Screenshot", kMethod)),
        Capture(Korrin::Method<&C::VideoRecordStart>("VideoRecordStart", kMethod)),
        Capture(Korrin::Method<&C::VideoRecordStop>("VideoRecordStop", kMethod)),
        Capture(Korrin::Method<&C::VideoRecordPause>("VideoRecordPause", kMethod)),
        Capture(Korrin::Method<&C::VideoRecordResume>("VideoRecordResume", kMethod)),
        CaptureError::kErrorSignal.Row(),
        CaptureError::kSizeLimitSignal.Row(),
        Playback(Korrin::Method<&C::VideoPlaybackStart>("VideoPlaybackStart", kMethod)),
        Playback(Korrin::Method<&C::VideoPlaybackStop>("VideoPlaybackStop", kMethod)),
        Playback(Korrin::Method<&C::VideoPlaybackPause>("VideoPlaybackPause", kMethod)),
        Playback(Korrin::Method<&C::VideoPlaybackResume>("VideoPlaybackResume", kMethod)),
        Playback(Korrin::Method<&C::VideoPlaybackSeek>("VideoPlaybackSeek", kMethod)),
        // The rate is read when asked and changes with the video daemon's playback: it announces
        // nothing.
        Korrin::Property<&C::Unavailable<double>, &C::Refused<double>>("VideoPlaybackRate",
                                                                       SD_BUS_VTABLE_UNPRIVILEGED),
        PlaybackError::kErrorSignal.Row(),
        Capture(Korrin::Method<&C::DruvetRecordStart>("DruvetRecordStart", kMethod)),
        Capture(Korrin::Method<&C::DruvetRecordStop>("DruvetRecordStop", kMethod)),
        Capture(Korrin::Method<&C::DruvetRecordPause>("DruvetRecordPause", kMethod)),
        Capture(Korrin::Method<&C::DruvetRecordResume>("DruvetRecordResume", kMethod)),
        Capture(Korrin::Method<&C::AutoLogRecordStart>("AutoLogRecordStart", kMethod)),
        Capture(Korrin::Method<&C::AutoLogRecordStop>("AutoLogRecordStop", kMethod)),
        Capture(Korrin::Method<&C::AutoLogRecordPause>("AutoLogRecordPause", kMethod)),
        Capture(Korrin::Method<&C::AutoLogRecordResume>("AutoLogRecordResume", kMethod)),
        Korrin::Property<&C::Unavailable<bool>, &C::Refused<bool>>("KeypadBeepEnabled", kEmits),
        Korrin::Property<&C::Unavailable<bool>, &C::Refused<bool>>("Sonde", kEmits),
        Korrin::Property<&C::Unavailable<bool>, &C::Refused<bool>>("MicEnabled", kEmits),
        Korrin::Property<&C::Unavailable<bool>, &C::Refused<bool>>("SpkrEnabled", kEmits),
        Korrin::Property<&C::Unavailable<int32_t>, &C::Refused<int32_t>>("SpkrVolume", kEmits),
        Korrin::ReadOnlyProperty<&C::Unavailable<std::vector<std::string>>>("AudioFiles", kEmits),
        Korrin::Method<&C::PlayAudio>("PlayAudio", kMethod),
        Korrin::Method<&C::SetTime>("SetTime", kMethod),
        Korrin::Method<&C::SetTimeSecs>("SetTimeSecs", kMethod),
        Korrin::Method<&C::GetTime>("GetTime", kMethod),
        Korrin::Method<&C::GetTimeSecs>("GetTimeSecs", kMethod),
        Korrin::Method<&C::SetDst>("SetDst", kMethod),
        Korrin::Method<&C::SetTimezone>("SetTimezone", kMethod),
        Korrin::Method<&C::SetTimeGPS>("SetTimeGPS", kMethod),
        Korrin::Method<&C::SetTimezoneGPS>("SetTimezoneGPS", kMethod),
        Korrin::Method<&C::SetTimezoneUTC>("SetTimezoneUTC", kMethod),
        Korrin::Method<&C::GetTimezoneFromUTC>("GetTimezoneFromUTC", kMethod),
        Korrin::ReadOnlyProperty<&C::GetDst>("GetDst", kEmits),
        Korrin::ReadOnlyProperty<&C::GetTimezone>("GetTimezone", kEmits),
        Korrin::ReadOnlyProperty<&C::GetTimezoneList, &kTimezoneListFailure>("GetTimezoneList", kEmits),
        Korrin::ReadOnlyProperty<&C::GetTimeSourceAvailable>("GetTimeSourceAvailable", kEmits),
        kTimeChanged.Row(),
        kTimezoneChanged.Row(),
    };
}

Controller::Controller(ControllerDbusListener& listener, sd_event* loop)
    : DbusServer(service::kBusName, service::kObjectPath, service::kInterface, false, false, loop),
      listener_(listener),
      video_(loop),
      jobs_(loop),
      storage_(loop),
      loop_(loop) {
    screenshot_ = std::make_shared<ScreenshotCapture>();
    settings_ = std::make_shared<Settingsd::SettingsDaemonDbusHandler>(loop_);
    if (settings_->Listen() < 0)
        Log(LOG_ERR, "%s: Failed to register SettingsDaemon d-bus listener", kConstructor);
    if (video_.ListenSignals({"PropertiesChanged", "VideoGrew", "DruvetGrew", "AutoLogGrew"}) < 0)
        Log(LOG_ERR, "%s: Failed to register VideoDaemon d-bus listener", kConstructor);
    // Not "InterfacesAdded": a device that appears changes nothing for a recording or a playback.
    if (storage_.ListenSignals({"PropertiesChanged", "InterfacesRemoved"}) < 0)
        Log(LOG_ERR, "%s: Failed to register StorageDaemon d-bus listener", kConstructor);
    timeManager_ = std::make_shared<TimeManager>(settings_);

    const std::vector<ContractRow> contract = Contract();
    std::vector<Korrin::Member> members;
    members.reserve(contract.size());
    for (const ContractRow& row : contract) members.push_back(row.member);
    AddMembers(members);

    if (Start() < 0) {
        Log(LOG_ERR, "Failed to DbusServer::Start();");
        return;
    }
    const int r =
        argumentGuard_.Install(GetBus(), service::kObjectPath, service::kInterface, GuardedMethods(contract));
    if (r < 0) Log(LOG_ERR, "%s: cannot guard the arguments of the capture methods: %d", kConstructor, r);
}

Controller::~Controller() {
    argumentGuard_.Remove();
    Stop();
}

int Controller::Init() {
    timeManager_->SetBus(GetBus());
    return 0;
}

void Controller::Snapshot(uint32_t, uint32_t, uint32_t, std::string& path, int32_t& code, std::string& text) {
    path.clear();
    CaptureAnswer("Snapshot", code, text, NotBuilt);
}

void Controller::Screenshot(const std::string& directory, std::string& path, int32_t& code,
                            std::string& text) {
    path.clear();
    text.clear();
    code = GuardedCode("Screenshot", [&] { return screenshot_->Screenshot(directory, path, text); });
    // A handler that threw gave no text of its own.
    if (text.empty()) text = CaptureError::ErrorReason(code);
}

void Controller::VideoRecordStart(uint32_t, uint32_t, uint32_t, int32_t& code, std::string& text) {
    CaptureAnswer("VideoRecordStart", code, text, NotBuilt);
}

void Controller::VideoRecordStop(int32_t& code, std::string& text) {
    CaptureAnswer("VideoRecordStop", code, text, NotBuilt);
}

void Controller::VideoRecordPause(int32_t& code, std::string& text) {
    CaptureAnswer("VideoRecordPause", code, text, NotBuilt);
}

void Controller::VideoRecordResume(int32_t& code, std::string& text) {
    CaptureAnswer("VideoRecordResume", code, text, NotBuilt);
}

void Controller::VideoPlaybackStart(const std::string&, double, int32_t& code, std::string& text) {
    PlaybackAnswer("VideoPlaybackStart", code, text, NotBuilt);
}

void Controller::VideoPlaybackStop(bool, int32_t& code, std::string& text) {
    PlaybackAnswer("VideoPlaybackStop", code, text, NotBuilt);
}

void Controller::VideoPlaybackPause(int32_t& code, std::string& text) {
    PlaybackAnswer("VideoPlaybackPause", code, text, NotBuilt);
}

void Controller::VideoPlaybackResume(int32_t& code, std::string& text) {
    PlaybackAnswer("VideoPlaybackResume", code, text, NotBuilt);
}

void Controller::VideoPlaybackSeek(int32_t, int32_t& code, std::string& text) {
    PlaybackAnswer("VideoPlaybackSeek", code, text, NotBuilt);
}

void Controller::DruvetRecordStart(uint32_t, uint32_t, uint32_t, int32_t& code, std::string& text) {
    CaptureAnswer("DruvetRecordStart", code, text, NotBuilt);
}

void Controller::DruvetRecordStop(int32_t& code, std::string& text) {
    CaptureAnswer("DruvetRecordStop", code, text, NotBuilt);
}

void Controller::DruvetRecordPause(int32_t& code, std::string& text) {
    CaptureAnswer("DruvetRecordPause", code, text, NotBuilt);
}

void Controller::DruvetRecordResume(int32_t& code, std::string& text) {
    CaptureAnswer("DruvetRecordResume", code, text, NotBuilt);
}

void Controller::AutoLogRecordStart(uint32_t, uint32_t, uint32_t, int32_t& code, std::string& text) {
    CaptureAnswer("AutoLogRecordStart", code, text, NotBuilt);
}

void Controller::AutoLogRecordStop(int32_t& code, std::string& text) {
    CaptureAnswer("AutoLogRecordStop", code, text, NotBuilt);
}

void Controller::AutoLogRecordPause(int32_t& code, std::string& text) {
    CaptureAnswer("AutoLogRecordPause", code, text, NotBuilt);
}

void Controller::AutoLogRecordResume(int32_t& code, std::string& text) {
    CaptureAnswer("AutoLogRecordResume", code, text, NotBuilt);
}

int Controller::PlayAudio(sd_bus_error* error, const std::string&) {
    return NotSupported(error);
}

int Controller::SetTime(sd_bus_error* error, const Controllerd::LocalDateTime& time, bool local) {
    return timeManager_->SetTime(error, time, local);
}

int Controller::SetTimeSecs(sd_bus_error* error, int32_t seconds, bool utc) {
    return timeManager_->SetTimeSecs(error, seconds, utc);
}

int Controller::GetTime(sd_bus_error* error, bool local, Controllerd::LocalDateTime& time) {
    return timeManager_->GetTime(error, local, time);
}

int Controller::GetTimeSecs(sd_bus_error* error, bool local, int32_t& seconds, bool& dst) {
    return timeManager_->GetTimeSecs(error, local, seconds, dst);
}

int Controller::SetDst(sd_bus_error* error, bool dst) {
    return timeManager_->SetDst(error, dst);
}

int Controller::SetTimezone(sd_bus_error* error, const std::string& zone) {
    return timeManager_->SetTimezone(error, zone);
}

int Controller::SetTimeGPS(sd_bus_error* error) {
    return timeManager_->SetTimeGPS(error);
}

int Controller::SetTimezoneGPS(sd_bus_error* error) {
    return timeManager_->SetTimezoneGPS(error);
}

int Controller::SetTimezoneUTC(sd_bus_error* error, int32_t offset, bool dst) {
    return timeManager_->SetTimezoneUTC(error, offset, dst);
}

int Controller::GetTimezoneFromUTC(sd_bus_error* error, int32_t offset, bool dst, std::string& zone) {
    return timeManager_->GetTimezoneFromUTC(error, offset, dst, zone);
}

int Controller::GetDst(bool& dst, sd_bus_error* error) {
    return timeManager_->GetDst(dst, error);
}

int Controller::GetTimezone(std::string& city, sd_bus_error* error) {
    return timeManager_->GetTimezone(city, error);
}

std::vector<std::string> Controller::GetTimezoneList() const {
    return timeManager_->GetTimezoneList();
}

int32_t Controller::GetTimeSourceAvailable() {
    return timeManager_->GetTimeSourceAvailable();
}

template <typename T>
int Controller::Unavailable(T&, sd_bus_error* error) {
    return NotSupported(error);
}

template <typename T>
int Controller::Refused(T, sd_bus_error* error) {
    return NotSupported(error);
}

}  // namespace ControllerDaemon
