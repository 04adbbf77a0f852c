#include "Neighbours.h"

#include <stdexcept>

#include "base/Handles.h"

namespace fiorin_test {

using nlohmann::json;

// A model of "Orvo Zeph" gets deviceType number 7 and a ble-info block; any other model gets 2 and
// no ble-info. Battery, IP address, rssi and the remaining fields are the same in every document.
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

// Only neighbours whose with-flag is set are started; the others stay null until Start.
Neighbours::Neighbours(const NeighbourOptions& options) : options_(options) {
    if (options.withNetwork) Start(Reader::Network);
    if (options.withBluetooth) Start(Reader::Bluetooth);
    if (options.withSettings) Start(Reader::Settings);
}

void Neighbours::Start(Reader neighbour) {
    switch (neighbour) {
        case Reader::Network:
            StartNetwork(options_.network);
            return;
        case Reader::Bluetooth:
            bluetooth_.reset();
            bluetooth_ = std::make_unique<testbench::DbusMock>(
                testbench::BenchStandIn("bluetooth", options_.bluetooth.dump()));
            return;
        case Reader::Settings:
            settings_.reset();
            settings_ = std::make_unique<testbench::FakeSettings>(options_.settings);
            return;
    }
}

void Neighbours::Stop(Reader neighbour) {
    switch (neighbour) {
        case Reader::Network:
            network_.reset();
            return;
        case Reader::Bluetooth:
            bluetooth_.reset();
            return;
        case Reader::Settings:
            settings_.reset();
            return;
    }
}

void Neighbours::StartNetwork(const nlohmann::json& parameters) {
    network_.reset();
    network_ = std::make_unique<testbench::DbusMock>(testbench::BenchStandIn("network", parameters.dump()));
}

// Calls the Bluetooth mock's SetCameras method with the array as JSON text; any negative result
// throws, and the error's name and text are not kept.
void Neighbours::SetCameras(const nlohmann::json& documents) {
    base::Error error;
    int r = sd_bus_call_method(bluetooth_->Bus(), "com.velmora.common.Bluetooth1", kBluetoothPath,
                               "org.freedesktop.DBus.Mock", "SetCameras", error.get(), nullptr, "s",
                               documents.dump().c_str());
    if (r < 0) throw std::runtime_error("SetCameras failed");
}

// Settings falls through the switch to the mock inside FakeSettings.
testbench::DbusMock& Neighbours::MockOf(Reader neighbour) {
    switch (neighbour) {
        case Reader::Network:
            return *network_;
        case Reader::Bluetooth:
            return *bluetooth_;
        case Reader::Settings:
            break;
    }
    return settings_->Mock();
}

// The object whose Properties.Get SetReadDelay replaces; for Settings it is the remoteDevices
// section.
std::string Neighbours::ReadPath(Reader neighbour) {
    switch (neighbour) {
        case Reader::Network:
            return kNetworkPath;
        case Reader::Bluetooth:
            return kBluetoothPath;
        case Reader::Settings:
            break;
    }
    // The section of the associated cameras.
    return testbench::FakeSettings::SectionPath("remoteDevices");
}

void Neighbours::SetReadDelay(Reader neighbour, std::chrono::milliseconds delay) {
    // dbusmock runs a method of the object's own before its Properties.Get: this one sleeps, then
    // answers as dbusmock's Get would.
    const std::string code = "time.sleep(" + std::to_string(delay.count() / 1000.0) +
                             "); ret = DBusMockObject.Get(self, args[0], args[1])";
    MockOf(neighbour).AddMethod(ReadPath(neighbour), "org.freedesktop.DBus.Properties", "Get", "ss", "v",
                                code);
}

// One entry per recorded call, each holding its arguments' texts in order; for example, a
// Connect("cam-1", "cam-pw") call gives {{"cam-1", "cam-pw"}}.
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

// done is checked before every pass. Each sd_event_run waits at most 10 ms (10 * 1000 µs) for an
// event, so the deadline is checked at least every 10 ms plus the time a dispatch takes. At the
// deadline, done is asked once more and its value returned.
bool RunUntil(sd_event* loop, const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        sd_event_run(loop, 10 * 1000);
    }
    return true;
}

}  // namespace fiorin_test
