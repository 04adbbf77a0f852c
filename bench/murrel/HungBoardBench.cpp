// murrel beside a board whose driver stops answering: the latency of a cheap property read
// (FanCtrlMode of the cooling object, held in memory) over a stretch of time, one read every
// 10 ms, while a second client asks for the magnetic sensor (an attribute read) every 100 ms. Two
// settings, each with a fresh murrel and board: nothing wrong, and the board's attribute server
// held stopped from the start, so every read of /sys/arm0 waits in the kernel. The worst read is
// the longest the loop was held; "after" leaves out the first 4 s, in which the attribute is
// found not to answer.
//
//   murrel_hung_board_bench [seconds]      (default 20 s of each)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ProgramSupport.h"
#include "base/Handles.h"
#include "bench/Latency.h"
#include "testing/SuspendedProcess.h"
#include "testing/WireValue.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kService = "com.velmora.common.Vuzaze1";

struct Row {
    double medianMs, p99Ms, worstMs, worstAfterMs;
    size_t reads;
    unsigned sensorCalls;
};

Row Measure(bool hung, int seconds) {
    benchkit::MurrelOnSimBoard murrel(MURREL_BINARY, kService);
    std::unique_ptr<testbench::SuspendedProcess> stopped;
    if (hung) {
        const pid_t server = murreltest::AttributeServerOf(murrel.Board());
        if (server <= 0) throw std::runtime_error("no attribute server");
        stopped = std::make_unique<testbench::SuspendedProcess>(server);
    }
    std::atomic<bool> done{false};
    std::atomic<unsigned> sensorCalls{0};
    std::thread sensor([&] {
        base::Bus bus;
        if (sd_bus_open_user(bus.out()) < 0) return;
        while (!done) {
            base::Error error;
            base::Message reply;
            sd_bus_call_method(bus.get(), kService, "/com/velmora/common/Vuzaze1",
                               "com.velmora.common.Vuzaze1.Control", "GetMagSensorState", error.get(),
                               reply.out(), "");
            ++sensorCalls;
            usleep(100000);
        }
    });

    base::Bus client;
    if (sd_bus_open_user(client.out()) < 0) throw std::runtime_error("no user bus");
    std::vector<double> ms;
    double worstAfter = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        std::string error;
        const auto before = Clock::now();
        testbench::GetWireProperty(client.get(), kService, "/com/velmora/common/Vuzaze1/cooling",
                                   "com.velmora.common.Vuzaze1.cooling", "FanCtrlMode", &error);
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
        ms.push_back(took);
        if (before - start >= std::chrono::seconds(4)) worstAfter = std::max(worstAfter, took);
        usleep(10000);
    }
    done = true;
    stopped.reset();
    sensor.join();
    murrel.Stop();
    std::sort(ms.begin(), ms.end());
    const size_t p99 = std::min(ms.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(ms.size())));
    return {ms[ms.size() / 2], ms[p99], ms.back(), worstAfter, ms.size(), sensorCalls.load()};
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (seconds < 5) {
        std::fprintf(stderr, "usage: %s [seconds, at least 5]\n", argv[0]);
        return 2;
    }
    try {
        std::printf("murrel's FanCtrlMode read, %d s of each, GetMagSensorState every 100 ms beside it\n",
                    seconds);
        std::printf("%-16s %7s %10s %10s %10s %12s %8s\n", "board", "reads", "median ms", "p99 ms",
                    "worst ms", "after 4 s", "sensor");
        for (bool hung : {false, true}) {
            const Row row = Measure(hung, seconds);
            std::printf("%-16s %7zu %10.2f %10.2f %10.2f %12.2f %8u\n",
                        hung ? "attributes hung" : "nothing wrong", row.reads, row.medianMs, row.p99Ms,
                        row.worstMs, row.worstAfterMs, row.sensorCalls);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murrel_hung_board_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
