/*
 * Client of the video daemon. It subscribes to the daemon's property changes and file-growth
 * signals and wraps its capture, playback and snapshot methods. The constructor fills the
 * subscriptions map under fixed keys, and Listen passes exactly those keys to ListenSignals. An
 * incoming PropertiesChanged goes through PropertiesChangedHandler to EmitPropertiesChanged, which
 * uses the kStateKeys table to turn each recognised state into one int emission on its member
 * signal. Growth signals pass straight to their own signals. Every method call goes through
 * Answer, so each logs its arguments on entry and returns either the bus failure or the daemon's
 * int32.
 */
#include "clients/VideoDaemonDbusHandler.h"

#include <iterator>

#include "base/Log.h"
#include "base/LogText.h"
#include "clients/SignalReaders.h"
#include "korrin/MemberCallback.h"

namespace Videod {

namespace {

constexpr const char* kPropertiesChanged = "PropertiesChanged";

// The one call path of the capture and playback methods: the entry line, the call, and the
// daemon's int32 as the result. The answer is preset to -1 but never returned as one: a reply
// without an int32 gives the read's negative result.
template <typename... A>
int Answer(const AnsweredMethod<A...>& row, const char* caller, const A&... arguments) {
    clients::LogArguments(LOG_DEBUG, row.entering, caller, arguments...);
    int32_t answer = -1;
    int r = clients::CallFrom(caller, row.method, arguments..., answer);
    // A negative int32 from the daemon looks the same to the caller as a bus failure. For example,
    // a reply of 2 returns 2, and a call failing with -110 returns -110.
    return r < 0 ? r : answer;
}

// A state the video daemon announces, the signal that passes it on and the name its line gives.
struct StateKey {
    const char* name;
    // Appears only in the debug line of each emission; it is never sent.
    const char* constant;
    // A member pointer, so one static table serves every handler instance.
    sigc::signal<void, int> VideoDaemonDbusHandler::*signal;
};

// Order does not matter, because EmitPropertiesChanged tests every entry against every changed
// key.
const StateKey kStateKeys[] = {
    {contract::RecordingState.Name(), "VIDEO_DAEMON_PROP_RECORDING_STATE",
     &VideoDaemonDbusHandler::RecordingStateChangedSignal},
    {contract::DruvetState.Name(), "VIDEO_DAEMON_PROP_DRUVET_STATE",
     &VideoDaemonDbusHandler::DruvetStateChangedSignal},
    {contract::AutoLogState.Name(), "VIDEO_DAEMON_PROP_AUTO_LOG_STATE",
     &VideoDaemonDbusHandler::AutoLogStateChangedSignal},
    {contract::PlaybackState.Name(), "VIDEO_DAEMON_PROP_PLAYBACK_STATE",
     &VideoDaemonDbusHandler::PlaybackStateChangedSignal},
};

// What a PropertiesChanged that does not decode logs: the interface name, else the changes.
void ChangesUnread(size_t argument, int r) {
    if (argument == 0)
        Log(LOG_ERR, "sd_bus_message_read failed (r = %d)", r);
    else
        Log(LOG_ERR, "ParseProperties failed (r = %d)", r);
}

using GrewHandler = void (VideoDaemonDbusHandler::*)(const std::string& file, bool nearLimit);

}  // namespace

// The keys stored here are the ones Listen later names, so a key renamed in one place and not the
// other leaves that subscription out of ListenSignals.
VideoDaemonDbusHandler::VideoDaemonDbusHandler(sd_event* loop) : Korrin::DbusListener(loop) {
    using Korrin::MemberCallback;
    using H = VideoDaemonDbusHandler;
    const std::string service = contract::kServiceName;
    const std::string path = contract::kPath;
    // Matched on the daemon's own path, so changes from other objects of the service never reach
    // PropertiesChangedHandler.
    subscriptions[kPropertiesChanged] =
        Korrin::Subscription({service, path, clients::kPropertiesInterface}, Korrin::kPropertiesChanged,
                             MemberCallback(this, &H::PropertiesChangedHandler), ChangesUnread);
    // A growth signal that does not decode is dropped without a line.
    const Korrin::SignalMatch own{service, path, contract::kInterface};
    // Each contract signal is paired with the member that re-emits it, and the signal's name
    // doubles as its key in subscriptions.
    const std::pair<const Korrin::Signal<std::string, bool>*, GrewHandler> grew[] = {
        {&contract::VideoGrew, &H::VideoGrewHandler},
        {&contract::DruvetGrew, &H::DruvetGrewHandler},
        {&contract::AutoLogGrew, &H::AutoLogGrewHandler},
    };
    for (const auto& [signal, handler] : grew)
        subscriptions[signal->Name()] =
            Korrin::Quietly(Korrin::Subscription(own, *signal, MemberCallback(this, handler)));
}

VideoDaemonDbusHandler::~VideoDaemonDbusHandler() {
    // The subscriptions go before the signals they feed.
    Disconnect();
}

int VideoDaemonDbusHandler::Listen() {
    return ListenSignals({kPropertiesChanged, contract::VideoGrew.Name(), contract::DruvetGrew.Name(),
                          contract::AutoLogGrew.Name()});
}

// The object has one interface of properties, so its name is not compared.
void VideoDaemonDbusHandler::PropertiesChangedHandler(const std::string& /*interface*/,
                                                      const sdbus_utils::PropertyMap& changes) {
    const int r = EmitPropertiesChanged(changes);
    if (r < 0) Log(LOG_ERR, "EmitPropertiesChanged failed (r = %d)", r);
}

void VideoDaemonDbusHandler::VideoGrewHandler(const std::string& file, bool nearLimit) {
    VideoGrewSignal.emit(file, nearLimit);
}

void VideoDaemonDbusHandler::DruvetGrewHandler(const std::string& file, bool nearLimit) {
    DruvetGrewSignal.emit(file, nearLimit);
}

void VideoDaemonDbusHandler::AutoLogGrewHandler(const std::string& file, bool nearLimit) {
    AutoLogGrewSignal.emit(file, nearLimit);
}

// Each change is tested against every state. A key containing two state names fires both signals
// once, and a key containing none is ignored. The function always returns 0.
int VideoDaemonDbusHandler::EmitPropertiesChanged(const std::map<std::string, std::any>& changes) {
    for (const auto& [key, value] : changes) {
        // A key counts when it contains a state's name anywhere.
        for (const StateKey& state : kStateKeys) {
            if (key.find(state.name) == std::string::npos) continue;
            // The pointer form of any_cast returns null on a type mismatch instead of throwing, so
            // a state sent as another type, such as int64, is skipped with a warning.
            const int32_t* number = std::any_cast<int32_t>(&value);
            if (!number) {
                Log(LOG_WARNING, "Videod: %s is not an int32, its change is not passed on",
                    base::Clipped(key).c_str());
                continue;
            }
            Log(LOG_DEBUG, "%s %s", __PRETTY_FUNCTION__, state.constant);
            (this->*state.signal).emit(*number);
        }
    }
    return 0;
}

// Capture and playback.

int VideoDaemonDbusHandler::StartRecord(const std::string& videoPath, const std::string& recoveryPath,
                                        const std::string& snapshotPath, const uint32_t& width,
                                        const uint32_t& height, const uint32_t& quality) {
    return Answer(VIDEO_DAEMON_METHOD_START_RECORDING, __PRETTY_FUNCTION__, videoPath, recoveryPath,
                  snapshotPath, width, height, quality);
}

int VideoDaemonDbusHandler::StopRecord() {
    return Answer(VIDEO_DAEMON_METHOD_STOP_RECORDING, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::PauseRecording() {
    return Answer(VIDEO_DAEMON_METHOD_PAUSE_RECORDING, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::ResumeRecording() {
    return Answer(VIDEO_DAEMON_METHOD_RESUME_RECORDING, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::DruvetStart(const std::string& druvetPath, const std::string& recoveryPath,
                                        const std::string& snapshotPath, const uint32_t& width,
                                        const uint32_t& height, const uint32_t& quality) {
    return Answer(VIDEO_DAEMON_METHOD_START_DRUVET, __PRETTY_FUNCTION__, druvetPath, recoveryPath,
                  snapshotPath, width, height, quality);
}

int VideoDaemonDbusHandler::DruvetStop() {
    return Answer(VIDEO_DAEMON_METHOD_STOP_DRUVET, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::PauseDruvet() {
    return Answer(VIDEO_DAEMON_METHOD_PAUSE_DRUVET, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::ResumeDruvet() {
    return Answer(VIDEO_DAEMON_METHOD_RESUME_DRUVET, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::AutoLogStart(const std::string& autologPath, const std::string& recoveryPath,
                                         const std::string& snapshotPath, const uint32_t& width,
                                         const uint32_t& height, const uint32_t& quality) {
    return Answer(VIDEO_DAEMON_METHOD_START_AUTO_LOG, __PRETTY_FUNCTION__, autologPath, recoveryPath,
                  snapshotPath, width, height, quality);
}

int VideoDaemonDbusHandler::AutoLogStop() {
    return Answer(VIDEO_DAEMON_METHOD_STOP_AUTO_LOG, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::PauseAutoLog() {
    return Answer(VIDEO_DAEMON_METHOD_PAUSE_AUTO_LOG, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::ResumeAutoLog() {
    return Answer(VIDEO_DAEMON_METHOD_RESUME_AUTO_LOG, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::Snapshot(const std::string& path, uint32_t width, uint32_t height,
                                     uint32_t quality) {
    return Answer(VIDEO_DAEMON_METHOD_SNAPSHOT, __PRETTY_FUNCTION__, path, width, height, quality);
}

int VideoDaemonDbusHandler::SetMotionDetectionPeriod(const uint32_t& period) {
    return Answer(VIDEO_DAEMON_METHOD_SET_MOTION_DETECTION_PERIOD, __PRETTY_FUNCTION__, period);
}

int VideoDaemonDbusHandler::StartPlayback(const std::string& filePath, const double& rate) {
    return Answer(VIDEO_DAEMON_METHOD_START_PLAYBACK, __PRETTY_FUNCTION__, filePath, rate);
}

int VideoDaemonDbusHandler::StopPlayback(bool exit) {
    // exit is sent as the call's only argument; the value Answer returns is the daemon's int32.
    return Answer(VIDEO_DAEMON_METHOD_STOP_PLAYBACK, __PRETTY_FUNCTION__, exit);
}

int VideoDaemonDbusHandler::PausePlayback() {
    return Answer(VIDEO_DAEMON_METHOD_PAUSE_PLAYBACK, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::ResumePlayback() {
    return Answer(VIDEO_DAEMON_METHOD_RESUME_PLAYBACK, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::SeekPlayback(int32_t position) {
    // position goes out as an int32.
    return Answer(VIDEO_DAEMON_METHOD_SEEK_PLAYBACK, __PRETTY_FUNCTION__, position);
}

int VideoDaemonDbusHandler::GetPlaybackPosition(bool& flag1, bool& flag2, bool& flag3, double& value,
                                                int64_t& number1, int64_t& number2) {
    clients::LogArguments(LOG_DEBUG, VIDEO_DAEMON_GET_PLAYBACK_POSITION_ENTRY, __PRETTY_FUNCTION__);
    // Read whole or not at all: a reply that stops short leaves every argument as it was.
    bool flags[3] = {};
    double read = 0;
    int64_t numbers[2] = {};
    int r = clients::Call(VIDEO_DAEMON_METHOD_GET_PLAYBACK_PROGRESS, flags[0], flags[1], flags[2], read,
                          numbers[0], numbers[1]);
    if (r < 0) return r;
    flag1 = flags[0];
    flag2 = flags[1];
    flag3 = flags[2];
    value = read;
    number1 = numbers[0];
    number2 = numbers[1];
    // r is returned as given, so success may be any non-negative value, not only 0.
    return r;
}

}  // namespace Videod
