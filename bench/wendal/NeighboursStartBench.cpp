// wendal's start beside neighbours that are up, absent, stopped (SIGSTOP: the name stays, nothing
// is answered) or up and slow (every read answered after 2.9 s): the time from the start to
// READY=1, and then, once the neighbour answers promptly again (started, resumed, its pause taken
// away), the time until wendal serves the neighbour's value: the settings daemon's device name
// (DeviceName), the board's hardware version (vuzazeHardwareVersion). Each start has neighbours
// of its own, on the same private buses.
//
//   wendal_neighbours_start_bench [starts] [wendal binary]    (default 5 starts of each row)
#include <signal.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/Handles.h"
#include "testing/DaemonRunner.h"
#include "testing/DbusMock.h"
#include "testing/PrivateBus.h"
#include "testing/SuspendedProcess.h"
#include "testing/TempDir.h"
#include "testing/WireValue.h"

// The identity, service-key file and drive wendal reads at start-up (WendalRoot.cpp).
void PrepareSubjectRoot(const std::string& root);

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kService = "com.velmora.common.System1";
constexpr const char* kRoot = "/com/velmora/common/System1";
constexpr const char* kInformation = "com.velmora.common.System1.Information";
constexpr int kLateMs = 2900;
// A value not served this long after its neighbour answers is taken as never served.
constexpr double kNeverMs = 60000;

enum class State { Up, Absent, Stopped, Late };

// One neighbour of wendal's: its stand-in, the property of wendal's that serves its value and
// that value.
struct Kind {
    const char* name;
    const char* template_;  // of the bench's stand-ins
    const char* rootPath;
    const char* parameters;  // the template's
    const char* property;
    const char* value;
};
const Kind kSettings{"settings", "settings",   "/com/velmora/common/Settings1",
                     "{}",       "DeviceName", "BRELLON-000001"};
const Kind kBoard{
    "board", "vuzaze", "/com/velmora/common/Vuzaze1", R"({"reel": false})", "vuzazeHardwareVersion", "C"};

// A neighbour in its state of the row, and how it comes to answer promptly.
class Neighbour {
public:
    Neighbour(const Kind& kind, State state) : kind_(kind), state_(state) {
        if (state_ != State::Absent) Start(state_ == State::Late ? kLateMs : 0);
        if (state_ == State::Stopped) stopped_.emplace(mock_->Pid());
    }
    void Answer() {
        if (state_ == State::Absent) Start(0);
        if (state_ == State::Stopped) stopped_->Resume();
        if (state_ == State::Late) mock_->AnswerLate(kind_.rootPath, 0);
    }

private:
    void Start(int lateMs) {
        mock_ =
            std::make_unique<testbench::DbusMock>(testbench::BenchStandIn(kind_.template_, kind_.parameters));
        mock_->AnswerLate(kind_.rootPath, lateMs);
    }

    const Kind& kind_;
    State state_;
    std::unique_ptr<testbench::DbusMock> mock_;
    std::optional<testbench::SuspendedProcess> stopped_;
};

struct Row {
    const char* name;
    State settings;
    State board;
};

std::string Read(sd_bus* bus, const char* property) {
    base::Error error;
    char* text = nullptr;
    const int r =
        sd_bus_get_property_string(bus, kService, kRoot, kInformation, property, error.get(), &text);
    std::string value = r < 0 ? "" : text;
    free(text);
    return value;
}

struct Sample {
    double ready;   // start to READY=1
    double served;  // the neighbour answering promptly to its value served; -1 when none was off
};

// One start of `binary` in the row's neighbours.
Sample Start(const std::string& binary, const std::string& root, const std::string& userBus, const Row& row) {
    Neighbour settings(kSettings, row.settings);
    Neighbour board(kBoard, row.board);
    testbench::DaemonOptions options;
    options.binary = binary;
    options.root = root;
    const auto start = Clock::now();
    testbench::DaemonRunner wendal(options);
    if (!wendal.WaitReady(testbench::Bound(120000)))
        throw std::runtime_error(binary + " sent no READY=1:\n" + wendal.Output());
    Sample sample{std::chrono::duration<double, std::milli>(Clock::now() - start).count(), -1};

    const bool settingsOff = row.settings != State::Up;
    const Kind& off = settingsOff ? kSettings : kBoard;
    if (settingsOff || row.board != State::Up) {
        (settingsOff ? settings : board).Answer();
        const auto answered = Clock::now();
        base::Bus client(testbench::OpenBusAt(userBus));
        // A start that never serves it counts as 60 s.
        while (Read(client.get(), off.property) != off.value &&
               Clock::now() - answered < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sample.served = std::chrono::duration<double, std::milli>(Clock::now() - answered).count();
        if (settingsOff && row.board != State::Up) board.Answer();
    }
    const testbench::ExitStatus status = wendal.Stop();
    if (!status.ExitedWith(0))
        std::fprintf(stderr, "wendal did not stop cleanly: %s\n", status.Describe().c_str());
    return sample;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int starts = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string binary = argc > 2 ? argv[2] : WENDAL_BINARY;
    if (starts < 1) {
        std::fprintf(stderr, "usage: %s [starts] [wendal binary]\n", argv[0]);
        return 2;
    }
    const std::vector<Row> rows = {
        {"all up", State::Up, State::Up},
        {"settings absent", State::Absent, State::Up},
        {"settings stopped", State::Stopped, State::Up},
        {"settings each read 2.9 s", State::Late, State::Up},
        {"board absent", State::Up, State::Absent},
        {"board stopped", State::Up, State::Stopped},
        {"board each read 2.9 s", State::Up, State::Late},
        {"all each read 2.9 s", State::Late, State::Late},
    };
    try {
        testbench::PrivateBuses buses;
        testbench::TempDir root("neighbours-start-wendal");
        PrepareSubjectRoot(root.Path());
        std::printf("%s, %d starts of each row; ms\n", binary.c_str(), starts);
        std::printf("%-26s %10s %10s %10s %16s\n", "neighbours", "READY=1", "min", "max", "value served");
        for (const Row& row : rows) {
            std::vector<double> ready;
            std::vector<double> served;
            for (int i = 0; i < starts; ++i) {
                const Sample sample = Start(binary, root.Path(), buses.UserAddress(), row);
                ready.push_back(sample.ready);
                served.push_back(sample.served);
            }
            char servedText[32] = "";
            if (served.front() >= 0) {
                const double median = Median(served);
                if (median >= kNeverMs)
                    std::snprintf(servedText, sizeof servedText, "never");
                else
                    std::snprintf(servedText, sizeof servedText, "%.1f", median);
            }
            std::printf("%-26s %10.1f %10.1f %10.1f %16s\n", row.name, Median(ready),
                        *std::min_element(ready.begin(), ready.end()),
                        *std::max_element(ready.begin(), ready.end()), servedText);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wendal_neighbours_start_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
