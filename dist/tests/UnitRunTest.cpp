// The installed units under a real systemd user manager (UnitWorld.h): ready means serving,
// hardened, stopped cleanly, started by a call, brought back after a kill and a stuck loop, and
// never left failed by neighbours that come late.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "UnitWorld.h"

namespace {

using namespace std::chrono_literals;
using namespace unitrun;

class UnitRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { manager_ = new Manager(); }
    static void TearDownTestSuite() {
        delete manager_;
        manager_ = nullptr;
    }
    void SetUp() override { neighbours_ = std::make_unique<Neighbours>(); }
    void TearDown() override {
        for (const Daemon& d : kDaemons) Systemctl("stop " + std::string(d.name) + ".service");
        Systemctl("reset-failed");
    }

    static std::string Describe(const Daemon& d) {
        return std::string(d.name) + ": " +
               Systemctl("status --no-pager " + std::string(d.name) + ".service") + "\n--- its log:\n" +
               manager_->Log(d);
    }

    void StartAll() {
        for (const Daemon& d : kDaemons) Systemctl("start --no-block " + std::string(d.name) + ".service");
    }
    void StartAllServing() {
        StartAll();
        for (const Daemon& d : kDaemons) ASSERT_TRUE(WaitServing(d, testbench::Bound(60000))) << Describe(d);
    }

    static Manager* manager_;
    std::unique_ptr<Neighbours> neighbours_;
};

Manager* UnitRun::manager_ = nullptr;

// Each unit is active once READY=1 came, its main process owns the bus name, the hardening took
// effect in that process, and a stop ends it cleanly (not failed).
TEST_F(UnitRun, ReadyUnitsServeHardenedAndStopCleanly) {
    StartAllServing();
    for (const Daemon& d : kDaemons) {
        SCOPED_TRACE(d.name);
        const pid_t pid = MainPid(d);
        EXPECT_EQ(Property(d, "NRestarts"), "0") << Describe(d);
        EXPECT_EQ(ProcStatus(pid, "NoNewPrivs"), "1");
        EXPECT_EQ(ProcStatus(pid, "Umask"), "0077");
        // LockPersonality, RestrictRealtime, SystemCallArchitectures and MemoryDenyWriteExecute are
        // seccomp filters; each of them is one.
        EXPECT_EQ(ProcStatus(pid, "Seccomp"), "2");
        EXPECT_GE(std::atoi(ProcStatus(pid, "Seccomp_filters").c_str()), 4);
        for (const char* setting :
             {"NoNewPrivileges", "LockPersonality", "RestrictRealtime", "MemoryDenyWriteExecute"})
            EXPECT_EQ(Property(d, setting), "yes") << setting;
        EXPECT_EQ(Property(d, "SystemCallArchitectures"), "native");
        EXPECT_EQ(Property(d, "WatchdogUSec"), std::to_string(kTestWatchdogSec) + "s");
    }
    // wendal read the service key that was installed, at the configured sysconfdir: it holds no
    // values, so the keys are off.
    const std::string keyPath = Required("VELMORA_UNIT_SYSCONFDIR") + "/wendal/service-key";
    const std::string wendalLog = manager_->Log(kDaemons[3]);
    EXPECT_NE(wendalLog.find(keyPath + ": no valid master_key"), std::string::npos) << wendalLog;
    EXPECT_EQ(wendalLog.find("cannot be opened"), std::string::npos) << wendalLog;

    for (const Daemon& d : kDaemons) Systemctl("stop " + std::string(d.name) + ".service");
    for (const Daemon& d : kDaemons) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(Property(d, "ActiveState"), "inactive") << Describe(d);
        EXPECT_EQ(Property(d, "Result"), "success") << Describe(d);
        EXPECT_EQ(BusNameOwner(d), -1);
    }
}

// A call to a daemon that is not running starts its unit through the D-Bus service file.
TEST_F(UnitRun, ACallStartsAStoppedDaemon) {
    for (const Daemon& d : kDaemons) {
        SCOPED_TRACE(d.name);
        const base::Bus bus(testbench::OpenBusAt(Required("DBUS_SESSION_BUS_ADDRESS")));
        base::Error error;
        base::Message reply;
        // Activation waits for the unit's READY=1; sd-bus's own 25 s bound covers it.
        EXPECT_GE(sd_bus_call_method(bus.get(), d.busName, "/", "org.freedesktop.DBus.Peer", "Ping",
                                     error.get(), reply.out(), ""),
                  0)
            << error.Text(-EIO) << "\n"
            << Describe(d);
        EXPECT_TRUE(WaitServing(d, testbench::Bound(10000))) << Describe(d);
    }
}

// A daemon killed outright, and one whose loop stops (SIGSTOP) past the watchdog, are started
// again by systemd and serve again under a new main process.
TEST_F(UnitRun, AKilledOrStuckDaemonComesBack) {
    StartAllServing();
    for (int signal : {SIGKILL, SIGSTOP}) {
        SCOPED_TRACE(strsignal(signal));
        std::vector<pid_t> old;
        for (const Daemon& d : kDaemons) {
            old.push_back(MainPid(d));
            kill(old.back(), signal);
        }
        for (size_t i = 0; i < old.size(); ++i) {
            const Daemon& d = kDaemons[i];
            // A stopped process cannot end by itself: only the watchdog's kill brings a new one.
            EXPECT_TRUE(WaitServing(d, testbench::Bound(60000), old[i])) << Describe(d);
        }
    }
}

// Every neighbour on the user bus comes 10 s after the units start: a daemon that cannot start
// without one is started again every 2 s, and none is left failed.
TEST_F(UnitRun, NeighboursTenSecondsLateLeaveNoUnitFailed) {
    neighbours_.reset();
    StartAll();
    // fiorin serves without the network daemon and takes its Wi-Fi mode once it comes: the
    // process that serves before it comes is the one that serves after.
    const Daemon& fiorin = kDaemons[4];
    ASSERT_TRUE(WaitServing(fiorin, testbench::Bound(10000))) << Describe(fiorin);
    const pid_t servingAlone = MainPid(fiorin);
    std::this_thread::sleep_for(10s);
    neighbours_ = std::make_unique<Neighbours>();
    for (const Daemon& d : kDaemons) {
        EXPECT_TRUE(WaitServing(d, testbench::Bound(60000))) << Describe(d);
        EXPECT_NE(Property(d, "ActiveState"), "failed") << Describe(d);
    }
    EXPECT_EQ(MainPid(fiorin), servingAlone) << Describe(fiorin);
}

}  // namespace
