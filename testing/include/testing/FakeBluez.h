#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/DbusMock.h"

namespace testbench {

// BlueZ's stand-in (BluezStandIn, testing/dbusmock/bluez.py) on the private system bus, with its
// controls. A control that fails throws with BlueZ's error.
class FakeBluez {
public:
    static constexpr const char* kAdapterPath = "/org/bluez/hci0";

    explicit FakeBluez(const std::string& parameters = "{}");

    // Replaces every device BlueZ knows (the template's device descriptions, a JSON list).
    void SetDevices(const std::string& json);
    // "start", "stop" or "" (both work).
    void FailDiscovery(const std::string& which);
    void IgnoreWrites(bool ignore);
    // Adds hci0 (announced with InterfacesAdded), for a fake started without it; or drops it.
    void AddAdapter();
    void RemoveAdapter();
    // A wireless-edition camera's state and script (fields of the template's "camera"), merged.
    void SetCamera(const std::string& address, const std::string& json);
    // The requests the camera got, in order.
    std::vector<std::string> CameraRequests(const std::string& address) const;
    // Sends `value` as a notification of the characteristic.
    void Notify(const std::string& path, const std::vector<uint8_t>& value);
    // The object path the fake gives a device of this address.
    static std::string DevicePath(const std::string& address);
    size_t CallCount(const std::string& path, const std::string& method) const;
    // Every property write hci0 got, in order, as "<name> <value>" ("Powered false").
    std::vector<std::string> AdapterWrites() const;
    // The addresses of the devices BlueZ knows now.
    std::vector<std::string> Addresses() const;
    DbusMock& Mock() { return mock_; }

private:
    DbusMock mock_;
};

}  // namespace testbench
