#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/Log.h"
#include "base/LogText.h"
#include "clients/ClientFrame.h"
#include "clients/ControllerContract.h"
#include "clients/LocalDateTime.h"
#include "korrin/Codec.h"

// The client of the controller's own service com.velmora.common.Controller1. It has only static
// wrappers: no instance, nothing listened to. Every method wrapper is a row of one call table
// (member, argument and reply types, the texts of its steps) run by one call path; every
// property accessor is a clients::Property row.
namespace Controllerd {

namespace objects {
inline constexpr clients::RemoteObject kControl{contract::kServiceName, contract::kPath,
                                                contract::kInterface};
}  // namespace objects

namespace calls {

// How a failed call is logged at LOG_ERR. The controller's lines give the D-Bus error text
// without the result, some after the caller, some after the call's three numbers, so they are
// not step texts of the frame.
struct CallFailedText {
    enum class Layout { Error, CallerError, NumbersError };
    const char* format = nullptr;
    Layout layout = Layout::Error;

    constexpr CallFailedText() = default;
    constexpr CallFailedText(std::nullptr_t) {}
    // The error text only: "...: Failed to call method:%s\n".
    template <size_t N>
    constexpr CallFailedText(const char (&text)[N]) : format(clients::detail::Checked(text, "s")) {}
    constexpr CallFailedText(const char* text, Layout how) : format(text), layout(how) {}
};

// The caller, then the error text: "%s: Failed to call method:%s\n".
template <size_t N>
constexpr CallFailedText CallerError(const char (&text)[N]) {
    return {clients::detail::Checked(text, "ss"), CallFailedText::Layout::CallerError};
}

// The call's three numbers, then the error text: "...(%u, %u) %u: Failed to call method:%s\n".
template <size_t N>
constexpr CallFailedText NumbersError(const char (&text)[N]) {
    return {clients::detail::CheckedArguments(text, "uuus"), CallFailedText::Layout::NumbersError};
}

template <typename Arguments, typename Reply>
struct Row;

// One method of the service: argument types A, reply types R, and what each step logs.
template <typename... A, typename... R>
struct Row<clients::In<A...>, clients::Out<R...>> {
    const char* member;
    int enteringPriority = LOG_INFO;
    clients::ArgumentsText<A...> entering{};  // before anything else
    clients::FailureText openFailed = clients::Labelled("%s: Cannot open bus");
    CallFailedText callFailed{};
    clients::FailureText readFailed{};

    static const char* Input() { return Korrin::SignatureOf<A...>(); }
    static const char* Output() { return Korrin::SignatureOf<R...>(); }

    constexpr Row Entering(int priority, clients::ArgumentsText<A...> text) const {
        return clients::Changed(clients::Changed(*this, &Row::enteringPriority, priority), &Row::entering,
                                text);
    }
    constexpr Row OpenFailed(clients::FailureText text) const {
        return clients::Changed(*this, &Row::openFailed, text);
    }
    constexpr Row CallFailed(CallFailedText text) const {
        if (text.layout == CallFailedText::Layout::NumbersError && !kThreeNumbers)
            throw std::invalid_argument("only a call of three numbers logs them");
        return clients::Changed(*this, &Row::callFailed, text);
    }
    constexpr Row ReadFailed(clients::FailureText text) const {
        return clients::Changed(*this, &Row::readFailed, text);
    }

    // The call: the arguments, then the references that get the reply. They are written only
    // once the whole reply was read; on any failure they keep what they held. The result is the
    // last step's: the read's for a member with a reply, else the call's; negative on failure.
    int operator()(const char* caller, const A&... arguments, R&... reply) const {
        clients::LogArguments(enteringPriority, entering, caller, arguments...);
        const clients::Outcome outcome =
            objects::kControl.Method<clients::In<A...>, clients::Out<R...>>(member).Exchange(arguments...,
                                                                                             reply...);
        switch (outcome.failed) {
            case clients::Step::Open:
                clients::detail::LogStepFailure(openFailed, caller, outcome.result, "");
                break;
            case clients::Step::Request:
            case clients::Step::Append:
            case clients::Step::Call:
                LogCallFailed(caller, outcome.error, arguments...);
                break;
            case clients::Step::Read:
                clients::detail::LogStepFailure(readFailed, caller, outcome.result, "");
                break;
            case clients::Step::Done:
                break;
        }
        return outcome.result;
    }

private:
    static constexpr bool kThreeNumbers =
        std::is_same_v<std::tuple<A...>, std::tuple<uint32_t, uint32_t, uint32_t>>;

