// What fiorin needs at start-up on the unit, for the start-up benchmark: the network daemon,
// whose Wi-Fi mode it reads before it reports ready, and the Bluetooth daemon, whose camera list
// it reads once as it starts, as the bench's stand-ins on the benchmark's buses for the whole
// run; and networkctl's list of the links, first on PATH.
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "testing/DbusMock.h"
#include "testing/TempDir.h"

void PrepareSubjectRoot(const std::string&) {
    static auto network = std::make_unique<testbench::DbusMock>(
        testbench::DbusMockOptions{testbench::MockBus::User, "com.velmora.Network1",
                                   testbench::BenchTemplate("network"), R"({"mode": "Client"})", "", ""});
    static auto bluetooth = std::make_unique<testbench::DbusMock>(
        testbench::DbusMockOptions{testbench::MockBus::User, "com.velmora.common.Bluetooth1",
                                   testbench::BenchTemplate("bluetooth"), "{}", "", ""});
    static testbench::TempDir tools("fiorin-bench-tools");
    const std::string networkctl = tools / "networkctl";
    testbench::WriteFile(networkctl, "#!/bin/sh\necho '  1 wlan0 wlan routable configured'\n");
    chmod(networkctl.c_str(), 0755);
    const char* path = std::getenv("PATH");
    setenv("PATH", (tools.Path() + ":" + (path ? path : "")).c_str(), 1);
}
