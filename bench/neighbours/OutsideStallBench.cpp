// fiorin beside what lies outside it: the latency of a cheap property read (Connected) over a
// stretch of time while systemd-networkd's link signals come every 100 ms, with nothing wrong,
// with a networkctl that hangs (it lists the links at the start, then never ends), and with a
// system log socket that nobody reads. The worst read is the longest the loop was held.
//
//   neighbours_outside_stall_bench [seconds]      (default 20 s of each kind)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "Neighbours.h"
#include "base/Handles.h"
#include "clients/RemoteCamMonitorContract.h"
#include "testing/DaemonRunner.h"
#include "testing/DbusMock.h"
#include "testing/FakeProgram.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"
#include "testing/UnreadSystemLog.h"
#include "testing/WireValue.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace contract = RemoteCamMonitord::contract;

// One row's outside condition; with both flags false it is the baseline row.
struct Fault {
    const char* name;
    bool hungNetworkctl;
    bool unreadLog;
};

struct Row {
    double medianMs, p99Ms, worstMs;
    size_t reads;
};

Row Measure(const Fault& fault, int seconds) {
    testbench::TempDir tools{"outside-stall-tools"};
    testbench::TempDir root{"outside-stall-root"};
    testbench::FakeProgram networkctl(tools / "networkctl");
    networkctl.Prints("  1 wlan0 wlan routable configured\n 12 eth0  ether off      unmanaged\n");
    if (fault.hungNetworkctl) {
        networkctl.Sleeps(testbench::Bound(600000));
        networkctl.Sleeps(testbench::Bound(0), 1);
    }
    std::unique_ptr<testbench::UnreadSystemLog> log;
    // The unread log is made under fiorin's root only for that fault; otherwise the pointer stays
    // null.
    if (fault.unreadLog) log = std::make_unique<testbench::UnreadSystemLog>(root.Path());

    fiorin_test::NeighbourOptions options;
    options.network = {{"mode", "Client"}};
    fiorin_test::Neighbours neighbours(options);
    testbench::DbusMock camd(testbench::BenchStandIn("camd"));
    testbench::DbusMock video(testbench::BenchStandIn("video"));
    testbench::DbusMock networkd(testbench::BenchStandIn("networkd"));

    testbench::DaemonOptions daemon;
    daemon.binary = FIORIN_BINARY;
    daemon.root = root.Path();
    const char* path = std::getenv("PATH");
    // The tools folder goes first on PATH so the fake networkctl is found before any other;
    // /usr/bin:/bin is used when PATH is unset.
    daemon.environment.set["PATH"] = tools.Path() + ":" + (path ? path : "/usr/bin:/bin");
    testbench::DaemonRunner fiorin(daemon);
    if (!fiorin.WaitReady(testbench::Bound(60000)))
        throw std::runtime_error("fiorin not ready:\n" + fiorin.Output());

    base::Bus client;
    if (sd_bus_open_user(client.out()) < 0) throw std::runtime_error("no user bus");
    std::vector<double> ms;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    auto nextSignal = Clock::now();
    // Signals keep to a fixed 100 ms grid: nextSignal moves on by 100 ms per signal sent, so after
    // a read stalls past several slots, the next iterations send the missed signals back to back.
    // The link state comes from the parity of the iteration counter.
    for (int i = 0; Clock::now() < end; ++i) {
        if (Clock::now() >= nextSignal) {
            base::Error error;
            // Neither the error nor a reply is looked at; only the signal it causes matters.
            sd_bus_call_method(networkd.Bus(), "org.freedesktop.network1", "/org/freedesktop/network1",
                               "org.freedesktop.DBus.Mock", "SetLinkState", error.get(), nullptr, "ss", "1",
                               i % 2 == 0 ? "off" : "routable");
            nextSignal += std::chrono::milliseconds(100);
        }
        // A failed read only fills error, which is not checked; its time is kept like any other.
        std::string error;
        const auto start = Clock::now();
        testbench::GetWireProperty(client.get(), contract::kServiceName, contract::kPath,
                                   contract::kInterface, contract::Connected.Name(), &error);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // The 10 ms pause caps reads at about 100 a second, so 20 s gives at most about 2000
        // samples.
        usleep(10000);
    }
    std::sort(ms.begin(), ms.end());
    // Index of the 99th percentile: 1500 reads give 0.99 * 1500 = 1485. The min keeps the index
    // within the vector.
    const size_t p99 = std::min(ms.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(ms.size())));
    return {ms[ms.size() / 2], ms[p99], ms.back(), ms.size()};
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // atoi gives 0 for text that isn't a number, which falls into the usage error below.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (seconds < 1) {
        std::fprintf(stderr, "usage: %s [seconds]\n", argv[0]);
        return 2;
    }
    const Fault faults[] = {
        {"nothing wrong", false, false},
        {"networkctl hangs", true, false},
        {"/dev/log unread", false, true},
    };
    try {
        testbench::PrivateBuses buses;
        std::printf("fiorin's Connected read, %d s of each kind, link signals every 100 ms\n", seconds);
        std::printf("%-20s %8s %10s %10s %10s\n", "outside", "reads", "median ms", "p99 ms", "worst ms");
        for (const Fault& fault : faults) {
            const Row row = Measure(fault, seconds);
            std::printf("%-20s %8zu %10.2f %10.2f %10.2f\n", fault.name, row.reads, row.medianMs, row.p99Ms,
                        row.worstMs);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "neighbours_outside_stall_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
