// fiorin beside a remote camera that accepts and says nothing: the latency of a cheap property
// read (Connected, a read every 10 ms) over a stretch of time while 8 callers ask
// SelectRemoteCamera at once every 2 s, with a camera that answers and with a silent one. The
// worst read is the longest the loop was held.
//
//   fiorin_silent_camera_bench [seconds]      (default 20 s of each kind)
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "CameraFake.h"
#include "Neighbours.h"
#include "base/Handles.h"
#include "clients/RemoteCamMonitorContract.h"
#include "testing/DaemonRunner.h"
#include "testing/DbusMock.h"
#include "testing/FakeProgram.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"
#include "testing/WireValue.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace contract = RemoteCamMonitord::contract;

// Each burst sends this many SelectRemoteCamera calls at once, all without waiting for any reply.
constexpr int kCallers = 8;

struct Row {
    double medianMs, p99Ms, worstMs;
    size_t reads;
    size_t answered, asked;  // SelectRemoteCamera calls
    size_t requests;         // what reached the camera
};

// Counts every reply into the size_t that userdata points to, error replies included, since
// neither the message nor the error is looked at.
int OnReply(sd_bus_message*, void* userdata, sd_bus_error*) {
    ++*static_cast<size_t*>(userdata);
    return 0;
}

// Builds fiorin and all its neighbours from scratch for one kind of camera, then tears them down
// on return. A throw here ends the whole run through main's catch.
Row Measure(bool silent, int seconds, const std::string& userAddress) {
    testbench::TempDir tools{"silent-camera-tools"};
    testbench::FakeProgram networkctl(tools / "networkctl");
    networkctl.Prints("  1 wlan0 wlan routable configured\n 12 eth0  ether off      unmanaged\n");
    fiorin_test::CameraFake camera;
    // The answering camera hands out this bus's address in its GetDBusSession reply; the silent
    // camera never gets that far.
    testbench::DbusDaemon session{"tcp:host=127.0.0.1,port=0"};
    if (silent)
        camera.SetRoutes({{"GET /api/v1/marninfo", {{"silent", true}}}});
    else
        camera.SetRoutes({{"GET /api/v1/marninfo", {{"status", 200}, {"body", "{\"model\":\"m\"}"}}},
                          {"POST /api/v6/System.GetDBusSession",
                           {{"status", 200}, {"body", json({{"socket", session.Address()}}).dump()}}}});

    fiorin_test::NeighbourOptions options;
    options.network = {{"mode", "Client"}};
    fiorin_test::Neighbours neighbours(options);
    testbench::DbusMock camd(testbench::BenchStandIn("camd"));
    testbench::DbusMock video(testbench::BenchStandIn("video"));
    testbench::DbusMock networkd(testbench::BenchStandIn("networkd"));

    testbench::DaemonOptions daemon;
    daemon.binary = FIORIN_BINARY;
    const char* path = std::getenv("PATH");
    // The tools folder goes first so fiorin finds the fake networkctl; "/usr/bin:/bin" stands in
    // when PATH is unset.
    daemon.environment.set["PATH"] = tools.Path() + ":" + (path ? path : "/usr/bin:/bin");
    daemon.environment.set["VELMORA_CAMERA_ADDRESS"] = "127.0.0.1:" + camera.Port();
    testbench::DaemonRunner fiorin(daemon);
    if (!fiorin.WaitReady(testbench::Bound(60000)))
        throw std::runtime_error("fiorin not ready:\n" + fiorin.Output());

    // The timed reads and the burst calls use separate connections, so nothing else travels on the
    // connection whose round trips are timed.
    base::Bus client(testbench::OpenBusAt(userAddress));
    base::Bus callers(testbench::OpenBusAt(userAddress));
    std::vector<double> ms;
    // Every slot is kept until Measure returns, so no pending call is dropped early; its size is
    // also the count of calls asked.
    std::vector<base::Slot> calls;
    size_t answered = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    auto nextBurst = Clock::now();
    while (Clock::now() < end) {
        // The first burst goes out at once. Adding 2 s to the schedule, rather than to the current
        // time, keeps bursts from drifting when a read runs long.
        if (Clock::now() >= nextBurst) {
            for (int i = 0; i < kCallers; ++i) {
                calls.emplace_back();
                sd_bus_call_method_async(callers.get(), calls.back().out(), contract::kServiceName,
                                         contract::kPath, contract::kInterface,
                                         contract::SelectRemoteCamera.Name(), OnReply, &answered, "");
            }
            nextBurst += std::chrono::seconds(2);
        }
        // Dispatches whatever replies have already arrived, without blocking, so the answered
        // count stays current.
        while (sd_bus_process(callers.get(), nullptr) > 0) {
        }
        std::string error;
        // The read is timed even when it fails. The error text is not checked, so a failed read
        // counts as a sample like any other.
        const auto start = Clock::now();
        testbench::GetWireProperty(client.get(), contract::kServiceName, contract::kPath,
                                   contract::kInterface, contract::Connected.Name(), &error);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // With the 10 ms pause the loop makes at most about 100 reads a second, so a 20 s run
        // gives roughly 2000 samples or fewer.
        usleep(10000);
    }
    // The last burst's answers (each within its 3 s bound).
    const auto drain = Clock::now() + std::chrono::seconds(5);
    // Waits up to 5 s, in steps of at most 100 ms, for the replies still outstanding, so the
    // answered count covers the last burst.
    while (answered < calls.size() && Clock::now() < drain) {
        while (sd_bus_process(callers.get(), nullptr) > 0) {
        }
        sd_bus_wait(callers.get(), 100 * 1000);
    }
    std::sort(ms.begin(), ms.end());
    // For 2000 samples the index is 1980. The cap at size-1 keeps a run with very few samples
    // inside the vector.
    const size_t p99 = std::min(ms.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(ms.size())));
    return {ms[ms.size() / 2],       ms[p99], ms.back(), ms.size(), answered, calls.size(),
            camera.Requests().size()};
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering makes each result row appear as soon as it is printed, even when output goes
    // to a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // atoi gives 0 for non-numeric text, which the check below rejects.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (seconds < 1) {
        std::fprintf(stderr, "usage: %s [seconds]\n", argv[0]);
        return 2;
    }
    try {
        // The private buses last through both measurements, while each Measure starts its own
        // fiorin on them.
        testbench::PrivateBuses buses;
        std::printf("fiorin's Connected read, %d s of each kind, %d SelectRemoteCamera callers every 2 s\n",
                    seconds, kCallers);
        std::printf("%-16s %8s %10s %10s %10s %16s %9s\n", "camera", "reads", "median ms", "p99 ms",
                    "worst ms", "selects answered", "requests");
        for (bool silent : {false, true}) {
            const Row row = Measure(silent, seconds, buses.UserAddress());
            std::printf("%-16s %8zu %10.2f %10.2f %10.2f %9zu of %4zu %9zu\n",
                        silent ? "silent" : "answering", row.reads, row.medianMs, row.p99Ms, row.worstMs,
                        row.answered, row.asked, row.requests);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fiorin_silent_camera_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
