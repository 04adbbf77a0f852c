// hestor beside the outside programs it runs: the latency of a cheap property read (AudioFiles,
// held in memory; one caller, a read every 10 ms) over a stretch of time while a second client,
// once a second, makes the call that runs the program: a SpkrVolume read (amixer get 'HP DAC') or a
// PlayAudio (aplay). Each setting gets a fresh hestor and fresh neighbours' stand-ins: nothing
// wrong; an amixer that sleeps far past its bound; an amixer that prints without end and never
// ends; an aplay that never ends. The fault is put in place once hestor is ready, so every start
// is the same. The worst read is the longest the loop was held; p99 is nearest rank.
//
// The amixer settings run the hestor program. The aplay settings run a Controller in this process,
// on fake GPIO lines as the device tests build it, its loop on a thread of its own: hestor reads the
// sound folder only once the audio chip's lines are granted, and on a machine without the chip the
// program refuses every PlayAudio before any aplay starts.
//
//   hestor_outside_stall_bench [seconds]      (default 20 s of each kind)
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Controller.h"
#include "ControllerDbusListener.h"
#include "DeviceFakes.h"
#include "DeviceManager.h"
#include "NeighbourControl.h"
#include "WaveFile.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "clients/ControllerContract.h"
#include "testing/DaemonRunner.h"
#include "testing/FakeProgram.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"
#include "testing/WireValue.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace contract = Controllerd::contract;

constexpr const char* kSound = "beep.wav";
// A player of this file is killed 2.5 s after its start (the play time and hestor's 2 s margin),
// so at one play a second at most three run at once, fewer than the four hestor allows.
constexpr int kSoundMs = 500;
// What the program-running call may take to count as answered: one bound of a tool on the loop.
constexpr auto kAnswered = std::chrono::milliseconds(3000);
// Far past the bounds of the runs here: 3 s for the mixer, 2.5 s for a player of the file.
constexpr int kHangMs = 600000;
// The line of every kill at a bound, on the loop and off it.
constexpr const char* kRanOut = "bound; killing it";

enum class Fault { None, AmixerHangs, AmixerFloods, AplayHangs };
enum class Where { Program, InProcess };

struct Setting {
    const char* name;
    Fault fault;
    Where where;
};

struct Figures {
    size_t reads = 0;
    size_t failedReads = 0;
    double medianMs = 0, p99Ms = 0, worstMs = 0;
    int calls = 0;
    int answered = 0;  // within kAnswered, whatever the answer
    int succeeded = 0;
    size_t ranOut = 0;  // tool runs killed at their bound
    bool recovered = true;
};

