#pragma once

#include <cstdint>
#include <string>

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

// Methods. Every one answers the daemon's int32, but GetPlaybackProgress ("bbbdxx").
constexpr const char* kStartRecording = "StartRecording";
// "i": the input to capture, 0 the unit's own camera, 1 a remote camera.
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
constexpr const char* kOverlayUserTextType = "(iisis)";
constexpr const char* kOverlayUserTextContents = "iisis";

// The overlay text, as it travels (kOverlayUserTextType).
struct OverlayUserText {
    int32_t number1 = 0;
    int32_t number2 = 0;
    std::string text;
    int32_t number3 = 0;
    std::string text2;
};

}  // namespace Videod::contract

namespace Korrin {

// kOverlayUserTextType.
template <>
struct Codec<Videod::contract::OverlayUserText>
    : StructCodec<Videod::contract::OverlayUserText, &Videod::contract::OverlayUserText::number1,
                  &Videod::contract::OverlayUserText::number2, &Videod::contract::OverlayUserText::text,
                  &Videod::contract::OverlayUserText::number3, &Videod::contract::OverlayUserText::text2> {};

}  // namespace Korrin