    void LogCallFailed(const char* caller, const std::string& error, const A&... arguments) const {
        if (!callFailed.format) return;
        switch (callFailed.layout) {
            case CallFailedText::Layout::Error:
                Log(LOG_ERR, callFailed.format, base::Clipped(error).c_str());
                break;
            case CallFailedText::Layout::CallerError:
                Log(LOG_ERR, callFailed.format, caller, base::Clipped(error).c_str());
                break;
            case CallFailedText::Layout::NumbersError:
                if constexpr (kThreeNumbers)
                    Log(LOG_ERR, callFailed.format, arguments..., base::Clipped(error).c_str());
                break;
        }
    }
};

// The row of a member the contract declares, with its types.
template <typename Arguments, typename Reply>
constexpr Row<Arguments, Reply> Control(const Korrin::MethodOf<Arguments, Reply>& declared) {
    return {declared.Name()};
}

// A pause or a resume of a recording: no arguments, a code and its text; the entry line (at
// `priority`) and a failed call's line name the caller.
constexpr Row<clients::In<>, contract::CodeText> Suspension(const contract::Capture& declared, int priority,
                                                            clients::ArgumentsText<> entering) {
    return Control(declared)
        .Entering(priority, entering)
        .CallFailed(CallerError("%s: Failed to call method:%s\n"));
}

}  // namespace calls

// ---- the call table ----------------------------------------------------------------------------

// Time and time zone.
inline constexpr auto CONTROLLER_DAEMON_METHOD_SET_TIME =
    calls::Control(contract::SetTime)
        .CallFailed("Controllerd: ControllerDaemonDbusHandler::SetTime: Failed to call method:%s\n");
// The seconds travel as an int32 (the wire ends in 2038); the flag says they are UTC.
inline constexpr auto CONTROLLER_DAEMON_METHOD_SET_TIME_SECS =
    calls::Control(contract::SetTimeSecs)
        .CallFailed("Controllerd: ControllerDaemonDbusHandler::SetTime: Failed to call method:%s\n");
inline constexpr auto CONTROLLER_DAEMON_METHOD_SET_TIME_GPS =
    calls::Control(contract::SetTimeGPS)
        .CallFailed("Controllerd: ControllerDaemonDbusHandler::SetTimeGPS: Failed to call method:%s\n");
inline constexpr auto CONTROLLER_DAEMON_METHOD_GET_TIME =
    calls::Control(contract::GetTime)
        .CallFailed("Controllerd: ControllerDaemonDbusHandler::GetTime: Failed to call method:%s\n")
        .ReadFailed("Controllerd: ControllerDaemonDbusHandler::GetTime: Failed to read reply CODE: %d\n");
inline constexpr auto CONTROLLER_DAEMON_METHOD_GET_TIME_SECS =
    calls::Control(contract::GetTimeSecs)
        .CallFailed("Controllerd: ControllerDaemonDbusHandler::GetTime: Failed to call method:%s\n")
        .ReadFailed("Controllerd: ControllerDaemonDbusHandler::GetTime: Failed to read reply\n");
inline constexpr auto CONTROLLER_DAEMON_METHOD_SET_DST =
    calls::Control(contract::SetDst)
        .CallFailed("Controllerd: ControllerDaemonDbusHandler::SetDST: Failed to call method:%s\n");
inline constexpr auto CONTROLLER_DAEMON_METHOD_SET_TIMEZONE =
    calls::Control(contract::SetTimezone)
        .CallFailed("Controllerd: ControllerDaemonDbusHandler::SetTimezone: Failed to call method:%s\n");
inline constexpr auto CONTROLLER_DAEMON_METHOD_SET_TIMEZONE_UTC =
    calls::Control(contract::SetTimezoneUTC).CallFailed(calls::CallerError("%s: Failed to call method:%s\n"));
inline constexpr auto CONTROLLER_DAEMON_METHOD_SET_TIMEZONE_GPS =
    calls::Control(contract::SetTimezoneGPS).CallFailed(calls::CallerError("%s: Failed to call method:%s\n"));
// A failed open or read is not logged.
inline constexpr auto CONTROLLER_DAEMON_METHOD_GET_TIMEZONE_FROM_UTC =
    calls::Control(contract::GetTimezoneFromUTC)
        .OpenFailed(nullptr)
        .CallFailed(calls::CallerError("%s: Failed to call method: %s"));

// Sound: nothing is logged on any path.
inline constexpr auto CONTROLLER_DAEMON_METHOD_PLAY_AUDIO =
    calls::Control(contract::PlayAudio).OpenFailed(nullptr);

// Capture and playback: each answers a code and its text, the path first for the two images.
inline constexpr auto CONTROLLER_DAEMON_METHOD_VIDEO_RECORD_START =
    calls::Control(contract::VideoRecordStart)
        .CallFailed(calls::NumbersError("Controllerd: ControllerDaemonDbusHandler::StartRecording(%u, %u) "
                                        "%u: Failed to call method:%s\n"));
inline constexpr auto CONTROLLER_DAEMON_METHOD_VIDEO_RECORD_STOP =
    calls::Control(contract::VideoRecordStop)
        .CallFailed("Controllerd: ControllerDaemonDbusHandler::StopRecording: Failed to call method:%s\n");
inline constexpr auto CONTROLLER_DAEMON_METHOD_VIDEO_RECORD_PAUSE =
    calls::Suspension(contract::VideoRecordPause, LOG_INFO, clients::LabelledArguments("%s called"));
inline constexpr auto CONTROLLER_DAEMON_METHOD_VIDEO_RECORD_RESUME =
    calls::Suspension(contract::VideoRecordResume, LOG_INFO, clients::LabelledArguments("%s called"));
inline constexpr auto CONTROLLER_DAEMON_METHOD_DRUVET_RECORD_START =
    calls::Control(contract::DruvetRecordStart)
        .CallFailed(calls::NumbersError(
            "Controllerd: ControllerDaemonDbusHandler::StartDruvet(%u, %u) %u: Failed to call method:%s\n"));
inline constexpr auto CONTROLLER_DAEMON_METHOD_DRUVET_RECORD_STOP =
    calls::Control(contract::DruvetRecordStop)
        .CallFailed("Controllerd: ControllerDaemonDbusHandler::StopDruvet: Failed to call method:%s\n");
inline constexpr auto CONTROLLER_DAEMON_METHOD_DRUVET_RECORD_PAUSE =
    calls::Suspension(contract::DruvetRecordPause, LOG_DEBUG, clients::LabelledArguments("%s"));
inline constexpr auto CONTROLLER_DAEMON_METHOD_DRUVET_RECORD_RESUME =
    calls::Suspension(contract::DruvetRecordResume, LOG_DEBUG, clients::LabelledArguments("%s"));
inline constexpr auto CONTROLLER_DAEMON_METHOD_AUTO_LOG_RECORD_START =
    calls::Control(contract::AutoLogRecordStart)
        .CallFailed(calls::NumbersError(
            "Controllerd: ControllerDaemonDbusHandler::StartAutoLog(%u, %u) %u: Failed to call method:%s\n"));
inline constexpr auto CONTROLLER_DAEMON_METHOD_AUTO_LOG_RECORD_STOP =
    calls::Control(contract::AutoLogRecordStop)
        .CallFailed("Controllerd: ControllerDaemonDbusHandler::StopAutoLog: Failed to call method:%s\n");
inline constexpr auto CONTROLLER_DAEMON_METHOD_AUTO_LOG_RECORD_PAUSE =
    calls::Suspension(contract::AutoLogRecordPause, LOG_DEBUG, clients::LabelledArguments("%s"));
inline constexpr auto CONTROLLER_DAEMON_METHOD_AUTO_LOG_RECORD_RESUME =
    calls::Suspension(contract::AutoLogRecordResume, LOG_DEBUG, clients::LabelledArguments("%s"));
// Opening the bus logs nothing here.
inline constexpr auto CONTROLLER_DAEMON_METHOD_VIDEO_PLAYBACK_START =
    calls::Control(contract::VideoPlaybackStart)
        .OpenFailed(nullptr)
        .CallFailed("Controllerd: ControllerDaemonDbusHandler::StartPlayback: Failed to call method:%s\n")
        .ReadFailed(clients::Labelled("%s: sd_bus_message_read failed"));
inline constexpr auto CONTROLLER_DAEMON_METHOD_VIDEO_PLAYBACK_STOP =
    calls::Control(contract::VideoPlaybackStop)
        .CallFailed("Controllerd: ControllerDaemonDbusHandler::StopPlayback: Failed to call method:%s\n")
        .ReadFailed(clients::Labelled("%s: sd_bus_message_read failed"));
inline constexpr auto CONTROLLER_DAEMON_METHOD_VIDEO_PLAYBACK_SEEK =
    calls::Control(contract::VideoPlaybackSeek)
        .CallFailed("Controllerd: ControllerDaemonDbusHandler::SeekPlayback: Failed to call method:%s\n")
        .ReadFailed(clients::Labelled("%s: sd_bus_message_read failed"));
inline constexpr auto CONTROLLER_DAEMON_METHOD_VIDEO_PLAYBACK_PAUSE =
    calls::Control(contract::VideoPlaybackPause)
        .Entering(LOG_INFO, clients::LabelledArguments("%s called"))
        .CallFailed(calls::CallerError("%s: Failed to call method:%s\n"))
        .ReadFailed(clients::Labelled("%s: sd_bus_message_read failed"));
inline constexpr auto CONTROLLER_DAEMON_METHOD_VIDEO_PLAYBACK_RESUME =
    calls::Control(contract::VideoPlaybackResume)
        .Entering(LOG_INFO, clients::LabelledArguments("%s called"))
        .CallFailed(calls::CallerError("%s: Failed to call method:%s\n"))
        .ReadFailed(clients::Labelled("%s: sd_bus_message_read failed"));
inline constexpr auto CONTROLLER_DAEMON_METHOD_SNAPSHOT =
    calls::Control(contract::Snapshot)
        .CallFailed(calls::NumbersError(
            "Controllerd: ControllerDaemonDbusHandler::TakeSnapshot(%u, %u) %u: Failed to call method:%s\n"));
inline constexpr auto CONTROLLER_DAEMON_METHOD_SCREENSHOT =
    calls::Control(contract::Screenshot)
        .Entering(LOG_INFO, clients::LabelledArguments("%s called dirpath = %s"))
        .CallFailed("Controllerd: ControllerDaemonDbusHandler::TakeScreenshot: Failed to call method:%s\n");

// ---- the properties ----------------------------------------------------------------------------

// A property whose failure lines carry the constant's name the frame's way:
// "<caller>: sdbus_utils::GetProperty <constant> failed <error>".
template <typename T, Korrin::Access Mode>
constexpr clients::Property<T> Named(const Korrin::PropertyOf<T, Mode>& declared, const char* constant) {
    return objects::kControl.Property(declared, constant);
}
// A property whose failure lines name no constant: its constant is empty and its texts give
// the caller, the empty constant and the error text ("<caller>: failed <error>").
template <typename T, Korrin::Access Mode>
constexpr clients::Property<T> Unnamed(const Korrin::PropertyOf<T, Mode>& declared) {
    return objects::kControl.Property(declared, "").GetFailed("%s: failed %s%s");
}

inline constexpr auto CONTROLLER_DAEMON_PROP_GET_DST =
    Named(contract::GetDst, "CONTROLLER_DAEMON_PROP_GET_DST");
inline constexpr auto CONTROLLER_DAEMON_PROP_GET_TIMEZONE = Unnamed(contract::GetTimezone);
inline constexpr auto CONTROLLER_DAEMON_PROP_GET_TIMEZONE_LIST = Unnamed(contract::GetTimezoneList);
inline constexpr auto CONTROLLER_DAEMON_PROP_GET_TIME_SOURCE_AVAILABLE =
    Unnamed(contract::GetTimeSourceAvailable);
// Its read names no constant, its write does.
inline constexpr auto CONTROLLER_DAEMON_PROP_MIC_ENABLED =
    Unnamed(contract::MicEnabled)
        .SetFailed("%s: sdbus_utils::SetProperty CONTROLLER_DAEMON_PROP_MIC_ENABLED failed %s%s");
inline constexpr auto CONTROLLER_DAEMON_PROP_SPKR_ENABLED =
    Named(contract::SpkrEnabled, "CONTROLLER_DAEMON_PROP_SPKR_ENABLED");
inline constexpr auto CONTROLLER_DAEMON_PROP_AUDIO_FILES = Unnamed(contract::AudioFiles);
inline constexpr auto CONTROLLER_DAEMON_PROP_SONDE = Named(contract::Sonde, "CONTROLLER_DAEMON_PROP_SONDE");
inline constexpr auto CONTROLLER_DAEMON_PROP_KEYPAD_BEEP_ENABLED =
    Named(contract::KeypadBeepEnabled, "CONTROLLER_DAEMON_PROP_KEYPAD_BEEP_ENABLED");
inline constexpr auto CONTROLLER_DAEMON_PROP_VIDEO_PLAYBACK_RATE =
    Named(contract::VideoPlaybackRate, "CONTROLLER_DAEMON_PROP_VIDEO_PLAYBACK_RATE");

// ---- the wrappers ------------------------------------------------------------------------------

// Static wrappers only. Each returns a negative errno when a step failed, else the last step's
// result, and writes its reference arguments only from a reply read whole. SpkrVolume and the
// service's signals are not wrapped.
class ControllerDaemonDbusHandler {
public:
    ControllerDaemonDbusHandler() = delete;

