/*
 * Client wrappers for the controller daemon's control object, covering time and time zone, audio,
 * sonde and keypad switches, recording, playback and capture. Most public methods pass this
 * function's signature text and their arguments to a CONTROLLER_DAEMON_METHOD_ macro, or pass a
 * property row to clients::Get or clients::Set. calls::Exchange runs one method call against
 * objects::kControl and returns the Step where it stopped, with the result and error text in
 * out-parameters. Two methods convert between time_t and the int32 that the seconds members take,
 * with a range check on the way out.
 */
#include "clients/ControllerDaemonDbusHandler.h"

#include <cerrno>
#include <cstdint>
#include <limits>

#include "base/Handles.h"
#include "base/Log.h"
#include "korrin/Calls.h"

namespace Controllerd {

namespace calls {

// result ends as a negative errno on failure. The step returned is Open when connecting failed;
// Call when building, appending or calling failed; Read when read rejected the reply; and Done
// otherwise. The observer is asked first, and when it answers, no bus is opened and reply stays
// empty.
Step Exchange(const char* member, clients::detail::MessageStep append, clients::detail::MessageStep read,
              int& result, std::string& error) {
    // The target is the control object's service, path and interface, with the given member,
    // Kind::Call and the control object's call timeout.
    const clients::Target target{objects::kControl.service,   objects::kControl.path,
                                 objects::kControl.interface, member,
                                 clients::Kind::Call,         objects::kControl.callTimeoutUsec};
    // Released in reverse: the error record first, the connection last.
    clients::detail::Connection bus(target.timeoutUsec);
    base::Message request;
    base::Message reply;
    base::Error failure;
    // When observed, result and error come from the observer, and the bus steps below are skipped.
    const bool observed = clients::detail::Observed(target, result, error);
    if (!observed) {
        // A failed open fills error and ends the exchange at Open, before any request exists.
        result = bus.Open(&error);
        if (result < 0) return Step::Open;
        result = sd_bus_message_new_method_call(bus.get(), request.out(), target.service, target.path,
                                                target.interface, target.member);
        // append runs only on a request that was built, and the call runs only after append
        // succeeds.
        if (result >= 0) result = append(request.get());
        if (result >= 0)
            result = Korrin::Call(bus.get(), request.get(), target.timeoutUsec, failure.get(), reply.out());
        // A request that cannot be built fails as the call, with the errno's text.
        if (result < 0) {
            // When the failing step left the error record unset, the errno is written into it, so
            // that error gets a message for every failure.
            if (!sd_bus_error_is_set(failure.get())) sd_bus_error_set_errno(failure.get(), result);
            error = failure.Message();
        }
    }
    // An observed failure also ends at Call, with the observer's error text.
    if (result < 0) return Step::Call;
    // Without a reader, a successful call is Done, and reply is not inspected.
    if (!read) return Step::Done;
    // An observed call brings no reply, which reads as empty.
    result = reply ? read(reply.get()) : -ENXIO;
    // A negative return from read, or -ENXIO for a missing reply, ends at Read.
    return result < 0 ? Step::Read : Step::Done;
}

}  // namespace calls

using H = ControllerDaemonDbusHandler;

// ---- time and time zone --------------------------------------------------------------------------

int H::SetTime(const LocalDateTime& time, bool local) {
    // The date-time and the local flag go to the set-time member; its return value is this
    // method's result.
    return CONTROLLER_DAEMON_METHOD_SET_TIME(__PRETTY_FUNCTION__, time, local);
}

int H::SetTime(time_t seconds, bool utc) {
    // Widened first: a 32-bit time_t always fits, a 64-bit one may not.
    const int64_t wide = seconds;
    // The range check runs before any call. For example, 3000000000 seconds exceeds 2147483647, so
    // the method logs and returns -ERANGE without calling the daemon, while -5 passes.
    if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) {
        Log(LOG_ERR, "%s: %lld seconds do not fit the int32 the controller takes", __PRETTY_FUNCTION__,
            static_cast<long long>(wide));
        return -ERANGE;
    }
    // After the check, the narrowing cast keeps the value unchanged.
    return CONTROLLER_DAEMON_METHOD_SET_TIME_SECS(__PRETTY_FUNCTION__, static_cast<int32_t>(wide), utc);
}

int H::SetTimeGPS() {
    // Takes no arguments; only the signature text is passed.
    return CONTROLLER_DAEMON_METHOD_SET_TIME_GPS(__PRETTY_FUNCTION__);
}

int H::GetTime(LocalDateTime& time, bool local) {
    // time is the out-argument, and local is passed ahead of it.
    return CONTROLLER_DAEMON_METHOD_GET_TIME(__PRETTY_FUNCTION__, local, time);
}

