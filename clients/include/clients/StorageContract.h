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
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> PrimaryDevice{"PrimaryDevice"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<std::string>> AvailableDevices{"AvailableDevices"};

// Properties of a device object.
namespace device {
inline constexpr Korrin::ReadOnlyPropertyOf<bool> ReadOnly{"ReadOnly"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> Bus{"Bus"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Socket{"Socket"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> MountPoint{"MountPoint"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> DevicePath{"DevicePath"};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> StorageIsBelowWarningLevel{"StorageIsBelowWarningLevel"};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> StorageIsBelowMinimumLevel{"StorageIsBelowMinimumLevel"};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> IsMounted{"IsMounted"};
inline constexpr Korrin::PropertyOf<bool> KnownPrimary{"KnownPrimary"};
inline constexpr Korrin::ReadOnlyPropertyOf<uint64_t> FreeSpace{"FreeSpace"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> Id{"Id"};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> IsSafeToRemove{"IsSafeToRemove"};

// Methods of a device object.
inline constexpr Korrin::MethodOf<Korrin::In<uint8_t, bool>> SetWriteActive{"SetWriteActive"};
inline constexpr Korrin::MethodOf<> StartFormat{"StartFormat"};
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