    // Time and time zone. `local`: the broken-down time is local time (else UTC).
    static int SetTime(const LocalDateTime& time, bool local);
    // `utc`: the seconds are UTC. Seconds outside the int32 of the call are refused with -ERANGE
    // before anything is sent.
    static int SetTime(time_t seconds, bool utc);
    static int SetTimeGPS();
    static int GetTime(LocalDateTime& time, bool local);
    static int GetTime(time_t& seconds, bool& dst, bool local);
    static int SetDST(bool dst);
    static int SetTimezone(const std::string& zone);
    static int SetTimezone(int offset, bool dst);
    static int SetTimezoneGPS();
    static int GetTimezoneFromUTC(std::string& zone, int offset, bool dst);

    // Properties.
    static int GetDST(bool& dst);
    static int GetTimezone(std::string& zone);
    static int GetTimezoneList(std::vector<std::string>& zones);
    static int GetTimeSourceAvailable(int& source);
    static int GetMicrophoneEnabled(bool& enabled);
    static int SetMicrophoneEnabled(bool enabled);
    static int GetSpeakerEnabled(bool& enabled);
    static int SetSpeakerEnabled(bool enabled);
    static int GetAudioFiles(std::vector<std::string>& files);
    static int GetSondeEnabled(bool& enabled);
    static int SetSondeEnabled(bool enabled);
    static int GetKeypadBeepEnabled(bool& enabled);
    static int SetKeypadBeepEnabled(bool enabled);
    static int GetPlaybackRate(double& rate);
    static int SetPlaybackRate(double rate);

