#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korrin/Declarations.h"

// The contract of com.velmora.common.StorageDaemon1, the storage daemon's service, as its client
// and the test stand-in use it: the bus name, the root object (an object manager) with its
// properties, and the device objects below it with theirs and their two methods, each with its
// type (read-only but KnownPrimary). A device object
// lives at the root path, "/" and the device's id.
namespace Storaged::contract {

constexpr const char* kServiceName = "com.velmora.common.StorageDaemon1";
constexpr const char* kRootPath = "/com/velmora/common/StorageDaemon1";
constexpr const char* kInterface = "com.velmora.common.StorageDaemon1";
constexpr const char* kDeviceInterface = "com.velmora.common.StorageDaemon1.Device";

// Properties of the root object.
constexpr const char* kPrimaryDevice = "PrimaryDevice";
constexpr const char* kAvailableDevices = "AvailableDevices";
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> PrimaryDevice{kPrimaryDevice};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<std::string>> AvailableDevices{kAvailableDevices};

// Properties of a device object.
namespace device {
constexpr const char* kReadOnly = "ReadOnly";
constexpr const char* kBus = "Bus";
constexpr const char* kSocket = "Socket";
constexpr const char* kMountPoint = "MountPoint";
constexpr const char* kDevicePath = "DevicePath";
constexpr const char* kStorageIsBelowWarningLevel = "StorageIsBelowWarningLevel";
constexpr const char* kStorageIsBelowMinimumLevel = "StorageIsBelowMinimumLevel";
constexpr const char* kIsMounted = "IsMounted";
constexpr const char* kKnownPrimary = "KnownPrimary";
constexpr const char* kFreeSpace = "FreeSpace";
constexpr const char* kId = "Id";
constexpr const char* kIsSafeToRemove = "IsSafeToRemove";
inline constexpr Korrin::ReadOnlyPropertyOf<bool> ReadOnly{kReadOnly};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> Bus{kBus};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Socket{kSocket};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> MountPoint{kMountPoint};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> DevicePath{kDevicePath};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> StorageIsBelowWarningLevel{kStorageIsBelowWarningLevel};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> StorageIsBelowMinimumLevel{kStorageIsBelowMinimumLevel};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> IsMounted{kIsMounted};
inline constexpr Korrin::PropertyOf<bool> KnownPrimary{kKnownPrimary};
inline constexpr Korrin::ReadOnlyPropertyOf<uint64_t> FreeSpace{kFreeSpace};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> Id{kId};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> IsSafeToRemove{kIsSafeToRemove};

// Methods of a device object.
constexpr const char* kSetWriteActive = "SetWriteActive";
constexpr const char* kStartFormat = "StartFormat";
inline constexpr Korrin::MethodOf<Korrin::In<uint8_t, bool>> SetWriteActive{kSetWriteActive};
inline constexpr Korrin::MethodOf<> StartFormat{kStartFormat};
}  // namespace device

namespace detail {
constexpr size_t Length(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}
}  // namespace detail

// Where a device's id begins in its object path: after the root path and its "/".
constexpr size_t kDeviceIdOffset = detail::Length(kRootPath) + 1;

inline std::string DevicePath(const std::string& id) {
    return std::string(kRootPath) + "/" + id;
}

}  // namespace Storaged::contract
