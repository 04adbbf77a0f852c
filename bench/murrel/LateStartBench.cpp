// murrel's start among neighbours that answer late or not at all: the time from the start of the
// program to READY=1 with every neighbour answering, the settings daemon absent, stopped (SIGSTOP:
// its connection stays, nothing it is sent is answered) and answering each read in 2.9 s, the
// board's attribute server stopped, and both of the last two at once, in one run. Each kind of
// start gets its own settings stand-in; the board is one simulated board for the whole run, its
// server stopped only for the starts of its rows (and resumed before murrel is stopped).
//
//   murrel_late_start_bench [starts]      (default 5 starts of each kind)
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ProgramSupport.h"
#include "testing/DaemonRunner.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"
#include "testing/SuspendedProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// Just under the settings client's call bound: every read is answered, each late.
constexpr int kLateReadMs = 2900;

enum class Settings { Answering, Absent, Stopped, Late };

struct Kind {
    const char* name;
    Settings settings;
    bool boardStopped;
};

// The settings daemon of one kind of start, for all its starts.
struct SettingsStandIn {
    std::unique_ptr<testbench::FakeSettings> prompt;
    std::optional<testbench::SuspendedProcess> stopped;

    explicit SettingsStandIn(Settings kind) {
        if (kind != Settings::Absent) prompt = std::make_unique<testbench::FakeSettings>();
        if (kind == Settings::Late)
            prompt->Mock().AnswerLate(testbench::FakeSettings::kRootPath, kLateReadMs);
        if (kind == Settings::Stopped) stopped.emplace(prompt->Mock().Pid());
    }
    // Resumed before the stand-in goes, so that it ends as usual.
    ~SettingsStandIn() { stopped.reset(); }
};

// From just before the runner starts murrel to READY=1 on the notify socket, in ms.
double StartToReady(const testbench::SimBoard& board, bool boardStopped) {
    std::optional<testbench::SuspendedProcess> stopped;
    if (boardStopped) {
        const pid_t server = murreltest::AttributeServerOf(board);
        if (server <= 0) throw std::runtime_error("no attribute server");
        stopped.emplace(server);
    }
    const auto start = Clock::now();
    testbench::DaemonRunner murrel(murreltest::MurrelOn(board));
    if (!murrel.WaitReady(testbench::Bound(120000)))
        throw std::runtime_error("murrel sent no READY=1:\n" + murrel.Output());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    stopped.reset();
    const testbench::ExitStatus status = murrel.Stop(testbench::Bound(30000));
    if (!status.ExitedWith(0) && status.signal != SIGTERM)
        std::fprintf(stderr, "murrel did not stop cleanly: %s\n", status.Describe().c_str());
    return ms;
}

std::vector<double> Starts(const testbench::SimBoard& board, const Kind& kind, int starts) {
    SettingsStandIn settings(kind.settings);
    std::vector<double> samples;
    for (int i = 0; i < starts; ++i) samples.push_back(StartToReady(board, kind.boardStopped));
    std::sort(samples.begin(), samples.end());
    return samples;
}

void PrintRow(const char* kind, const std::vector<double>& sorted, double reference) {
    const double median = sorted[sorted.size() / 2];
    std::printf("%-40s %10.1f %10.1f %10.1f %+12.1f\n", kind, median, sorted.front(), sorted.back(),
                median - reference);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int starts = argc > 1 ? std::atoi(argv[1]) : 5;
    if (starts < 1) {
        std::fprintf(stderr, "usage: %s [starts]\n", argv[0]);
        return 2;
    }
    const std::vector<Kind> kinds = {
        {"all answering", Settings::Answering, false},
        {"settings absent", Settings::Absent, false},
        {"settings stopped", Settings::Stopped, false},
        {"settings each read 2.9 s", Settings::Late, false},
        {"board stopped", Settings::Answering, true},
        {"settings each read 2.9 s, board stopped", Settings::Late, true},
    };
    try {
        testbench::PrivateBuses buses;
        testbench::SimBoard board;
        std::printf("murrel: time to READY=1 in ms, %d starts of each kind\n", starts);
        std::printf("%-40s %10s %10s %10s %12s\n", "start", "median", "min", "max", "beside all");
        double reference = 0;
        for (const Kind& kind : kinds) {
            const std::vector<double> sorted = Starts(board, kind, starts);
            if (kind.settings == Settings::Answering && !kind.boardStopped)
                reference = sorted[sorted.size() / 2];
            PrintRow(kind.name, sorted, reference);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murrel_late_start_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
