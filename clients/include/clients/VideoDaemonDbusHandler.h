#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <any>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "clients/ClientFrame.h"
#include "clients/VideoContract.h"
#include "korrin/DbusListener.h"

namespace Videod {

namespace objects {
inline constexpr clients::RemoteObject kControl{contract::kServiceName, contract::kPath,
                                                contract::kInterface};
// The object's properties as a record is written: Set with the record in its variant.
inline constexpr clients::RemoteObject kControlProperties{contract::kServiceName, contract::kPath,
                                                          clients::kPropertiesInterface};
}  // namespace objects

// A capture or playback method: its row (arguments A, the daemon's int32 answer, the texts of its
// failures) and the line it logs on entry, at LOG_DEBUG, with its arguments.
template <typename... A>
struct AnsweredMethod {
    clients::Method<clients::In<A...>, clients::Out<int32_t>> method;
    clients::ArgumentsText<A...> entering{};

    constexpr AnsweredMethod Entering(clients::ArgumentsText<A...> text) const {
        AnsweredMethod changed = *this;
        changed.entering = text;
        return changed;
    }
    // A failed call logs `text`; a reply without its int32, "sd_bus_message_read failed (r = %d)".
    constexpr AnsweredMethod CallFailed(clients::FailureText text) const {
        return {method.CallFailed(text).ReadFailed("sd_bus_message_read failed (r = %d)"), entering};
    }
    constexpr AnsweredMethod ReadFailed(clients::FailureText text) const {
        return {method.ReadFailed(text), entering};
    }
};

template <typename... A>
constexpr AnsweredMethod<A...> Answered(const char* member) {
    return {objects::kControl.Method<clients::In<A...>, clients::Out<int32_t>>(member)};
}

// The capture and playback methods. Opening the user bus logs nothing in any of them.
inline constexpr auto VIDEO_DAEMON_METHOD_START_RECORDING =
    Answered<std::string, std::string, std::string, uint32_t, uint32_t, uint32_t>(contract::kStartRecording)
        .Entering(
            "Videod: VideoDaemonDbusHandler::StartRecord Video %s, Recovery %s, Snapshot %s, Snapshot "
            "width %u, height %u, quality %u")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method StartRecording failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_STOP_RECORDING =
    Answered<>(contract::kStopRecording)
        .Entering("Videod: VideoDaemonDbusHandler::StopRecord")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method StopRecording failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_PAUSE_RECORDING = Answered<>(contract::kPauseRecording);
inline constexpr auto VIDEO_DAEMON_METHOD_RESUME_RECORDING = Answered<>(contract::kResumeRecording);
inline constexpr auto VIDEO_DAEMON_METHOD_START_DRUVET =
    Answered<std::string, std::string, std::string, uint32_t, uint32_t, uint32_t>(contract::kStartDruvet)
        .Entering(
            "Videod: VideoDaemonDbusHandler::DruvetStart Druvet %s, Recovery %s, Snapshot %s, Snapshot "
            "width %u, height %u, quality %u")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method DruvetStart failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_STOP_DRUVET =
    Answered<>(contract::kStopDruvet)
        .Entering("Videod: VideoDaemonDbusHandler::DruvetStop")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method DruvetStop failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_PAUSE_DRUVET =
    Answered<>(contract::kPauseDruvet).Entering(clients::LabelledArguments("%s"));
inline constexpr auto VIDEO_DAEMON_METHOD_RESUME_DRUVET =
    Answered<>(contract::kResumeDruvet).Entering(clients::LabelledArguments("%s"));
inline constexpr auto VIDEO_DAEMON_METHOD_START_AUTO_LOG =
    Answered<std::string, std::string, std::string, uint32_t, uint32_t, uint32_t>(contract::kStartAutoLog)
        .Entering(
            "Videod: VideoDaemonDbusHandler::AutoLogStart Video %s, Recovery %s, Snapshot %s, Snapshot "
            "width %u, height %u, quality %u")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method AutoLogStart failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_STOP_AUTO_LOG =
    Answered<>(contract::kStopAutoLog)
        .Entering("Videod: VideoDaemonDbusHandler::AutoLogStop")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method AutoLogStop failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_PAUSE_AUTO_LOG =
    Answered<>(contract::kPauseAutoLog).Entering(clients::LabelledArguments("%s"));
inline constexpr auto VIDEO_DAEMON_METHOD_RESUME_AUTO_LOG =
    Answered<>(contract::kResumeAutoLog).Entering(clients::LabelledArguments("%s"));
inline constexpr auto VIDEO_DAEMON_METHOD_SNAPSHOT =
    Answered<std::string, uint32_t, uint32_t, uint32_t>(contract::kSnapshot)
        .Entering("Videod: VideoDaemonDbusHandler::Snapshot %s (%u, %u) %u")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method Snapshot failed: %2$s (r = %1$d)"))
        .ReadFailed("sd_bus_message_read Snaphot failed (r = %d)");
inline constexpr auto VIDEO_DAEMON_METHOD_SET_MOTION_DETECTION_PERIOD =
    Answered<uint32_t>(contract::kSetMotionDetectionPeriod)
        .Entering("Videod: VideoDaemonDbusHandler::SetMotionDetectionPeriod Period %u")
        .CallFailed(
            clients::ErrorFirst("sd_bus_call_method SetMotionDetectionPeriod failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_START_PLAYBACK =
    Answered<std::string, double>(contract::kStartPlayback)
        .Entering(clients::LabelledArguments("%s %s %lf"))
        .CallFailed(clients::ErrorFirst("sd_bus_call_method StartPlayback failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_STOP_PLAYBACK =
    Answered<bool>(contract::kStopPlayback)
        .Entering("Videod: VideoDaemonDbusHandler::StopPlayback exit=%d")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method StopPlayback failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_PAUSE_PLAYBACK =
    Answered<>(contract::kPausePlayback)
        .Entering("Videod: VideoDaemonDbusHandler::PausePlayback")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method PausePlayback failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_RESUME_PLAYBACK =
    Answered<>(contract::kResumePlayback)
        .Entering("Videod: VideoDaemonDbusHandler::ResumePlayback")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method ResumePlayback failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_SEEK_PLAYBACK =
    Answered<int32_t>(contract::kSeekPlayback)
        .Entering("Videod: VideoDaemonDbusHandler::SeekPlayback %d")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method SeekPlayback failed: %2$s (r = %1$d)"));

// Three flags, a double and two int64, whose meaning is the video daemon's.
inline constexpr auto VIDEO_DAEMON_METHOD_GET_PLAYBACK_PROGRESS =
    objects::kControl
        .Method<clients::In<>, clients::Out<bool, bool, bool, double, int64_t, int64_t>>(
            contract::kGetPlaybackProgress)
        .CallFailed(clients::ErrorFirst("sd_bus_call_method GetPlaybackProgress failed: %2$s (r = %1$d)"))
        .ReadFailed("sd_bus_message_read failed (r = %d)");
inline constexpr clients::ArgumentsText<> VIDEO_DAEMON_GET_PLAYBACK_POSITION_ENTRY =
    "Videod: VideoDaemonDbusHandler::GetPlaybackPosition";

// The properties of the control interface. No accessor logs: each reports by its result, and
// those that take an error text hand the D-Bus error text to the caller.
template <typename T>
constexpr clients::Property<T> VideoProperty(const char* name) {
    return objects::kControl.Property<T>(name);
}
inline constexpr auto VIDEO_DAEMON_PROP_ORSIK_CAPABLE = VideoProperty<bool>(contract::kOrsikCapable);
inline constexpr auto VIDEO_DAEMON_PROP_AUTO_ROTATE_CAPABLE =
    VideoProperty<bool>(contract::kAutoRotateCapable);
inline constexpr auto VIDEO_DAEMON_PROP_CAMERA_ROLL_ANGLE =
    VideoProperty<std::string>(contract::kCameraRollAngle);
inline constexpr auto VIDEO_DAEMON_PROP_CAMERA_ROLL_ANGLE_RAW =
    VideoProperty<int32_t>(contract::kCameraRollAngleRaw);
inline constexpr auto VIDEO_DAEMON_PROP_CAMERA_PITCH_ANGLE =
    VideoProperty<int32_t>(contract::kCameraPitchAngle);
inline constexpr auto VIDEO_DAEMON_PROP_ROTATION_OVERRIDE_ANGLE =
    VideoProperty<std::string>(contract::kRotationOverrideAngle);
inline constexpr auto VIDEO_DAEMON_PROP_ROTATION_ENABLED = VideoProperty<bool>(contract::kRotationEnabled);
inline constexpr auto VIDEO_DAEMON_PROP_ROTATION_STEPS = VideoProperty<std::string>(contract::kRotationSteps);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_ZOOM = VideoProperty<double>(contract::kCaptureZoom);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_ZOOM_MIN = VideoProperty<double>(contract::kCaptureZoomMin);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_ZOOM_MAX = VideoProperty<double>(contract::kCaptureZoomMax);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_PAN_X = VideoProperty<double>(contract::kCapturePanX);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_PAN_X_MIN = VideoProperty<double>(contract::kCapturePanXMin);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_PAN_X_MAX = VideoProperty<double>(contract::kCapturePanXMax);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_PAN_Y = VideoProperty<double>(contract::kCapturePanY);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_PAN_Y_MIN = VideoProperty<double>(contract::kCapturePanYMin);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_PAN_Y_MAX = VideoProperty<double>(contract::kCapturePanYMax);
inline constexpr auto VIDEO_DAEMON_PROP_PLAYBACK_RATE = VideoProperty<double>(contract::kPlaybackRate);
inline constexpr auto VIDEO_DAEMON_PROP_PLAYBACK_DURATION =
    VideoProperty<int64_t>(contract::kPlaybackDuration);
inline constexpr auto VIDEO_DAEMON_PROP_PLAYBACK_POSITION =
    VideoProperty<int64_t>(contract::kPlaybackPosition);
inline constexpr auto VIDEO_DAEMON_PROP_RECORDING_STATE = VideoProperty<int32_t>(contract::kRecordingState);
inline constexpr auto VIDEO_DAEMON_PROP_PLAYBACK_STATE = VideoProperty<int32_t>(contract::kPlaybackState);
inline constexpr auto VIDEO_DAEMON_PROP_DRUVET_STATE = VideoProperty<int32_t>(contract::kDruvetState);
inline constexpr auto VIDEO_DAEMON_PROP_AUTO_LOG_STATE = VideoProperty<int32_t>(contract::kAutoLogState);
inline constexpr auto VIDEO_DAEMON_PROP_RECORDING_FILENAME =
    VideoProperty<std::string>(contract::kRecordingFilename);
inline constexpr auto VIDEO_DAEMON_PROP_PLAYBACK_FILENAME =
    VideoProperty<std::string>(contract::kPlaybackFilename);
inline constexpr auto VIDEO_DAEMON_PROP_OVERLAY_USER_TEXT =
    VideoProperty<contract::OverlayUserText>(contract::kOverlayUserText);
inline constexpr auto VIDEO_DAEMON_SET_OVERLAY_USER_TEXT =
    objects::kControlProperties
        .Method<clients::In<std::string, std::string, Korrin::Variant<contract::OverlayUserText>>>("Set");
inline constexpr auto VIDEO_DAEMON_PROP_DRUVET_FILENAME =
    VideoProperty<std::string>(contract::kDruvetFilename);
inline constexpr auto VIDEO_DAEMON_PROP_AUTO_LOG_FILENAME =
    VideoProperty<std::string>(contract::kAutoLogFilename);
inline constexpr auto VIDEO_DAEMON_PROP_PREVIOUS_RECORDING_FILENAME =
    VideoProperty<std::string>(contract::kPreviousRecordingFilename);
inline constexpr auto VIDEO_DAEMON_PROP_PREVIOUS_DRUVET_FILENAME =
    VideoProperty<std::string>(contract::kPreviousDruvetFilename);
inline constexpr auto VIDEO_DAEMON_PROP_PREVIOUS_AUTO_LOG_FILENAME =
    VideoProperty<std::string>(contract::kPreviousAutoLogFilename);
inline constexpr auto VIDEO_DAEMON_PROP_SYSTEM_MIC_MUTE = VideoProperty<bool>(contract::kSystemMicMute);
inline constexpr auto VIDEO_DAEMON_PROP_STREAM_JPEG_QUALITY =
    VideoProperty<int32_t>(contract::kStreamJpegQuality);
inline constexpr auto VIDEO_DAEMON_PROP_STREAM_TCP_QUEUE_SIZE =
    VideoProperty<int32_t>(contract::kStreamTcpQueueSize);
inline constexpr auto VIDEO_DAEMON_PROP_TCP_LIVE_STREAM_ENABLED =
    VideoProperty<bool>(contract::kTcpLiveStreamEnabled);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_AUTOGAIN = VideoProperty<bool>(contract::kCaptureAutogain);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_BRIGHTNESS =
    VideoProperty<int32_t>(contract::kCaptureBrightness);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_CONTRAST = VideoProperty<int32_t>(contract::kCaptureContrast);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_HUE = VideoProperty<int32_t>(contract::kCaptureHue);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_SATURATION =
    VideoProperty<int32_t>(contract::kCaptureSaturation);
inline constexpr auto VIDEO_DAEMON_PROP_DISPLAY_CONTENT =
    VideoProperty<std::string>(contract::kDisplayContent);
inline constexpr auto VIDEO_DAEMON_PROP_INACTIVE_CAPTURES =
    VideoProperty<std::vector<std::string>>(contract::kInactiveCaptures);
inline constexpr auto VIDEO_DAEMON_PROP_ACTIVE_CAPTURES =
    VideoProperty<std::vector<std::string>>(contract::kActiveCaptures);
inline constexpr auto VIDEO_DAEMON_PROP_PAUSED_CAPTURES =
    VideoProperty<std::vector<std::string>>(contract::kPausedCaptures);

// The kinds of GetCaptures.
enum CaptureKind : int {
    CAPTURES_INACTIVE = 0,
    CAPTURES_ACTIVE = 1,
    CAPTURES_PAUSED = 2,
};

// The client of the video daemon. Static members call the service on a connection of their own;
// an instance on the daemon's event loop turns its PropertiesChanged into the four state signals
// and its growth signals into the three below, once the owner has subscribed them.
class VideoDaemonDbusHandler : public Korrin::DbusListener {
public:
    explicit VideoDaemonDbusHandler(sd_event* loop);
    ~VideoDaemonDbusHandler() override;

    // Subscribes "PropertiesChanged", "VideoGrew", "DruvetGrew" and "AutoLogGrew". An owner may
    // instead subscribe some of them with ListenSignals; the signals of the others never fire.
    int Listen();

    // Emits the state signals for the keys that name a state, in key order. A state that is not
    // an int32 is skipped with a warning; the other keys are still handled. Returns 0.
    int EmitPropertiesChanged(const std::map<std::string, std::any>& changes);

    // Capture and playback: the result is the video daemon's answer, or the negative errno of a
    // call that did not go through or of a reply without an int32.
    static int StartRecord(const std::string& videoPath, const std::string& recoveryPath,
                           const std::string& snapshotPath, const uint32_t& width, const uint32_t& height,
                           const uint32_t& quality);
    static int StopRecord();
    static int PauseRecording();
    static int ResumeRecording();
    static int DruvetStart(const std::string& druvetPath, const std::string& recoveryPath,
                           const std::string& snapshotPath, const uint32_t& width, const uint32_t& height,
                           const uint32_t& quality);
    static int DruvetStop();
    static int PauseDruvet();
    static int ResumeDruvet();
    static int AutoLogStart(const std::string& autologPath, const std::string& recoveryPath,
                            const std::string& snapshotPath, const uint32_t& width, const uint32_t& height,
                            const uint32_t& quality);
    static int AutoLogStop();
    static int PauseAutoLog();
    static int ResumeAutoLog();
    static int Snapshot(const std::string& path, uint32_t width, uint32_t height, uint32_t quality);
    static int SetMotionDetectionPeriod(const uint32_t& period);
    static int StartPlayback(const std::string& filePath, const double& rate);
    static int StopPlayback(bool exit);
    static int PausePlayback();
    static int ResumePlayback();
    static int SeekPlayback(int32_t position);
    // The read result; nothing is written when the reply cannot be read.
    static int GetPlaybackPosition(bool& flag1, bool& flag2, bool& flag3, double& value, int64_t& number1,
                                   int64_t& number2);

    // Camera.
    static int GetOrsikCameraConnected(bool& capable);
    static int GetAutoRotateCameraConnected(bool& capable);
    static int GetCameraRollAngleText(std::string& angle);
    static int GetCameraRollAngle(int32_t& angle);
    static int GetCameraPitchAngle(int32_t& angle);
    static int GetRotationOverrideAngle(std::string& angle);
    static int SetRotationOverrideAngle(std::string& angle);
    static int GetRotationEnabled(bool& enabled);
    static int SetRotationEnabled(bool enabled);
    static int GetRotationSteps(std::string& steps);
    static int SetRotationSteps(std::string& steps);
    // Zoom and pan hand the D-Bus error text of a failure to the caller.
    static int GetCaptureZoom(double& zoom, std::string& error);
    static int SetCaptureZoom(double zoom, std::string& error);
    static int GetCaptureZoomMin(double& zoom, std::string& error);
    static int GetCaptureZoomMax(double& zoom, std::string& error);
    static int GetCapturePanX(double& pan, std::string& error);
    static int SetCapturePanX(double pan, std::string& error);
    static int GetCapturePanXMin(double& pan, std::string& error);
    static int GetCapturePanXMax(double& pan, std::string& error);
    static int GetCapturePanY(double& pan, std::string& error);
    static int SetCapturePanY(double pan, std::string& error);
    static int GetCapturePanYMin(double& pan, std::string& error);
    static int GetCapturePanYMax(double& pan, std::string& error);

    // Playback.
    static int GetPlaybackRate(double& rate);
    static int SetPlaybackRate(double rate);
    static int GetPlaybackDuration(int64_t& duration);
    static int GetPropPlaybackPosition(int64_t& position);

    // States and file names of the recordings and the playback.
    static int GetRecordingState(int32_t& state);
    static int GetPlaybackState(int32_t& state);
    static int GetDruvetState(int32_t& state);
    static int GetAutoLogState(int32_t& state);
    static int GetRecordingFilename(std::string& name);
    static int GetPlaybackFilename(std::string& name);
    static int GetDruvetFilename(std::string& name);
    static int GetAutoLogFilename(std::string& name);
    static int GetPreviousRecordingFilename(std::string& name);
    static int GetPreviousDruvetFilename(std::string& name);
    static int GetPreviousAutoLogFilename(std::string& name);

    // Audio, streaming and the picture.
    static int GetSystemMicMute(bool& mute);
    static int SetSystemMicMute(bool mute);
    static int GetStreamJpegQuality(int32_t& quality);
    static int SetStreamJpegQuality(int32_t quality);
    static int GetStreamTcpQueueSize(int32_t& size);
    static int SetStreamTcpQueueSize(int32_t size);
    static int GetTcpLiveStreamEnabled(bool& enabled);
    static int SetTcpLiveStreamEnabled(bool enabled);
    static int GetCaptureAutogain(bool& autogain);
    static int SetCaptureAutogain(bool autogain);
    static int GetCaptureBrightness(int32_t& brightness);
    static int SetCaptureBrightness(int32_t brightness);
    static int GetCaptureContrast(int32_t& contrast);
    static int SetCaptureContrast(int32_t contrast);
    static int GetCaptureHue(int32_t& hue);
    static int SetCaptureHue(int32_t hue);
    static int GetCaptureSaturation(int32_t& saturation);
    static int SetCaptureSaturation(int32_t saturation);
    static int GetDisplayContent(std::string& content);

    // The captures of one kind (CaptureKind) as pairs of the property's texts, in order; a last
    // text without a partner is dropped. Any other kind is -1 without a call.
    static int GetCaptures(int kind, std::vector<std::pair<std::string, std::string>>& captures);

    // The overlay's struct (number1, number2, text, number3, text2).
    static int SetOverlayUserText(const std::string& text, int number1, int number2, int number3,
                                  const std::string& text2);
    static int GetOverlayUserText(std::string& text, int& number1, int& number2, int& number3,
                                  std::string& text2);

    sigc::signal<void, int> RecordingStateChangedSignal;
    sigc::signal<void, int> DruvetStateChangedSignal;
    sigc::signal<void, int> AutoLogStateChangedSignal;
    sigc::signal<void, int> PlaybackStateChangedSignal;
    sigc::signal<void, const std::string&, bool> VideoGrewSignal;
    sigc::signal<void, const std::string&, bool> DruvetGrewSignal;
    sigc::signal<void, const std::string&, bool> AutoLogGrewSignal;

private:
    using GrewSignal = sigc::signal<void, const std::string&, bool>;
};

}  // namespace Videod
