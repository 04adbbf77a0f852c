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

// Methods; their types are declared below.
constexpr const char* kStartRecording = "StartRecording";
// Takes the input to capture, 0 the unit's own camera, 1 a remote camera.
constexpr const char* kStartCapture = "StartCapture";
constexpr const char* kStopRecording = "StopRecording";
constexpr const char* kPauseRecording = "PauseRecording";
constexpr const char* kResumeRecording = "ResumeRecording";
constexpr const char* kStartDruvet = "StartDruvet";
constexpr const char* kStopDruvet = "StopDruvet";
constexpr const char* kPauseDruvet = "PauseDruvet";
constexpr const char* kResumeDruvet = "ResumeDruvet";
constexpr const char* kStartAutoLog = "StartAutoLog";
constexpr const char* kStopAutoLog = "StopAutoLog";
constexpr const char* kPauseAutoLog = "PauseAutoLog";
constexpr const char* kResumeAutoLog = "ResumeAutoLog";
constexpr const char* kSnapshot = "Snapshot";
constexpr const char* kSetMotionDetectionPeriod = "SetMotionDetectionPeriod";
constexpr const char* kStartPlayback = "StartPlayback";
constexpr const char* kStopPlayback = "StopPlayback";
constexpr const char* kPausePlayback = "PausePlayback";
constexpr const char* kResumePlayback = "ResumePlayback";
constexpr const char* kSeekPlayback = "SeekPlayback";
constexpr const char* kGetPlaybackProgress = "GetPlaybackProgress";

// Signals: the path of a growing file and whether it nears its size limit ("sb").
constexpr const char* kVideoGrew = "VideoGrew";
constexpr const char* kDruvetGrew = "DruvetGrew";
constexpr const char* kAutoLogGrew = "AutoLogGrew";
inline const Korrin::Signal<std::string, bool> VideoGrew{kVideoGrew};
inline const Korrin::Signal<std::string, bool> DruvetGrew{kDruvetGrew};
inline const Korrin::Signal<std::string, bool> AutoLogGrew{kAutoLogGrew};

// Properties.
constexpr const char* kOrsikCapable = "OrsikCapable";
constexpr const char* kAutoRotateCapable = "AutoRotateCapable";
constexpr const char* kCameraRollAngle = "CameraRollAngle";
constexpr const char* kCameraRollAngleRaw = "CameraRollAngleRaw";
constexpr const char* kCameraPitchAngle = "CameraPitchAngle";
constexpr const char* kRotationOverrideAngle = "RotationOverrideAngle";
constexpr const char* kRotationEnabled = "RotationEnabled";
constexpr const char* kRotationSteps = "RotationSteps";
constexpr const char* kCaptureZoom = "CaptureZoom";
constexpr const char* kCaptureZoomMin = "CaptureZoomMin";
constexpr const char* kCaptureZoomMax = "CaptureZoomMax";
constexpr const char* kCapturePanX = "CapturePanX";
constexpr const char* kCapturePanXMin = "CapturePanXMin";
constexpr const char* kCapturePanXMax = "CapturePanXMax";
constexpr const char* kCapturePanY = "CapturePanY";
constexpr const char* kCapturePanYMin = "CapturePanYMin";
constexpr const char* kCapturePanYMax = "CapturePanYMax";
constexpr const char* kPlaybackRate = "PlaybackRate";
constexpr const char* kPlaybackDuration = "PlaybackDuration";
constexpr const char* kPlaybackPosition = "PlaybackPosition";
constexpr const char* kRecordingState = "RecordingState";
constexpr const char* kPlaybackState = "PlaybackState";
constexpr const char* kDruvetState = "DruvetState";
constexpr const char* kAutoLogState = "AutoLogState";
constexpr const char* kRecordingFilename = "RecordingFilename";
constexpr const char* kPlaybackFilename = "PlaybackFilename";
constexpr const char* kDruvetFilename = "DruvetFilename";
constexpr const char* kAutoLogFilename = "AutoLogFilename";
constexpr const char* kPreviousRecordingFilename = "PreviousRecordingFilename";
constexpr const char* kPreviousDruvetFilename = "PreviousDruvetFilename";
constexpr const char* kPreviousAutoLogFilename = "PreviousAutoLogFilename";
constexpr const char* kSystemMicMute = "SystemMicMute";
constexpr const char* kStreamJpegQuality = "StreamJpegQuality";
constexpr const char* kStreamTcpQueueSize = "StreamTcpQueueSize";
constexpr const char* kTcpLiveStreamEnabled = "TcpLiveStreamEnabled";
constexpr const char* kCaptureAutogain = "CaptureAutogain";
constexpr const char* kCaptureBrightness = "CaptureBrightness";
constexpr const char* kCaptureContrast = "CaptureContrast";
constexpr const char* kCaptureHue = "CaptureHue";
constexpr const char* kCaptureSaturation = "CaptureSaturation";
constexpr const char* kDisplayContent = "DisplayContent";
// Arrays of texts in pairs.
constexpr const char* kInactiveCaptures = "InactiveCaptures";
constexpr const char* kActiveCaptures = "ActiveCaptures";
constexpr const char* kPausedCaptures = "PausedCaptures";
// A struct of int32, int32, text, int32, text.
constexpr const char* kOverlayUserText = "OverlayUserText";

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
    kStartRecording};
inline constexpr Answered<> StopRecording{kStopRecording};
inline constexpr Answered<> PauseRecording{kPauseRecording};
inline constexpr Answered<> ResumeRecording{kResumeRecording};
inline constexpr Answered<std::string, std::string, std::string, uint32_t, uint32_t, uint32_t> StartDruvet{
    kStartDruvet};
