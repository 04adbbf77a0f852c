/*
 * Runs the simulator program as a child process and checks what it brings up and what it leaves
 * behind. Each test waits for a line in the simulator's log, reads the addresses and paths it
 * printed, then signals it and checks how it exits. One suite stops it with SIGINT, SIGTERM or
 * SIGKILL and expects the settings service and the board mount gone each time. The other gives it
 * a build folder with two fake daemons and checks the order they start and stop in.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <regex>

#include "base/Handles.h"
#include "testing/CaseNames.h"
#include "testing/ChildProcess.h"
#include "testing/TempDir.h"
#include "testing/WireValue.h"

namespace {

using testbench::cases::operator<<;

using testbench::Bound;

const std::string kSimulator = std::string(VELMORA_BINARY_DIR) + "/testing/velmora-sim";

// A directory is a mount point when it lies on a different device than its parent; a path that
// cannot be stat'ed counts as not mounted.
bool Mounted(const std::string& dir) {
    struct stat mount, parent;
    if (stat(dir.c_str(), &mount) != 0 || stat((dir + "/..").c_str(), &parent) != 0) return false;
    return mount.st_dev != parent.st_dev;
}

// True when the settings name has an owner on the bus at address; a bus that cannot be opened, as
// after the simulator stopped, counts as no answer.
bool SettingsAnswer(const std::string& address) {
    try {
        base::Bus bus(testbench::OpenBusAt(address));
        bool owned = testbench::NameHasOwner(bus.get(), "com.velmora.common.Settings1");
        return owned;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// Returns the first group of the first match, or an empty string when the pattern does not occur.
std::string Capture(const std::string& text, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}

struct StopCase {
    const char* name;
    int signal;
    bool clean;  // the simulator itself ends normally
};

class Simulator : public ::testing::TestWithParam<StopCase> {};

// The simulator with no daemon built: buses, settings and board come up, events are fed, and
// whatever way it ends, nothing it started is left running or mounted.
TEST_P(Simulator, ComesUpFeedsEventsAndLeavesNothingBehind) {
    const auto& c = GetParam();
    testbench::TempDir dir;
    testbench::TempDir emptyBuild;
    std::string log = dir / "sim.log";
    // An empty build folder means no daemon is started, so the log lists all five as not built
    // yet.
    testbench::ChildProcess sim({kSimulator, "--build", emptyBuild.Path(), "--interval", "1"}, {}, log);
    ASSERT_TRUE(testbench::WaitUntil(
        Bound(30000), [&] { return testbench::ReadFile(log).find("board: key 14") != std::string::npos; },
        [&] { return sim.Running(); }))
        << testbench::ReadFile(log);

    std::string output = testbench::ReadFile(log);
    std::string address = Capture(output, "export DBUS_SESSION_BUS_ADDRESS='([^']+)'");
    std::string root = Capture(output, "VELMORA_ROOT\\): (\\S+)");
    ASSERT_FALSE(address.empty()) << output;
    EXPECT_NE(output.find("Not built yet: murrel hestor pellan wendal fiorin"), std::string::npos) << output;
    EXPECT_TRUE(SettingsAnswer(address));
    EXPECT_TRUE(Mounted(root + "/sys/arm0"));

    sim.Signal(c.signal);
    auto status = sim.WaitExit(Bound(30000));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->ExitedWith(0), c.clean) << status->Describe();
    // What it started dies with it, even when it is killed.
    EXPECT_TRUE(testbench::WaitUntil(Bound(10000), [&] { return !SettingsAnswer(address); }));
    EXPECT_TRUE(testbench::WaitUntil(Bound(10000), [&] { return !Mounted(root + "/sys/arm0"); }));
    // A killed simulator cannot clean up after itself, so the test removes the board root, the
    // shown files and both bus folders that the log named.
    if (!c.clean) {
        testbench::RemoveTree(root);
        testbench::RemoveTree(Capture(output, "the files in (\\S+)/shown"));
        // The session bus folder comes from the captured address, the system one from the exported
        // line in the log.
        testbench::RemoveTree(Capture(address, "unix:path=(\\S+)/bus,"));
        testbench::RemoveTree(Capture(output, "DBUS_SYSTEM_BUS_ADDRESS='unix:path=(\\S+)/bus,"));
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, Simulator,
                         ::testing::Values(StopCase{"CtrlC", SIGINT, true}, StopCase{"Term", SIGTERM, true},
                                           StopCase{"Killed", SIGKILL, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A build folder where murrel and wendal are "built": stand-ins that take their bus names.
void FakeBuilt(const testbench::TempDir& build, const std::string& name, const std::string& busName) {
    std::string path = build / (name + "/" + name);
    testbench::WriteFile(path, "#!/bin/sh\nexec /usr/bin/python3 " + std::string(VELMORA_SOURCE_DIR) +
                                   "/testing/tests/fakes/fake_daemon.py --ready --name " + busName + "\n");
    // 0755 makes the script executable, so the simulator can run it.
    chmod(path.c_str(), 0755);
}

TEST(SimulatorDaemons, StartsWhatIsBuiltMurrelFirstAndStopsInReverse) {
    testbench::TempDir dir;
    testbench::TempDir build;
    FakeBuilt(build, "wendal", "com.velmora.common.System1");
    FakeBuilt(build, "murrel", "com.velmora.common.Vuzaze1");
    std::string log = dir / "sim.log";
    testbench::ChildProcess sim({kSimulator, "--build", build.Path(), "--interval", "1"}, {}, log);
    ASSERT_TRUE(testbench::WaitUntil(
        Bound(30000), [&] { return testbench::ReadFile(log).find("Ctrl-C stops") != std::string::npos; },
        [&] { return sim.Running(); }))
        << testbench::ReadFile(log);
    sim.Signal(SIGINT);
    ASSERT_TRUE(sim.WaitExit(Bound(30000)).has_value());

    std::string output = testbench::ReadFile(log);
    size_t murrelUp = output.find("murrel: ready, on the bus");
    size_t wendalUp = output.find("wendal: ready, on the bus");
    size_t wendalDown = output.find("wendal: exit status 0");
    size_t murrelDown = output.find("murrel: exit status 0");
    ASSERT_NE(murrelUp, std::string::npos) << output;
    ASSERT_NE(wendalDown, std::string::npos) << output;
    ASSERT_NE(murrelDown, std::string::npos) << output;
    // Positions in the log give the order: murrel must be ready before wendal, and wendal must
    // exit before murrel.
    EXPECT_LT(murrelUp, wendalUp) << output;
    EXPECT_LT(wendalDown, murrelDown) << output;
    EXPECT_NE(output.find("Not built yet: hestor pellan fiorin"), std::string::npos) << output;
    EXPECT_NE(output.find("[murrel] fake daemon starting"), std::string::npos) << output;
}

}  // namespace
