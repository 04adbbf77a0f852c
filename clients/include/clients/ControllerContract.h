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

inline constexpr Korrin::MethodOf<Size, PathCodeText> Snapshot{"Snapshot"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, PathCodeText> Screenshot{"Screenshot"};
inline constexpr CaptureStart VideoRecordStart{"VideoRecordStart"};
inline constexpr Capture VideoRecordStop{"VideoRecordStop"};
inline constexpr Capture VideoRecordPause{"VideoRecordPause"};
inline constexpr Capture VideoRecordResume{"VideoRecordResume"};
inline constexpr CaptureStart DruvetRecordStart{"DruvetRecordStart"};
inline constexpr Capture DruvetRecordStop{"DruvetRecordStop"};
inline constexpr Capture DruvetRecordPause{"DruvetRecordPause"};
inline constexpr Capture DruvetRecordResume{"DruvetRecordResume"};
inline constexpr CaptureStart AutoLogRecordStart{"AutoLogRecordStart"};
inline constexpr Capture AutoLogRecordStop{"AutoLogRecordStop"};
inline constexpr Capture AutoLogRecordPause{"AutoLogRecordPause"};
inline constexpr Capture AutoLogRecordResume{"AutoLogRecordResume"};
// A capture's failure and a capture type's size limit: the code or type, and its text.
inline const Korrin::Signal<int32_t, std::string> CaptureError{"CaptureError"};
inline const Korrin::Signal<int32_t, std::string> CaptureSizeLimitReached{"CaptureSizeLimitReached"};

// Playback methods: each answers a playback code and its text. The start takes the file and the
// rate, the stop whether the live view restarts, the seek a position.
inline constexpr Korrin::MethodOf<Korrin::In<std::string, double>, CodeText> VideoPlaybackStart{
    "VideoPlaybackStart"};
inline constexpr Korrin::MethodOf<Korrin::In<bool>, CodeText> VideoPlaybackStop{"VideoPlaybackStop"};
inline constexpr Capture VideoPlaybackPause{"VideoPlaybackPause"};
inline constexpr Capture VideoPlaybackResume{"VideoPlaybackResume"};
inline constexpr Korrin::MethodOf<Korrin::In<int32_t>, CodeText> VideoPlaybackSeek{"VideoPlaybackSeek"};
inline constexpr Korrin::PropertyOf<double> VideoPlaybackRate{"VideoPlaybackRate"};
inline const Korrin::Signal<int32_t, std::string> PlaybackError{"PlaybackError"};

// Device members.
inline constexpr Korrin::PropertyOf<bool> KeypadBeepEnabled{"KeypadBeepEnabled"};
inline constexpr Korrin::PropertyOf<bool> Sonde{"Sonde"};
inline constexpr Korrin::PropertyOf<bool> MicEnabled{"MicEnabled"};
inline constexpr Korrin::PropertyOf<bool> SpkrEnabled{"SpkrEnabled"};
inline constexpr Korrin::PropertyOf<int32_t> SpkrVolume{"SpkrVolume"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<std::string>> AudioFiles{"AudioFiles"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>> PlayAudio{"PlayAudio"};

// Time and time zone. The broken-down time travels as a LocalDateTime ("iiiiiib": year, month 1 to
// 12, day, hour, minute, second, then the daylight-saving flag), with the flag that it is local
// time. The seconds travel as an int32 with the flag that they are UTC (SetTimeSecs) and come back
// with the daylight-saving flag (GetTimeSecs); an offset from UTC comes with its daylight-saving
// flag.
inline constexpr Korrin::MethodOf<Korrin::In<LocalDateTime, bool>> SetTime{"SetTime"};
inline constexpr Korrin::MethodOf<Korrin::In<int32_t, bool>> SetTimeSecs{"SetTimeSecs"};
inline constexpr Korrin::MethodOf<Korrin::In<bool>, Korrin::Out<LocalDateTime>> GetTime{"GetTime"};
inline constexpr Korrin::MethodOf<Korrin::In<bool>, Korrin::Out<int32_t, bool>> GetTimeSecs{"GetTimeSecs"};
inline constexpr Korrin::MethodOf<Korrin::In<bool>> SetDst{"SetDst"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>> SetTimezone{"SetTimezone"};
inline constexpr Korrin::MethodOf<> SetTimeGPS{"SetTimeGPS"};
inline constexpr Korrin::MethodOf<> SetTimezoneGPS{"SetTimezoneGPS"};
inline constexpr Korrin::MethodOf<Korrin::In<int32_t, bool>> SetTimezoneUTC{"SetTimezoneUTC"};
inline constexpr Korrin::MethodOf<Korrin::In<int32_t, bool>, Korrin::Out<std::string>> GetTimezoneFromUTC{
    "GetTimezoneFromUTC"};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> GetDst{"GetDst"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> GetTimezone{"GetTimezone"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<std::string>> GetTimezoneList{"GetTimezoneList"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> GetTimeSourceAvailable{"GetTimeSourceAvailable"};
inline const Korrin::Signal<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, bool> TimeChanged{
    "TimeChanged"};
inline const Korrin::Signal<std::string> TimezoneChanged{"TimezoneChanged"};

}  // namespace Controllerd::contract
