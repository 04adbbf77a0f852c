/*
 * Property accessors of the video client. Almost every accessor is a single call to clients::Get
 * or clients::Set with the property's row and the caller's name for logging. Getters fill the
 * reference argument, setters send the value, and both return the helper's result. The zoom and
 * pan accessors also hand the helper a string for error text. GetCaptures picks one of three rows
 * by kind and pairs up the strings it reads. The overlay text accessors move a five-field struct
 * through clients::Exchange and clients::ReadProperty and write their own open-failure lines.
 */
#include <systemd/sd-bus.h>

#include <string>
#include <utility>

#include "base/Log.h"
#include "clients/VideoDaemonDbusHandler.h"

// The property accessors of the video client, each one use of its row.
namespace Videod {

// Nothing happens between the helper and the caller; capable holds whatever clients::Get leaves in
// it.
int VideoDaemonDbusHandler::GetOrsikCameraConnected(bool& capable) {
    return clients::Get(VIDEO_DAEMON_PROP_ORSIK_CAPABLE, capable, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetAutoRotateCameraConnected(bool& capable) {
    return clients::Get(VIDEO_DAEMON_PROP_AUTO_ROTATE_CAPABLE, capable, __PRETTY_FUNCTION__);
}

// Two rows back the roll angle: this one is read as text, while GetCameraRollAngle reads the raw
// row as an int32.
int VideoDaemonDbusHandler::GetCameraRollAngleText(std::string& angle) {
    return clients::Get(VIDEO_DAEMON_PROP_CAMERA_ROLL_ANGLE, angle, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetCameraRollAngle(int32_t& angle) {
    return clients::Get(VIDEO_DAEMON_PROP_CAMERA_ROLL_ANGLE_RAW, angle, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetCameraPitchAngle(int32_t& angle) {
    return clients::Get(VIDEO_DAEMON_PROP_CAMERA_PITCH_ANGLE, angle, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetRotationOverrideAngle(std::string& angle) {
    return clients::Get(VIDEO_DAEMON_PROP_ROTATION_OVERRIDE_ANGLE, angle, __PRETTY_FUNCTION__);
}

// The getter and setter share one row, so the text written here is the one
// GetRotationOverrideAngle reads back.
int VideoDaemonDbusHandler::SetRotationOverrideAngle(std::string& angle) {
    return clients::Set(VIDEO_DAEMON_PROP_ROTATION_OVERRIDE_ANGLE, angle, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetRotationEnabled(bool& enabled) {
    return clients::Get(VIDEO_DAEMON_PROP_ROTATION_ENABLED, enabled, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::SetRotationEnabled(bool enabled) {
    return clients::Set(VIDEO_DAEMON_PROP_ROTATION_ENABLED, enabled, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetRotationSteps(std::string& steps) {
    return clients::Get(VIDEO_DAEMON_PROP_ROTATION_STEPS, steps, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::SetRotationSteps(std::string& steps) {
    return clients::Set(VIDEO_DAEMON_PROP_ROTATION_STEPS, steps, __PRETTY_FUNCTION__);
}

// From here through the pan limits, the extra error string is passed to the helper after the
// caller name, and its contents after the call are whatever the helper put there.
int VideoDaemonDbusHandler::GetCaptureZoom(double& zoom, std::string& error) {
    return clients::Get(VIDEO_DAEMON_PROP_CAPTURE_ZOOM, zoom, __PRETTY_FUNCTION__, error);
}

int VideoDaemonDbusHandler::SetCaptureZoom(double zoom, std::string& error) {
    return clients::Set(VIDEO_DAEMON_PROP_CAPTURE_ZOOM, zoom, __PRETTY_FUNCTION__, error);
}

// Only Get uses the min and max rows here, and SetCaptureZoom does not compare zoom against them
// before sending.
int VideoDaemonDbusHandler::GetCaptureZoomMin(double& zoom, std::string& error) {
    return clients::Get(VIDEO_DAEMON_PROP_CAPTURE_ZOOM_MIN, zoom, __PRETTY_FUNCTION__, error);
}

int VideoDaemonDbusHandler::GetCaptureZoomMax(double& zoom, std::string& error) {
    return clients::Get(VIDEO_DAEMON_PROP_CAPTURE_ZOOM_MAX, zoom, __PRETTY_FUNCTION__, error);
}

int VideoDaemonDbusHandler::GetCapturePanX(double& pan, std::string& error) {
    return clients::Get(VIDEO_DAEMON_PROP_CAPTURE_PAN_X, pan, __PRETTY_FUNCTION__, error);
}

int VideoDaemonDbusHandler::SetCapturePanX(double pan, std::string& error) {
    return clients::Set(VIDEO_DAEMON_PROP_CAPTURE_PAN_X, pan, __PRETTY_FUNCTION__, error);
}

// The pan limits follow the zoom pattern: one Get-only row per bound and per axis, each returning
// its own result.
int VideoDaemonDbusHandler::GetCapturePanXMin(double& pan, std::string& error) {
    return clients::Get(VIDEO_DAEMON_PROP_CAPTURE_PAN_X_MIN, pan, __PRETTY_FUNCTION__, error);
}

int VideoDaemonDbusHandler::GetCapturePanXMax(double& pan, std::string& error) {
    return clients::Get(VIDEO_DAEMON_PROP_CAPTURE_PAN_X_MAX, pan, __PRETTY_FUNCTION__, error);
}

int VideoDaemonDbusHandler::GetCapturePanY(double& pan, std::string& error) {
    return clients::Get(VIDEO_DAEMON_PROP_CAPTURE_PAN_Y, pan, __PRETTY_FUNCTION__, error);
}

int VideoDaemonDbusHandler::SetCapturePanY(double pan, std::string& error) {
    return clients::Set(VIDEO_DAEMON_PROP_CAPTURE_PAN_Y, pan, __PRETTY_FUNCTION__, error);
}

int VideoDaemonDbusHandler::GetCapturePanYMin(double& pan, std::string& error) {
    return clients::Get(VIDEO_DAEMON_PROP_CAPTURE_PAN_Y_MIN, pan, __PRETTY_FUNCTION__, error);
}

int VideoDaemonDbusHandler::GetCapturePanYMax(double& pan, std::string& error) {
    return clients::Get(VIDEO_DAEMON_PROP_CAPTURE_PAN_Y_MAX, pan, __PRETTY_FUNCTION__, error);
}

int VideoDaemonDbusHandler::GetPlaybackRate(double& rate) {
    return clients::Get(VIDEO_DAEMON_PROP_PLAYBACK_RATE, rate, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::SetPlaybackRate(double rate) {
    return clients::Set(VIDEO_DAEMON_PROP_PLAYBACK_RATE, rate, __PRETTY_FUNCTION__);
}

// The duration and position are int64 values.
int VideoDaemonDbusHandler::GetPlaybackDuration(int64_t& duration) {
    return clients::Get(VIDEO_DAEMON_PROP_PLAYBACK_DURATION, duration, __PRETTY_FUNCTION__);
}

// This reads the position property, unlike GetPlaybackPosition, which calls a daemon method and
// returns several values at once.
int VideoDaemonDbusHandler::GetPropPlaybackPosition(int64_t& position) {
    return clients::Get(VIDEO_DAEMON_PROP_PLAYBACK_POSITION, position, __PRETTY_FUNCTION__);
}

// The int32 read here is the same value type EmitPropertiesChanged requires before it forwards a
// state change as a signal.
int VideoDaemonDbusHandler::GetRecordingState(int32_t& state) {
    return clients::Get(VIDEO_DAEMON_PROP_RECORDING_STATE, state, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetPlaybackState(int32_t& state) {
    return clients::Get(VIDEO_DAEMON_PROP_PLAYBACK_STATE, state, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetDruvetState(int32_t& state) {
    return clients::Get(VIDEO_DAEMON_PROP_DRUVET_STATE, state, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetAutoLogState(int32_t& state) {
    return clients::Get(VIDEO_DAEMON_PROP_AUTO_LOG_STATE, state, __PRETTY_FUNCTION__);
}

// Each filename getter reads one row as a string; the current and previous names are separate
// properties with no link made between them here.
int VideoDaemonDbusHandler::GetRecordingFilename(std::string& name) {
    return clients::Get(VIDEO_DAEMON_PROP_RECORDING_FILENAME, name, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetPlaybackFilename(std::string& name) {
    return clients::Get(VIDEO_DAEMON_PROP_PLAYBACK_FILENAME, name, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetDruvetFilename(std::string& name) {
    return clients::Get(VIDEO_DAEMON_PROP_DRUVET_FILENAME, name, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetAutoLogFilename(std::string& name) {
    return clients::Get(VIDEO_DAEMON_PROP_AUTO_LOG_FILENAME, name, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetPreviousRecordingFilename(std::string& name) {
    return clients::Get(VIDEO_DAEMON_PROP_PREVIOUS_RECORDING_FILENAME, name, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetPreviousDruvetFilename(std::string& name) {
    return clients::Get(VIDEO_DAEMON_PROP_PREVIOUS_DRUVET_FILENAME, name, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetPreviousAutoLogFilename(std::string& name) {
    return clients::Get(VIDEO_DAEMON_PROP_PREVIOUS_AUTO_LOG_FILENAME, name, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetSystemMicMute(bool& mute) {
    return clients::Get(VIDEO_DAEMON_PROP_SYSTEM_MIC_MUTE, mute, __PRETTY_FUNCTION__);
}

// Setters take the value by copy and send it unchanged; no range check is made on this side.
int VideoDaemonDbusHandler::SetSystemMicMute(bool mute) {
    return clients::Set(VIDEO_DAEMON_PROP_SYSTEM_MIC_MUTE, mute, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetStreamJpegQuality(int32_t& quality) {
    return clients::Get(VIDEO_DAEMON_PROP_STREAM_JPEG_QUALITY, quality, __PRETTY_FUNCTION__);
}

// No bounds are applied to quality before it goes out.
int VideoDaemonDbusHandler::SetStreamJpegQuality(int32_t quality) {
    return clients::Set(VIDEO_DAEMON_PROP_STREAM_JPEG_QUALITY, quality, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetStreamTcpQueueSize(int32_t& size) {
    return clients::Get(VIDEO_DAEMON_PROP_STREAM_TCP_QUEUE_SIZE, size, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::SetStreamTcpQueueSize(int32_t size) {
    return clients::Set(VIDEO_DAEMON_PROP_STREAM_TCP_QUEUE_SIZE, size, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetTcpLiveStreamEnabled(bool& enabled) {
    return clients::Get(VIDEO_DAEMON_PROP_TCP_LIVE_STREAM_ENABLED, enabled, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::SetTcpLiveStreamEnabled(bool enabled) {
    return clients::Set(VIDEO_DAEMON_PROP_TCP_LIVE_STREAM_ENABLED, enabled, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetCaptureAutogain(bool& autogain) {
    return clients::Get(VIDEO_DAEMON_PROP_CAPTURE_AUTOGAIN, autogain, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::SetCaptureAutogain(bool autogain) {
    return clients::Set(VIDEO_DAEMON_PROP_CAPTURE_AUTOGAIN, autogain, __PRETTY_FUNCTION__);
}

// The four capture image settings share one shape: an int32 getter and setter over the same row.
int VideoDaemonDbusHandler::GetCaptureBrightness(int32_t& brightness) {
    return clients::Get(VIDEO_DAEMON_PROP_CAPTURE_BRIGHTNESS, brightness, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::SetCaptureBrightness(int32_t brightness) {
    return clients::Set(VIDEO_DAEMON_PROP_CAPTURE_BRIGHTNESS, brightness, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetCaptureContrast(int32_t& contrast) {
    return clients::Get(VIDEO_DAEMON_PROP_CAPTURE_CONTRAST, contrast, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::SetCaptureContrast(int32_t contrast) {
    return clients::Set(VIDEO_DAEMON_PROP_CAPTURE_CONTRAST, contrast, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetCaptureHue(int32_t& hue) {
    return clients::Get(VIDEO_DAEMON_PROP_CAPTURE_HUE, hue, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::SetCaptureHue(int32_t hue) {
    return clients::Set(VIDEO_DAEMON_PROP_CAPTURE_HUE, hue, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetCaptureSaturation(int32_t& saturation) {
    return clients::Get(VIDEO_DAEMON_PROP_CAPTURE_SATURATION, saturation, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::SetCaptureSaturation(int32_t saturation) {
    return clients::Set(VIDEO_DAEMON_PROP_CAPTURE_SATURATION, saturation, __PRETTY_FUNCTION__);
}

// The content is read as a single string with no parsing here.
int VideoDaemonDbusHandler::GetDisplayContent(std::string& content) {
    return clients::Get(VIDEO_DAEMON_PROP_DISPLAY_CONTENT, content, __PRETTY_FUNCTION__);
}

int VideoDaemonDbusHandler::GetCaptures(int kind,
                                        std::vector<std::pair<std::string, std::string>>& captures) {
    // captures is cleared first, so an unknown kind or a failed read leaves it empty rather than
    // holding an earlier result.
    captures.clear();
    const clients::Property<std::vector<std::string>>* row = nullptr;
    switch (kind) {
        case CAPTURES_INACTIVE:
            row = &VIDEO_DAEMON_PROP_INACTIVE_CAPTURES;
            break;
        case CAPTURES_ACTIVE:
            row = &VIDEO_DAEMON_PROP_ACTIVE_CAPTURES;
            break;
        case CAPTURES_PAUSED:
            row = &VIDEO_DAEMON_PROP_PAUSED_CAPTURES;
            break;
        // An unknown kind returns -1 without touching the bus.
        default:
            return -1;
    }
    std::vector<std::string> texts;
    int r = clients::Get(*row, texts, __PRETTY_FUNCTION__);
    if (r < 0) return r;
    // The flat list alternates first and second strings, so strings are taken two at a time and a
    // trailing odd one is dropped. For example, a,b,c,d,e gives (a,b) and (c,d). Writing the test
    // as i + 1 < size also keeps an empty list from underflowing the unsigned size.
    for (size_t i = 0; i + 1 < texts.size(); i += 2) captures.emplace_back(texts[i], texts[i + 1]);
    return r;
}

// The overlay's struct, each step with its own line, travels through its rows with the struct's
// codec.

int VideoDaemonDbusHandler::SetOverlayUserText(const std::string& text, int number1, int number2, int number3,
                                               const std::string& text2) {
    Log(LOG_DEBUG, "%s", __PRETTY_FUNCTION__);
    // The value is aggregate-initialised in member order, which puts the fields in the order
    // number1, number2, text, number3, text2; reordering the braces would assign values to the
    // wrong fields. The interface and property names are sent ahead of the Variant.
    const clients::Outcome outcome = clients::Exchange(
        VIDEO_DAEMON_SET_OVERLAY_USER_TEXT, std::string(contract::kInterface),
        std::string(contract::OverlayUserText.Name()),
        Korrin::Variant<contract::OverlayUserTextValue>{{number1, number2, text, number3, text2}});
    // An open failure gets its own line, any other failed step logs the result, and outcome.result
    // is returned in every case.
    if (outcome.failed == clients::Step::Open)
        Log(LOG_ERR, "sd_bus_open_user failed");
    else if (!outcome.Succeeded())
        Log(LOG_ERR, "%s: Failed to set property:%d", __PRETTY_FUNCTION__, outcome.result);
    return outcome.result;
}

int VideoDaemonDbusHandler::GetOverlayUserText(std::string& text, int& number1, int& number2, int& number3,
                                               std::string& text2) {
    Log(LOG_DEBUG, "%s", __PRETTY_FUNCTION__);
    bool opened = false;
    const char* caller = __PRETTY_FUNCTION__;
    const int r = clients::ReadProperty(
        VIDEO_DAEMON_PROP_OVERLAY_USER_TEXT,
        clients::ErrorFirst("sd_bus_get_property OverlayUserText failed %2$s (r = %1$d)"),
        [&](sd_bus_message* m, int got) {
            opened = true;
            // A failed get returns here without a line of its own.
            if (got < 0) return got;
            contract::OverlayUserTextValue value;
            const int read = Korrin::ReadAll(m, value);
            if (read < 0) {
                Log(LOG_ERR, "%s: Message read failed(r = %d)", caller, read);
                return read;
            }
            // Outputs are written only after the whole struct has been read, so a short reply
            // leaves all five as they were; the texts are moved because value is discarded right
            // after.
            number1 = value.number1;
            number2 = value.number2;
            number3 = value.number3;
            text = std::move(value.text);
            text2 = std::move(value.text2);
            return read;
        });
    if (!opened) Log(LOG_ERR, "sd_bus_open_user failed");
    return r;
}

}  // namespace Videod
