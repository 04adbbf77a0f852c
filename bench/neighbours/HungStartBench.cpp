// murrel, wendal and fiorin among a neighbour that hangs (SIGSTOP: its connection stays, nothing it
// is sent is answered): the time from the start of each program to READY=1 with one neighbour hung
// from before the start, for each neighbour in turn, beside the same start with every neighbour
// answering, in one run; for fiorin also with each neighbour it reads at start absent, and slow
// in every read (2.9 s), one at a time and all at once. Each daemon's neighbours are the bench's
// stand-ins, up for all of that daemon's starts; the daemons run one after the other on the same
// private buses.
//
//   neighbours_hung_start_bench [starts]      (default 5 starts of each kind)
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Neighbours.h"
#include "testing/DaemonRunner.h"
#include "testing/DbusMock.h"
#include "testing/FakeProgram.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"
#include "testing/SuspendedProcess.h"
#include "testing/TempDir.h"

// The identity, service-key file and drive wendal reads at start-up (bench/wendal/WendalRoot.cpp).
void PrepareSubjectRoot(const std::string& root);

namespace {

using Clock = std::chrono::steady_clock;

// A neighbour that is stopped for one row of the table.
struct Neighbour {
    const char* name;
    pid_t pid;
};

// The neighbours changed for one row of the table (one absent, or slow in every read), and put
// back after its starts. `settle` is a pause after each start: a slow stand-in ends the read the
// daemon gave up before the next start reads it.
struct Condition {
    std::string name;
    std::function<void()> apply;
    std::function<void()> undo;
    std::chrono::milliseconds settle{0};
};

// One daemon with its neighbours' stand-ins, which live as long as the object.
class World {
public:
    virtual ~World() = default;
    virtual testbench::DaemonOptions Options() const = 0;
    virtual std::vector<Neighbour> Neighbours() = 0;
    virtual std::vector<Condition> Conditions() { return {}; }
};

// murrel on the simulated board, with the settings daemon.
class MurrelWorld : public World {
public:
    testbench::DaemonOptions Options() const override {
        testbench::DaemonOptions options;
        options.binary = MURREL_BINARY;
        options.root = board_.Root();
        return options;
    }
    std::vector<Neighbour> Neighbours() override { return {{"settings", settings_.Mock().Pid()}}; }

private:
    testbench::SimBoard board_;
    testbench::FakeSettings settings_;
};

// wendal on a unit tree with its identity, with the settings daemon and the board daemon's stand-in.
class WendalWorld : public World {
public:
    WendalWorld() { PrepareSubjectRoot(root_.Path()); }
    testbench::DaemonOptions Options() const override {
        testbench::DaemonOptions options;
        options.binary = WENDAL_BINARY;
        options.root = root_.Path();
        return options;
    }
    std::vector<Neighbour> Neighbours() override {
        return {{"settings", settings_.Mock().Pid()}, {"board", board_.Pid()}};
    }

private:
    testbench::TempDir root_{"hung-start-wendal"};
    testbench::FakeSettings settings_;
    testbench::DbusMock board_{testbench::BenchStandIn("vuzaze")};
};

// fiorin with the network (in client mode), Bluetooth, settings, camera and video daemons on the
// user bus, systemd-networkd on the system bus and networkctl's list of the links first on PATH.
// The remote camera's address is the runner's closed port on 127.0.0.1.
class FiorinWorld : public World {
public:
    FiorinWorld() { networkctl_.Prints("  1 wlan0 wlan routable configured\n"); }
    testbench::DaemonOptions Options() const override {
        testbench::DaemonOptions options;
        options.binary = FIORIN_BINARY;
        const char* path = std::getenv("PATH");
        options.environment.set["PATH"] = tools_.Path() + ":" + (path ? path : "/usr/bin:/bin");
        return options;
    }
    // Each neighbour fiorin reads at start absent, then answering each read in 2.9 s, then all
    // three slow at once.
    std::vector<Condition> Conditions() override {
        using fiorin_test::Reader;
        const std::vector<std::pair<const char*, Reader>> readers = {
            {"network", Reader::Network}, {"bluetooth", Reader::Bluetooth}, {"settings", Reader::Settings}};
        std::vector<Condition> conditions;
        for (const auto& [name, reader] : readers)
            conditions.push_back({std::string(name) + " absent", [this, r = reader] { neighbours_.Stop(r); },
                                  [this, r = reader] { neighbours_.Start(r); }});
        auto slow = [this](std::vector<Reader> slowed, std::chrono::milliseconds delay) {
            return [this, slowed, delay] {
                for (Reader r : slowed) neighbours_.SetReadDelay(r, delay);
            };
        };
        for (const auto& [name, reader] : readers)
            conditions.push_back({std::string(name) + " each read 2.9 s", slow({reader}, kSlowRead),
                                  slow({reader}, std::chrono::milliseconds(0)), kSlowRead});
        const std::vector<Reader> all = {Reader::Network, Reader::Bluetooth, Reader::Settings};
        conditions.push_back({"all each read 2.9 s", slow(all, kSlowRead),
                              slow(all, std::chrono::milliseconds(0)), kSlowRead});
        return conditions;
    }
    std::vector<Neighbour> Neighbours() override {
        return {{"network", neighbours_.Network().Pid()},
                {"bluetooth", neighbours_.Bluetooth().Pid()},
                {"settings", neighbours_.Settings().Mock().Pid()},
                {"camera", camd_.Pid()},
                {"video", video_.Pid()},
                {"networkd", networkd_.Pid()}};
    }

private:
    static constexpr std::chrono::milliseconds kSlowRead{2900};

