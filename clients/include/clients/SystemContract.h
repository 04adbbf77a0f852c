#pragma once

#include <cstdint>
#include <string>

#include "korrin/Codec.h"
#include "korrin/Declarations.h"

// The contract of com.velmora.common.System1, the system daemon's service (wendal): its objects,
// their interfaces and every property with its type (all read-only but the serial number). The
// daemon serves these declarations and its reader reads them.
namespace Systemd::contract {

constexpr const char* kServiceName = "com.velmora.common.System1";

// The unit's identity, and where the other objects are.
constexpr const char* kRootPath = "/com/velmora/common/System1";
constexpr const char* kInformationInterface = "com.velmora.common.System1.Information";
constexpr const char* kPeripheralsPath = "/com/velmora/common/System1/Peripherals";
constexpr const char* kVersionsPath = "/com/velmora/common/System1/Versions";
constexpr const char* kDisplayPath = "/com/velmora/common/System1/Display";
namespace information {
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> CpuFrequency{"CpuFrequency"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> UpdateRevision{"UpdateRevision"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> DeviceName{"DeviceName"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> SomModel{"SomModel"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> Hardware{"Hardware"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> HardwareVersion{"HardwareVersion"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> BootTimestamp{"BootTimestamp"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> VuzazeHardwareVersion{"vuzazeHardwareVersion"};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> ServiceMode{"ServiceMode"};
inline constexpr Korrin::PropertyOf<std::string> SerialNumber{"SerialNumber"};
inline constexpr Korrin::ReadOnlyPropertyOf<Korrin::ObjectPath> Peripherals{"Peripherals"};
inline constexpr Korrin::ReadOnlyPropertyOf<Korrin::ObjectPath> Versions{"Versions"};
inline constexpr Korrin::ReadOnlyPropertyOf<Korrin::ObjectPath> Display{"Display"};
}  // namespace information

// Where the two software objects are, and each one's information file.
constexpr const char* kVersionsInterface = "com.velmora.common.System1.Versions";
constexpr const char* kSoftwareInterface = "com.velmora.common.System1.Versions.Software";
constexpr const char* kRunningPath = "/com/velmora/common/System1/Versions/Running";
constexpr const char* kFallbackPath = "/com/velmora/common/System1/Versions/Fallback";
namespace versions {
inline constexpr Korrin::ReadOnlyPropertyOf<Korrin::ObjectPath> Running{"Running"};
inline constexpr Korrin::ReadOnlyPropertyOf<Korrin::ObjectPath> Fallback{"Fallback"};
}  // namespace versions
// Each software object's texts and session count; only the running system's has the three
// versions read from the devices (VuzazeVersion, PicVersion, UibVersion).
namespace software {
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> Branch{"Branch"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> Build{"Build"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> BuildTime{"BuildTime"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> Commit{"Commit"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> PackagedVuzazeFirmwareFilename{
    "PackagedVuzazeFirmwareFilename"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> PackagedVuzazeVersion{"PackagedVuzazeVersion"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> PackagedUIBFirmwareFilename{
    "PackagedUIBFirmwareFilename"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> PackagedUIBVersion{"PackagedUIBVersion"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> Tag{"Tag"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> Type{"Type"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> Version{"Version"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> ServerBuildURL{"ServerBuildURL"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> UserSessionCount{"UserSessionCount"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> VuzazeVersion{"VuzazeVersion"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> PicVersion{"PicVersion"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> UibVersion{"UibVersion"};
}  // namespace software

// The peripherals and the panel.
constexpr const char* kPeripheralsInterface = "com.velmora.common.System1.Peripherals";
constexpr const char* kDisplayInterface = "com.velmora.common.System1.Display";
namespace peripherals {
inline constexpr Korrin::ReadOnlyPropertyOf<bool> Keyboard{"Keyboard"};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> Gps{"Gps"};
}  // namespace peripherals
namespace display {
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Height{"Height"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Width{"Width"};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> ContrastControl{"ContrastControl"};
}  // namespace display

}  // namespace Systemd::contract