    static int PlayAudio(const std::string& name);

    // Capture and playback: the controller's code and its text. The three numbers are the
    // snapshot's width, height and JPEG quality.
    static int StartRecording(uint32_t width, uint32_t height, uint32_t quality, int& code,
                              std::string& text);
    static int StopRecording(int& code, std::string& text);
    static int PauseRecording(int& code, std::string& text);
    static int ResumeRecording(int& code, std::string& text);
    static int StartDruvet(uint32_t width, uint32_t height, uint32_t quality, int& code, std::string& text);
    static int StopDruvet(int& code, std::string& text);
    static int PauseDruvet(int& code, std::string& text);
    static int ResumeDruvet(int& code, std::string& text);
    static int StartAutoLog(uint32_t width, uint32_t height, uint32_t quality, int& code, std::string& text);
    static int StopAutoLog(int& code, std::string& text);
    static int PauseAutoLog(int& code, std::string& text);
    static int ResumeAutoLog(int& code, std::string& text);
    static int StartPlayback(const std::string& path, double rate, int& code, std::string& text);
    static int StopPlayback(bool reset, int& code, std::string& text);
    static int SeekPlayback(int position, int& code, std::string& text);
    static int PausePlayback(int& code, std::string& text);
    static int ResumePlayback(int& code, std::string& text);
    static int TakeSnapshot(uint32_t width, uint32_t height, uint32_t quality, std::string& path, int& code,
                            std::string& text);
    static int TakeScreenshot(const std::string& dirpath, std::string& path, int& code, std::string& text);
};

}  // namespace Controllerd
