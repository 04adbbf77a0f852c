// One rebuild of the remote camera list (GetCameraList: the network daemon's SSID and Mode, the
// associated-cameras setting, the Bluetooth daemon's RemoteCameras and ReadZephBle, each on a
// connection of its own) and its one-line document, against five raw sd-bus property reads on
// fresh connections to the same stand-ins, in one run. Rebuild and raw reads alternate, the
// order swapped every iteration, so the machine's load hits both alike.

#include <benchmark/benchmark.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <chrono>
#include <memory>
#include <string>

#include "ConnectionCodes.h"
#include "Neighbours.h"
#include "RemoteCamList.h"
#include "clients/BluetoothContract.h"
#include "clients/NetworkContract.h"
#include "clients/SettingsContract.h"
#include "korrin/OpenBus.h"
#include "testing/PrivateBus.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Read {
    const char* service;
    const char* path;
    const char* interface;
    const char* name;
    const char* signature;
};

// The four properties a rebuild reads, and one more text of the Bluetooth daemon's of the same size.
namespace net = Networkd::contract;
namespace bt = Bluetoothd::contract;
const std::string kRemoteDevicesPath =
    std::string(Settingsd::contract::kRootPath) + "/" + Settingsd::contract::section::kRemoteDevices;

const Read kReads[] = {
    {net::kServiceName, net::kPath, net::wifi::kInterface, net::wifi::SSID.Name(), "s"},
    {net::kServiceName, net::kPath, net::wifi::kInterface, net::wifi::Mode.Name(), "s"},
    {Settingsd::contract::kServiceName, kRemoteDevicesPath.c_str(), Settingsd::contract::kInterface,
     "associatedCameras", "as"},
    {bt::kServiceName, bt::kPath, bt::scanner::kInterface, bt::scanner::RemoteCameras.Name(), "s"},
    {bt::kServiceName, bt::kPath, bt::scanner::kInterface, bt::scanner::ScannedDevices.Name(), "s"},
};

// Each read on a connection of its own, as every client call is made.
bool RawReads() {
    bool ok = true;
    for (const Read& read : kReads) {
        base::Bus bus;
        if (Korrin::OpenUserBus(bus) < 0) return false;
        base::Error error;
        base::Message reply;
        ok &= sd_bus_get_property(bus.get(), read.service, read.path, read.interface, read.name, error.get(),
                                  reply.out(), read.signature) >= 0;
        if (read.signature[0] == 's') {
            const char* text = nullptr;
            ok &= sd_bus_message_read(reply.get(), "s", &text) > 0;
        } else {
            char** texts = nullptr;
            ok &= sd_bus_message_read_strv(reply.get(), &texts) >= 0;
            for (char** t = texts; t && *t; ++t) free(*t);
            free(texts);
        }
    }
    return ok;
}

void BM_GetCameraListAndToJson(benchmark::State& state) {
    testbench::PrivateBuses buses;
    nlohmann::json cameras = nlohmann::json::array();
    for (int i = 0; i < state.range(0); ++i) {
        char mac[32];
        snprintf(mac, sizeof mac, "11:22:33:44:%02X:%02X", i / 256, i % 256);
        cameras.push_back(
            fiorin_test::CameraDocument(mac, "Cam-" + std::to_string(i), i % 2 ? "Orvo Zeph" : "Tesk"));
    }
    fiorin_test::NeighbourOptions options;
    options.bluetooth = {{"cameras", cameras}};
    fiorin_test::Neighbours neighbours(options);

    base::Event loop;
    sd_event_new(loop.out());
    // Six seconds pass between two rebuilds, so every one asks for the BLE read too.
    auto now = Clock::now();
    RemoteCamList::Options listOptions;
    listOptions.rebuild = false;
    listOptions.now = [&now] { return now += std::chrono::seconds(6); };
    RemoteCamList list(loop.get(), listOptions);

    double listNs = 0, rawNs = 0;
    size_t bytes = 0;
    bool swap = false;
    for (auto _ : state) {
        for (int half = 0; half < 2; ++half) {
            const auto start = Clock::now();
            if ((half == 0) != swap) {
                if (list.GetCameraList() != 0) state.SkipWithError("GetCameraList failed");
                const std::string document = OneLine(list.ToJson());
                bytes = document.size();
                benchmark::DoNotOptimize(document.data());
                listNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
            } else {
                if (!RawReads()) state.SkipWithError("a raw read failed");
                rawNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
            }
        }
        swap = !swap;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["list_us"] = listNs / n / 1000.0;
    state.counters["raw5_us"] = rawNs / n / 1000.0;
    state.counters["list/raw5"] = listNs / rawNs;
    state.counters["document_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_GetCameraListAndToJson)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