size_t Count(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

// Recording stand-ins of amixer and aplay in a folder that goes first on hestor's PATH, so no run
// reaches a sound card, and a root whose sound folder holds one short WAVE file.
struct Tools {
    Tools() {
        amixer.Prints("Simple mixer control 'HP DAC',0\n  Front Left: Playback 100 [79%] [-6.00dB]\n");
        testbench::WriteFile(root / (std::string("usr/share/sounds/") + kSound), hestortest::Wave(kSoundMs));
    }
    std::string Path() const {
        const char* path = std::getenv("PATH");
        return bin.Path() + ":" + (path ? path : "/usr/bin:/bin");
    }

    // The stand-in's script is put aside for one that prints without end and never ends, and put
    // back by RestoreAmixer. Renamed over, so a run that starts meanwhile finds one whole script.
    void FloodAmixer() {
        const std::string flood = bin / "amixer.flood";
        testbench::WriteFile(flood, "#!/bin/sh\nexec yes flood\n");
        if (chmod(flood.c_str(), 0755) != 0 ||
            rename(amixer.Path().c_str(), (bin / "amixer.kept").c_str()) != 0 ||
            rename(flood.c_str(), amixer.Path().c_str()) != 0)
            throw std::runtime_error("cannot put the endless amixer in place");
    }
    void RestoreAmixer() {
        if (rename((bin / "amixer.kept").c_str(), amixer.Path().c_str()) != 0)
            throw std::runtime_error("cannot put the recording amixer back");
    }

    testbench::TempDir bin{"hestor-outside-bin"};
    testbench::TempDir root{"hestor-outside-root"};
    testbench::FakeProgram amixer{bin / "amixer"};
    testbench::FakeProgram aplay{bin / "aplay"};
};

// The call that runs the program; true when it answered without an error.
bool ReadVolume(sd_bus* bus) {
    return testbench::GetWireProperty(bus, contract::kServiceName, contract::kPath, contract::kInterface,
                                      contract::SpkrVolume.Name())
        .has_value();
}

bool Play(sd_bus* bus) {
    base::Error error;
    return sd_bus_call_method(bus, contract::kServiceName, contract::kPath, contract::kInterface,
                              contract::PlayAudio.Name(), error.get(), nullptr, "s", kSound) >= 0;
}

// Reads every 10 ms on one connection for `seconds`, while a thread calls `run` once a second on a
// connection of its own (at once again after a call that took longer).
Figures Sample(const std::string& address, int seconds, const std::function<bool(sd_bus*)>& run) {
    base::Bus reader = testbench::OpenBusAt(address);
    base::Bus caller = testbench::OpenBusAt(address);
    Figures figures;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::thread calls([&] {
        for (auto next = Clock::now(); next < end;) {
            std::this_thread::sleep_until(next);
            const auto start = Clock::now();
            const bool ok = run(caller.get());
            const auto took = Clock::now() - start;
            ++figures.calls;
            if (took <= kAnswered) ++figures.answered;
            if (ok) ++figures.succeeded;
            next = std::max(next + std::chrono::seconds(1), Clock::now());
        }
    });
    std::vector<double> ms;
    while (Clock::now() < end) {
        const auto start = Clock::now();
        const bool ok = testbench::GetWireProperty(reader.get(), contract::kServiceName, contract::kPath,
                                                   contract::kInterface, contract::AudioFiles.Name())
                            .has_value();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!ok) ++figures.failedReads;
        usleep(10000);
    }
    calls.join();
    std::sort(ms.begin(), ms.end());
    const size_t p99 = std::min(ms.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(ms.size())));
    figures.reads = ms.size();
    figures.medianMs = ms[ms.size() / 2];
    figures.p99Ms = ms[p99];
    figures.worstMs = ms.back();
    return figures;
}

// The hestor program among its neighbours' stand-ins, amixer run by the SpkrVolume reads.
Figures MeasureProgram(const Setting& setting, const std::string& address, int seconds) {
    Tools tools;
    hestortest::AllNeighbours neighbours;
    testbench::DaemonOptions options;
    options.binary = HESTOR_BINARY;
    options.root = tools.root.Path();
    options.environment.set["PATH"] = tools.Path();
    testbench::DaemonRunner hestor(options);
    if (!hestor.WaitReady(testbench::Bound(60000)) ||
        !hestor.WaitBusName(contract::kServiceName, testbench::Bound(10000)))
        throw std::runtime_error("hestor not ready:\n" + hestor.Output());
    const size_t logged = hestor.Output().size();

    // A mixer that hangs says nothing: what it printed before its kill would be read as its answer.
    if (setting.fault == Fault::AmixerHangs) tools.amixer.Prints("").Sleeps(testbench::Bound(kHangMs));
    if (setting.fault == Fault::AmixerFloods) tools.FloodAmixer();
    Figures figures = Sample(address, seconds, ReadVolume);
    figures.ranOut = Count(hestor.Output().substr(logged), kRanOut);

    // hestor gives every tool a process group of its own and SIGTERM ends it without its
    // destructors, so a probe of the mixer still running at the stop would outlive it: the mixer
    // is made to answer again, and hestor stopped once its probe found that out.
    if (setting.fault == Fault::AmixerHangs) tools.amixer.Sleeps(testbench::Bound(0));
    if (setting.fault == Fault::AmixerFloods) tools.RestoreAmixer();
    if (setting.fault != Fault::None) {
        figures.recovered = testbench::WaitUntil(testbench::Bound(20000), [&] {
            return hestor.Output().find("amixer answers again", logged) != std::string::npos;
        });
    }
    hestor.Stop();
    return figures;
}

// A Controller of this process on fake GPIO lines and a fake key source, built as the device
// tests build it, serving on a loop that a thread of its own runs as hestor's main thread runs
// its loop. Everything of the controller is made, used and destroyed on that thread.
class InProcessHestor {
public:
    InProcessHestor() : stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (stop_ < 0) throw std::runtime_error("no eventfd");
        std::future<std::string> started = started_.get_future();
        thread_ = std::thread([this] { Serve(); });
        std::string error = started.wait_for(std::chrono::seconds(60)) == std::future_status::ready
                                ? started.get()
                                : std::string("no start within 60 s");
        if (!error.empty()) {
            Stop();
            throw std::runtime_error("in-process hestor: " + error);
        }
    }
    ~InProcessHestor() { Stop(); }
    InProcessHestor(const InProcessHestor&) = delete;
    InProcessHestor& operator=(const InProcessHestor&) = delete;

