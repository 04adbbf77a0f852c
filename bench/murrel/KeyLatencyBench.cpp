// How long a key takes from the board to a client: the time from a key record written into the
// simulated board's event FIFO (/dev/arm-events) to murrel's KeyPressEvent arriving at a client on
// the private user bus, beside a plain sd-bus signal round trip on the same bus (a second
// connection emits a signal of the same shape that the same client receives), in the same run.
// Samples of the two are taken in turn, with a pause after each so that murrel is idle when the
// next record comes.
//
//   murrel_key_latency_bench [samples] [pause-ms]      (default 200 samples of each, 10 ms pause)
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/Latency.h"
#include "korrin/OpenBus.h"
#include "testing/ArmFrames.h"
#include "testing/DaemonRunner.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kMurrelName = "com.velmora.common.Vuzaze1";
constexpr const char* kMurrelPath = "/com/velmora/common/Vuzaze1";
constexpr const char* kMurrelControl = "com.velmora.common.Vuzaze1.Control";
constexpr const char* kEchoPath = "/com/velmora/bench/Echo";
constexpr const char* kEchoInterface = "com.velmora.bench.Echo";
constexpr const char* kEchoMember = "Ping";

constexpr uint32_t kBenchKey = 5;
constexpr int kWarmUpSamples = 5;
constexpr testbench::Bound kSignalBound(2000);

base::Bus OpenUserBus(const char* description) {
    base::Bus bus;
    benchkit::Check(Korrin::OpenUserBus(bus), description);
    return bus;
}

// The signal one sample waits for: its arguments are known in advance, so that a late or stray
// signal is never taken for the one of this sample.
struct Expected {
    int32_t key = 0;
    int32_t time = 0;
    int32_t state = 0;
    bool armed = false;
    bool arrived = false;
    Clock::time_point at;
};

int OnSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    const auto now = Clock::now();
    auto* expected = static_cast<Expected*>(userdata);
    int32_t key = 0, time = 0, state = 0, duration = 0;
    if (sd_bus_message_read(message, "iiii", &key, &time, &state, &duration) < 0) return 0;
    if (expected->armed && !expected->arrived && key == expected->key && time == expected->time &&
        state == expected->state) {
        expected->arrived = true;
        expected->at = now;
    }
    return 0;
}

// Runs the client's dispatch until the expected signal came or `bound` passed.
bool WaitArrival(sd_bus* bus, const Expected& expected, testbench::Bound bound) {
    const auto deadline = Clock::now() + bound;
    while (!expected.arrived) {
        const int r = sd_bus_process(bus, nullptr);
        benchkit::Check(r, "processing the client's bus");
        if (r > 0) continue;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
        const int w = sd_bus_wait(bus, static_cast<uint64_t>(left) + 1);
        if (w < 0 && w != -EINTR) benchkit::Check(w, "waiting on the client's bus");
    }
    return true;
}

class KeyLatency {
public:
    KeyLatency(testbench::SimBoard& board, testbench::DaemonRunner& murrel)
        : board_(board),
          murrel_(murrel),
          client_(OpenUserBus("client connection")),
          emitter_(OpenUserBus("emitter connection")) {
        benchkit::Check(sd_bus_match_signal(client_.get(), keySlot_.out(), kMurrelName, kMurrelPath,
                                            kMurrelControl, "KeyPressEvent", OnSignal, &key_),
                        "adding the KeyPressEvent match");

        const char* emitterName = nullptr;
        benchkit::Check(sd_bus_get_unique_name(emitter_.get(), &emitterName), "unique name of the emitter");
        benchkit::Check(sd_bus_match_signal(client_.get(), echoSlot_.out(), emitterName, kEchoPath,
                                            kEchoInterface, kEchoMember, OnSignal, &echo_),
                        "adding the reference match");
    }

    // From the key record going into the FIFO to KeyPressEvent at the client, in microseconds.
    double KeySample(int index) {
        const int32_t state = index % 2 == 0 ? 1 : 0;
        Arm(key_, static_cast<int32_t>(kBenchKey), index, state);
        const testbench::arm::Bytes message = testbench::arm::KeyMessage(
            {{kBenchKey, static_cast<uint32_t>(index), static_cast<uint32_t>(state)}});
        const auto start = Clock::now();
        board_.Events().Write(message);
        if (!WaitArrival(client_.get(), key_, kSignalBound))
            throw std::runtime_error("no KeyPressEvent for sample " + std::to_string(index) +
                                     "; murrel said:\n" + murrel_.Output());
        return Micros(start, key_);
    }

    // From a plain signal of the same shape being sent to its arrival at the client.
    double ReferenceSample(int index) {
        const int32_t state = index % 2 == 0 ? 1 : 0;
        Arm(echo_, static_cast<int32_t>(kBenchKey), index, state);
        const auto start = Clock::now();
        benchkit::Check(
            sd_bus_emit_signal(emitter_.get(), kEchoPath, kEchoInterface, kEchoMember, "iiii",
                               static_cast<int32_t>(kBenchKey), static_cast<int32_t>(index), state, 0),
            "emitting the reference signal");
        benchkit::Check(sd_bus_flush(emitter_.get()), "flushing the emitter");
        if (!WaitArrival(client_.get(), echo_, kSignalBound))
            throw std::runtime_error("no reference signal for sample " + std::to_string(index));
        return Micros(start, echo_);
    }

private:
    static void Arm(Expected& e, int32_t key, int32_t time, int32_t state) {
        e.key = key;
        e.time = time;
        e.state = state;
        e.arrived = false;
        e.armed = true;
    }

    static double Micros(Clock::time_point start, Expected& e) {
        e.armed = false;
        return std::chrono::duration<double, std::micro>(e.at - start).count();
    }

    testbench::SimBoard& board_;
    testbench::DaemonRunner& murrel_;
    base::Bus client_;
    base::Bus emitter_;
    Expected key_;
    Expected echo_;
    base::Slot keySlot_;
    base::Slot echoSlot_;
};

}  // namespace

int main(int argc, char** argv) {
    int samples = 0, pauseMs = 0;
    if (!benchkit::ReadSampling(argc, argv, samples, pauseMs)) return 2;
    try {
        benchkit::MurrelOnSimBoard unit(MURREL_BINARY, kMurrelName);
        KeyLatency bench(unit.Board(), unit.Murrel());
        const benchkit::Samples taken = benchkit::SampleInTurns(
            kWarmUpSamples, samples, std::chrono::milliseconds(pauseMs),
            [&](int i) { return bench.KeySample(i); }, [&](int i) { return bench.ReferenceSample(i); });
        benchkit::ReportTurns(taken, "key record to KeyPressEvent", "plain sd-bus signal",
                              "murrel / plain signal", samples, pauseMs);
        unit.Stop();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murrel_key_latency_bench: %s\n", e.what());
        return 1;
    }
}
