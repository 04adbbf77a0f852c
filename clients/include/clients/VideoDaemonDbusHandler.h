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
#include "korrin/PropertyMaps.h"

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
constexpr AnsweredMethod<A...> Answered(const contract::Answered<A...>& declared) {
    return {objects::kControl.Method(declared)};
}

// The capture and playback methods. Opening the user bus logs nothing in any of them.
inline constexpr auto VIDEO_DAEMON_METHOD_START_RECORDING =
    Answered(contract::StartRecording)
        .Entering(
            "Videod: VideoDaemonDbusHandler::StartRecord Video %s, Recovery %s, Snapshot %s, Snapshot "
            "width %u, height %u, quality %u")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method StartRecording failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_STOP_RECORDING =
    Answered(contract::StopRecording)
        .Entering("Videod: VideoDaemonDbusHandler::StopRecord")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method StopRecording failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_PAUSE_RECORDING = Answered(contract::PauseRecording);
inline constexpr auto VIDEO_DAEMON_METHOD_RESUME_RECORDING = Answered(contract::ResumeRecording);
inline constexpr auto VIDEO_DAEMON_METHOD_START_DRUVET =
    Answered(contract::StartDruvet)
        .Entering(
            "Videod: VideoDaemonDbusHandler::DruvetStart Druvet %s, Recovery %s, Snapshot %s, Snapshot "
            "width %u, height %u, quality %u")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method DruvetStart failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_STOP_DRUVET =
    Answered(contract::StopDruvet)
        .Entering("Videod: VideoDaemonDbusHandler::DruvetStop")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method DruvetStop failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_PAUSE_DRUVET =
    Answered(contract::PauseDruvet).Entering(clients::LabelledArguments("%s"));
inline constexpr auto VIDEO_DAEMON_METHOD_RESUME_DRUVET =
    Answered(contract::ResumeDruvet).Entering(clients::LabelledArguments("%s"));
inline constexpr auto VIDEO_DAEMON_METHOD_START_AUTO_LOG =
    Answered(contract::StartAutoLog)
        .Entering(
            "Videod: VideoDaemonDbusHandler::AutoLogStart Video %s, Recovery %s, Snapshot %s, Snapshot "
            "width %u, height %u, quality %u")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method AutoLogStart failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_STOP_AUTO_LOG =
    Answered(contract::StopAutoLog)
        .Entering("Videod: VideoDaemonDbusHandler::AutoLogStop")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method AutoLogStop failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_PAUSE_AUTO_LOG =
    Answered(contract::PauseAutoLog).Entering(clients::LabelledArguments("%s"));
inline constexpr auto VIDEO_DAEMON_METHOD_RESUME_AUTO_LOG =
    Answered(contract::ResumeAutoLog).Entering(clients::LabelledArguments("%s"));
inline constexpr auto VIDEO_DAEMON_METHOD_SNAPSHOT =
    Answered(contract::Snapshot)
        .Entering("Videod: VideoDaemonDbusHandler::Snapshot %s (%u, %u) %u")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method Snapshot failed: %2$s (r = %1$d)"))
        .ReadFailed("sd_bus_message_read Snaphot failed (r = %d)");
