#pragma once

// The start-up runner of the daemon benchmarks: a daemon started by the bench's DaemonRunner on
// the test's private buses, the time from exec to READY=1 and the resident memory right after
// READY=1, taken in turn with the reference (MinimalService.cpp, the least a notify-type D-Bus
// service does) in one run.

#include <string>
#include <vector>

#include "testing/DaemonRunner.h"

namespace startbench {

struct Sample {
    double readyMs;
    long rssKiB;
};

// Starts the program once, waits for READY=1, measures, stops it with SIGTERM (status 0 wanted).
// Throws when it does not get ready or ends otherwise.
Sample StartOnce(const testbench::DaemonOptions& options);

// The reference program of every start-up benchmark.
testbench::DaemonOptions MinimalService();

// Starts `daemon` and the reference `runs` times each, in turn, and prints each one's medians and
// the ratios of their medians.
void CompareWithMinimal(const std::string& name, const testbench::DaemonOptions& daemon, int runs);

// The number of runs from argv[1] (default 20); 0 when it is not a positive number.
int Runs(int argc, char** argv);

}  // namespace startbench