inline constexpr Answered<> StopDruvet{kStopDruvet};
inline constexpr Answered<> PauseDruvet{kPauseDruvet};
inline constexpr Answered<> ResumeDruvet{kResumeDruvet};
inline constexpr Answered<std::string, std::string, std::string, uint32_t, uint32_t, uint32_t> StartAutoLog{
    kStartAutoLog};
inline constexpr Answered<> StopAutoLog{kStopAutoLog};
inline constexpr Answered<> PauseAutoLog{kPauseAutoLog};
inline constexpr Answered<> ResumeAutoLog{kResumeAutoLog};
inline constexpr Answered<std::string, uint32_t, uint32_t, uint32_t> Snapshot{kSnapshot};
inline constexpr Answered<uint32_t> SetMotionDetectionPeriod{kSetMotionDetectionPeriod};
inline constexpr Answered<std::string, double> StartPlayback{kStartPlayback};
inline constexpr Answered<bool> StopPlayback{kStopPlayback};
inline constexpr Answered<> PausePlayback{kPausePlayback};
inline constexpr Answered<> ResumePlayback{kResumePlayback};
inline constexpr Answered<int32_t> SeekPlayback{kSeekPlayback};
inline constexpr Answered<int32_t> StartCapture{kStartCapture};
// Three flags, a double and two int64, whose meaning is the video daemon's.
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<bool, bool, bool, double, int64_t, int64_t>>
    GetPlaybackProgress{kGetPlaybackProgress};
// The properties with their types, writable where the client writes them.
inline constexpr Korrin::ReadOnlyPropertyOf<bool> OrsikCapable{kOrsikCapable};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> AutoRotateCapable{kAutoRotateCapable};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> CameraRollAngle{kCameraRollAngle};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> CameraRollAngleRaw{kCameraRollAngleRaw};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> CameraPitchAngle{kCameraPitchAngle};
inline constexpr Korrin::PropertyOf<std::string> RotationOverrideAngle{kRotationOverrideAngle};
inline constexpr Korrin::PropertyOf<bool> RotationEnabled{kRotationEnabled};
inline constexpr Korrin::PropertyOf<std::string> RotationSteps{kRotationSteps};
inline constexpr Korrin::PropertyOf<double> CaptureZoom{kCaptureZoom};
inline constexpr Korrin::ReadOnlyPropertyOf<double> CaptureZoomMin{kCaptureZoomMin};
inline constexpr Korrin::ReadOnlyPropertyOf<double> CaptureZoomMax{kCaptureZoomMax};
inline constexpr Korrin::PropertyOf<double> CapturePanX{kCapturePanX};
inline constexpr Korrin::ReadOnlyPropertyOf<double> CapturePanXMin{kCapturePanXMin};
inline constexpr Korrin::ReadOnlyPropertyOf<double> CapturePanXMax{kCapturePanXMax};
inline constexpr Korrin::PropertyOf<double> CapturePanY{kCapturePanY};
inline constexpr Korrin::ReadOnlyPropertyOf<double> CapturePanYMin{kCapturePanYMin};
inline constexpr Korrin::ReadOnlyPropertyOf<double> CapturePanYMax{kCapturePanYMax};
inline constexpr Korrin::PropertyOf<double> PlaybackRate{kPlaybackRate};
inline constexpr Korrin::ReadOnlyPropertyOf<int64_t> PlaybackDuration{kPlaybackDuration};
inline constexpr Korrin::ReadOnlyPropertyOf<int64_t> PlaybackPosition{kPlaybackPosition};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> RecordingState{kRecordingState};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> PlaybackState{kPlaybackState};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> DruvetState{kDruvetState};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> AutoLogState{kAutoLogState};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> RecordingFilename{kRecordingFilename};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> PlaybackFilename{kPlaybackFilename};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> DruvetFilename{kDruvetFilename};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> AutoLogFilename{kAutoLogFilename};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> PreviousRecordingFilename{
    kPreviousRecordingFilename};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> PreviousDruvetFilename{kPreviousDruvetFilename};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> PreviousAutoLogFilename{kPreviousAutoLogFilename};
inline constexpr Korrin::PropertyOf<OverlayUserTextValue> OverlayUserText{kOverlayUserText};
inline constexpr Korrin::PropertyOf<bool> SystemMicMute{kSystemMicMute};
inline constexpr Korrin::PropertyOf<int32_t> StreamJpegQuality{kStreamJpegQuality};
inline constexpr Korrin::PropertyOf<int32_t> StreamTcpQueueSize{kStreamTcpQueueSize};
inline constexpr Korrin::PropertyOf<bool> TcpLiveStreamEnabled{kTcpLiveStreamEnabled};
inline constexpr Korrin::PropertyOf<bool> CaptureAutogain{kCaptureAutogain};
inline constexpr Korrin::PropertyOf<int32_t> CaptureBrightness{kCaptureBrightness};
inline constexpr Korrin::PropertyOf<int32_t> CaptureContrast{kCaptureContrast};
inline constexpr Korrin::PropertyOf<int32_t> CaptureHue{kCaptureHue};
inline constexpr Korrin::PropertyOf<int32_t> CaptureSaturation{kCaptureSaturation};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> DisplayContent{kDisplayContent};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<std::string>> InactiveCaptures{kInactiveCaptures};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<std::string>> ActiveCaptures{kActiveCaptures};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<std::string>> PausedCaptures{kPausedCaptures};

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
