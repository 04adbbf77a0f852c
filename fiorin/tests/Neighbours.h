#pragma once

#include <systemd/sd-event.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/DbusMock.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"

// The remote camera daemon's neighbours on a test's private buses: the network daemon, the
// Bluetooth daemon and the settings daemon, each a dbusmock of the bench.
namespace fiorin_test {

constexpr const char* kBluetoothPath = "/com/velmora/common/Bluetooth1";
constexpr const char* kNetworkPath = "/com/velmora/Network1";

// A scanned-device document of a remote camera as the Bluetooth daemon writes it; a wireless
// edition ("Orvo Zeph") carries "ble-info".
nlohmann::json CameraDocument(const std::string& mac, const std::string& ssid, const std::string& model);

// The neighbours whose properties fiorin reads as it starts.
enum class Reader { Network, Bluetooth, Settings };

struct NeighbourOptions {
    nlohmann::json network = nlohmann::json::object();    // network.py parameters
    nlohmann::json bluetooth = nlohmann::json::object();  // bluetooth.py parameters
    testbench::SettingsOverrides settings;
    bool withNetwork = true;
    bool withBluetooth = true;
    bool withSettings = true;
};

class Neighbours {
public:
    explicit Neighbours(const NeighbourOptions& options = {});

    // The neighbour leaves the bus, or comes (again) with the options it was first given.
    void Stop(Reader neighbour);
    void Start(Reader neighbour);

    testbench::DbusMock& Network() { return *network_; }
    // The network daemon comes (again) with these parameters.
    void StartNetwork(const nlohmann::json& parameters = nlohmann::json::object());
    testbench::DbusMock& Bluetooth() { return *bluetooth_; }
    testbench::FakeSettings& Settings() { return *settings_; }
    void StopSettings() { Stop(Reader::Settings); }
    // The Bluetooth daemon's camera list from now on.
    void SetCameras(const nlohmann::json& documents);
    void StopBluetooth() { Stop(Reader::Bluetooth); }

    // From now on every property read of the neighbour's object that fiorin reads answers after
    // `delay` (zero: at once), the neighbour holding its loop meanwhile as a slow daemon does.
    // Each read is recorded as a call of "Get" (interface, property) of `ReadPath`.
    void SetReadDelay(Reader neighbour, std::chrono::milliseconds delay);
    testbench::DbusMock& MockOf(Reader neighbour);
    static std::string ReadPath(Reader neighbour);

    // The arguments of every call of `method` as texts, in order.
    std::vector<std::vector<std::string>> Arguments(testbench::DbusMock& mock, const std::string& path,
                                                    const std::string& method) const;

private:
    NeighbourOptions options_;
    std::unique_ptr<testbench::DbusMock> network_;
    std::unique_ptr<testbench::DbusMock> bluetooth_;
    std::unique_ptr<testbench::FakeSettings> settings_;
};

// Runs `loop` until `done` or the bound has passed; the result is done's last value. The bound is
// generous: the sanitizer builds run slowly on a loaded machine, and it only keeps a hang from
// blocking.
bool RunUntil(sd_event* loop, const std::function<bool()>& done,
              std::chrono::milliseconds bound = std::chrono::seconds(20));

}  // namespace fiorin_test
