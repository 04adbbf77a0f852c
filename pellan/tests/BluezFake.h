#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Sleep.h"
#include "testing/DbusMock.h"

namespace pellan_test {

constexpr const char* kAdapterPath = "/org/bluez/hci0";

// testing/dbusmock/bluez.py on the private system bus, with its controls.
class BluezFake {
public:
    explicit BluezFake(const std::string& parameters = "{}");

    // Replaces every device BlueZ knows (the template's device descriptions, a JSON list).
    void SetDevices(const std::string& json);
    // "start", "stop" or "" (both work).
    void FailDiscovery(const std::string& which);
    void IgnoreWrites(bool ignore);
    // Adds hci0 (announced with InterfacesAdded), for a fake started without it.
    void AddAdapter();
    // A wireless-edition camera's state and script (fields of the template's "camera"), merged.
    void SetCamera(const std::string& address, const std::string& json);
    // The requests the camera got, in order.
    std::vector<std::string> CameraRequests(const std::string& address) const;
    // Sends `value` as a notification of the characteristic.
    void Notify(const std::string& path, const std::vector<uint8_t>& value);
    // The object path the fake gives a device of this address.
    static std::string DevicePath(const std::string& address);
    size_t CallCount(const std::string& path, const std::string& method) const;
    // The addresses of the devices BlueZ knows now.
    std::vector<std::string> Addresses() const;
    testbench::DbusMock& Mock() { return mock_; }

private:
    testbench::DbusMock mock_;
};

// Puts a recorder in place of the daemon's sleep for the test's lifetime. With a divisor, each
// sleep also lasts that fraction of its time, so answers on other threads (a camera's
// notifications) can arrive as they would during the real pause.
class SleepRecorder {
public:
    explicit SleepRecorder(int realDivisor = 0);
    ~SleepRecorder();
    std::vector<std::chrono::milliseconds> Sleeps() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> sleeps_;
    Pellan::Sleeper previous_;
};

}  // namespace pellan_test