    static fiorin_test::NeighbourOptions Client() {
        fiorin_test::NeighbourOptions options;
        options.network = {{"mode", "Client"}};
        return options;
    }

    testbench::TempDir tools_{"hung-start-fiorin-tools"};
    testbench::FakeProgram networkctl_{tools_ / "networkctl"};
    fiorin_test::Neighbours neighbours_{Client()};
    testbench::DbusMock camd_{testbench::BenchStandIn("camd")};
    testbench::DbusMock video_{testbench::BenchStandIn("video")};
    testbench::DbusMock networkd_{testbench::BenchStandIn("networkd")};
};

struct Daemon {
    const char* name;
    std::function<std::unique_ptr<World>()> world;
};

// From just before the runner starts the daemon to READY=1 on the notify socket, in ms.
double StartToReady(const testbench::DaemonOptions& options) {
    const auto start = Clock::now();
    testbench::DaemonRunner daemon(options);
    if (!daemon.WaitReady(testbench::Bound(120000)))
        throw std::runtime_error(options.binary + " sent no READY=1:\n" + daemon.Output());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const testbench::ExitStatus status = daemon.Stop();
    if (!status.ExitedWith(0) && status.signal != SIGTERM)
        std::fprintf(stderr, "%s did not stop cleanly: %s\n", options.binary.c_str(),
                     status.Describe().c_str());
    return ms;
}

// `starts` starts with the neighbour of `hung` stopped (none when empty), `settle` apart.
std::vector<double> Starts(World& world, std::optional<pid_t> hung, int starts,
                           std::chrono::milliseconds settle = std::chrono::milliseconds(0)) {
    std::optional<testbench::SuspendedProcess> stopped;
    if (hung) stopped.emplace(*hung);
    std::vector<double> samples;
    for (int i = 0; i < starts; ++i) {
        samples.push_back(StartToReady(world.Options()));
        std::this_thread::sleep_for(settle);
    }
    std::sort(samples.begin(), samples.end());
    return samples;
}

void PrintRow(const char* daemon, const char* kind, const std::vector<double>& sorted, double reference) {
    const double median = sorted[sorted.size() / 2];
    std::printf("%-7s %-20s %10.1f %10.1f %10.1f %+12.1f\n", daemon, kind, median, sorted.front(),
                sorted.back(), median - reference);
}

void Measure(const Daemon& daemon, int starts) {
    std::unique_ptr<World> world = daemon.world();
    const std::vector<double> answering = Starts(*world, std::nullopt, starts);
    const double reference = answering[answering.size() / 2];
    PrintRow(daemon.name, "all answering", answering, reference);
    for (const Neighbour& neighbour : world->Neighbours()) {
        const std::string kind = std::string(neighbour.name) + " hung";
        PrintRow(daemon.name, kind.c_str(), Starts(*world, neighbour.pid, starts), reference);
    }
    for (const Condition& condition : world->Conditions()) {
        condition.apply();
        const std::vector<double> samples = Starts(*world, std::nullopt, starts, condition.settle);
        condition.undo();
        PrintRow(daemon.name, condition.name.c_str(), samples, reference);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int starts = argc > 1 ? std::atoi(argv[1]) : 5;
    if (starts < 1) {
        std::fprintf(stderr, "usage: %s [starts]\n", argv[0]);
        return 2;
    }
    const std::vector<Daemon> daemons = {
        {"murrel", [] { return std::make_unique<MurrelWorld>(); }},
        {"wendal", [] { return std::make_unique<WendalWorld>(); }},
        {"fiorin", [] { return std::make_unique<FiorinWorld>(); }},
    };
    try {
        testbench::PrivateBuses buses;
        std::printf("time to READY=1 in ms, %d starts of each kind\n", starts);
        std::printf("%-7s %-20s %10s %10s %10s %12s\n", "daemon", "start", "median", "min", "max",
                    "beside all");
        for (const Daemon& daemon : daemons) Measure(daemon, starts);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "neighbours_hung_start_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
