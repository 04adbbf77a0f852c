// 500 devices as the Bluetooth daemon sees them in a busy place, in two measurements:
// - ScannedDevices: the list document (every entry's ToJson and the dump) against a plain
//   nlohmann dump of the same documents built beforehand;
// - a scanner pass (StartDiscovery, GetManagedObjects read into device handles, StopDiscovery,
//   the look-up of every device in the list and the ageing) against a raw GetManagedObjects of the
//   same tree, its reply not read, on the same private system bus, the two in turns.
#include <benchmark/benchmark.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "MakerIdentity.h"
#include "ScannedDevice.h"
#include "TinybScanner.h"
#include "base/Handles.h"
#include "testing/DbusMock.h"
#include "testing/PrivateBus.h"

namespace {

constexpr int kDevices = 500;

std::string Address(int i) {
    char text[18];
    snprintf(text, sizeof(text), "AA:BB:CC:DD:%02X:%02X", (i >> 8) & 0xFF, i & 0xFF);
    return text;
}

// Every fifth device a camera of the family (every tenth of those a wireless edition), the rest
// devices with foreign or no manufacturer data.
std::vector<uint8_t> Response(int i) {
    if (i % 5 != 0) return {};
    const uint8_t type = i % 50 == 0 ? 7 : 2;
    return {type,
            0,
            3,
            4,
            192,
            168,
            4,
            static_cast<uint8_t>(i),
            'C',
            'a',
            'm',
            '-',
            static_cast<uint8_t>('0' + i % 10)};
}

std::vector<std::shared_ptr<ScannedDevice::Base>> Entries() {
    std::vector<std::shared_ptr<ScannedDevice::Base>> entries;
    for (int i = 0; i < kDevices; ++i) {
        tinyb_detail::DeviceProperties properties;
        properties.address = Address(i);
        properties.name = "device " + std::to_string(i);
        properties.rssi = static_cast<int16_t>(-40 - i % 50);
        auto response = Response(i);
        if (!response.empty()) properties.manufacturerData[Maker::kCompanyIdentifier] = response;
        entries.push_back(
            ScannedDevice::Create(BluetoothDevice("/org/bluez/hci0/dev_" + std::to_string(i), properties)));
    }
    return entries;
}

void BM_ScannedDevicesDocument(benchmark::State& state) {
    auto entries = Entries();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = ScannedDevice::DumpList(entries);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScannedDevicesDocument)->Unit(benchmark::kMicrosecond);

void BM_PlainDumpOfTheSameDocuments(benchmark::State& state) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : Entries()) list.push_back(entry->ToJson());
    for (auto _ : state) {
        std::string text = list.dump();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_PlainDumpOfTheSameDocuments)->Unit(benchmark::kMicrosecond);

// The private system bus with the fake BlueZ and its 500 devices, made once for the run.
struct FakeBluez {
    FakeBluez() {
        std::string devices = "[";
        for (int i = 0; i < kDevices; ++i) {
            devices += (i ? ", " : "") + std::string("{\"address\": \"") + Address(i) +
                       "\", \"name\": \"device " + std::to_string(i) + "\", \"rssi\": -60";
            auto response = Response(i);
            if (!response.empty()) {
                devices += ", \"manufacturer\": {\"" + std::to_string(Maker::kCompanyIdentifier) + "\": [";
                for (size_t b = 0; b < response.size(); ++b)
                    devices += (b ? ", " : "") + std::to_string(response[b]);
                devices += "]}";
            } else if (i % 2) {
                devices += ", \"manufacturer\": {\"76\": [2, 21, 0, 1, 2, 3]}";
            }
            devices += "}";
        }
        mock =
            std::make_unique<testbench::DbusMock>(testbench::BluezStandIn("{\"devices\": " + devices + "]}"));
    }
    testbench::PrivateBuses buses;
    std::unique_ptr<testbench::DbusMock> mock;
};

FakeBluez& Bluez() {
    static FakeBluez bluez;
    return bluez;
}

using Clock = std::chrono::steady_clock;

// A raw GetManagedObjects whose reply is not read; false when the call failed.
bool RawGetManagedObjects(sd_bus* bus) {
    base::Message reply;
    base::Error error;
    if (sd_bus_call_method(bus, "org.bluez", "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
                           error.get(), reply.out(), "") < 0)
        return false;
    benchmark::DoNotOptimize(reply.get());
    return true;
}

// The pass and the raw call alternate (their order swapped every iteration), so a change in the
// machine's load, or in how fast the Python fake answers, hits both alike; the counters give each
// one's mean and their ratio.
void BM_ScannerPass(benchmark::State& state) {
    Bluez();
    Backend::TinybScanner scanner;
    // More devices than the list holds: every pass finds again the ones the last one dropped.
    const size_t listed = std::min<size_t>(kDevices, Backend::TinybScanner::kMaxDevices);
    if (!scanner.ok || scanner.Scan() != 0 || scanner.devices.size() != listed) {
        state.SkipWithError("the first pass did not fill the list");
        return;
    }
    base::Bus bus;
    if (sd_bus_open_system(bus.out()) < 0) {
        state.SkipWithError("no system bus");
        return;
    }
    Clock::duration pass{}, raw{};
    bool passFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool doPass = (turn == 0) == passFirst;
            const Clock::time_point start = Clock::now();
            const bool ok = doPass ? scanner.Scan() == 0 : RawGetManagedObjects(bus.get());
            (doPass ? pass : raw) += Clock::now() - start;
            if (!ok) {
                state.SkipWithError(doPass ? "a pass failed" : "GetManagedObjects failed");
                return;
            }
        }
        passFirst = !passFirst;
    }
    const double passMs = std::chrono::duration<double, std::milli>(pass).count();
    const double rawMs = std::chrono::duration<double, std::milli>(raw).count();
    state.counters["pass_ms"] = benchmark::Counter(passMs, benchmark::Counter::kAvgIterations);
    state.counters["raw_ms"] = benchmark::Counter(rawMs, benchmark::Counter::kAvgIterations);
    state.counters["pass/raw"] = rawMs > 0 ? passMs / rawMs : 0;
    state.counters["devices"] = static_cast<double>(scanner.devices.size());
}
BENCHMARK(BM_ScannerPass)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
