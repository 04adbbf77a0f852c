// What a burst of key presses costs hestor's loop: an in-process device manager (on fake GPIO
// lines and a fake key source, on a loop of the bench) gets a burst of presses at once, with murrel
// on the simulated board answering the beeps. Measured: the longest single dispatch of the loop
// while the burst is handed on (the worst time the loop could not answer anything else), beside
// the dispatch of one press alone; the time until every press was handled; the beeps the board
// got; the connections that came to the bus meanwhile.
//
//   hestor_key_burst_bench [presses]      (default 5000)
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BeepingDevices.h"
#include "bench/Latency.h"
#include "korrin/OpenBus.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kMurrelName = "com.velmora.common.Vuzaze1";

class KeyBurst {
public:
    struct Run {
        double worstDispatchUs = 0;
        double handledUs = 0;  // until every press was handed on
    };
    // Queues `presses` at once and runs the loop until they are handled, then `settle` longer for
    // the beeps on their way.
    Run Presses(uint32_t presses, std::chrono::milliseconds settle) {
        std::vector<ControllerDaemon::InputEvent> burst;
        for (uint32_t i = 0; i < presses; ++i) burst.push_back(hestortest::Key(28, i, 1));
        Run run;
        hestortest::FakeQueue& keys = devices_.Keys();
        const int before = keys.dispatches;
        const auto start = Clock::now();
        keys.Push(burst);
        bool handled = false;
        Clock::time_point settled;
        while (!handled || Clock::now() < settled) {
            if (Clock::now() - start > std::chrono::seconds(60))
                throw std::runtime_error("the burst was never handled");
            int r = sd_event_prepare(devices_.Loop());
            benchkit::Check(r, "preparing the loop");
            if (r == 0) r = sd_event_wait(devices_.Loop(), 10 * 1000);
            benchkit::Check(r, "waiting on the loop");
            if (r > 0) {
                const auto dispatchStart = Clock::now();
                benchkit::Check(sd_event_dispatch(devices_.Loop()), "dispatching");
                run.worstDispatchUs =
                    std::max(run.worstDispatchUs, benchkit::Micros(dispatchStart, Clock::now()));
            }
            if (!handled && keys.dispatches > before && keys.ready.empty() && keys.arrived.empty()) {
                handled = true;
                run.handledUs = benchkit::Micros(start, Clock::now());
                settled = Clock::now() + settle;
            }
        }
        return run;
    }

private:
    hestorbench::BeepingDevices devices_;
};

size_t Beeps(testbench::SimBoard& board) {
    const std::string beep = hestorbench::BeepingDevices::BeepWrite();
    const auto writes = board.WritesTo("audio");
    return static_cast<size_t>(std::count(writes.begin(), writes.end(), beep));
}

}  // namespace

int main(int argc, char** argv) {
    const int presses = argc > 1 ? std::atoi(argv[1]) : 5000;
    if (presses <= 0) {
        std::fprintf(stderr, "usage: %s [presses]\n", argv[0]);
        return 2;
    }
    try {
        benchkit::MurrelOnSimBoard unit(MURREL_BINARY, kMurrelName);
        KeyBurst bench;
        // The beeps' connection is opened by the first press.
        bench.Presses(1, std::chrono::milliseconds(500));
        hestortest::NewConnections connections;
        const size_t connectionsBefore = connections.Count();

        std::vector<double> alone;
        for (int i = 0; i < 20; ++i)
            alone.push_back(bench.Presses(1, std::chrono::milliseconds(50)).worstDispatchUs);
        const size_t beepsBefore = Beeps(unit.Board());
        const KeyBurst::Run burst =
            bench.Presses(static_cast<uint32_t>(presses), std::chrono::milliseconds(1000));
        const size_t beeps = Beeps(unit.Board()) - beepsBefore;
        const size_t newConnections = connections.Count() - connectionsBefore;

        benchkit::Report("dispatch of one press alone", benchkit::Summarize(alone));
        std::printf(
            "burst of %d presses: worst dispatch %.1f us, all handled after %.1f ms, %zu beeps, %zu new "
            "connections\n",
            presses, burst.worstDispatchUs, burst.handledUs / 1000.0, beeps, newConnections);
        unit.Stop();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hestor_key_burst_bench: %s\n", e.what());
        return 1;
    }
}
