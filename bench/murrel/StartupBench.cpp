// murrel's start-up beside the least a notify-type D-Bus service does (MinimalService.cpp), in
// the same run on the same private buses: the time from exec to READY=1 and the resident memory
// right after READY=1. murrel runs on the simulated board with the fake settings daemon, so its
// start-up makes the settings reads and board writes it makes on the unit.
//
//   murrel_startup_bench [runs]      (default 20 runs of each, taken in turn)
#include <cstdio>
#include <exception>

#include "StartupRunner.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"

int main(int argc, char** argv) {
    const int runs = startbench::Runs(argc, argv);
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
        startbench::CompareWithMinimal("murrel", murrel, runs);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murrel_startup_bench: %s\n", e.what());
        return 1;
    }
}
