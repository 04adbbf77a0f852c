// murrel's start-up beside the least a notify-type D-Bus service does (MinimalService.cpp), in
// the same run on the same private buses: the time from exec to READY=1 and the resident memory
// right after READY=1. murrel runs on the simulated board with the fake settings daemon, so its
// start-up makes the settings reads and board writes it makes on the unit.
//
//   murrel_startup_bench [runs]      (default 20 runs of each, in pairs whose order swaps)
//
// Another daemon's start-up is measured by building this file with SUBJECT_NAME and
// SUBJECT_BINARY (bench/hestor); with SUBJECT_AFTER_MURREL murrel runs on the board and the
// storage, jobs and video stand-ins and the time daemon's (on the system bus) beside it for the
// whole run, as on the unit, and the subject gets no board of its own. With SUBJECT_PREPARES_ROOT
// the subject's folder supplies PrepareSubjectRoot, which puts what the subject reads at start-up
// into the board's tree (bench/wendal: identity, service-key file, a drive). With
// SUBJECT_NEIGHBOURS it supplies StartSubjectNeighbours as well, which starts what the subject
// talks to besides the settings daemon, on either private bus, for the whole run, and may add to
// the subject's options (its environment); what it returns is kept until the end of the run
// (bench/pellan: BlueZ and the service manager on the system bus, the board and network daemons,
// the HCI tools).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/DaemonRunner.h"
#include "testing/FakeNeighbours.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"

#ifndef SUBJECT_NAME
#define SUBJECT_NAME "murrel"
#define SUBJECT_BINARY MURREL_BINARY
#endif

#ifdef SUBJECT_PREPARES_ROOT
void PrepareSubjectRoot(const std::string& root);
#endif
#ifdef SUBJECT_NEIGHBOURS
std::shared_ptr<void> StartSubjectNeighbours(testbench::DaemonOptions& subject);
#endif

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
    // A daemon without a handler of its own ends by SIGTERM, which systemd counts as a clean stop.
    const testbench::ExitStatus status = daemon.Stop();
    if (!status.ExitedWith(0) && status.signal != SIGTERM)
        throw std::runtime_error(options.binary + " did not stop cleanly: " + status.Describe());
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

        testbench::DaemonOptions subject;
        subject.binary = SUBJECT_BINARY;
#ifdef SUBJECT_AFTER_MURREL
        testbench::FakeStorage storage;
        testbench::FakeJobs jobs(testbench::FakeStorage::kDeviceId, storage.MountPoint() + "/job-1");
        testbench::FakeVideo video;
        testbench::FakeTimedated timedated;
        testbench::DaemonOptions murrelOptions;
        murrelOptions.binary = MURREL_BINARY;
        murrelOptions.root = board.Root();
        testbench::DaemonRunner murrel(murrelOptions);
        if (!murrel.WaitReady(testbench::Bound(20000))) throw std::runtime_error("murrel did not get ready");
#else
        subject.root = board.Root();
#endif
#ifdef SUBJECT_PREPARES_ROOT
        PrepareSubjectRoot(board.Root());
#endif
#ifdef SUBJECT_NEIGHBOURS
        const std::shared_ptr<void> neighbours = StartSubjectNeighbours(subject);
#endif
        testbench::DaemonOptions minimal;
        minimal.binary = MINIMAL_BINARY;

        std::vector<Sample> murrelSamples, minimalSamples;
        // The order within a pair swaps every pair, so neither program always starts on the heels
        // of the other's stop.
        for (int i = 0; i < runs; ++i) {
            if (i % 2 == 0) {
                murrelSamples.push_back(StartOnce(subject));
                minimalSamples.push_back(StartOnce(minimal));
            } else {
                minimalSamples.push_back(StartOnce(minimal));
                murrelSamples.push_back(StartOnce(subject));
            }
        }
        Report(SUBJECT_NAME, murrelSamples);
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
        std::printf("%s / minimal: time to READY=1 %.2f, RSS %.2f (%d runs each)\n", SUBJECT_NAME, msRatio,
                    rssRatio, runs);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s_startup_bench: %s\n", SUBJECT_NAME, e.what());
        return 1;
    }
}
