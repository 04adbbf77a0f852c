#pragma once

#include <cstdint>
#include <string>

#include "korrin/Members.h"

// The contract of com.velmora.common.Controller1, the controller daemon's own service (hestor):
// its one object on the user bus, the members of its control interface and what each carries.
// The controller serves these names and its client calls them.
namespace Controllerd::contract {

constexpr const char* kServiceName = "com.velmora.common.Controller1";
constexpr const char* kPath = "/com/velmora/common/Controller1";
constexpr const char* kInterface = "com.velmora.common.Controller1.Control";

// Capture methods: each answers a capture code and its text ("is"); Snapshot and Screenshot give
// the file path first ("sis"). The three numbers of the starts and of Snapshot are the snapshot's
// width, height and JPEG quality.
constexpr const char* kSnapshot = "Snapshot";                                // "uuu" -> "sis"
constexpr const char* kScreenshot = "Screenshot";                            // "s" (folder) -> "sis"
constexpr const char* kVideoRecordStart = "VideoRecordStart";                // "uuu" -> "is"
constexpr const char* kVideoRecordStop = "VideoRecordStop";                  // -> "is"
constexpr const char* kVideoRecordPause = "VideoRecordPause";                // -> "is"
constexpr const char* kVideoRecordResume = "VideoRecordResume";              // -> "is"
constexpr const char* kDruvetRecordStart = "DruvetRecordStart";              // "uuu" -> "is"
constexpr const char* kDruvetRecordStop = "DruvetRecordStop";                // -> "is"
constexpr const char* kDruvetRecordPause = "DruvetRecordPause";              // -> "is"
constexpr const char* kDruvetRecordResume = "DruvetRecordResume";            // -> "is"
constexpr const char* kAutoLogRecordStart = "AutoLogRecordStart";            // "uuu" -> "is"
constexpr const char* kAutoLogRecordStop = "AutoLogRecordStop";              // -> "is"
constexpr const char* kAutoLogRecordPause = "AutoLogRecordPause";            // -> "is"
constexpr const char* kAutoLogRecordResume = "AutoLogRecordResume";          // -> "is"
constexpr const char* kCaptureError = "CaptureError";                        // signal "is"
constexpr const char* kCaptureSizeLimitReached = "CaptureSizeLimitReached";  // signal "is"

// Playback methods: each answers a playback code and its text ("is").
constexpr const char* kVideoPlaybackStart = "VideoPlaybackStart";    // "sd" (file, rate) -> "is"
constexpr const char* kVideoPlaybackStop = "VideoPlaybackStop";      // "b" -> "is"
constexpr const char* kVideoPlaybackPause = "VideoPlaybackPause";    // -> "is"
constexpr const char* kVideoPlaybackResume = "VideoPlaybackResume";  // -> "is"
constexpr const char* kVideoPlaybackSeek = "VideoPlaybackSeek";      // "i" -> "is"
constexpr const char* kVideoPlaybackRate = "VideoPlaybackRate";      // property d, read-write
constexpr const char* kPlaybackError = "PlaybackError";              // signal "is"

// Device members.
constexpr const char* kKeypadBeepEnabled = "KeypadBeepEnabled";  // property b, read-write
constexpr const char* kSonde = "Sonde";                          // property b, read-write
constexpr const char* kMicEnabled = "MicEnabled";                // property b, read-write
constexpr const char* kSpkrEnabled = "SpkrEnabled";              // property b, read-write
constexpr const char* kSpkrVolume = "SpkrVolume";                // property i, read-write
constexpr const char* kAudioFiles = "AudioFiles";                // property as, read-only
constexpr const char* kPlayAudio = "PlayAudio";                  // "s" -> none

// Time and time zone. The broken-down time travels as "iiiiiib": year, month 1 to 12, day,
// hour, minute, second, then the daylight-saving flag.
constexpr const char* kSetTime = "SetTime";                                // "iiiiiibb" (time, local) -> none
constexpr const char* kSetTimeSecs = "SetTimeSecs";                        // "ib" (seconds, utc) -> none
constexpr const char* kGetTime = "GetTime";                                // "b" -> "iiiiiib"
constexpr const char* kGetTimeSecs = "GetTimeSecs";                        // "b" -> "ib" (seconds, dst)
constexpr const char* kSetDst = "SetDst";                                  // "b" -> none
constexpr const char* kSetTimezone = "SetTimezone";                        // "s" -> none
constexpr const char* kSetTimeGPS = "SetTimeGPS";                          // -> none
constexpr const char* kSetTimezoneGPS = "SetTimezoneGPS";                  // -> none
constexpr const char* kSetTimezoneUTC = "SetTimezoneUTC";                  // "ib" (offset, dst) -> none
constexpr const char* kGetTimezoneFromUTC = "GetTimezoneFromUTC";          // "ib" -> "s"
constexpr const char* kGetDst = "GetDst";                                  // property b, read-only
constexpr const char* kGetTimezone = "GetTimezone";                        // property s, read-only
constexpr const char* kGetTimezoneList = "GetTimezoneList";                // property as, read-only
constexpr const char* kGetTimeSourceAvailable = "GetTimeSourceAvailable";  // property i, read-only
constexpr const char* kTimeChanged = "TimeChanged";                        // signal "iiiiiib"
constexpr const char* kTimezoneChanged = "TimezoneChanged";                // signal "s"
inline const Korrin::Signal<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, bool> TimeChanged{
    kTimeChanged};
inline const Korrin::Signal<std::string> TimezoneChanged{kTimezoneChanged};

}  // namespace Controllerd::contract
