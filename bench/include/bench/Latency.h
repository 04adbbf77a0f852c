#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/DaemonRunner.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"

// The frame of the latency benchmarks: murrel on the simulated board, a path under test and a
// plain sd-bus reference sampled in turns, and what is printed of the samples (microseconds).
namespace benchkit {

struct Summary {
    double median;
    double p90;
    double min;
    double max;
};

// Microseconds on the monotonic clock.
inline double NowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Microseconds between two points of the steady clock.
inline double Micros(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// A negative errno ends the bench with what failed.
inline void Check(int r, const std::string& what) {
    if (r < 0) throw std::runtime_error(what + ": " + std::strerror(-r));
}

// The nearest-rank percentile `p` (0 to 1) of samples sorted already.
inline double AtRank(const std::vector<double>& sorted, double p) {
    size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size()) + 0.999999);
    return sorted[std::min(sorted.size(), std::max<size_t>(i, 1)) - 1];
}

inline double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return AtRank(v, p);
}

inline Summary Summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {AtRank(v, 0.5), AtRank(v, 0.9), v.front(), v.back()};
}

inline void Report(const char* name, const Summary& s) {
    std::printf("%-30s median %8.1f us, p90 %8.1f us (min %8.1f, max %8.1f)\n", name, s.median, s.p90, s.min,
                s.max);
}

// "[samples] [pause-ms]" of the command line; false (after the usage line) when they make no sense.
inline bool ReadSampling(int argc, char** argv, int& samples, int& pauseMs) {
    samples = argc > 1 ? std::atoi(argv[1]) : 200;
    pauseMs = argc > 2 ? std::atoi(argv[2]) : 10;
    if (samples > 0 && pauseMs >= 0) return true;
    std::fprintf(stderr, "usage: %s [samples] [pause-ms]\n", argv[0]);
    return false;
}

// Private buses, the settings fake and murrel on a simulated board, ready and owning its name.
class MurrelOnSimBoard {
public:
    MurrelOnSimBoard(const char* binary, const char* busName) : murrel_(Options(binary, board_)) {
        if (!murrel_.WaitReady(testbench::Bound(20000)) ||
            !murrel_.WaitBusName(busName, testbench::Bound(5000)))
            throw std::runtime_error("murrel did not get ready:\n" + murrel_.Output());
    }

    testbench::SimBoard& Board() { return board_; }
    testbench::DaemonRunner& Murrel() { return murrel_; }
    void Stop() {
        if (!murrel_.Stop().ExitedWith(0)) throw std::runtime_error("murrel did not end with 0");
    }

private:
    static testbench::DaemonOptions Options(const char* binary, testbench::SimBoard& board) {
        testbench::DaemonOptions options;
        options.binary = binary;
        options.root = board.Root();
        return options;
    }

    testbench::PrivateBuses buses_;
    testbench::SimBoard board_;
    testbench::FakeSettings settings_;
    testbench::DaemonRunner murrel_;
};

// A warm-up of `warmUp` samples of each, then `samples` of each in turns whose order swaps every
// sample, so that neither side always follows the other's pause. Each sample gets its index.
struct Samples {
    std::vector<double> subjectUs;
    std::vector<double> referenceUs;
};
inline Samples SampleInTurns(int warmUp, int samples, std::chrono::milliseconds pause,
                             const std::function<double(int)>& subject,
                             const std::function<double(int)>& reference) {
    for (int i = 0; i < warmUp; ++i) {
        subject(i);
        reference(i);
        std::this_thread::sleep_for(pause);
    }
    Samples out;
    for (int i = 0; i < samples; ++i) {
        const int index = warmUp + i;
        if (i % 2 == 0) {
            out.subjectUs.push_back(subject(index));
            std::this_thread::sleep_for(pause);
            out.referenceUs.push_back(reference(index));
        } else {
            out.referenceUs.push_back(reference(index));
            std::this_thread::sleep_for(pause);
            out.subjectUs.push_back(subject(index));
        }
        std::this_thread::sleep_for(pause);
    }
    return out;
}

// Both summaries and their ratio, as the benchmarks print them.
inline void ReportTurns(const Samples& s, const char* subjectName, const char* referenceName,
                        const char* ratioName, int samples, int pauseMs) {
    const Summary subject = Summarize(s.subjectUs);
    const Summary reference = Summarize(s.referenceUs);
    Report(subjectName, subject);
    Report(referenceName, reference);
    std::printf("%s: median %.2f, p90 %.2f (%d samples each, %d ms pause)\n", ratioName,
                subject.median / reference.median, subject.p90 / reference.p90, samples, pauseMs);
}

}  // namespace benchkit
