#pragma once

#include <string>

#include "korrin/Declarations.h"

// The contract of com.velmora.common.Settings1, the settings daemon's service, as its one client
// and the test stand-ins call it: the bus name, the root object with its reset methods, and the
// sections. Each section is an object below the root, at the root path, "/" and the section's
// name; its properties are the section's keys, each typed, all under kInterface. The keys of a
// section are its consumers' own.
namespace Settingsd::contract {

constexpr const char* kServiceName = "com.velmora.common.Settings1";
constexpr const char* kRootPath = "/com/velmora/common/Settings1";
constexpr const char* kInterface = "com.velmora.common.Settings1";

// Methods of the root object: put back the defaults of everything (with a flag), of one section
// (its name), or of one key of a section (the section and the key).
inline constexpr Korrin::MethodOf<Korrin::In<bool>> ResetToDefaults{"ResetToDefaults"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string>> ResetSection{"ResetSection"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>> ResetSetting{"ResetSetting"};

// The sections, in the order of the client's signals.
namespace section {
constexpr const char* kBoot = "boot";
constexpr const char* kSystem = "system";
constexpr const char* kAudio = "audio";
constexpr const char* kKeyBeep = "keyBeep";
constexpr const char* kDisplay = "display";
constexpr const char* kCapture = "capture";
constexpr const char* kJobs = "jobs";
constexpr const char* kSync = "sync";
constexpr const char* kSonde = "sonde";
constexpr const char* kReel = "reel";
constexpr const char* kCamera = "camera";
constexpr const char* kOverlay = "overlay";
constexpr const char* kVideo = "video";
constexpr const char* kVideoRecording = "videoRecording";
constexpr const char* kAutologRecording = "autologRecording";
constexpr const char* kDruvetRecording = "druvetRecording";
constexpr const char* kStorage = "storage";
constexpr const char* kDevelopment = "development";
constexpr const char* kBluetooth = "bluetooth";
constexpr const char* kDevice = "device";
constexpr const char* kNetwork = "network";
constexpr const char* kMotionDetection = "motionDetection";
constexpr const char* kContacts = "contacts";
constexpr const char* kRemoteCamera = "remoteCamera";
constexpr const char* kRemoteDevices = "remoteDevices";
constexpr const char* kShutdown = "shutdown";
constexpr const char* kTime = "time";
constexpr const char* kGps = "gps";
constexpr const char* kCooling = "cooling";
}  // namespace section

}  // namespace Settingsd::contract