int H::GetTime(time_t& seconds, bool& dst, bool local) {
    // The reply's "i" is read into an int32 and then widened: read straight into a 64-bit time_t
    // it would fill half of it.
    int32_t reply = 0;
    bool flag = false;
    // The temporaries keep seconds and dst untouched when the call fails: they are written only
    // after r is checked.
    const int r = CONTROLLER_DAEMON_METHOD_GET_TIME_SECS(__PRETTY_FUNCTION__, local, reply, flag);
    if (r < 0) return r;
    // Logged at debug level before the caller's outputs are written.
    Log(LOG_DEBUG, "Controllerd: ControllerDaemonDbusHandler::GetTime: Reply: time: %lld  dst:%d\n",
        static_cast<long long>(reply), flag ? 1 : 0);
    // Widening an int32 into time_t keeps the value, including negative seconds.
    seconds = static_cast<time_t>(reply);
    dst = flag;
    return r;
}

int H::SetDST(bool dst) {
    return CONTROLLER_DAEMON_METHOD_SET_DST(__PRETTY_FUNCTION__, dst);
}

int H::SetTimezone(const std::string& zone) {
    return CONTROLLER_DAEMON_METHOD_SET_TIMEZONE(__PRETTY_FUNCTION__, zone);
}

int H::SetTimezone(int offset, bool dst) {
    // offset and dst are passed in that order to the member that takes a UTC offset.
    return CONTROLLER_DAEMON_METHOD_SET_TIMEZONE_UTC(__PRETTY_FUNCTION__, offset, dst);
}

int H::SetTimezoneGPS() {
    return CONTROLLER_DAEMON_METHOD_SET_TIMEZONE_GPS(__PRETTY_FUNCTION__);
}

int H::GetTimezoneFromUTC(std::string& zone, int offset, bool dst) {
    // zone is the out-argument, placed after offset and dst in the macro call.
    return CONTROLLER_DAEMON_METHOD_GET_TIMEZONE_FROM_UTC(__PRETTY_FUNCTION__, offset, dst, zone);
}

// ---- properties ----------------------------------------------------------------------------------

int H::GetDST(bool& dst) {
    // Each property accessor hands a property row, its value and this function's signature text to
    // clients::Get or clients::Set, and returns its result.
    return clients::Get(CONTROLLER_DAEMON_PROP_GET_DST, dst, __PRETTY_FUNCTION__);
}

int H::GetTimezone(std::string& zone) {
    return clients::Get(CONTROLLER_DAEMON_PROP_GET_TIMEZONE, zone, __PRETTY_FUNCTION__);
}

int H::GetTimezoneList(std::vector<std::string>& zones) {
    return clients::Get(CONTROLLER_DAEMON_PROP_GET_TIMEZONE_LIST, zones, __PRETTY_FUNCTION__);
}

int H::GetTimeSourceAvailable(int& source) {
    return clients::Get(CONTROLLER_DAEMON_PROP_GET_TIME_SOURCE_AVAILABLE, source, __PRETTY_FUNCTION__);
}

int H::GetMicrophoneEnabled(bool& enabled) {
    return clients::Get(CONTROLLER_DAEMON_PROP_MIC_ENABLED, enabled, __PRETTY_FUNCTION__);
}

int H::SetMicrophoneEnabled(bool enabled) {
    // Setter for the same row its getter reads.
    return clients::Set(CONTROLLER_DAEMON_PROP_MIC_ENABLED, enabled, __PRETTY_FUNCTION__);
}

int H::GetSpeakerEnabled(bool& enabled) {
    return clients::Get(CONTROLLER_DAEMON_PROP_SPKR_ENABLED, enabled, __PRETTY_FUNCTION__);
}

int H::SetSpeakerEnabled(bool enabled) {
    return clients::Set(CONTROLLER_DAEMON_PROP_SPKR_ENABLED, enabled, __PRETTY_FUNCTION__);
}

int H::GetAudioFiles(std::vector<std::string>& files) {
    return clients::Get(CONTROLLER_DAEMON_PROP_AUDIO_FILES, files, __PRETTY_FUNCTION__);
}

int H::GetSondeEnabled(bool& enabled) {
    return clients::Get(CONTROLLER_DAEMON_PROP_SONDE, enabled, __PRETTY_FUNCTION__);
}

int H::SetSondeEnabled(bool enabled) {
    return clients::Set(CONTROLLER_DAEMON_PROP_SONDE, enabled, __PRETTY_FUNCTION__);
}

int H::GetKeypadBeepEnabled(bool& enabled) {
    return clients::Get(CONTROLLER_DAEMON_PROP_KEYPAD_BEEP_ENABLED, enabled, __PRETTY_FUNCTION__);
}

int H::SetKeypadBeepEnabled(bool enabled) {
    return clients::Set(CONTROLLER_DAEMON_PROP_KEYPAD_BEEP_ENABLED, enabled, __PRETTY_FUNCTION__);
}

int H::GetPlaybackRate(double& rate) {
    // The rate is read as a double; the setter below writes the same row.
    return clients::Get(CONTROLLER_DAEMON_PROP_VIDEO_PLAYBACK_RATE, rate, __PRETTY_FUNCTION__);
}

int H::SetPlaybackRate(double rate) {
    return clients::Set(CONTROLLER_DAEMON_PROP_VIDEO_PLAYBACK_RATE, rate, __PRETTY_FUNCTION__);
}

