#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/Handles.h"
#include "korrin/Calls.h"
#include "korrin/Codec.h"
#include "tinyb/BluetoothException.h"
#include "tinyb/BluetoothProperties.h"

// How the layer talks to BlueZ: the calling thread's system-bus connection, one call path with an
// explicit timeout, and the reading of GetManagedObjects into the property records.
namespace tinyb_detail {

constexpr const char* kService = "org.bluez";
constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
constexpr const char* kDeviceInterface = "org.bluez.Device1";
constexpr const char* kGattServiceInterface = "org.bluez.GattService1";
constexpr const char* kGattCharacteristicInterface = "org.bluez.GattCharacteristic1";

// A hung BlueZ must not hold a caller for sd-bus's default 25 s: every BlueZ call but a connect
// waits the one bound of calls to another service. Connecting to a remote device takes BlueZ
// longer than anything else (workers only).
constexpr uint64_t kCallTimeoutUsec = Korrin::kCallBoundUsec;
constexpr uint64_t kConnectTimeoutUsec = 30ULL * 1000 * 1000;

// The calling thread's connection, opened on first use and again after it was lost. Throws
// BluetoothException when the system bus cannot be opened.
sd_bus* ThreadBus();

using Appender = std::function<int(sd_bus_message*)>;

// Calls `member` on BlueZ's object `path` over `bus` (the thread's connection when null), with
// the arguments `append` writes, and returns the reply. Throws BluetoothException with the member,
// the error name and its text on an error reply or a timeout.
base::Message CallAppending(sd_bus* bus, const std::string& path, const char* interface, const char* member,
                            uint64_t timeoutUsec, const Appender& append);

// The same with the arguments `args`, each as the codec writes its type.
template <typename... Args>
base::Message Call(sd_bus* bus, const std::string& path, const char* interface, const char* member,
                   uint64_t timeoutUsec, const Args&... args) {
    return CallAppending(bus, path, interface, member, timeoutUsec,
                         [&](sd_bus_message* m) { return Korrin::AppendAll(m, args...); });
}

// Reads the reply's values in order; throws BluetoothException naming `member` and `path` when
// they are not there or of other types.
template <typename... Values>
void ReadReply(const base::Message& reply, const char* member, const std::string& path, Values&... values) {
    if (Korrin::ReadAll(reply.get(), values...) < 0)
        throw BluetoothException(std::string(member) + " on " + path + " gave a reply that is not " +
                                 Korrin::SignatureOf<Values...>());
}

// A live read and a write of one boolean property over the thread's connection: 0, or a negative
// errno with `error` holding the reason (BlueZ's error, a timeout, a value of another type). Never
// throw.
int GetBool(const std::string& path, const char* interface, const char* name, bool& value,
            std::string& error);
int SetBool(const std::string& path, const char* interface, const char* name, bool value, std::string& error);

// What GetManagedObjects lists, each kind sorted by object path.
struct ManagedObjects {
    std::vector<std::pair<std::string, AdapterProperties>> adapters;
    std::vector<std::pair<std::string, DeviceProperties>> devices;
    std::vector<std::pair<std::string, GattServiceProperties>> services;
    std::vector<std::pair<std::string, GattCharacteristicProperties>> characteristics;
};

// One GetManagedObjects of BlueZ's tree. Throws BluetoothException on failure or a reply that is
// not a{oa{sa{sv}}}; properties of unexpected types keep their defaults.
ManagedObjects ReadManagedObjects();

}  // namespace tinyb_detail
