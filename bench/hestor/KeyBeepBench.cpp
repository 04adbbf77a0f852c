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
#include "korrin/Handles.h"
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
        Korrin::Error error;
        Korrin::Message reply;
        const auto start = Clock::now();
        Check(sd_bus_call_method(plain_.get(), kMurrelName, kMurrelPath, kMurrelControl, "BeepBuzzer",
                                 error.get(), reply.out(), "uuu", kDuration, kPeriod, kBeeps),
              "the plain BeepBuzzer call");
        return Micros(start, Clock::now());
    }

private:
    Korrin::Event loop_;
    hestortest::GpioState gpio_;
    hestortest::FakeQueue keys_;
    std::unique_ptr<ControllerDaemon::DeviceManager> devices_;
    Korrin::Bus plain_;
};

using benchkit::Report;
using benchkit::Summarize;
using benchkit::Summary;

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::atoi(argv[1]) : 200;
    const int pauseMs = argc > 2 ? std::atoi(argv[2]) : 10;
    if (samples <= 0 || pauseMs < 0) {
        std::fprintf(stderr, "usage: %s [samples] [pause-ms]\n", argv[0]);
        return 2;
    }
    try {
        testbench::PrivateBuses buses;
        testbench::SimBoard board;
        testbench::FakeSettings settings;
        testbench::DaemonOptions options;
        options.binary = MURREL_BINARY;
        options.root = board.Root();
        testbench::DaemonRunner murrel(options);
        if (!murrel.WaitReady(testbench::Bound(20000)) ||
            !murrel.WaitBusName(kMurrelName, testbench::Bound(5000)))
            throw std::runtime_error("murrel did not get ready:\n" + murrel.Output());

        KeyBeep bench;
        const auto pause = std::chrono::milliseconds(pauseMs);
        for (int i = 0; i < kWarmUpSamples; ++i) {
            bench.KeySample(static_cast<uint32_t>(i));
            bench.ReferenceSample();
            std::this_thread::sleep_for(pause);
        }
        std::vector<double> keyUs, referenceUs;
        for (int i = 0; i < samples; ++i) {
            // The order swaps every sample, so neither side always follows the other's pause.
            const auto index = static_cast<uint32_t>(kWarmUpSamples + i);
            if (i % 2 == 0) {
                keyUs.push_back(bench.KeySample(index));
                std::this_thread::sleep_for(pause);
                referenceUs.push_back(bench.ReferenceSample());
            } else {
                referenceUs.push_back(bench.ReferenceSample());
                std::this_thread::sleep_for(pause);
                keyUs.push_back(bench.KeySample(index));
            }
            std::this_thread::sleep_for(pause);
        }

        // Every press and every plain call reached the board as one beep.
        const std::string beep =
            "buz:" + std::to_string(kDuration) + "," + std::to_string(kPeriod) + "," + std::to_string(kBeeps);
        const auto writes = board.WritesTo("audio");
        const auto beeps = std::count(writes.begin(), writes.end(), beep);
        if (beeps != 2 * (kWarmUpSamples + samples))
            throw std::runtime_error("the board beeped " + std::to_string(beeps) + " times");

        const Summary key = Summarize(keyUs);
        const Summary reference = Summarize(referenceUs);
        Report("key event to BeepBuzzer", key);
        Report("plain sd-bus BeepBuzzer", reference);
        std::printf("key beep / plain call: median %.2f, p90 %.2f (%d samples each, %d ms pause)\n",
                    key.median / reference.median, key.p90 / reference.p90, samples, pauseMs);
        if (!murrel.Stop().ExitedWith(0)) throw std::runtime_error("murrel did not end with 0");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hestor_key_beep_bench: %s\n", e.what());
        return 1;
    }
}