int H::PlayAudio(const std::string& name) {
    // The name is passed through unchanged.
    return CONTROLLER_DAEMON_METHOD_PLAY_AUDIO(__PRETTY_FUNCTION__, name);
}

// ---- capture and playback ------------------------------------------------------------------------

int H::StartRecording(uint32_t width, uint32_t height, uint32_t quality, int& code, std::string& text) {
    // width, height and quality go in; code and text are the out-arguments that follow them. The
    // stop, pause and resume calls below take only those two outputs.
    return CONTROLLER_DAEMON_METHOD_VIDEO_RECORD_START(__PRETTY_FUNCTION__, width, height, quality, code,
                                                       text);
}

int H::StopRecording(int& code, std::string& text) {
    return CONTROLLER_DAEMON_METHOD_VIDEO_RECORD_STOP(__PRETTY_FUNCTION__, code, text);
}

int H::PauseRecording(int& code, std::string& text) {
    return CONTROLLER_DAEMON_METHOD_VIDEO_RECORD_PAUSE(__PRETTY_FUNCTION__, code, text);
}

int H::ResumeRecording(int& code, std::string& text) {
    return CONTROLLER_DAEMON_METHOD_VIDEO_RECORD_RESUME(__PRETTY_FUNCTION__, code, text);
}

int H::StartDruvet(uint32_t width, uint32_t height, uint32_t quality, int& code, std::string& text) {
    // Same argument shape as StartRecording, sent to its own start member.
    return CONTROLLER_DAEMON_METHOD_DRUVET_RECORD_START(__PRETTY_FUNCTION__, width, height, quality, code,
                                                        text);
}

int H::StopDruvet(int& code, std::string& text) {
    return CONTROLLER_DAEMON_METHOD_DRUVET_RECORD_STOP(__PRETTY_FUNCTION__, code, text);
}

int H::PauseDruvet(int& code, std::string& text) {
    return CONTROLLER_DAEMON_METHOD_DRUVET_RECORD_PAUSE(__PRETTY_FUNCTION__, code, text);
}

int H::ResumeDruvet(int& code, std::string& text) {
    return CONTROLLER_DAEMON_METHOD_DRUVET_RECORD_RESUME(__PRETTY_FUNCTION__, code, text);
}

int H::StartAutoLog(uint32_t width, uint32_t height, uint32_t quality, int& code, std::string& text) {
    // Same argument shape again, sent to the auto-log start member.
    return CONTROLLER_DAEMON_METHOD_AUTO_LOG_RECORD_START(__PRETTY_FUNCTION__, width, height, quality, code,
                                                          text);
}

int H::StopAutoLog(int& code, std::string& text) {
    return CONTROLLER_DAEMON_METHOD_AUTO_LOG_RECORD_STOP(__PRETTY_FUNCTION__, code, text);
}

int H::PauseAutoLog(int& code, std::string& text) {
    return CONTROLLER_DAEMON_METHOD_AUTO_LOG_RECORD_PAUSE(__PRETTY_FUNCTION__, code, text);
}

int H::ResumeAutoLog(int& code, std::string& text) {
    return CONTROLLER_DAEMON_METHOD_AUTO_LOG_RECORD_RESUME(__PRETTY_FUNCTION__, code, text);
}

int H::StartPlayback(const std::string& path, double rate, int& code, std::string& text) {
    // The path and rate go in ahead of code and text.
    return CONTROLLER_DAEMON_METHOD_VIDEO_PLAYBACK_START(__PRETTY_FUNCTION__, path, rate, code, text);
}

int H::StopPlayback(bool reset, int& code, std::string& text) {
    // The reset flag is passed ahead of the outputs.
    return CONTROLLER_DAEMON_METHOD_VIDEO_PLAYBACK_STOP(__PRETTY_FUNCTION__, reset, code, text);
}

int H::SeekPlayback(int position, int& code, std::string& text) {
    // The position is passed as an int.
    return CONTROLLER_DAEMON_METHOD_VIDEO_PLAYBACK_SEEK(__PRETTY_FUNCTION__, position, code, text);
}

int H::PausePlayback(int& code, std::string& text) {
    return CONTROLLER_DAEMON_METHOD_VIDEO_PLAYBACK_PAUSE(__PRETTY_FUNCTION__, code, text);
}

int H::ResumePlayback(int& code, std::string& text) {
    return CONTROLLER_DAEMON_METHOD_VIDEO_PLAYBACK_RESUME(__PRETTY_FUNCTION__, code, text);
}

int H::TakeSnapshot(uint32_t width, uint32_t height, uint32_t quality, std::string& path, int& code,
                    std::string& text) {
    // path is an out-argument filled alongside code and text; width, height and quality come
    // first.
    return CONTROLLER_DAEMON_METHOD_SNAPSHOT(__PRETTY_FUNCTION__, width, height, quality, path, code, text);
}

int H::TakeScreenshot(const std::string& dirpath, std::string& path, int& code, std::string& text) {
    // dirpath goes in and path comes out, followed by code and text.
    return CONTROLLER_DAEMON_METHOD_SCREENSHOT(__PRETTY_FUNCTION__, dirpath, path, code, text);
}

}  // namespace Controllerd
