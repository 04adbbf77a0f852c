// How long a key press holds the controller's loop: the time from a key event queued at the fake
// key source of an in-process device manager (on fake GPIO lines, on a loop of the bench) to the
// end of its handling, which sends the BeepBuzzer call to murrel on the simulated board without
// waiting for its answer; beside one plain sd-bus BeepBuzzer call to murrel on a connection that
// is already open, answered, in the same run. Every press is let beep before the next one. Samples of the two
// are taken in turn, with a pause after each so that murrel is idle when the next one comes.
//
//   hestor_key_beep_bench [samples] [pause-ms]      (default 200 samples of each, 10 ms pause)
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
#include "testing/DaemonRunner.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kMurrelName = "com.velmora.common.Vuzaze1";
constexpr const char* kMurrelPath = "/com/velmora/common/Vuzaze1";
constexpr const char* kMurrelControl = "com.velmora.common.Vuzaze1.Control";
using hestorbench::kBeeps;
using hestorbench::kDuration;
using hestorbench::kPeriod;
constexpr int kWarmUpSamples = 5;
constexpr auto kBound = std::chrono::milliseconds(2000);

class KeyBeep {
public:
    explicit KeyBeep(testbench::SimBoard& board) : board_(board) {
        benchkit::Check(Korrin::OpenUserBus(plain_), "the plain call's connection");
    }

    // From a press queued at the key source to its handling done: the beep is on its way, and the
    // loop no longer waits for the board's answer. The loop then runs (untimed) until the board
    // beeped, so that the next press finds no beep on its way.
    double KeySample(uint32_t index) {
        hestortest::FakeQueue& keys = devices_.Keys();
        const int before = keys.dispatches;
        const auto start = Clock::now();
        keys.Push({hestortest::Key(5, index, 1)});
        const auto deadline = start + kBound;
        while (keys.dispatches == before || !keys.ready.empty()) {
            if (Clock::now() >= deadline) throw std::runtime_error("the key was never handled");
            benchkit::Check(sd_event_run(devices_.Loop(), 100 * 1000), "running the loop");
        }
        const double handled = benchkit::Micros(start, Clock::now());
        ++beeps_;
        while (Beeps() < beeps_) {
            if (Clock::now() >= deadline) throw std::runtime_error("the key never beeped");
            benchkit::Check(sd_event_run(devices_.Loop(), 1000), "running the loop");
        }
        return handled;
    }

    // What the board was told to beep up to now.
    long Beeps() const {
        const auto writes = board_.WritesTo("audio");
        return std::count(writes.begin(), writes.end(), hestorbench::BeepingDevices::BeepWrite());
    }

    // One BeepBuzzer call on a connection that is open already.
    double ReferenceSample() {
        base::Error error;
        base::Message reply;
        const auto start = Clock::now();
        benchkit::Check(
            sd_bus_call_method(plain_.get(), kMurrelName, kMurrelPath, kMurrelControl, "BeepBuzzer",
                               error.get(), reply.out(), "uuu", kDuration, kPeriod, kBeeps),
            "the plain BeepBuzzer call");
        const double answered = benchkit::Micros(start, Clock::now());
        ++beeps_;
        return answered;
    }

private:
    testbench::SimBoard& board_;
    hestorbench::BeepingDevices devices_;
    base::Bus plain_;
    long beeps_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int samples = 0, pauseMs = 0;
    if (!benchkit::ReadSampling(argc, argv, samples, pauseMs)) return 2;
    try {
        benchkit::MurrelOnSimBoard unit(MURREL_BINARY, kMurrelName);
        KeyBeep bench(unit.Board());
        const benchkit::Samples taken = benchkit::SampleInTurns(
            kWarmUpSamples, samples, std::chrono::milliseconds(pauseMs),
            [&](int i) { return bench.KeySample(static_cast<uint32_t>(i)); },
            [&](int) { return bench.ReferenceSample(); });

        // Every press and every plain call reached the board as one beep.
        const long beeps = bench.Beeps();
        if (beeps != 2 * (kWarmUpSamples + samples))
            throw std::runtime_error("the board beeped " + std::to_string(beeps) + " times");

        benchkit::ReportTurns(taken, "key event handled, beep sent", "plain sd-bus BeepBuzzer",
                              "key beep / plain call", samples, pauseMs);
        unit.Stop();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hestor_key_beep_bench: %s\n", e.what());
        return 1;
    }
}
