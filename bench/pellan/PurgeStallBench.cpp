// pellan with BlueZ knowing 10 000 devices: the latency of Peer.Ping on pellan's service, sampled
// every 10 ms, idle and then for a while after the devices appear (the passes over them and the
// purge that removes them), with the bytes pellan logs per second in each window.
//
//   pellan_purge_stall_bench [seconds-with-the-devices] [devices] [pellan binary]
#include <systemd/sd-bus.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/Latency.h"
#include "bench/PellanUnit.h"
#include "testing/DaemonRunner.h"
#include "testing/DbusMock.h"
#include "testing/FakeProgram.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"
#include "testing/TypedValue.h"

namespace {

constexpr const char* kService = "com.velmora.common.Bluetooth1";

// One Ping's round trip in microseconds, within 30 s; throws when it fails.
double Ping(sd_bus* bus) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus, &call, kService, "/com/velmora/common/Bluetooth1",
                                           "org.freedesktop.DBus.Peer", "Ping");
    const double start = benchkit::NowUs();
    if (r >= 0) r = sd_bus_call(bus, call, 30ULL * 1000 * 1000, &error, &reply);
    const double took = benchkit::NowUs() - start;
    sd_bus_message_unref(call);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (r < 0) throw std::runtime_error("Ping of pellan failed");
    return took;
}

// Pings every 10 ms for `seconds`; prints the window's latencies and log rate.
void Sample(const char* name, sd_bus* bus, testbench::DaemonRunner& pellan, double seconds) {
    std::vector<double> samples;
    const size_t logged = pellan.Output().size();
    const double start = benchkit::NowUs();
    while (benchkit::NowUs() - start < seconds * 1e6) {
        samples.push_back(Ping(bus));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double took = (benchkit::NowUs() - start) / 1e6;
    const double bytes = static_cast<double>(pellan.Output().size() - logged);
    const benchkit::Summary s = benchkit::Summarize(samples);
    std::printf("%-28s %6zu pings  median %9.1f us  p90 %9.1f us  worst %10.1f us  log %8.0f B/s\n", name,
                samples.size(), s.median, s.p90, s.max, bytes / took);
}

std::string Devices(int count) {
    std::string list = "[";
    char device[96];
    for (int i = 0; i < count; ++i) {
        std::snprintf(device, sizeof device, "%s{\"address\": \"0A:00:00:%02X:%02X:%02X\", \"name\": \"\"}",
                      i ? ", " : "", (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff);
        list += device;
    }
    return list + "]";
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 40;
    const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
    try {
        benchkit::PellanUnit unit(argc > 3 ? argv[3] : PELLAN_BINARY);
        testbench::DaemonRunner& pellan = *unit.pellan;
        testbench::DbusMock& bluez = unit.bluez;
        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0) throw std::runtime_error("no user bus");
        for (int i = 0; i < 20; ++i) Ping(bus);
        Sample("idle, auto-scan every 1 s", bus, pellan, 10);

        // The fake takes its time over so many objects: a bound of the benchmark's own.
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        sd_bus_message* call = nullptr;
        int r = sd_bus_message_new_method_call(bluez.Bus(), &call, "org.bluez", "/", "org.bluez.Mock",
                                               "SetDevices");
        if (r >= 0) r = sd_bus_message_append(call, "s", Devices(count).c_str());
        if (r >= 0) r = sd_bus_call(bluez.Bus(), call, 600ULL * 1000 * 1000, &error, &reply);
        sd_bus_message_unref(call);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        if (r < 0) throw std::runtime_error("the devices could not be set");
        const std::string window = std::to_string(count) + " devices, passes+purge";
        Sample(window.c_str(), bus, pellan, seconds);
        const std::string output = pellan.Output();
        size_t purges = 0;
        for (auto at = output.find("[TIMER TASK] removing cache"); at != std::string::npos;
             at = output.find("[TIMER TASK] removing cache", at + 1))
            ++purges;
        std::printf("purges started: %zu\n", purges);
        sd_bus_unref(bus);
        pellan.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pellan_purge_stall_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
