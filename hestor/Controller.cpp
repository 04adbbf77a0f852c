/*
 * Builds the controller service: the constructor creates the client handlers and the capture,
 * playback, device and time workers, registers the member list that Contract returns, starts the
 * bus service and installs an argument guard for the methods that answer with codes. Init must run
 * after construction. It hands the service's bus to the workers, creates late-repair trackers for
 * the video daemon, the board daemon and timedated, and then applies the device settings. If the
 * settings daemon does not answer, Init leaves a watch on it. The destructor unhooks the trackers
 * from the static setters before releasing them, then stops the service.
 */
#include "Controller.h"

#include <cerrno>
#include <initializer_list>

#include "DeviceManager.h"
#include "LateRepairs.h"
#include "Recorder.h"
#include "ScreenshotCapture.h"
#include "SnapshotCapture.h"
#include "SystemdDateTime.h"
#include "TimeManager.h"
#include "VideoPlayback.h"
#include "base/Log.h"
#include "clients/ControllerContract.h"
#include "clients/VuzazeContract.h"
#include "korrin/NeighbourReturn.h"
#include "korrin/OpenBus.h"

namespace ControllerDaemon {

namespace {

// Prefix for the constructor's log lines, naming the function they come from.
constexpr const char* kConstructor =
    "ControllerDaemon::Controller::Controller(ControllerDaemon::ControllerDbusListener&, sd_event*)";

// Prefix for the log lines of Init, WaitForSettings and SettingsAnswer: all three log under Init's
// name.
constexpr const char* kInit = "int ControllerDaemon::Controller::Init()";

// Method rows carry kMethod so any peer may call them. Property rows carry kEmits so a change goes
// out in PropertiesChanged.
constexpr uint64_t kMethod = SD_BUS_VTABLE_UNPRIVILEGED;
constexpr uint64_t kEmits = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;

// sd-bus checks a written value's type before the setter sees it; a read that fails all the same
// is told apart in the log.
constexpr auto kRateUnread = Korrin::Failure::Logged(
    "ControllerDaemon::VideoPlayback::SetVideoPlaybackRate "
    "SetVideoPlaybackRate sd_bus_message_read() failed");
// The failure answer the GetTimezoneList row gives when the time manager cannot produce its list.
constexpr auto kTimezoneListFailure = Korrin::Failure::Answer("Failed to attach timezone list to message");

// Tags a method row so GuardedMethods includes it with the capture code set. Rows left untagged
// stay Plain and are not guarded.
ContractRow Capture(Korrin::Member m) {
    return {std::move(m), ContractRow::Answers::CaptureCode};
}
// Same as Capture, with the playback code set.
ContractRow Playback(Korrin::Member m) {
    return {std::move(m), ContractRow::Answers::PlaybackCode};
}

// The guard's entries: every code-answering method with the arguments it takes.
std::vector<Korrin::ArgumentGuard::Row> GuardedMethods(const std::vector<ContractRow>& rows) {
    // Built from the same rows the constructor registers, so the guard and the vtable always name
    // the same methods.
    std::vector<Korrin::ArgumentGuard::Row> guarded;
    for (const ContractRow& row : rows) {
        // Signals, properties and the device and time methods are Plain, so the guard skips them.
        if (row.answers == ContractRow::Answers::Plain) continue;
        // A result of "sis" marks a reply that carries a path before the code and text. For
        // example, the Snapshot row gives true with Capture codes, and VideoPlaybackSeek ("is")
        // gives false with Playback codes.
        guarded.push_back(UnreadableArgumentsAnswer(
            row.member.name, row.member.signature, row.member.result == "sis",
            row.answers == ContractRow::Answers::CaptureCode ? AnsweredCodes::Capture
                                                             : AnsweredCodes::Playback));
    }
    return guarded;
}

}  // namespace

// Registration order is this list's order. A new method that answers with a code needs the Capture
// or Playback wrapper, or it is registered but never guarded. Through<&C::deviceManager_> and
// Through<&C::timeManager_> forward a call to the object held in that member.
std::vector<ContractRow> Controller::Contract() {
    namespace contract = Controllerd::contract;
    using C = Controller;
    using D = DeviceManager;
    using T = TimeManager;
    using Device = Korrin::Through<&C::deviceManager_>;
    using Time = Korrin::Through<&C::timeManager_>;
    // The three recorders share one set of templates; each row picks its recorder by member
    // pointer. The Druvet and AutoLog rows follow the playback block because they come in that
    // order in the list.
    return {
        Capture(Korrin::Method<&C::Snapshot>(contract::Snapshot, kMethod)),
        Capture(Korrin::Method<&C::Screenshot>(contract::Screenshot, kMethod)),
        Capture(Korrin::Method<&C::RecordStart<&C::videoCapture_>>(contract::VideoRecordStart, kMethod)),
        Capture(Korrin::Method<&C::RecordStop<&C::videoCapture_>>(contract::VideoRecordStop, kMethod)),
        Capture(Korrin::Method<&C::RecordPause<&C::videoCapture_>>(contract::VideoRecordPause, kMethod)),
        Capture(Korrin::Method<&C::RecordResume<&C::videoCapture_>>(contract::VideoRecordResume, kMethod)),
        contract::CaptureError.Row(),
        contract::CaptureSizeLimitReached.Row(),
        Playback(Korrin::Method<&C::VideoPlaybackStart>(contract::VideoPlaybackStart, kMethod)),
        Playback(Korrin::Method<&C::VideoPlaybackStop>(contract::VideoPlaybackStop, kMethod)),
        Playback(Korrin::Method<&C::VideoPlaybackPause>(contract::VideoPlaybackPause, kMethod)),
        Playback(Korrin::Method<&C::VideoPlaybackResume>(contract::VideoPlaybackResume, kMethod)),
        Playback(Korrin::Method<&C::VideoPlaybackSeek>(contract::VideoPlaybackSeek, kMethod)),
        // The rate is read when asked and changes with the video daemon's playback: it announces
        // nothing.
        Korrin::Property<&C::GetVideoPlaybackRate, &C::SetVideoPlaybackRate, &kRateUnread>(
            contract::VideoPlaybackRate, SD_BUS_VTABLE_UNPRIVILEGED),
        contract::PlaybackError.Row(),
        Capture(Korrin::Method<&C::RecordStart<&C::druvetCapture_>>(contract::DruvetRecordStart, kMethod)),
        Capture(Korrin::Method<&C::RecordStop<&C::druvetCapture_>>(contract::DruvetRecordStop, kMethod)),
        Capture(Korrin::Method<&C::RecordPause<&C::druvetCapture_>>(contract::DruvetRecordPause, kMethod)),
        Capture(Korrin::Method<&C::RecordResume<&C::druvetCapture_>>(contract::DruvetRecordResume, kMethod)),
        Capture(Korrin::Method<&C::RecordStart<&C::autoLogCapture_>>(contract::AutoLogRecordStart, kMethod)),
        Capture(Korrin::Method<&C::RecordStop<&C::autoLogCapture_>>(contract::AutoLogRecordStop, kMethod)),
        Capture(Korrin::Method<&C::RecordPause<&C::autoLogCapture_>>(contract::AutoLogRecordPause, kMethod)),
        Capture(
            Korrin::Method<&C::RecordResume<&C::autoLogCapture_>>(contract::AutoLogRecordResume, kMethod)),
        Device::Property<&D::GetKeypadBeepEnabled, &D::SetKeypadBeepEnabled>(contract::KeypadBeepEnabled,
                                                                             kEmits),
        Device::Property<&D::GetSonde, &D::SetSonde>(contract::Sonde, kEmits),
        Device::Property<&D::GetMicEnabled, &D::SetMicEnabledProperty>(contract::MicEnabled, kEmits),
        Device::Property<&D::GetSpkrEnabled, &D::SetSpkrEnabledProperty>(contract::SpkrEnabled, kEmits),
        Device::Property<&D::GetSpkrVolume, &D::SetSpkrVolumeProperty>(contract::SpkrVolume, kEmits),
        Device::ReadOnlyProperty<&D::GetAudioFiles>(contract::AudioFiles, kEmits),
        Device::Method<&D::PlayAudio>(contract::PlayAudio, kMethod),
        Time::Method<&T::SetTime>(contract::SetTime, kMethod),
        Time::Method<&T::SetTimeSecs>(contract::SetTimeSecs, kMethod),
        Time::Method<&T::GetTime>(contract::GetTime, kMethod),
        Time::Method<&T::GetTimeSecs>(contract::GetTimeSecs, kMethod),
        Time::Method<&T::SetDst>(contract::SetDst, kMethod),
        Time::Method<&T::SetTimezone>(contract::SetTimezone, kMethod),
        Time::Method<&T::SetTimeGPS>(contract::SetTimeGPS, kMethod),
        Time::Method<&T::SetTimezoneGPS>(contract::SetTimezoneGPS, kMethod),
        Time::Method<&T::SetTimezoneUTC>(contract::SetTimezoneUTC, kMethod),
        Time::Method<&T::GetTimezoneFromUTC>(contract::GetTimezoneFromUTC, kMethod),
        Time::ReadOnlyProperty<&T::GetDst>(contract::GetDst, kEmits),
        Time::ReadOnlyProperty<&T::GetTimezone>(contract::GetTimezone, kEmits),
        Time::ReadOnlyProperty<&T::GetTimezoneList, &kTimezoneListFailure>(contract::GetTimezoneList, kEmits),
        Time::ReadOnlyProperty<&T::GetTimeSourceAvailable>(contract::GetTimeSourceAvailable, kEmits),
        contract::TimeChanged.Row(),
        contract::TimezoneChanged.Row(),
    };
}

// With an empty DeviceHardware, DeviceManager falls back to SystemGpio() and the seat "seat0"
// keyboard.
Controller::Controller(ControllerDbusListener& listener, sd_event* loop)
    : Controller(listener, loop, DeviceHardware{}) {}

// The base is built first with the contract's name, path and interface. The members follow in
// declaration order, so the three client handlers exist before the body runs.
Controller::Controller(ControllerDbusListener& listener, sd_event* loop, DeviceHardware devices)
    : DbusServer(Controllerd::contract::kServiceName, Controllerd::contract::kPath,
                 Controllerd::contract::kInterface, false, false, loop),
      listener_(listener),
      video_(loop),
      jobs_(loop),
      storage_(loop),
      loop_(loop) {
    // The snapshot and screenshot workers need nothing from the loop or the other clients.
    snapshot_ = std::make_shared<SnapshotCapture>();
    screenshot_ = std::make_shared<ScreenshotCapture>();
    // The settings handler must exist before DeviceManager and TimeManager, which take it and
    // connect to its change signals.
    settings_ = std::make_shared<Settingsd::SettingsDaemonDbusHandler>(loop_);
    // A failed subscription is only logged: the service still starts, but settings changes will
    // not arrive.
    if (settings_->Listen() < 0)
        Log(LOG_ERR, "%s: Failed to register SettingsDaemon d-bus listener", kConstructor);
    // These four signals drive the recorders and the player. A failure here is only logged, like
    // the settings one.
    if (video_.ListenSignals({"PropertiesChanged", "VideoGrew", "DruvetGrew", "AutoLogGrew"}) < 0)
        Log(LOG_ERR, "%s: Failed to register VideoDaemon d-bus listener", kConstructor);
    // Not "InterfacesAdded": a device that appears changes nothing for a recording or a playback.
    if (storage_.ListenSignals({"PropertiesChanged", "InterfacesRemoved"}) < 0)
        Log(LOG_ERR, "%s: Failed to register StorageDaemon d-bus listener", kConstructor);
    // Moves the hardware in. Any field left empty was already replaced by the defaults inside
    // DeviceManager.
    deviceManager_ = std::make_shared<DeviceManager>(loop_, settings_, std::move(devices));
    timeManager_ = std::make_shared<TimeManager>(settings_);

    // In the order their storage slots are to run (slots run in the order they were connected):
    // automatic log, video, the player, Druvet. The keypad LEDs follow the recording states.
    autoLogCapture_ = std::make_shared<AutoLogCapture>(&video_, &storage_, DeviceManager::CaptureLED);
    // CaptureLED is a static function, so each recorder can set its keypad LED without holding the
    // device manager.
    videoCapture_ = std::make_shared<VideoCapture>(&video_, &storage_, DeviceManager::CaptureLED);
    // The player takes no LED callback; only the recorders light the keypad.
    playback_ = std::make_shared<VideoPlayback>(&video_, &storage_);
    druvetCapture_ = std::make_shared<DruvetCapture>(&video_, &storage_, DeviceManager::CaptureLED);

    // Computed once so registration and guard installation read the same rows.
    const std::vector<ContractRow> contract = Contract();
    std::vector<Korrin::Member> members;
    members.reserve(contract.size());
    for (const ContractRow& row : contract) members.push_back(row.member);
    // Members must be added before Start, which registers the vtable on the bus.
    AddMembers(members);

    // On failure the constructor returns early. The guard is then never installed and GetBus may
    // give Init no bus, so no repair trackers are created.
    if (Start() < 0) {
        Log(LOG_ERR, "Failed to DbusServer::Start();");
        return;
    }
    // Installed after Start because it needs the started bus. A failure is logged and the methods
    // stay callable without the guard.
    const int r = argumentGuard_.Install(GetBus(), Controllerd::contract::kPath,
                                         Controllerd::contract::kInterface, GuardedMethods(contract));
    if (r < 0) Log(LOG_ERR, "%s: cannot guard the arguments of the capture methods: %d", kConstructor, r);
}

// Teardown runs in dependency order. First the settings watch goes, because its callback captures
// this and calls into the managers. Then each static holder of a tracker pointer is cleared before
// the tracker it points to is freed. The guard and the service stop last.
Controller::~Controller() {
    settingsReturn_.reset();
    // Cleared before boardRepairs_ and videoRepairs_ are reset, so no LED, sonde or mute write can
    // reach a freed tracker.
    DeviceManager::SetRepairs(nullptr, nullptr);
    boardRepairs_.reset();
    // SnapshotCapture and VideoPlayback hold videoRepairs_ statically, so they are cleared before
    // videoRepairs_ goes.
    SnapshotCapture::SetRepairs(nullptr);
    VideoPlayback::SetRepairs(nullptr);
    timeRepairs_.reset();
    videoRepairs_.reset();
    argumentGuard_.Remove();
    Stop();
}

// May be called with a null bus if Start failed. The workers then get null, and only the settings
// step runs.
int Controller::Init() {
    sd_bus* bus = GetBus();
    deviceManager_->SetBus(bus);
    videoCapture_->SetBus(bus);
    druvetCapture_->SetBus(bus);
    autoLogCapture_->SetBus(bus);
    // VideoPlayback keeps its bus statically, not per instance.
    VideoPlayback::SetBus(bus);
    timeManager_->SetBus(bus);
    if (bus) {
        // One video-daemon tracker is shared by the three recorders, the player, the snapshot
        // worker and DeviceManager's mic mute.
        videoRepairs_ = std::make_unique<LateRepairs>(bus, loop_, Videod::contract::kServiceName);
        for (Recorder* recorder : std::initializer_list<Recorder*>{videoCapture_.get(), druvetCapture_.get(),
                                                                   autoLogCapture_.get()})
            recorder->SetRepairs(videoRepairs_.get());
        VideoPlayback::SetRepairs(videoRepairs_.get());
        SnapshotCapture::SetRepairs(videoRepairs_.get());
        // Board tracker for the LEDs and the sonde. DeviceManager also receives the video tracker,
        // for the mute it sends to the video daemon.
        boardRepairs_ = std::make_unique<LateRepairs>(bus, loop_, Vuzazed::contract::kServiceName);
        DeviceManager::SetRepairs(boardRepairs_.get(), videoRepairs_.get());
        // timedated is on the system bus, so a separate connection is opened for its tracker.
        // Without it the time manager gets no repairs and only a warning is logged.
        if (Korrin::OpenBus(Korrin::BusKind::System, systemBus_) >= 0) {
            timeRepairs_ = std::make_unique<LateRepairs>(systemBus_.get(), loop_, SystemdDateTime::kService);
            timeManager_->SetRepairs(timeRepairs_.get());
        } else {
            Log(LOG_WARNING, "%s: no system bus connection: a zone set late is not announced", kInit);
        }
    }
    // The device read's result decides, together with the time manager's pending state, whether
    // Init waits for the settings daemon.
    return WaitForSettings(deviceManager_->SetDefaultSettings());
}

int Controller::WaitForSettings(int32_t deviceResult) {
    sd_bus* bus = GetBus();
    // True when the device read stopped on an unanswered call or the time manager still has
    // settings to read.
    const bool unanswered =
        deviceResult == DeviceManager::kSettingsUnanswered || timeManager_->SettingsPending();
    // When nothing waits, any negative device result becomes -1. For example, a missing Mic
    // setting gives -1 and a full read gives 0. Without a bus there is nothing to watch on, so the
    // result is returned the same way.
    if (!unanswered || !bus) return deviceResult < 0 ? -1 : deviceResult;
    // A settings daemon that is stopped, hung, slow or not yet started is no missing setting: the
    // service runs with what it has and takes the settings left once the settings daemon answers.
    if (!settingsReturn_) {
        // The watcher is created once, so a second wait neither logs again nor replaces it.
        Log(LOG_WARNING,
            "%s: the settings daemon does not answer in time; serving without the settings left until it "
            "does",
            kInit);
        // Watches the settings daemon's bus name and calls SettingsAnswer when it appears.
        // SettingsAnswer returns true once nothing is left to read.
        settingsReturn_ = std::make_unique<Korrin::NeighbourReturn>(loop_, bus, Settingsd::SETTINGS_BUS_NAME,
                                                                    [this] { return SettingsAnswer(); });
    }
    (void)settingsReturn_->Start();
    // Returns 0 while settings are still awaited, so Init does not report them as missing.
    return 0;
}

// Time settings are read before device settings; while time is pending the device read is not
// attempted.
bool Controller::SettingsAnswer() {
    // In the order of start-up; what was read is kept, and a read the settings daemon leaves
    // unanswered (or that finds no room left in this event) waits for the next look.
    if (timeManager_->SettingsPending()) {
        (void)timeManager_->SetDefaultSettings();
        // Still pending after a read attempt: false keeps the watch waiting for the next look.
        if (timeManager_->SettingsPending()) return false;
    }
    // The device settings were read in full earlier, so there is nothing left to do.
    if (!deviceManager_->SettingsPending()) return true;
    // DeviceManager resumes from its first unread row, so rows already applied are not read again.
    const int32_t r = deviceManager_->SetDefaultSettings();
    // The daemon stopped answering partway through; the next look continues from where this read
    // stopped.
    if (r == DeviceManager::kSettingsUnanswered) return false;
    // Missing settings are logged as at start-up; the service keeps running on what it has.
    if (r < 0) Log(LOG_ERR, "%s: the settings daemon answers without the device settings", kInit);
    Log(LOG_INFO, "%s: the settings daemon answers: its settings are applied", kInit);
    return true;
}

// Path is cleared first so a failed capture returns an empty path.
void Controller::Snapshot(uint32_t width, uint32_t height, uint32_t quality, std::string& path, int32_t& code,
                          std::string& text) {
    path.clear();
    // The worker writes the path; CaptureAnswer turns its result into the code and text under the
    // "Snapshot" label.
    CaptureAnswer("Snapshot", code, text,
                  [&] { return SnapshotCapture::Snapshot(width, height, quality, path); });
}

void Controller::Screenshot(const std::string& directory, std::string& path, int32_t& code,
                            std::string& text) {
    // Text is cleared so that an empty text after the call means the handler set none.
    path.clear();
    text.clear();
    // GuardedCode runs the handler and gives the code, labelled "Screenshot".
    code = GuardedCode("Screenshot", [&] { return screenshot_->Screenshot(directory, path, text); });
    // A handler that threw gave no text of its own.
    if (text.empty()) text = CaptureError::ErrorReason(code);
}

// Member points to one of the three recorder members. Dereferencing it binds this call to that
// recorder through its Recorder base.
template <auto Member>
void Controller::RecordStart(uint32_t width, uint32_t height, uint32_t quality, int32_t& code,
                             std::string& text) {
    // The recorders are created unconditionally in the constructor, so the pointer always has an
    // object here.
    Recorder& recorder = *(this->*Member);
    // MemberName builds the recorder's own label from "Start", so each recorder answers under its
    // own name.
    CaptureAnswer(recorder.MemberName("Start").c_str(), code, text,
                  [&] { return recorder.Start(width, height, quality); });
}

template <auto Member>
void Controller::RecordStop(int32_t& code, std::string& text) {
    Recorder& recorder = *(this->*Member);
    CaptureAnswer(recorder.MemberName("Stop").c_str(), code, text, [&] { return recorder.Stop(); });
}

template <auto Member>
void Controller::RecordPause(int32_t& code, std::string& text) {
    Recorder& recorder = *(this->*Member);
    CaptureAnswer(recorder.MemberName("Pause").c_str(), code, text, [&] { return recorder.Pause(); });
}

template <auto Member>
void Controller::RecordResume(int32_t& code, std::string& text) {
    Recorder& recorder = *(this->*Member);
    CaptureAnswer(recorder.MemberName("Resume").c_str(), code, text, [&] { return recorder.Resume(); });
}

// Playback goes through VideoPlayback's static functions; the playback_ instance is not consulted
// here.
void Controller::VideoPlaybackStart(const std::string& file, double rate, int32_t& code, std::string& text) {
    PlaybackAnswer("VideoPlaybackStart", code, text,
                   [&] { return VideoPlayback::VideoPlaybackStartAnswer(file, rate); });
}

void Controller::VideoPlaybackStop(bool restartLive, int32_t& code, std::string& text) {
    PlaybackAnswer("VideoPlaybackStop", code, text,
                   [&] { return VideoPlayback::VideoPlaybackStopAnswer(restartLive); });
}

void Controller::VideoPlaybackPause(int32_t& code, std::string& text) {
    // Takes no arguments, so the static function is passed as is instead of in a lambda.
    PlaybackAnswer("VideoPlaybackPause", code, text, VideoPlayback::VideoPlaybackPause);
}

void Controller::VideoPlaybackResume(int32_t& code, std::string& text) {
    PlaybackAnswer("VideoPlaybackResume", code, text, VideoPlayback::VideoPlaybackResume);
}

void Controller::VideoPlaybackSeek(int32_t position, int32_t& code, std::string& text) {
    PlaybackAnswer("VideoPlaybackSeek", code, text,
                   [&] { return VideoPlayback::VideoPlaybackSeek(position); });
}

// Read from VideoPlayback each time the property is read; nothing is cached here.
double Controller::GetVideoPlaybackRate() const {
    return VideoPlayback::GetVideoPlaybackRate();
}

// A negative result sets the D-Bus error from its errno and returns it. For example, -EINVAL
// becomes an EINVAL error and a failed property write. Any non-negative result gives 0.
int Controller::SetVideoPlaybackRate(double rate, sd_bus_error* error) {
    const int r = VideoPlayback::SetVideoPlaybackRate(rate);
    return r < 0 ? sd_bus_error_set_errno(error, r) : 0;
}

}  // namespace ControllerDaemon
