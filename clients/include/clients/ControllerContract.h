#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clients/LocalDateTime.h"
#include "korrin/Members.h"

// The contract of com.velmora.common.Controller1, the controller daemon's own service (hestor):
// its one object on the user bus, the members of its control interface and what each carries.
// The controller serves these declarations and its client calls them.
namespace Controllerd::contract {

constexpr const char* kServiceName = "com.velmora.common.Controller1";
constexpr const char* kPath = "/com/velmora/common/Controller1";
constexpr const char* kInterface = "com.velmora.common.Controller1.Control";

// Capture methods: each answers a capture code and its text; Snapshot and Screenshot give the file
// path first. The three numbers of the starts and of Snapshot are the snapshot's width, height and
// JPEG quality; Screenshot takes the folder.
using CodeText = Korrin::Out<int32_t, std::string>;
using PathCodeText = Korrin::Out<std::string, int32_t, std::string>;
using Size = Korrin::In<uint32_t, uint32_t, uint32_t>;
using Capture = Korrin::MethodOf<Korrin::In<>, CodeText>;
using CaptureStart = Korrin::MethodOf<Size, CodeText>;

constexpr const char* kSnapshot = "Snapshot";
constexpr const char* kScreenshot = "Screenshot";
constexpr const char* kVideoRecordStart = "VideoRecordStart";
constexpr const char* kVideoRecordStop = "VideoRecordStop";
constexpr const char* kVideoRecordPause = "VideoRecordPause";
constexpr const char* kVideoRecordResume = "VideoRecordResume";
constexpr const char* kDruvetRecordStart = "DruvetRecordStart";
constexpr const char* kDruvetRecordStop = "DruvetRecordStop";
constexpr const char* kDruvetRecordPause = "DruvetRecordPause";
constexpr const char* kDruvetRecordResume = "DruvetRecordResume";
constexpr const char* kAutoLogRecordStart = "AutoLogRecordStart";
constexpr const char* kAutoLogRecordStop = "AutoLogRecordStop";
constexpr const char* kAutoLogRecordPause = "AutoLogRecordPause";
constexpr const char* kAutoLogRecordResume = "AutoLogRecordResume";
constexpr const char* kCaptureError = "CaptureError";
constexpr const char* kCaptureSizeLimitReached = "CaptureSizeLimitReached";
inline constexpr Korrin::MethodOf<Size, PathCodeText> Snapshot{kSnapshot};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, PathCodeText> Screenshot{kScreenshot};
inline constexpr CaptureStart VideoRecordStart{kVideoRecordStart};
inline constexpr Capture VideoRecordStop{kVideoRecordStop};
inline constexpr Capture VideoRecordPause{kVideoRecordPause};
inline constexpr Capture VideoRecordResume{kVideoRecordResume};
inline constexpr CaptureStart DruvetRecordStart{kDruvetRecordStart};
inline constexpr Capture DruvetRecordStop{kDruvetRecordStop};
inline constexpr Capture DruvetRecordPause{kDruvetRecordPause};
inline constexpr Capture DruvetRecordResume{kDruvetRecordResume};
inline constexpr CaptureStart AutoLogRecordStart{kAutoLogRecordStart};
inline constexpr Capture AutoLogRecordStop{kAutoLogRecordStop};
inline constexpr Capture AutoLogRecordPause{kAutoLogRecordPause};
inline constexpr Capture AutoLogRecordResume{kAutoLogRecordResume};
// A capture's failure and a capture type's size limit: the code or type, and its text.
inline const Korrin::Signal<int32_t, std::string> CaptureError{kCaptureError};
inline const Korrin::Signal<int32_t, std::string> CaptureSizeLimitReached{kCaptureSizeLimitReached};

// Playback methods: each answers a playback code and its text. The start takes the file and the
// rate, the stop whether the live view restarts, the seek a position.
constexpr const char* kVideoPlaybackStart = "VideoPlaybackStart";
constexpr const char* kVideoPlaybackStop = "VideoPlaybackStop";
constexpr const char* kVideoPlaybackPause = "VideoPlaybackPause";
constexpr const char* kVideoPlaybackResume = "VideoPlaybackResume";
constexpr const char* kVideoPlaybackSeek = "VideoPlaybackSeek";
constexpr const char* kVideoPlaybackRate = "VideoPlaybackRate";
constexpr const char* kPlaybackError = "PlaybackError";
inline constexpr Korrin::MethodOf<Korrin::In<std::string, double>, CodeText> VideoPlaybackStart{
    kVideoPlaybackStart};
inline constexpr Korrin::MethodOf<Korrin::In<bool>, CodeText> VideoPlaybackStop{kVideoPlaybackStop};
inline constexpr Capture VideoPlaybackPause{kVideoPlaybackPause};
inline constexpr Capture VideoPlaybackResume{kVideoPlaybackResume};
inline constexpr Korrin::MethodOf<Korrin::In<int32_t>, CodeText> VideoPlaybackSeek{kVideoPlaybackSeek};
inline constexpr Korrin::PropertyOf<double> VideoPlaybackRate{kVideoPlaybackRate};
inline const Korrin::Signal<int32_t, std::string> PlaybackError{kPlaybackError};

// Device members.
constexpr const char* kKeypadBeepEnabled = "KeypadBeepEnabled";
constexpr const char* kSonde = "Sonde";
constexpr const char* kMicEnabled = "MicEnabled";
constexpr const char* kSpkrEnabled = "SpkrEnabled";
constexpr const char* kSpkrVolume = "SpkrVolume";
constexpr const char* kAudioFiles = "AudioFiles";
constexpr const char* kPlayAudio = "PlayAudio";
inline constexpr Korrin::PropertyOf<bool> KeypadBeepEnabled{kKeypadBeepEnabled};
inline constexpr Korrin::PropertyOf<bool> Sonde{kSonde};
inline constexpr Korrin::PropertyOf<bool> MicEnabled{kMicEnabled};
inline constexpr Korrin::PropertyOf<bool> SpkrEnabled{kSpkrEnabled};
inline constexpr Korrin::PropertyOf<int32_t> SpkrVolume{kSpkrVolume};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<std::string>> AudioFiles{kAudioFiles};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>> PlayAudio{kPlayAudio};

// Time and time zone. The broken-down time travels as a LocalDateTime ("iiiiiib": year, month 1 to
// 12, day, hour, minute, second, then the daylight-saving flag), with the flag that it is local
// time. The seconds travel as an int32 with the flag that they are UTC (SetTimeSecs) and come back
// with the daylight-saving flag (GetTimeSecs); an offset from UTC comes with its daylight-saving
// flag.
constexpr const char* kSetTime = "SetTime";
constexpr const char* kSetTimeSecs = "SetTimeSecs";
constexpr const char* kGetTime = "GetTime";
constexpr const char* kGetTimeSecs = "GetTimeSecs";
constexpr const char* kSetDst = "SetDst";
constexpr const char* kSetTimezone = "SetTimezone";
constexpr const char* kSetTimeGPS = "SetTimeGPS";
constexpr const char* kSetTimezoneGPS = "SetTimezoneGPS";
constexpr const char* kSetTimezoneUTC = "SetTimezoneUTC";
constexpr const char* kGetTimezoneFromUTC = "GetTimezoneFromUTC";
constexpr const char* kGetDst = "GetDst";
constexpr const char* kGetTimezone = "GetTimezone";
constexpr const char* kGetTimezoneList = "GetTimezoneList";
constexpr const char* kGetTimeSourceAvailable = "GetTimeSourceAvailable";
constexpr const char* kTimeChanged = "TimeChanged";
constexpr const char* kTimezoneChanged = "TimezoneChanged";
inline constexpr Korrin::MethodOf<Korrin::In<LocalDateTime, bool>> SetTime{kSetTime};
inline constexpr Korrin::MethodOf<Korrin::In<int32_t, bool>> SetTimeSecs{kSetTimeSecs};
inline constexpr Korrin::MethodOf<Korrin::In<bool>, Korrin::Out<LocalDateTime>> GetTime{kGetTime};
inline constexpr Korrin::MethodOf<Korrin::In<bool>, Korrin::Out<int32_t, bool>> GetTimeSecs{kGetTimeSecs};
inline constexpr Korrin::MethodOf<Korrin::In<bool>> SetDst{kSetDst};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>> SetTimezone{kSetTimezone};
inline constexpr Korrin::MethodOf<> SetTimeGPS{kSetTimeGPS};
inline constexpr Korrin::MethodOf<> SetTimezoneGPS{kSetTimezoneGPS};
inline constexpr Korrin::MethodOf<Korrin::In<int32_t, bool>> SetTimezoneUTC{kSetTimezoneUTC};
inline constexpr Korrin::MethodOf<Korrin::In<int32_t, bool>, Korrin::Out<std::string>> GetTimezoneFromUTC{
    kGetTimezoneFromUTC};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> GetDst{kGetDst};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> GetTimezone{kGetTimezone};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<std::string>> GetTimezoneList{kGetTimezoneList};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> GetTimeSourceAvailable{kGetTimeSourceAvailable};
inline const Korrin::Signal<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, bool> TimeChanged{
    kTimeChanged};
inline const Korrin::Signal<std::string> TimezoneChanged{kTimezoneChanged};

}  // namespace Controllerd::contract
