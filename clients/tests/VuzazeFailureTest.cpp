/*
 * Calls each of the board daemon client's static wrappers with no service to answer, and checks
 * three things per call: whether it reports failure, what it leaves in its output reference, and
 * which log line it writes. Cases holds one entry per wrapper with its expected result string, and
 * RunCases runs them all, each under a fresh LogCapture. The first test runs them on a bus where
 * the service is absent. The second first points DBUS_SESSION_BUS_ADDRESS at a socket that does
 * not exist; the expected results stay the same there, and only the log lines may differ.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/Log.h"
#include "clients/VuzazeDaemonDbusHandler.h"
#include "testing/PrivateBus.h"

namespace {

using namespace Vuzazed;
using H = VuzazeDaemonDbusHandler;

// Only the sign matters: any negative code gives "fail", zero or positive gives "ok"; the space
// stays when value is empty, so a wrapper with no output compares as "fail ".
std::string Result(int r, const std::string& value) {
    return (r < 0 ? "fail " : "ok ") + value;
}
std::string Flag(bool b) {
    return b ? "true" : "false";
}

// One wrapper with its reference set to a value no default equals, so that "left as it was" and
// "set to the default" tell apart. `logged` is the line a missing service gives (null: nothing
// at all is logged); `openLogged` the one a bus that cannot be reached gives, where it tells a
// branch apart.
struct Case {
    // Label passed to SCOPED_TRACE, so a failing expectation names its case.
    const char* what;
    std::function<std::string()> call;
    std::string expected;
    const char* logged;
    // Checked only when the bus cannot be reached; null here means the log is not checked at all,
    // unlike logged, whose null demands an empty log.
    const char* openLogged;
};

const std::vector<Case>& Cases() {
    // Built once on first use and shared by both tests; each lambda sets its own preset, so
    // running the table twice starts from the same values.
    static const std::vector<Case> cases = {
        {"video status property",
         [] {
             int32_t s = 7;
             int r = H::GetPropVideoStatus(s);
             return Result(r, std::to_string(s));
         },
         "fail 7", "sdbus_utils::GetProperty VUZAZE_DAEMON_PROP_VIDEO_STATUS failed", nullptr},
        {"video status method",
         [] {
             int32_t s = 7;
             int r = H::GetVideoStatus(s);
             return Result(r, std::to_string(s));
         },
         "fail 7", nullptr, nullptr},
        {"LED", [] { return Result(H::SetLedState(1, 1), ""); }, "fail ",
         "sd_bus_call_method SetLedState failed", nullptr},
        {"buzzer", [] { return Result(H::BeepBuzzer(1, 1, 1), ""); }, "fail ", nullptr, nullptr},
        {"software version",
         [] {
             std::string v = "keep";
             int r = H::GetVuzazeSwVersion(v);
             return Result(r, v);
         },
         "fail keep", nullptr, nullptr},
        {"keypad version",
         [] {
             std::string v = "keep";
             int r = H::GetPicVersion(v);
             return Result(r, v);
         },
         "fail keep", nullptr, nullptr},
        {"power rail",
         [] {
             // The preset true comes back false ("fail false"), so on failure this wrapper writes
             // false into its output.
             bool d = true;
             int r = H::SetPowerState(1, 1, d);
             return Result(r, Flag(d));
         },
         "fail false", nullptr, nullptr},
        {"power rails",
         [] {
             // The preset entry survives the failure, so the size stays 1 and no default map
             // replaces it.
             std::map<std::string, bool> m = {{"gps", true}};
             int r = H::GetPowerStates(m);
             return Result(r, std::to_string(m.size()));
         },
         "fail 1", nullptr, nullptr},
        {"sonde",
         [] {
             // The preset true comes back unchanged ("fail true"), so this getter leaves its
             // output alone on failure.
             bool v = true;
             int r = H::GetCameraSonde(v);
             return Result(r, Flag(v));
         },
         "fail true", "sdbus_utils::GetProperty VUZAZE_DAEMON_PROP_CAMERA_SONDE failed", nullptr},
        {"sonde written", [] { return Result(H::SetCameraSonde(true), ""); }, "fail ",
         "sdbus_utils::SetProperty VUZAZE_DAEMON_PROP_CAMERA_SONDE failed", nullptr},
        {"CPU temperature",
         [] {
             int16_t t = 7;
             int r = H::GetCPUtempC(t);
             return Result(r, std::to_string(t));
         },
         "fail 7", "sdbus_utils::GetProperty VUZAZE_DAEMON_PROP_COOLING_CPU_TEMP failed", nullptr},
        {"fan mode written",
         [] {
             std::string m = "manual";
             return Result(H::SetFanCtrlMode(m), m);
         },
         "fail manual", "sdbus_utils::SetProperty VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_MODE failed", nullptr},
        {"power source",
         [] {
             ActivePowerSource s = POWER_SOURCE_BATTERY_STATE_2;
             int r = H::GetPowerSource(s);
             return Result(r, std::to_string(s));
         },
         "fail -1", "sdbus_utils::GetProperty POWER_PROP_ACTIVE_POWER_SOURCE failed", nullptr},
        {"power level",
         [] {
             SystemPowerLevel l = SYSTEM_POWER_SHUTDOWN_NOW;
             int r = H::GetSystemPowerLevel(l);
             return Result(r, std::to_string(l));
         },
         "fail 3", "sdbus_utils::GetProperty POWER_PROP_POWER_LEVEL failed", nullptr},
        {"drain mode",
         [] {
             BatteryDrainMode m = BATTERY_DRAIN_MODE_2;
             int r = H::GetBatteryDrainMode(m);
             return Result(r, std::to_string(m));
         },
         "fail 0", "sdbus_utils::GetProperty POWER_PROP_BATTERY_DRAIN_MODE failed", nullptr},
        {"drain mode written",
         [] {
             BatteryDrainMode m = BATTERY_DRAIN_MODE_2;
             return Result(H::SetBatteryDrainMode(m), "");
         },
         "fail ", "sdbus_utils::SetProperty POWER_PROP_BATTERY_DRAIN_MODE failed", nullptr},
        {"voltages",
         [] {
             // The raw code is printed here, so "-1 7/8" requires exactly -1 and both voltages
             // still at their presets.
             int l = 7, r = 8;
             int result = H::ReadBatteryVoltages(l, r);
             return std::to_string(result) + " " + std::to_string(l) + "/" + std::to_string(r);
         },
         "-1 7/8", "sdbus_utils::GetProperty POWER_PROP_BATTERY_VOLTAGES failed", nullptr},
        {"battery types",
         [] {
             PelkoType l = PELKO_TYPE_NONE, r = PELKO_TYPE_NONE;
             int result = H::GetBatteryTypes(l, r);
             return std::to_string(result) + " " + std::to_string(l) + "/" + std::to_string(r);
         },
         "-1 3/3", "sdbus_utils::GetProperty POWER_PROP_BATTERY_TYPES failed", nullptr},
        {"permitted actions",
         [] {
             permittedActions_t a = {{true, true, true, true}};
             int r = H::GetPermittedActions(a);
             // Only the first flag is shown; it keeps its preset true.
             return std::to_string(r) + " " + Flag(a.action[0]);
         },
         "-1 true", "sdbus_utils::GetProperty POWER_PROP_PERMITTED_ACTIONS failed", nullptr},
        {"all power properties",
         [] {
             // One preset entry, so "fail 1" shows the map is neither cleared nor refilled on
             // failure.
             sdbus_utils::TypedPropertyMap m = {{"kept", {"b", std::any(true)}}};
             int r = H::GetAllPowerProperties(m);
             return Result(r, std::to_string(m.size()));
         },
         "fail 1", nullptr, nullptr},
        {"sufficient power",
         [] {
             bool s = true;
             int r = H::GetPowerSufficientForAction(0, s);
             return Result(r, Flag(s));
         },
         "fail false", "GetPowerSufficientForAction: sd_bus_call_method failed",
         "GetPowerSufficientForAction: sd_bus_open_user failed"},
        {"battery update state",
         [] {
             // The preset false comes back true ("fail true"), so on failure this wrapper writes
             // true.
             bool u = false;
             int r = H::GetBatteryUpdateState(u);
             return Result(r, Flag(u));
         },
         "fail true", "sd_bus_call_method GetBatteryUpdate failed", nullptr},
        {"battery update direction",
         [] {
             int d = 7;
             int r = H::GetBatteryUpdateDirection(d);
             return Result(r, std::to_string(d));
         },
         "fail 7", "sd_bus_call_method GetBatteryUpdateDirection failed", nullptr},
        {"battery data",
         [] {
             bool a = true;
             int r = H::RequestGetBatteryData(a);
             return Result(r, Flag(a));
         },
         "fail false", "RequestGetBatteryData: sd_bus_call_method failed",
         "RequestGetBatteryData: sd_bus_open_user failed"},
        {"battery information",
         [] {
             bat_info_to_ui info{};
             info.battery_info[RIGHT_BATT_INDEX].bat_vs = 7;
             int r = H::GetBatteryInfo(info);
             return Result(r, std::to_string(info.battery_info[RIGHT_BATT_INDEX].bat_vs));
         },
         "fail 7", "GetBatteryInfo sd_bus_call_method GetBatInfo failed", nullptr},
        {"level icons",
         [] {
             std::string li = "keep", ri = "keep";
             std::vector<std::string> ll = {"stale"}, rl = {"stale"};
             int r = H::GetBatteryLevelIcons(li, ll, ri, rl);
             // "keepkeep0" traces as li "keep" plus ri "keep" plus a total list size of 0: the
             // strings keep their presets while both preset lists are emptied.
             return Result(r, li + ri + std::to_string(ll.size() + rl.size()));
         },
         "fail keepkeep0", "sd_bus_message_exit_container(m) sassas returned", nullptr},
        {"remote set", [] { return Result(H::SetRemote("127.0.0.1", "tcp:host=127.0.0.1,port=1"), ""); },
         "fail ", "Failed to set remote credentials for VuzazeDaemon", nullptr},
        {"remote cleared", [] { return Result(H::SetLocal(), ""); }, "fail ",
         "Failed to clear remote credentials for VuzazeDaemon", nullptr},
        {"remote IP",
         [] {
             std::string ip = "keep";
             int r = H::GetRemoteIP(ip);
             return Result(r, ip);
         },
         "fail keep", "sdbus_utils::GetProperty VUZAZE_DAEMON_PROP_REMOTE_IP failed", nullptr},
        {"reel status",
         [] {
             int32_t s = 7;
             int r = H::GetReelStatus(s);
             return Result(r, std::to_string(s));
         },
         "fail 7", "sdbus_utils::GetProperty VUZAZE_DAEMON_PROP_REEL_STATUS failed", nullptr},
        {"reel count mode",
         [] {
             CountMode m = COUNT_MODE_ABSOLUTE;
             int r = H::GetReelCountMode(m);
             return Result(r, std::to_string(m));
         },
         "fail 2", "sdbus_utils::GetProperty VUZAZE_DAEMON_PROP_REEL_COUNT_MODE failed", nullptr},
        {"reel distance mode",
         [] {
             std::string m = "keep";
             int r = H::GetReelDistanceSoftwareMode(m);
             return Result(r, m);
         },
         "fail keep", "sdbus_utils::GetProperty VUZAZE_DAEMON_PROP_REEL_DIST_MODE failed", nullptr},
        {"reel connected",
         [] {
             bool c = true;
             int r = H::GetReelConnected(c);
             // The preset true comes back false; without a bus the expected log line comes from
             // the open step rather than from the property read.
             return Result(r, Flag(c));
         },
         "fail false", "sdbus_utils::GetProperty VUZAZE_DAEMON_PROP_REEL_CONNECTED failed",
         "r != OPENED_LOCAL_BUS && r != OPENED_REMOTE_BUS"},
        {"all reel properties",
         [] {
             sdbus_utils::TypedPropertyMap m = {{"kept", {"b", std::any(true)}}};
             // Reachable, the expected line only reports the local bus being opened; without a bus
             // the expected line is the remote IP property failure.
             int r = H::GetAllReelProperties(m);
             return Result(r, std::to_string(m.size()));
         },
         "fail 1", "Opened local bus for GetAllReelProperties",
         "sdbus_utils::GetProperty VUZAZE_DAEMON_PROP_REMOTE_IP failed"},
    };
    return cases;
}

// busReachable chooses which expected log line applies to each case.
void RunCases(bool busReachable) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        // A fresh capture per case keeps one wrapper's lines from satisfying or failing the next
        // case.
        base::LogCapture capture;
        // call() finishes before the capture is inspected, so every line it logged is already in
        // capture.
        EXPECT_EQ(c.call(), c.expected);
        const char* logged = busReachable ? c.logged : c.openLogged;
        if (logged) {
            EXPECT_TRUE(capture.Contains(logged)) << logged;
        } else if (busReachable) {
            // The text after << is built only when the expectation fails, so front() is reached
            // only with at least one line captured.
            EXPECT_TRUE(capture.Lines().empty()) << capture.Lines().front().text;
        }
    }
}

TEST(VuzazeFailureTest, WithTheServiceMissingEveryWrapperFailsAndWritesOnlyItsDefault) {
    testbench::PrivateBuses buses;
    // The bus answers but the service is missing, so the logged column applies.
    RunCases(true);
}

TEST(VuzazeFailureTest, WithoutABusEveryWrapperFailsTheSameWay) {
    testbench::PrivateBuses buses;
    // Overwrites any address already set; every wrapper then tries a socket path that does not
    // exist, so each open fails.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    RunCases(false);
}

}  // namespace
