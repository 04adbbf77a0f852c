// hestor among a neighbour that hangs (SIGSTOP): the time from the start of the hestor program to
// READY=1 with each neighbour hung from before the start, and with the neighbours that start-up
// reads answering every call 2.9 s late (one at a time, and all of them), beside the same start
// with every neighbour answering, in the same run; then key presses of an in-process device manager whose
// BeepBuzzer goes to a hung board daemon, the first press and the ones after it; last, hestor's log
// under a flood of settings changes.
//
//   hestor_hung_neighbour_bench [starts] [presses]      (default 5 starts of each kind, 5 presses)
#include <signal.h>
#include <systemd/sd-event.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DeviceFakes.h"
#include "DeviceManager.h"
#include "NeighbourControl.h"
#include "base/Handles.h"
#include "testing/DaemonRunner.h"
#include "testing/DbusMock.h"
#include "testing/FakeNeighbours.h"
#include "testing/FakeProgram.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SuspendedProcess.h"
#include "testing/TempDir.h"
#include "testing/TypedValue.h"

namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0.0 : samples[samples.size() / 2];
}

using Neighbours = hestortest::AllNeighbours;

struct Kind {
    const char* name;
    std::function<pid_t(Neighbours&)> pid;  // null: every neighbour answers
    // Makes the neighbours answer each call that many ms late (0: at once again); null: none late.
    std::function<void(Neighbours&, int)> late = nullptr;
};

constexpr int kLateMs = 2900;

void LateSettings(Neighbours& n, int ms) {
    n.settings.Mock().AnswerLate(testbench::FakeSettings::kRootPath, ms);
}
void LateBoard(Neighbours& n, int ms) {
    n.board.AnswerLate("/com/velmora/common/Vuzaze1", ms);
}
void LateTimedated(Neighbours& n, int ms) {
    n.timedated.Mock().AnswerLate(testbench::FakeTimedated::kPath, ms);
}

// Recording stand-ins of amixer and aplay first on hestor's PATH, so no start reaches a sound card.
testbench::DaemonOptions Hestor(const testbench::TempDir& bin) {
    testbench::DaemonOptions options;
    options.binary = HESTOR_BINARY;
    const char* path = getenv("PATH");
    options.environment.set["PATH"] = bin.Path() + ":" + (path ? path : "/usr/bin:/bin");
    return options;
}

double StartToReady(const testbench::TempDir& bin) {
    const auto start = Clock::now();
    testbench::DaemonRunner hestor(Hestor(bin));
    if (!hestor.WaitReady(testbench::Bound(120000)))
        throw std::runtime_error("no READY=1: " + hestor.Output());
    const double ms = Millis(start, Clock::now());
    hestor.Stop();
    return ms;
}

void StartUps(Neighbours& neighbours, int starts) {
    testbench::TempDir bin("hestor-bench-bin");
    testbench::FakeProgram amixer(bin / "amixer");
    testbench::FakeProgram aplay(bin / "aplay");
    const std::vector<Kind> kinds = {
        {"all answering", nullptr},
        {"settings hung", [](Neighbours& n) { return n.settings.Mock().Pid(); }},
        {"board hung", [](Neighbours& n) { return n.board.Pid(); }},
        {"video hung", [](Neighbours& n) { return n.video.Mock().Pid(); }},
        {"storage hung", [](Neighbours& n) { return n.storage.Mock().Pid(); }},
        {"jobs hung", [](Neighbours& n) { return n.jobs.Mock().Pid(); }},
        {"sync hung", [](Neighbours& n) { return n.sync.Mock().Pid(); }},
        {"timedated hung", [](Neighbours& n) { return n.timedated.Mock().Pid(); }},
        {"settings 2.9 s", nullptr, LateSettings},
        {"board 2.9 s", nullptr, LateBoard},
        {"timedated 2.9 s", nullptr, LateTimedated},
        {"all three 2.9 s", nullptr,
         [](Neighbours& n, int ms) {
             LateSettings(n, ms);
             LateBoard(n, ms);
             LateTimedated(n, ms);
         }},
    };
    double reference = 0.0;
    for (const Kind& kind : kinds) {
        std::vector<double> samples;
        for (int i = 0; i < starts; ++i) {
            std::unique_ptr<testbench::SuspendedProcess> hung;
            if (kind.pid) hung = std::make_unique<testbench::SuspendedProcess>(kind.pid(neighbours));
            if (kind.late) kind.late(neighbours, kLateMs);
            samples.push_back(StartToReady(bin));
            if (kind.late) kind.late(neighbours, 0);
        }
        const double median = Median(samples);
        if (!kind.pid && !kind.late) reference = median;
        std::printf(
            "READY=1 with %-15s median %9.1f ms (min %9.1f, max %9.1f), %+9.1f ms beside all answering\n",
            kind.name, median, *std::min_element(samples.begin(), samples.end()),
            *std::max_element(samples.begin(), samples.end()), median - reference);
    }
}