inline constexpr auto VIDEO_DAEMON_METHOD_SET_MOTION_DETECTION_PERIOD =
    Answered(contract::SetMotionDetectionPeriod)
        .Entering("Videod: VideoDaemonDbusHandler::SetMotionDetectionPeriod Period %u")
        .CallFailed(
            clients::ErrorFirst("sd_bus_call_method SetMotionDetectionPeriod failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_START_PLAYBACK =
    Answered(contract::StartPlayback)
        .Entering(clients::LabelledArguments("%s %s %lf"))
        .CallFailed(clients::ErrorFirst("sd_bus_call_method StartPlayback failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_STOP_PLAYBACK =
    Answered(contract::StopPlayback)
        .Entering("Videod: VideoDaemonDbusHandler::StopPlayback exit=%d")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method StopPlayback failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_PAUSE_PLAYBACK =
    Answered(contract::PausePlayback)
        .Entering("Videod: VideoDaemonDbusHandler::PausePlayback")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method PausePlayback failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_RESUME_PLAYBACK =
    Answered(contract::ResumePlayback)
        .Entering("Videod: VideoDaemonDbusHandler::ResumePlayback")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method ResumePlayback failed: %2$s (r = %1$d)"));
inline constexpr auto VIDEO_DAEMON_METHOD_SEEK_PLAYBACK =
    Answered(contract::SeekPlayback)
        .Entering("Videod: VideoDaemonDbusHandler::SeekPlayback %d")
        .CallFailed(clients::ErrorFirst("sd_bus_call_method SeekPlayback failed: %2$s (r = %1$d)"));

inline constexpr auto VIDEO_DAEMON_METHOD_GET_PLAYBACK_PROGRESS =
    objects::kControl.Method(contract::GetPlaybackProgress)
        .CallFailed(clients::ErrorFirst("sd_bus_call_method GetPlaybackProgress failed: %2$s (r = %1$d)"))
        .ReadFailed("sd_bus_message_read failed (r = %d)");
inline constexpr clients::ArgumentsText<> VIDEO_DAEMON_GET_PLAYBACK_POSITION_ENTRY =
    "Videod: VideoDaemonDbusHandler::GetPlaybackPosition";

// The properties of the control interface. No accessor logs: each reports by its result, and
// those that take an error text hand the D-Bus error text to the caller.
template <typename T, Korrin::Access Mode>
constexpr clients::Property<T> VideoProperty(const Korrin::PropertyOf<T, Mode>& declared) {
    return objects::kControl.Property(declared);
}
inline constexpr auto VIDEO_DAEMON_PROP_ORSIK_CAPABLE = VideoProperty(contract::OrsikCapable);
inline constexpr auto VIDEO_DAEMON_PROP_AUTO_ROTATE_CAPABLE = VideoProperty(contract::AutoRotateCapable);
inline constexpr auto VIDEO_DAEMON_PROP_CAMERA_ROLL_ANGLE = VideoProperty(contract::CameraRollAngle);
inline constexpr auto VIDEO_DAEMON_PROP_CAMERA_ROLL_ANGLE_RAW = VideoProperty(contract::CameraRollAngleRaw);
inline constexpr auto VIDEO_DAEMON_PROP_CAMERA_PITCH_ANGLE = VideoProperty(contract::CameraPitchAngle);
inline constexpr auto VIDEO_DAEMON_PROP_ROTATION_OVERRIDE_ANGLE =
    VideoProperty(contract::RotationOverrideAngle);
inline constexpr auto VIDEO_DAEMON_PROP_ROTATION_ENABLED = VideoProperty(contract::RotationEnabled);
inline constexpr auto VIDEO_DAEMON_PROP_ROTATION_STEPS = VideoProperty(contract::RotationSteps);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_ZOOM = VideoProperty(contract::CaptureZoom);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_ZOOM_MIN = VideoProperty(contract::CaptureZoomMin);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_ZOOM_MAX = VideoProperty(contract::CaptureZoomMax);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_PAN_X = VideoProperty(contract::CapturePanX);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_PAN_X_MIN = VideoProperty(contract::CapturePanXMin);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_PAN_X_MAX = VideoProperty(contract::CapturePanXMax);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_PAN_Y = VideoProperty(contract::CapturePanY);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_PAN_Y_MIN = VideoProperty(contract::CapturePanYMin);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_PAN_Y_MAX = VideoProperty(contract::CapturePanYMax);
inline constexpr auto VIDEO_DAEMON_PROP_PLAYBACK_RATE = VideoProperty(contract::PlaybackRate);
inline constexpr auto VIDEO_DAEMON_PROP_PLAYBACK_DURATION = VideoProperty(contract::PlaybackDuration);
inline constexpr auto VIDEO_DAEMON_PROP_PLAYBACK_POSITION = VideoProperty(contract::PlaybackPosition);
inline constexpr auto VIDEO_DAEMON_PROP_RECORDING_STATE = VideoProperty(contract::RecordingState);
inline constexpr auto VIDEO_DAEMON_PROP_PLAYBACK_STATE = VideoProperty(contract::PlaybackState);
inline constexpr auto VIDEO_DAEMON_PROP_DRUVET_STATE = VideoProperty(contract::DruvetState);
inline constexpr auto VIDEO_DAEMON_PROP_AUTO_LOG_STATE = VideoProperty(contract::AutoLogState);
inline constexpr auto VIDEO_DAEMON_PROP_RECORDING_FILENAME = VideoProperty(contract::RecordingFilename);
inline constexpr auto VIDEO_DAEMON_PROP_PLAYBACK_FILENAME = VideoProperty(contract::PlaybackFilename);
inline constexpr auto VIDEO_DAEMON_PROP_OVERLAY_USER_TEXT = VideoProperty(contract::OverlayUserText);
inline constexpr auto VIDEO_DAEMON_SET_OVERLAY_USER_TEXT =
    objects::kControlProperties
        .Method<clients::In<std::string, std::string, Korrin::Variant<contract::OverlayUserTextValue>>>(
            "Set");
inline constexpr auto VIDEO_DAEMON_PROP_DRUVET_FILENAME = VideoProperty(contract::DruvetFilename);
inline constexpr auto VIDEO_DAEMON_PROP_AUTO_LOG_FILENAME = VideoProperty(contract::AutoLogFilename);
inline constexpr auto VIDEO_DAEMON_PROP_PREVIOUS_RECORDING_FILENAME =
    VideoProperty(contract::PreviousRecordingFilename);
inline constexpr auto VIDEO_DAEMON_PROP_PREVIOUS_DRUVET_FILENAME =
    VideoProperty(contract::PreviousDruvetFilename);
inline constexpr auto VIDEO_DAEMON_PROP_PREVIOUS_AUTO_LOG_FILENAME =
    VideoProperty(contract::PreviousAutoLogFilename);
inline constexpr auto VIDEO_DAEMON_PROP_SYSTEM_MIC_MUTE = VideoProperty(contract::SystemMicMute);
inline constexpr auto VIDEO_DAEMON_PROP_STREAM_JPEG_QUALITY = VideoProperty(contract::StreamJpegQuality);
inline constexpr auto VIDEO_DAEMON_PROP_STREAM_TCP_QUEUE_SIZE = VideoProperty(contract::StreamTcpQueueSize);
inline constexpr auto VIDEO_DAEMON_PROP_TCP_LIVE_STREAM_ENABLED =
    VideoProperty(contract::TcpLiveStreamEnabled);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_AUTOGAIN = VideoProperty(contract::CaptureAutogain);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_BRIGHTNESS = VideoProperty(contract::CaptureBrightness);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_CONTRAST = VideoProperty(contract::CaptureContrast);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_HUE = VideoProperty(contract::CaptureHue);
inline constexpr auto VIDEO_DAEMON_PROP_CAPTURE_SATURATION = VideoProperty(contract::CaptureSaturation);
inline constexpr auto VIDEO_DAEMON_PROP_DISPLAY_CONTENT = VideoProperty(contract::DisplayContent);
inline constexpr auto VIDEO_DAEMON_PROP_INACTIVE_CAPTURES = VideoProperty(contract::InactiveCaptures);
inline constexpr auto VIDEO_DAEMON_PROP_ACTIVE_CAPTURES = VideoProperty(contract::ActiveCaptures);
inline constexpr auto VIDEO_DAEMON_PROP_PAUSED_CAPTURES = VideoProperty(contract::PausedCaptures);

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

    // The handlers the subscriptions call with each signal's arguments decoded.
    //
    // PropertiesChanged of the video daemon's object: the state signals (EmitPropertiesChanged).
    void PropertiesChangedHandler(const std::string& interface, const sdbus_utils::PropertyMap& changes);
    // The growth signals: the growing file and whether it nears its size limit, passed on.
    void VideoGrewHandler(const std::string& file, bool nearLimit);
    void DruvetGrewHandler(const std::string& file, bool nearLimit);
    void AutoLogGrewHandler(const std::string& file, bool nearLimit);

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
};

}  // namespace Videod