private:
    void Stop() {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            if (write(stop_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) std::abort();
            thread_.join();
        }
        if (stop_ >= 0) close(stop_);
        stop_ = -1;
    }

    static int OnStop(sd_event_source* source, int, uint32_t, void*) {
        return sd_event_exit(sd_event_source_get_event(source), 0);
    }

    void Serve() {
        bool told = false;
        auto tell = [&](const std::string& error) {
            if (!told) started_.set_value(error);
            told = true;
        };
        try {
            base::Event loop;
            if (sd_event_new(loop.out()) < 0) throw std::runtime_error("no loop");
            base::EventSource stop;
            if (sd_event_add_io(loop.get(), stop.out(), stop_, EPOLLIN, &InProcessHestor::OnStop, nullptr) <
                0)
                throw std::runtime_error("no stop source");
            ControllerDaemon::ControllerDbusListener listener(loop.get());
            ControllerDaemon::DeviceHardware hardware;
            hardware.gpio = std::make_shared<hestortest::FakeGpio>(gpio_);
            hardware.keys = std::make_unique<hestortest::FakeSource>(keys_);
            ControllerDaemon::Controller controller(listener, loop.get(), std::move(hardware));
            const int r = controller.Init();
            if (r < 0) throw std::runtime_error("Init answered " + std::to_string(r));
            tell("");
            sd_event_loop(loop.get());
        } catch (const std::exception& e) {
            tell(e.what());
        }
        tell("");
    }

    int stop_;
    hestortest::GpioState gpio_;
    hestortest::FakeQueue keys_;
    std::promise<std::string> started_;
    std::thread thread_;
};

// The in-process controller among its neighbours' stand-ins, aplay run by the PlayAudio calls.
Figures MeasureInProcess(const Setting& setting, const std::string& address, int seconds) {
    Tools tools;
    hestortest::ScopedEnv root("VELMORA_ROOT", tools.root.Path());
    hestortest::ScopedEnv path("PATH", tools.Path());
    hestortest::AllNeighbours neighbours;
    base::LogCapture log;
    InProcessHestor hestor;
    if (setting.fault == Fault::AplayHangs) tools.aplay.Sleeps(testbench::Bound(kHangMs));
    Figures figures = Sample(address, seconds, Play);
    figures.ranOut = log.Count(kRanOut);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (seconds < 1) {
        std::fprintf(stderr, "usage: %s [seconds]\n", argv[0]);
        return 2;
    }
    // sd-event follows the in-process players only with SIGCHLD blocked in every thread; the bench
    // starts every program of its own with a clean mask.
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &child, nullptr);

    const Setting settings[] = {
        {"nothing wrong", Fault::None, Where::Program},
        {"amixer hangs", Fault::AmixerHangs, Where::Program},
        {"amixer prints for ever", Fault::AmixerFloods, Where::Program},
        {"nothing wrong", Fault::None, Where::InProcess},
        {"aplay hangs", Fault::AplayHangs, Where::InProcess},
    };
    try {
        testbench::PrivateBuses buses;
        std::printf(
            "hestor's AudioFiles read every 10 ms, %d s of each kind; the tool's call once a second\n",
            seconds);
        std::printf("%-24s %-10s %-14s %7s %10s %10s %10s %6s %7s %5s %8s\n", "outside", "hestor", "call",
                    "reads", "median ms", "p99 ms", "worst ms", "calls", "in 3 s", "ok", "ran out");
        for (const Setting& setting : settings) {
            const bool program = setting.where == Where::Program;
            const Figures f = program ? MeasureProgram(setting, buses.UserAddress(), seconds)
                                      : MeasureInProcess(setting, buses.UserAddress(), seconds);
            std::printf("%-24s %-10s %-14s %7zu %10.2f %10.2f %10.2f %6d %7d %5d %8zu\n", setting.name,
                        program ? "program" : "in-process", program ? "SpkrVolume get" : "PlayAudio", f.reads,
                        f.medianMs, f.p99Ms, f.worstMs, f.calls, f.answered, f.succeeded, f.ranOut);
            if (f.failedReads > 0) std::printf("  %zu of the reads failed\n", f.failedReads);
            if (!f.recovered)
                std::printf("  amixer was not found answering again within 20 s of its repair\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hestor_outside_stall_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
