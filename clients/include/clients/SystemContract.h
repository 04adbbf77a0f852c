#pragma once

// The contract of com.velmora.common.System1, the system daemon's service (wendal): its objects
// and their interfaces. The daemon serves these names and its reader calls them.
namespace Systemd::contract {

constexpr const char* kServiceName = "com.velmora.common.System1";

// The unit's identity, and where the other objects are.
constexpr const char* kRootPath = "/com/velmora/common/System1";
constexpr const char* kInformationInterface = "com.velmora.common.System1.Information";
constexpr const char* kPeripheralsPath = "/com/velmora/common/System1/Peripherals";
constexpr const char* kVersionsPath = "/com/velmora/common/System1/Versions";
constexpr const char* kDisplayPath = "/com/velmora/common/System1/Display";

// Where the two software objects are, and each one's information file.
constexpr const char* kVersionsInterface = "com.velmora.common.System1.Versions";
constexpr const char* kSoftwareInterface = "com.velmora.common.System1.Versions.Software";
constexpr const char* kRunningPath = "/com/velmora/common/System1/Versions/Running";
constexpr const char* kFallbackPath = "/com/velmora/common/System1/Versions/Fallback";

// The peripherals and the panel.
constexpr const char* kPeripheralsInterface = "com.velmora.common.System1.Peripherals";
constexpr const char* kDisplayInterface = "com.velmora.common.System1.Display";

}  // namespace Systemd::contract
