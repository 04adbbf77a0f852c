/*
 * Measures a daemon's start-up against the reference program. StartOnce launches one program
 * through DaemonRunner, times it from just before launch to READY=1, reads its resident memory
 * from /proc right after, then stops it and requires exit status 0. CompareWithMinimal alternates
 * daemon and reference on every run, keeps times and memory in parallel vectors, and prints each
 * program's medians and the ratios of those medians through Report. Runs turns argv into a run
 * count, using 0 to reject bad input.
 */
#include "StartupRunner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace startbench {

namespace {

using Clock = std::chrono::steady_clock;

// Reads the VmRSS line, whose value is in KiB; strtol skips the spaces after the six-character
// prefix. Gives -1 when the status file can't be read or has no VmRSS line.
long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Takes a copy so the caller's order is kept; for an even count it returns the upper middle, e.g.
// {1, 2, 3, 4} gives index 2, the value 3. The vector must not be empty, so runs must be at least
// 1.
template <typename T>
T Median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Report(const char* name, const std::vector<double>& ms, const std::vector<long>& kib) {
    std::printf(
        "%-16s exec to READY=1: median %7.2f ms (min %7.2f, max %7.2f); RSS after READY=1: median %6ld KiB\n",
        name, Median(ms), *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()),
        Median(kib));
}

}  // namespace

Sample StartOnce(const testbench::DaemonOptions& options) {
    const auto start = Clock::now();
    testbench::DaemonRunner daemon(options);
    if (!daemon.WaitReady(testbench::Bound(20000)))
        throw std::runtime_error(options.binary + " did not get ready:\n" + daemon.Output());
    const auto ready = Clock::now();
    Sample s{std::chrono::duration<double, std::milli>(ready - start).count(), ResidentKiB(daemon.Pid())};
    // Only a plain exit with 0 passes; ending by a signal, SIGTERM included, throws.
    if (!daemon.Stop().ExitedWith(0)) throw std::runtime_error(options.binary + " did not end with 0");
    return s;
}

testbench::DaemonOptions MinimalService() {
    testbench::DaemonOptions minimal;
    minimal.binary = MINIMAL_BINARY;
    return minimal;
}

void CompareWithMinimal(const std::string& name, const testbench::DaemonOptions& daemon, int runs) {
    const testbench::DaemonOptions minimal = MinimalService();
    std::vector<double> daemonMs, minimalMs;
    std::vector<long> daemonKiB, minimalKiB;
    // Within each pair the daemon always starts first and the reference second.
    for (int i = 0; i < runs; ++i) {
        Sample d = StartOnce(daemon);
        daemonMs.push_back(d.readyMs);
        daemonKiB.push_back(d.rssKiB);
        Sample m = StartOnce(minimal);
        minimalMs.push_back(m.readyMs);
        minimalKiB.push_back(m.rssKiB);
    }
    Report(name.c_str(), daemonMs, daemonKiB);
    Report("minimal sd-bus", minimalMs, minimalKiB);
    // Ratios of medians, not medians of per-run ratios; above 1 means the daemon is slower or
    // larger.
    std::printf("%s / minimal: time to READY=1 %.2f, RSS %.2f (%d runs each)\n", name.c_str(),
                Median(daemonMs) / Median(minimalMs),
                static_cast<double>(Median(daemonKiB)) / static_cast<double>(Median(minimalKiB)), runs);
}

// atoi gives 0 for text that isn't a number, so "abc" and "-3" both come back as 0.
int Runs(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    return runs > 0 ? runs : 0;
}

}  // namespace startbench
