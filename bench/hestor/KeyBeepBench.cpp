// How long a key press takes to beep: the time from a key event queued at the fake key source of an
// in-process device manager (on fake GPIO lines, on a loop of the bench) to the end of its handling,
// which includes the board client's BeepBuzzer call answered by murrel on the simulated board;
// beside one plain sd-bus BeepBuzzer call to murrel on a connection that is already open, in the
// same run. Samples of the two are taken in turn, with a pause after each so that murrel is idle
// when the next one comes.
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

#include "DeviceFakes.h"
#include "DeviceManager.h"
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
constexpr uint32_t kDuration = 50, kPeriod = 100, kBeeps = 1;
constexpr int kWarmUpSamples = 5;
constexpr auto kBound = std::chrono::milliseconds(2000);

void Check(int r, const char* what) {
    if (r < 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(-r));
}

double Micros(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::micro>(end - start).count();
}

class KeyBeep {
public:
    KeyBeep() {
        Check(sd_event_new(loop_.out()), "a loop");
        gpio_.chip = false;  // the bench has no audio lines to switch, and runs no mixer
        auto settings = std::make_shared<Settingsd::SettingsDaemonDbusHandler>(loop_.get());
        ControllerDaemon::DeviceHardware hardware;
        hardware.gpio = std::make_shared<hestortest::FakeGpio>(gpio_);
        hardware.keys = std::make_unique<hestortest::FakeSource>(keys_);
        devices_ =
            std::make_unique<ControllerDaemon::DeviceManager>(loop_.get(), settings, std::move(hardware));
        sdbus_utils::TypedPropertyMap beep = {
            {"enabled", {"b", true}},
            {"duration", {"u", kDuration}},
            {"period", {"u", kPeriod}},
            {"beeps", {"u", kBeeps}},
        };
        devices_->KeyBeepSettingsChanged(beep);
        Check(Korrin::OpenUserBus(plain_), "the plain call's connection");
    }

    // From a press queued at the key source to its handling done, the board's answer included.
    double KeySample(uint32_t index) {
        const int before = keys_.dispatches;
        const auto start = Clock::now();
        keys_.Push({hestortest::Key(5, index, 1)});
        const auto deadline = start + kBound;
        while (keys_.dispatches == before || !keys_.ready.empty()) {
            if (Clock::now() >= deadline) throw std::runtime_error("the key was never handled");
            Check(sd_event_run(loop_.get(), 100 * 1000), "running the loop");
        }
        return Micros(start, Clock::now());
    }

    // One BeepBuzzer call on a connection that is open already.
    double ReferenceSample() {
        base::Error error;
        base::Message reply;
        const auto start = Clock::now();
        Check(sd_bus_call_method(plain_.get(), kMurrelName, kMurrelPath, kMurrelControl, "BeepBuzzer",
                                 error.get(), reply.out(), "uuu", kDuration, kPeriod, kBeeps),
              "the plain BeepBuzzer call");
        return Micros(start, Clock::now());
    }

private:
    base::Event loop_;
    hestortest::GpioState gpio_;
    hestortest::FakeQueue keys_;
    std::unique_ptr<ControllerDaemon::DeviceManager> devices_;
    base::Bus plain_;
};

}  // namespace

int main(int argc, char** argv) {
    int samples = 0, pauseMs = 0;
    if (!benchkit::ReadSampling(argc, argv, samples, pauseMs)) return 2;
    try {
        benchkit::MurrelOnSimBoard unit(MURREL_BINARY, kMurrelName);
        KeyBeep bench;
        const benchkit::Samples taken = benchkit::SampleInTurns(
            kWarmUpSamples, samples, std::chrono::milliseconds(pauseMs),
            [&](int i) { return bench.KeySample(static_cast<uint32_t>(i)); },
            [&](int) { return bench.ReferenceSample(); });

        // Every press and every plain call reached the board as one beep.
        const std::string beep =
            "buz:" + std::to_string(kDuration) + "," + std::to_string(kPeriod) + "," + std::to_string(kBeeps);
        const auto writes = unit.Board().WritesTo("audio");
        const auto beeps = std::count(writes.begin(), writes.end(), beep);
        if (beeps != 2 * (kWarmUpSamples + samples))
            throw std::runtime_error("the board beeped " + std::to_string(beeps) + " times");

        benchkit::ReportTurns(taken, "key event to BeepBuzzer", "plain sd-bus BeepBuzzer",
                              "key beep / plain call", samples, pauseMs);
        unit.Stop();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hestor_key_beep_bench: %s\n", e.what());
        return 1;
    }
}
