#pragma once

#include <cstddef>
#include <string>

// The contract of com.velmora.common.StorageDaemon1, the storage daemon's service, as its client
// and the test stand-in use it: the bus name, the root object (an object manager) with its
// properties, and the device objects below it with theirs and their two methods. A device object
// lives at the root path, "/" and the device's id.
namespace Storaged::contract {

constexpr const char* kServiceName = "com.velmora.common.StorageDaemon1";
constexpr const char* kRootPath = "/com/velmora/common/StorageDaemon1";
constexpr const char* kInterface = "com.velmora.common.StorageDaemon1";
constexpr const char* kDeviceInterface = "com.velmora.common.StorageDaemon1.Device";

// Properties of the root object.
constexpr const char* kPrimaryDevice = "PrimaryDevice";        // s
constexpr const char* kAvailableDevices = "AvailableDevices";  // as

// Properties of a device object.
namespace device {
constexpr const char* kReadOnly = "ReadOnly";                                      // b
constexpr const char* kBus = "Bus";                                                // s
constexpr const char* kSocket = "Socket";                                          // i
constexpr const char* kMountPoint = "MountPoint";                                  // s
constexpr const char* kDevicePath = "DevicePath";                                  // s
constexpr const char* kStorageIsBelowWarningLevel = "StorageIsBelowWarningLevel";  // b
constexpr const char* kStorageIsBelowMinimumLevel = "StorageIsBelowMinimumLevel";  // b
constexpr const char* kIsMounted = "IsMounted";                                    // b
constexpr const char* kKnownPrimary = "KnownPrimary";                              // b, writable
constexpr const char* kFreeSpace = "FreeSpace";                                    // t
constexpr const char* kId = "Id";                                                  // s
constexpr const char* kIsSafeToRemove = "IsSafeToRemove";                          // b

// Methods of a device object.
constexpr const char* kSetWriteActive = "SetWriteActive";  // "yb" -> nothing
constexpr const char* kStartFormat = "StartFormat";        // nothing -> nothing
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
