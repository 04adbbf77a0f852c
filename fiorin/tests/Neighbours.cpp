#include "Neighbours.h"

#include <stdexcept>

#include "base/Handles.h"

namespace fiorin_test {

using nlohmann::json;

json CameraDocument(const std::string& mac, const std::string& ssid, const std::string& model) {
    json info = {
        {"batteryStatus", {{"number", 4}, {"string", "Full"}}},
        {"deviceType", {{"number", model == "Orvo Zeph" ? 7 : 2}, {"string", model}}},
        {"ipAddress", {{"number", 16885952}, {"string", "192.168.1.1"}}},
        {"ssid", ssid},
    };
    if (model == "Orvo Zeph")
        info["ble-info"] = {{"bleVersion", 3},
                            {"powerStatus", {{"code", 90}, {"string", "On"}}},
                            {"wifiFrequency", "2.4"},
                            {"wifiStatus", {{"code", 82}, {"string", "Ready"}}}};
    return {{"class", 0},   {"class-name", "Unknown"}, {"mac", mac},
            {"name", ssid}, {"paired", false},         {"remote-cam-info", info},
            {"rssi", -60},  {"trusted", false},        {"type", 1}};
}

Neighbours::Neighbours(const NeighbourOptions& options) {
    if (options.withNetwork) StartNetwork(options.network);
    if (options.withBluetooth)
        bluetooth_ = std::make_unique<testbench::DbusMock>(
            testbench::BenchStandIn("bluetooth", options.bluetooth.dump()));
    if (options.withSettings) settings_ = std::make_unique<testbench::FakeSettings>(options.settings);
}

void Neighbours::StartNetwork(const nlohmann::json& parameters) {
    network_.reset();
    network_ = std::make_unique<testbench::DbusMock>(testbench::BenchStandIn("network", parameters.dump()));
}

void Neighbours::SetCameras(const nlohmann::json& documents) {
    base::Error error;
    int r = sd_bus_call_method(bluetooth_->Bus(), "com.velmora.common.Bluetooth1", kBluetoothPath,
                               "org.freedesktop.DBus.Mock", "SetCameras", error.get(), nullptr, "s",
                               documents.dump().c_str());
    if (r < 0) throw std::runtime_error("SetCameras failed");
}

std::vector<std::vector<std::string>> Neighbours::Arguments(testbench::DbusMock& mock,
                                                            const std::string& path,
                                                            const std::string& method) const {
    std::vector<std::vector<std::string>> calls;
    for (const testbench::MockCall& call : mock.MethodCalls(path, method)) {
        std::vector<std::string> texts;
        for (const testbench::WireValue& arg : call.args) texts.push_back(arg.text);
        calls.push_back(texts);
    }
    return calls;
}

bool RunUntil(sd_event* loop, const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        sd_event_run(loop, 10 * 1000);
    }
    return true;
}

}  // namespace fiorin_test
