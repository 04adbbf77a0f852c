/*
 * Checks that the board daemon client's wrappers release every file descriptor they open, across
 * success and failure, a remote bus and no bus at all. EveryWrapper lists each wrapper once. The
 * test runs the whole table once so that one-time descriptors are opened, records the count, then
 * cycles through the table thousands of times, comparing the count every 250 calls. A second bus
 * daemon listening on TCP is the remote bus that SetRemote points the client at.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "VuzazeBench.h"
#include "clients/VuzazeDaemonDbusHandler.h"
#include "testing/PrivateBus.h"

namespace {

using namespace Vuzazed;
using H = VuzazeDaemonDbusHandler;

// Every wrapper once; against the stand-in some of them fail on purpose (members the service
// lacks, a refused action, a read-only property), so their failure paths run too.
const std::vector<std::function<void()>>& EveryWrapper() {
    // Return codes and outputs are ignored, since only the descriptor count is checked.
    static const std::vector<std::function<void()>> calls = {
        [] {
            int32_t v;
            H::GetPropVideoStatus(v);
        },
        [] {
            int32_t v;
            H::GetVideoStatus(v);
        },
        [] { H::SetLedState(1, 1); },
        [] { H::BeepBuzzer(1, 1, 1); },
        [] {
            std::string v;
            H::GetVuzazeSwVersion(v);
        },
        [] {
            std::string v;
            H::GetVuzazeHwVersion(v);
        },
        [] {
            std::string v;
            H::GetPicVersion(v);
        },
        [] {
            bool d;
            H::SetPowerState(1, 1, d);
        },
        [] {
            std::map<std::string, bool> m;
            H::GetPowerStates(m);
        },
        [] {
            int v;
            H::GetCameraLedBrightness(v);
        },
        [] { H::SetCameraLedBrightness(40); },
        [] {
            bool v;
            H::GetCameraSonde(v);
        },
        [] { H::SetCameraSonde(false); },
        [] {
            bool v;
            H::GetCameraAtex(v);
        },
        [] { H::SetCameraAtex(false); },
        [] {
            int16_t v;
            H::GetCPUtempC(v);
        },
        [] {
            uint8_t v;
            H::GetFanSpeed(v);
        },
        [] {
            std::string v = "automatic";
            H::SetFanCtrlMode(v);
        },
        [] {
            std::string v;
            H::GetFanCtrlMode(v);
        },
        [] {
            uint8_t v = 50;
            H::SetManualFanSpeed(v);
        },
        [] {
            uint8_t v;
            H::GetManualFanSpeed(v);
        },
        [] {
            int16_t v = 30;
            H::SetFanCtrlRangeMinTempC(v);
        },
        [] {
            int16_t v;
            H::GetFanCtrlRangeMinTempC(v);
        },
        [] {
            int16_t v = 70;
            H::SetFanCtrlRangeMaxTempC(v);
        },
        [] {
            int16_t v;
            H::GetFanCtrlRangeMaxTempC(v);
        },
        [] {
            uint8_t v = 8;
            H::SetCPUtempAveragingPeriod(v);
        },
        [] {
            uint8_t v;
            H::GetCPUtempAveragingPeriod(v);
        },
        [] {
            bool v = true;
            H::SetEmitStatusChanges(v);
        },
        [] {
            bool v;
            H::GetEmitStatusChanges(v);
        },
        [] {
            ActivePowerSource v;
            H::GetPowerSource(v);
        },
        [] {
            SystemPowerLevel v;
            H::GetSystemPowerLevel(v);
        },
        [] {
            BatteryDrainMode v;
            H::GetBatteryDrainMode(v);
        },
        [] {
            BatteryDrainMode v = BATTERY_DRAIN_MODE_3;
            H::SetBatteryDrainMode(v);
        },
        [] {
            int l, r;
            H::ReadBatteryVoltages(l, r);
        },
        [] {
            int l, r;
            H::ReadBatteryChargePercentages(l, r);
        },
        [] {
            PelkoType l, r;
            H::GetBatteryTypes(l, r);
        },
        [] {
            bool l, r;
            H::GetLowBatteryWarnings(l, r);
        },
        [] {
            permittedActions_t a;
            H::GetPermittedActions(a);
        },
        [] {
            sdbus_utils::TypedPropertyMap m;
            H::GetAllPowerProperties(m);
        },
        [] {
            bool s;
            H::GetPowerSufficientForAction(0, s);
        },
        [] {
            bool s;
            // Action 5 beside action 0 above, so this method runs with two different arguments.
            H::GetPowerSufficientForAction(5, s);
        },
        [] {
            bool u;
            H::GetBatteryUpdateState(u);
        },
        [] {
            int d;
            H::GetBatteryUpdateDirection(d);
        },
        [] {
            bool a;
            H::RequestGetBatteryData(a);
        },
        [] {
            bat_info_to_ui info;
            H::GetBatteryInfo(info);
        },
        [] {
            std::string li, ri;
            std::vector<std::string> ll, rl;
            H::GetBatteryLevelIcons(li, ll, ri, rl);
        },
        [] {
            std::string v;
            H::GetRemoteIP(v);
        },
        [] {
            std::string v;
            H::GetRemoteDbusAddr(v);
        },
        [] {
            int32_t v;
            H::GetReelStatus(v);
        },
        [] {
            std::string v;
            H::GetReelSerialNumber(v);
        },
        [] { H::SetReelSerialNumber("R12-000123"); },
        [] {
            std::string v;
            H::GetReelDistanceSoftwareMode(v);
        },
        [] { H::SetReelDistanceSoftwareMode("absolute"); },
        [] {
            int32_t v;
            H::GetReelDistanceAbsolute(v);
        },
        [] { H::SetReelDistanceAbsolute(1); },
        [] {
            int32_t v;
            H::GetReelDistanceRelative(v);
        },
        [] {
            CountMode m;
            H::GetReelCountMode(m);
        },
        [] { H::SetReelCountMode(COUNT_MODE_ABSOLUTE); },
        [] {
            int c;
            H::GetReelCount(c);
        },
        [] { H::ZeroReelCount(); },
        [] { H::SetAnalogReelDisplay(0); },
        [] {
            bool c;
            H::GetReelConnected(c);
        },
        [] {
            sdbus_utils::TypedPropertyMap m;
            H::GetAllReelProperties(m);
        },
    };
    return calls;
}

TEST(VuzazeLeakTest, ThousandsOfCallsOnEveryPathLeaveTheDescriptorCountWhereItWas) {
    testbench::PrivateBuses buses;
    // Port 0 lets the system choose a free TCP port, which is then read back from the daemon's
    // address.
    testbench::DbusDaemon remoteBus("tcp:host=127.0.0.1,port=0");
    std::string port = remoteBus.Address().substr(remoteBus.Address().find("port=") + 5);
    const std::string remoteAddress = "tcp:host=127.0.0.1,port=" + port.substr(0, port.find(','));
    vuzaze_test::StandIn standIn;
    const auto& wrappers = EveryWrapper();
    // The log's socket and whatever else opens once per process open here, before the count.
    for (const auto& call : wrappers) call();
    // Taken after the warm-up pass, so descriptors that pass opened and kept count toward the
    // baseline.
    const int before = vuzaze_test::OpenDescriptors();

    // Running total over all three phases: 3200 + 400 + 400 gives the 4000 checked at the end.
    int calls = 0;
    // Counted every few hundred calls, so that a leak fails the test long before the bus
    // daemon runs out of connections.
    auto run = [&](int count, const std::vector<std::function<void()>>& table) {
        for (int i = 0; i < count; ++i, ++calls) {
            // The index modulo the table size walks the table in order, so a phase of 3200 calls
            // runs every wrapper many times.
            table[i % table.size()]();
            // True at i = 249, 499, and so on, which are the 250th, 500th... calls; i restarts in
            // each run, so a phase shorter than 250 calls is never checked here.
            if (i % 250 == 249) {
                // An ASSERT inside the lambda returns only from the lambda, so the caller has to
                // test HasFatalFailure to stop the test.
                ASSERT_EQ(vuzaze_test::OpenDescriptors(), before) << "after " << calls << " calls";
            }
        }
    };
    // The local bus, success and failure paths.
    run(3200, wrappers);
    // Stops before the remote phase once the count has changed, so later phases do not add to a
    // count that already differs.
    if (HasFatalFailure()) return;
    // The remote bus.
    ASSERT_GE(H::SetRemote("127.0.0.1", remoteAddress), 0);
    run(400, {[] {
                  bool c;
                  H::GetReelConnected(c);
              },
              [] {
                  sdbus_utils::TypedPropertyMap m;
                  H::GetAllReelProperties(m);
              }});
    // Back to the local bus before the no-bus phase.
    ASSERT_GE(H::SetLocal(), 0);
    // No bus at all: every open fails.
    std::string address = getenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    run(400, wrappers);
    // Restored before the final count, so later code in the process sees the original bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    EXPECT_EQ(calls, 4000);
    // The final comparison also covers the 400 calls of the last phase, whose last check ran after
    // 250 of them.
    EXPECT_EQ(vuzaze_test::OpenDescriptors(), before);
}

}  // namespace
