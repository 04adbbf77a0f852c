#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korrin/Codec.h"
#include "korrin/Members.h"

// The contract of com.velmora.common.Video1, the video daemon's service: its one object, the
// members of its control interface and the type of its overlay text. The video daemon is a
// neighbour outside this system; its client calls these names and the bench's stand-in serves
// them, both read from here.
namespace Videod::contract {

constexpr const char* kServiceName = "com.velmora.common.Video1";
constexpr const char* kPath = "/com/velmora/common/Video1";
constexpr const char* kInterface = "com.velmora.common.Video1.Control";

// Signals: the path of a growing file and whether it nears its size limit ("sb").
inline const Korrin::Signal<std::string, bool> VideoGrew{"VideoGrew"};
inline const Korrin::Signal<std::string, bool> DruvetGrew{"DruvetGrew"};
inline const Korrin::Signal<std::string, bool> AutoLogGrew{"AutoLogGrew"};

// The overlay text, as it travels: "(iisis)".
struct OverlayUserTextValue {
    int32_t number1 = 0;
    int32_t number2 = 0;
    std::string text;
    int32_t number3 = 0;
    std::string text2;
};

// The methods with their arguments, each answering the daemon's int32.
template <typename... A>
using Answered = Korrin::MethodOf<Korrin::In<A...>, Korrin::Out<int32_t>>;
inline constexpr Answered<std::string, std::string, std::string, uint32_t, uint32_t, uint32_t> StartRecording{
    "StartRecording"};
inline constexpr Answered<> StopRecording{"StopRecording"};
inline constexpr Answered<> PauseRecording{"PauseRecording"};
inline constexpr Answered<> ResumeRecording{"ResumeRecording"};
inline constexpr Answered<std::string, std::string, std::string, uint32_t, uint32_t, uint32_t> StartDruvet{
    "StartDruvet"};
inline constexpr Answered<> StopDruvet{"StopDruvet"};
inline constexpr Answered<> PauseDruvet{"PauseDruvet"};
inline constexpr Answered<> ResumeDruvet{"ResumeDruvet"};
inline constexpr Answered<std::string, std::string, std::string, uint32_t, uint32_t, uint32_t> StartAutoLog{
    "StartAutoLog"};
inline constexpr Answered<> StopAutoLog{"StopAutoLog"};
inline constexpr Answered<> PauseAutoLog{"PauseAutoLog"};
inline constexpr Answered<> ResumeAutoLog{"ResumeAutoLog"};
inline constexpr Answered<std::string, uint32_t, uint32_t, uint32_t> Snapshot{"Snapshot"};
inline constexpr Answered<uint32_t> SetMotionDetectionPeriod{"SetMotionDetectionPeriod"};
inline constexpr Answered<std::string, double> StartPlayback{"StartPlayback"};
inline constexpr Answered<bool> StopPlayback{"StopPlayback"};
inline constexpr Answered<> PausePlayback{"PausePlayback"};
inline constexpr Answered<> ResumePlayback{"ResumePlayback"};
inline constexpr Answered<int32_t> SeekPlayback{"SeekPlayback"};
// Takes the input to capture, 0 the unit's own camera, 1 a remote camera.
inline constexpr Answered<int32_t> StartCapture{"StartCapture"};
// Three flags, a double and two int64, whose meaning is the video daemon's.
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<bool, bool, bool, double, int64_t, int64_t>>
    GetPlaybackProgress{"GetPlaybackProgress"};
// The properties with their types, writable where the client writes them.
inline constexpr Korrin::ReadOnlyPropertyOf<bool> OrsikCapable{"OrsikCapable"};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> AutoRotateCapable{"AutoRotateCapable"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> CameraRollAngle{"CameraRollAngle"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> CameraRollAngleRaw{"CameraRollAngleRaw"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> CameraPitchAngle{"CameraPitchAngle"};
inline constexpr Korrin::PropertyOf<std::string> RotationOverrideAngle{"RotationOverrideAngle"};
inline constexpr Korrin::PropertyOf<bool> RotationEnabled{"RotationEnabled"};
inline constexpr Korrin::PropertyOf<std::string> RotationSteps{"RotationSteps"};
inline constexpr Korrin::PropertyOf<double> CaptureZoom{"CaptureZoom"};
inline constexpr Korrin::ReadOnlyPropertyOf<double> CaptureZoomMin{"CaptureZoomMin"};
inline constexpr Korrin::ReadOnlyPropertyOf<double> CaptureZoomMax{"CaptureZoomMax"};
inline constexpr Korrin::PropertyOf<double> CapturePanX{"CapturePanX"};
inline constexpr Korrin::ReadOnlyPropertyOf<double> CapturePanXMin{"CapturePanXMin"};
inline constexpr Korrin::ReadOnlyPropertyOf<double> CapturePanXMax{"CapturePanXMax"};
inline constexpr Korrin::PropertyOf<double> CapturePanY{"CapturePanY"};
inline constexpr Korrin::ReadOnlyPropertyOf<double> CapturePanYMin{"CapturePanYMin"};
inline constexpr Korrin::ReadOnlyPropertyOf<double> CapturePanYMax{"CapturePanYMax"};
inline constexpr Korrin::PropertyOf<double> PlaybackRate{"PlaybackRate"};
inline constexpr Korrin::ReadOnlyPropertyOf<int64_t> PlaybackDuration{"PlaybackDuration"};
inline constexpr Korrin::ReadOnlyPropertyOf<int64_t> PlaybackPosition{"PlaybackPosition"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> RecordingState{"RecordingState"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> PlaybackState{"PlaybackState"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> DruvetState{"DruvetState"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> AutoLogState{"AutoLogState"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> RecordingFilename{"RecordingFilename"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> PlaybackFilename{"PlaybackFilename"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> DruvetFilename{"DruvetFilename"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> AutoLogFilename{"AutoLogFilename"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> PreviousRecordingFilename{
    "PreviousRecordingFilename"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> PreviousDruvetFilename{"PreviousDruvetFilename"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> PreviousAutoLogFilename{"PreviousAutoLogFilename"};
// A struct of int32, int32, text, int32, text.
inline constexpr Korrin::PropertyOf<OverlayUserTextValue> OverlayUserText{"OverlayUserText"};
inline constexpr Korrin::PropertyOf<bool> SystemMicMute{"SystemMicMute"};
inline constexpr Korrin::PropertyOf<int32_t> StreamJpegQuality{"StreamJpegQuality"};
inline constexpr Korrin::PropertyOf<int32_t> StreamTcpQueueSize{"StreamTcpQueueSize"};
inline constexpr Korrin::PropertyOf<bool> TcpLiveStreamEnabled{"TcpLiveStreamEnabled"};
inline constexpr Korrin::PropertyOf<bool> CaptureAutogain{"CaptureAutogain"};
inline constexpr Korrin::PropertyOf<int32_t> CaptureBrightness{"CaptureBrightness"};
inline constexpr Korrin::PropertyOf<int32_t> CaptureContrast{"CaptureContrast"};
inline constexpr Korrin::PropertyOf<int32_t> CaptureHue{"CaptureHue"};
inline constexpr Korrin::PropertyOf<int32_t> CaptureSaturation{"CaptureSaturation"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> DisplayContent{"DisplayContent"};
// Arrays of texts in pairs.
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<std::string>> InactiveCaptures{"InactiveCaptures"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<std::string>> ActiveCaptures{"ActiveCaptures"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<std::string>> PausedCaptures{"PausedCaptures"};

}  // namespace Videod::contract

namespace Korrin {

// The overlay text as the struct of its fields, "(iisis)".
template <>
struct Codec<Videod::contract::OverlayUserTextValue>
    : StructCodec<
          Videod::contract::OverlayUserTextValue, &Videod::contract::OverlayUserTextValue::number1,
          &Videod::contract::OverlayUserTextValue::number2, &Videod::contract::OverlayUserTextValue::text,
          &Videod::contract::OverlayUserTextValue::number3, &Videod::contract::OverlayUserTextValue::text2> {
};

}  // namespace Korrin
