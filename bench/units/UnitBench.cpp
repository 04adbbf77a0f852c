// The installed units under the real systemd user manager (dist/tests/UnitWorld.h, run through
// dist/tests/unit-run.sh): the time from exec to READY=1 of each unit as the manager records it,
// beside bench/murrel's minimal sd-bus service run as a notify unit of the same manager, and the
// time the manager takes to bring back a daemon killed with SIGKILL and one whose loop is stopped
// (SIGSTOP) past its watchdog. The exposure `systemd-analyze security` gives each unit.
//
//   unit_bench [runs]      (default 5)
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "UnitWorld.h"

namespace {

using namespace unitrun;

constexpr double kRestartSec = 2.0;
const Daemon kMinimal{"velmora-minimal", "com.velmora.bench.Minimal1"};

double Microseconds(const Daemon& d, const std::string& property) {
    return std::atof(Property(d, property).c_str());
}

double NowMicroseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// exec to READY=1 in ms, as the manager saw it.
double ReadyMs(const Daemon& d) {
    return (Microseconds(d, "ActiveEnterTimestampMonotonic") -
            Microseconds(d, "ExecMainStartTimestampMonotonic")) /
           1e3;
}

bool WaitActive(const Daemon& d, pid_t other = 0) {
    return testbench::WaitUntil(testbench::Bound(60000), [&] {
        const pid_t pid = MainPid(d);
        return pid > 0 && pid != other && Property(d, "ActiveState") == "active";
    });
}

// From the signal to the new process's READY=1, in s.
double BackAfter(const Daemon& d, int signal) {
    const pid_t old = MainPid(d);
    const double sent = NowMicroseconds();
    kill(old, signal);
    if (!WaitActive(d, old)) throw std::runtime_error(std::string(d.name) + " did not come back");
    return (Microseconds(d, "ActiveEnterTimestampMonotonic") - sent) / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Samples {
    std::vector<double> ready, killed, stuck;
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs <= 0) {
        std::fprintf(stderr, "usage: %s [runs]\n", argv[0]);
        return 2;
    }
    try {
        Manager manager;
        Neighbours neighbours;
        std::vector<double> minimal;
        for (int i = 0; i < runs; ++i) {
            Systemctl(std::string("--no-block stop ") + kMinimal.name + ".service");
            Systemctl("reset-failed");
            Run(std::string("systemd-run --user --unit=") + kMinimal.name + " -p Type=notify " +
                MINIMAL_BINARY);
            if (!WaitActive(kMinimal)) throw std::runtime_error("the minimal service did not get ready");
            minimal.push_back(ReadyMs(kMinimal));
            Systemctl(std::string("stop ") + kMinimal.name + ".service");
        }
        std::vector<Samples> samples(std::size(kDaemons));
        for (int i = 0; i < runs; ++i) {
            for (size_t k = 0; k < std::size(kDaemons); ++k) {
                const Daemon& d = kDaemons[k];
                Systemctl(std::string("start ") + d.name + ".service");
                if (!WaitServing(d, testbench::Bound(60000)))
                    throw std::runtime_error(std::string(d.name) + " did not get ready:\n" + manager.Log(d));
                samples[k].ready.push_back(ReadyMs(d));
                samples[k].killed.push_back(BackAfter(d, SIGKILL));
                samples[k].stuck.push_back(BackAfter(d, SIGSTOP));
                Systemctl(std::string("stop ") + d.name + ".service");
            }
        }
        const double reference = Median(minimal);
        std::printf("%-8s %28s %22s %34s  %s\n", "unit", "exec to READY=1 (median ms)", "SIGKILL to back (s)",
                    "SIGSTOP to back (s; past watchdog)", "exposure");
        std::printf("%-8s %20.1f %7s\n", "minimal", reference, "1.00");
        for (size_t k = 0; k < std::size(kDaemons); ++k) {
            const Daemon& d = kDaemons[k];
            const double ready = Median(samples[k].ready);
            const double killed = Median(samples[k].killed);
            const double stuck = Median(samples[k].stuck);
            std::string exposure = Run(std::string("systemd-analyze security --user --no-pager ") + d.name +
                                       ".service | tail -n 1");
            std::printf(
                "%-8s %20.1f %7.2f %14.2f (%.2f past RestartSec) %12.2f (%.2f past watchdog+RestartSec)  "
                "%s\n",
                d.name, ready, ready / reference, killed, killed - kRestartSec, stuck,
                stuck - kTestWatchdogSec - kRestartSec, exposure.c_str());
        }
        std::printf("(%d runs; the watchdog is the test drop-in's %d s, RestartSec %.0f s)\n", runs,
                    kTestWatchdogSec, kRestartSec);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unit_bench: %s\n", e.what());
        return 1;
    }
}
