// murrel's start-up beside the least a notify-type D-Bus service does (MinimalService.cpp), in
// the same run on the same private buses: the time from exec to READY=1 and the resident memory
// right after READY=1. murrel runs on the simulated board with the fake settings daemon, so its
// start-up makes the settings reads and board writes it makes on the unit.
//
//   murrel_startup_bench [runs]      (default 20 runs of each, taken in turn)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "testing/DaemonRunner.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double readyMs;
    long rssKiB;
};

long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

Sample StartOnce(const testbench::DaemonOptions& options) {
    const auto start = Clock::now();
    testbench::DaemonRunner daemon(options);
    if (!daemon.WaitReady(testbench::Bound(20000)))
        throw std::runtime_error(options.binary + " did not get ready:\n" + daemon.Output());
    const auto ready = Clock::now();
    Sample s{std::chrono::duration<double, std::milli>(ready - start).count(), ResidentKiB(daemon.Pid())};
    if (!daemon.Stop().ExitedWith(0)) throw std::runtime_error(options.binary + " did not end with 0");
    return s;
}

template <typename T>
T Median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Report(const char* name, const std::vector<Sample>& samples) {
    std::vector<double> ms;
    std::vector<long> kib;
    for (const Sample& s : samples) {
        ms.push_back(s.readyMs);
        kib.push_back(s.rssKiB);
    }
    std::printf(
        "%-16s exec to READY=1: median %7.2f ms (min %7.2f, max %7.2f); RSS after READY=1: median %6ld KiB\n",
        name, Median(ms), *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()),
        Median(kib));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    if (runs <= 0) {
        std::fprintf(stderr, "usage: %s [runs]\n", argv[0]);
        return 2;
    }
    try {
        testbench::PrivateBuses buses;
        testbench::SimBoard board;
        testbench::FakeSettings settings;

        testbench::DaemonOptions murrel;
        murrel.binary = MURREL_BINARY;
        murrel.root = board.Root();
        testbench::DaemonOptions minimal;
        minimal.binary = MINIMAL_BINARY;

        std::vector<Sample> murrelSamples, minimalSamples;
        for (int i = 0; i < runs; ++i) {
            murrelSamples.push_back(StartOnce(murrel));
            minimalSamples.push_back(StartOnce(minimal));
        }
        Report("murrel", murrelSamples);
        Report("minimal sd-bus", minimalSamples);
        double msRatio = 0, rssRatio = 0;
        {
            std::vector<double> a, b;
            std::vector<long> c, d;
            for (int i = 0; i < runs; ++i) {
                a.push_back(murrelSamples[i].readyMs);
                b.push_back(minimalSamples[i].readyMs);
                c.push_back(murrelSamples[i].rssKiB);
                d.push_back(minimalSamples[i].rssKiB);
            }
            msRatio = Median(a) / Median(b);
            rssRatio = static_cast<double>(Median(c)) / static_cast<double>(Median(d));
        }
        std::printf("murrel / minimal: time to READY=1 %.2f, RSS %.2f (%d runs each)\n", msRatio, rssRatio,
                    runs);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murrel_startup_bench: %s\n", e.what());
        return 1;
    }
}
