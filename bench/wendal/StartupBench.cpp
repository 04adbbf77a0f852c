// wendal's start-up beside the least a notify-type D-Bus service does (bench/murrel's
// MinimalService.cpp), in the same run on the same private buses: the time from exec to READY=1
// and the resident memory right after READY=1. wendal runs on a unit tree with a valid serial,
// the service-key file and a drive with a key file (not the unit's, so it is read in full), beside
// the fake settings daemon and the board daemon's stand-in, so its start-up makes the reads it
// makes on the unit.
//
//   wendal_startup_bench [runs]      (default 20 runs of each, taken in turn)
#include <sys/stat.h>

#include <cstdio>
#include <exception>

#include "StartupRunner.h"
#include "testing/DbusMock.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"

int main(int argc, char** argv) {
    const int runs = startbench::Runs(argc, argv);
    if (runs <= 0) {
        std::fprintf(stderr, "usage: %s [runs]\n", argv[0]);
        return 2;
    }
    try {
        testbench::PrivateBuses buses;
        testbench::FakeSettings settings;
        testbench::DbusMockOptions boardOptions;
        boardOptions.busName = "com.velmora.common.Vuzaze1";
        boardOptions.templ = testbench::BenchTemplate("vuzaze");
        testbench::DbusMock board(boardOptions);

        testbench::TempDir root("wendal-bench");
        testbench::WriteFile(root / "etc/velmora/identity",
                             "serial_number=161-000001\nmodel=TESK\ncpu_frequency=800\nsom_model=SOM\n");
        testbench::WriteFile(root / "etc/wendal/service-key",
                             "master_key=0123456789abcdef0123456789abcdef\nunit_key_label=Bench6\n"
                             "unit_key_separator=:Bench8:\n");
        chmod((root / "etc/wendal/service-key").c_str(), 0600);
        testbench::WriteFile(root / "var/run/media/root/usb0/key.txt", std::string(64, '0') + "\n");

        testbench::DaemonOptions wendal;
        wendal.binary = WENDAL_BINARY;
        wendal.root = root.Path();
        startbench::CompareWithMinimal("wendal", wendal, runs);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wendal_startup_bench: %s\n", e.what());
        return 1;
    }
}
