// pellan's answer time with BlueZ gone and auto-scan every second: Peer.Ping on pellan's service
// beside the same Ping on the bus daemon (no daemon's loop in between), in turns. BlueZ is there
// at start, so the radio comes up and the ticks run, and is stopped before the first sample.
//
//   pellan_ping_bench [samples] [pause-ms]
#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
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

// One Ping's round trip in microseconds; throws when it fails.
double Ping(sd_bus* bus, const char* destination, const char* path) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const double start = benchkit::NowUs();
    const int r =
        sd_bus_call_method(bus, destination, path, "org.freedesktop.DBus.Peer", "Ping", &error, &reply, "");
    const double took = benchkit::NowUs() - start;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (r < 0) throw std::runtime_error(std::string("Ping of ") + destination + " failed");
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 0, pauseMs = 0;
    if (!benchkit::ReadSampling(argc, argv, samples, pauseMs)) return 2;
    try {
        benchkit::PellanUnit unit(PELLAN_BINARY);
        testbench::DaemonRunner& pellan = *unit.pellan;
        testbench::FakeProgram& hciconfig = unit.hciconfig;
        testbench::DbusMock& bluez = unit.bluez;
        // Advertising: the radio is up.
        if (!hciconfig.WaitCalls(1))
            throw std::runtime_error("pellan did not advertise:\n" + pellan.Output());
        bluez.Stop();
        const size_t before = hciconfig.Calls().size();

        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0) throw std::runtime_error("no user bus");
        const auto s = benchkit::SampleInTurns(
            20, samples, std::chrono::milliseconds(pauseMs),
            [&](int) { return Ping(bus, kService, "/com/velmora/common/Bluetooth1"); },
            [&](int) { return Ping(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus"); });
        sd_bus_flush_close_unref(bus);
        benchkit::ReportTurns(s, "pellan Ping", "bus daemon Ping", "pellan / bus daemon", samples, pauseMs);
        const double p99 = benchkit::Percentile(s.subjectUs, 0.99);
        const double p99Reference = benchkit::Percentile(s.referenceUs, 0.99);
        // Each tick stops and starts advertising: two hciconfig runs.
        std::printf("p99: pellan %.1f us, bus daemon %.1f us, ratio %.2f; %zu ticks while sampling\n", p99,
                    p99Reference, p99 / p99Reference, (hciconfig.Calls().size() - before) / 2);
        pellan.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