// Key presses of a device manager on a loop of the bench, each handled to its end (the board
// client's BeepBuzzer answered or failed), with the board daemon hung.
void KeyPresses(Neighbours& neighbours, int presses) {
    base::Event loop;
    if (sd_event_new(loop.out()) < 0) throw std::runtime_error("no loop");
    hestortest::GpioState gpio;
    gpio.chip = false;
    hestortest::FakeQueue keys;
    auto settings = std::make_shared<Settingsd::SettingsDaemonDbusHandler>(loop.get());
    ControllerDaemon::DeviceHardware hardware;
    hardware.gpio = std::make_shared<hestortest::FakeGpio>(gpio);
    hardware.keys = std::make_unique<hestortest::FakeSource>(keys);
    ControllerDaemon::DeviceManager devices(loop.get(), settings, std::move(hardware));
    sdbus_utils::TypedPropertyMap beep = {
        {"enabled", {"b", true}}, {"duration", {"u", 50u}}, {"period", {"u", 100u}}, {"beeps", {"u", 1u}}};
    devices.KeyBeepSettingsChanged(beep);

    testbench::SuspendedProcess hung(neighbours.board.Pid());
    for (int i = 0; i < presses; ++i) {
        const int before = keys.dispatches;
        const auto start = Clock::now();
        keys.Push({hestortest::Key(5, static_cast<uint32_t>(i), 1)});
        while (keys.dispatches == before || !keys.ready.empty()) {
            if (Millis(start, Clock::now()) > 120000) throw std::runtime_error("a press was not handled");
            sd_event_run(loop.get(), 10 * 1000);
        }
        std::printf("key press %d to BeepBuzzer's end, board hung: %9.1f ms\n", i + 1,
                    Millis(start, Clock::now()));
    }
}

// hestor's log while the settings daemon floods one section with changes for `seconds`: well-typed
// keyBeep changes, then malformed ones: values of the wrong type, and keys of 1 MiB.
void SettingsFloods(Neighbours& neighbours, int seconds) {
    testbench::TempDir bin("hestor-bench-bin");
    testbench::FakeProgram amixer(bin / "amixer");
    testbench::FakeProgram aplay(bin / "aplay");
    testbench::DaemonRunner hestor(Hestor(bin));
    if (!hestor.WaitReady(testbench::Bound(20000)))
        throw std::runtime_error("no READY=1: " + hestor.Output());
    const std::string longKey(1 << 20, 'k');
    struct Flood {
        const char* name;
        std::function<void(int)> change;
    };
    const std::vector<Flood> floods = {
        {"keyBeep changes",
         [&](int i) {
             neighbours.settings.Change("keyBeep", {{"enabled", testbench::TypedValue::Bool(i % 2 == 0)}});
         }},
        {"wrong types",
         [&](int i) {
             neighbours.settings.Change("keyBeep", {{"duration", testbench::TypedValue::Int32(i)}});
         }},
        {"1 MiB key names",
         [&](int) {
             neighbours.settings.Change("keyBeep", {{longKey, testbench::TypedValue::String("x")}});
         }},
    };
    for (const Flood& flood : floods) {
        const size_t before = hestor.Output().size();
        const auto start = Clock::now();
        int changes = 0;
        while (Millis(start, Clock::now()) < seconds * 1000.0) flood.change(changes++);
        const double elapsed = Millis(start, Clock::now()) / 1000.0;
        const double kib = static_cast<double>(hestor.Output().size() - before) / 1024.0;
        std::printf("log under %-18s %6d changes in %.1f s: %9.1f KiB, %8.1f KiB/s\n", flood.name, changes,
                    elapsed, kib, kib / elapsed);
    }
    hestor.Stop();
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int starts = argc > 1 ? std::atoi(argv[1]) : 5;
    const int presses = argc > 2 ? std::atoi(argv[2]) : 5;
    if (starts < 1 || presses < 1) {
        std::fprintf(stderr, "usage: %s [starts] [presses]\n", argv[0]);
        return 2;
    }
    try {
        testbench::PrivateBuses buses;
        Neighbours neighbours;
        StartUps(neighbours, starts);
        KeyPresses(neighbours, presses);
        SettingsFloods(neighbours, 5);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hestor_hung_neighbour_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
