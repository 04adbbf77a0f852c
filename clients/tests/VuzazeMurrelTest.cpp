// The client against the real board daemon on the simulated board: what each wrapper gives back
// and what reaches the board.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VuzazeBench.h"
#include "base/Log.h"
#include "clients/VuzazeDaemonDbusHandler.h"
#include "testing/ArmFrames.h"
#include "testing/PrivateBus.h"

namespace {

using namespace Vuzazed;
using H = VuzazeDaemonDbusHandler;
using testbench::AttributeWrite;
using vuzaze_test::Describe;
using vuzaze_test::Result;
namespace arm = testbench::arm;

// Root object path of the service; the reel object paths and the control signal text in the event
// test are built on it.
const std::string kRoot = "/com/velmora/common/Vuzaze1";

// Keeps the numeric result, unlike Result, so a case can require one specific code; Exact(0,
// "8/80") gives "0 8/80".
std::string Exact(int r, const std::string& value) {
    return std::to_string(r) + " " + value;
}
// Left comes first: Pair(16400, 18200) gives "16400/18200", so a wrapper that swapped its outputs
// would show. PelkoType and bool values convert to int here, so true prints as 1.
std::string Pair(int left, int right) {
    return std::to_string(left) + "/" + std::to_string(right);
}

// Entries come out in the map's key order, not the order they were added, so {gps: false, camera:
// true} prints "camera=1,gps=0"; an empty map prints nothing.
std::string Describe(const std::map<std::string, bool>& states) {
    std::string text;
    for (const auto& [key, on] : states) text += (text.empty() ? "" : ",") + key + "=" + (on ? "1" : "0");
    return text;
}

// Fields are joined by single spaces in a fixed order; the serial number and date go in as text,
// so when both are empty the line holds three spaces in a row, as the unreadable-pack expectation
// shows.
std::string Describe(const batteryInfo_t& b) {
    return std::to_string(b.update_state) + " " + std::to_string(b.update_direction) + " " +
           std::to_string(b.power_source) + " " + std::to_string(b.pelko_type) + " " + b.serial_num + " " +
           b.manu_date + " " + std::to_string(b.bat_capacity) + " " +
           std::to_string(b.bat_chrg_dischrg_cycle) + " " + std::to_string(b.bat_vs) + " " +
           std::to_string(b.bat_hw) + " " + std::to_string(b.bat_self_soft_vs) + " " +
           std::to_string(b.bat_itf_soft_vs) + " " + std::to_string(b.bat_charger_soft_vs);
}

// One wrapper call, what it gives back, the attribute writes it makes on the board (in order) and
// a line it must log.
struct Case {
    // Label handed to SCOPED_TRACE so a failure names its case.
    const char* what;
    // Runs the wrapper and renders its result and outputs as the text compared with expected.
    std::function<std::string()> call;
    std::string expected;
    // Compared as a whole and in order; the empty default means the call must write nothing to the
    // board.
    std::vector<AttributeWrite> writes = {};
    // When null, the captured log is not searched.
    const char* logged = nullptr;
};

// Each test brings up the daemon on a simulated board with Start, then feeds wrapper cases to
// Check. Cases run in order against the same daemon, so a later case sees what an earlier one
// stored.
class VuzazeOnMurrelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test is skipped, not failed, when no daemon binary path is known.
        if (vuzaze_test::MurrelBinary().empty()) GTEST_SKIP() << "murrel is not built";
    }

    // The prepare callback goes to MurrelOnBoard; tests use it to seed board attributes or failing
    // writes. Board() dereferences murrel_, so it may only be used after Start.
    void Start(const std::function<void(testbench::SimBoard&)>& prepare = {}) {
        murrel_ = std::make_unique<vuzaze_test::MurrelOnBoard>(prepare);
    }
    testbench::SimBoard& Board() { return murrel_->Board(); }

    // The write record is cleared and a fresh LogCapture made for every case, so writes and log
    // lines left by an earlier case cannot satisfy a later one.
    void Check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Board().ClearWrites();
            base::LogCapture capture;
            EXPECT_EQ(c.call(), c.expected);
            EXPECT_EQ(Board().Writes(), c.writes);
            if (c.logged) {
                EXPECT_TRUE(capture.Contains(c.logged)) << c.logged;
            }
        }
    }

    // Declared before murrel_, so the private buses are built first and destroyed last, after the
    // daemon.
    testbench::PrivateBuses buses_;
    std::unique_ptr<vuzaze_test::MurrelOnBoard> murrel_;
};

TEST_F(VuzazeOnMurrelTest, ControlMembersReadTheBoardAndCommandIt) {
    // These attributes are what the three version getters below must return.
    Start([](testbench::SimBoard& board) {
        board.SetAttribute("vuzaze_sw_ver", "3.2.17");
        board.SetAttribute("vuzaze_hw_ver", "2.1");
        board.SetAttribute("keypad_pic_ver", "1.08");
    });
    // Both strings start as "keep" so the text shows whether the getters overwrote them; once both
    // are empty they join to a single space, hence the two spaces in the last case's expectation.
    auto remote = [] {
        std::string ip = "keep", address = "keep";
        H::GetRemoteIP(ip);
        H::GetRemoteDbusAddr(address);
        return ip + " " + address;
    };
    Check({
        {"video status",
         [] {
             // The -77 sentinel shows whether the wrapper wrote its output; in the missing-method
             // case below it survives the failed call.
             int32_t s = -77;
             int r = H::GetPropVideoStatus(s);
             return Result(r, std::to_string(s));
         },
         "ok 1"},
        {"software version",
         [] {
             std::string v;
             int r = H::GetVuzazeSwVersion(v);
             return Result(r, v);
         },
         "ok 3.2.17"},
        {"hardware version",
         [] {
             std::string v;
             int r = H::GetVuzazeHwVersion(v);
             return Result(r, v);
         },
         "ok 2.1"},
        {"keypad version",
         [] {
             std::string v;
             int r = H::GetPicVersion(v);
             return Result(r, v);
         },
         "ok 1.08"},
        {"the video status method the service does not have",
         [] {
             // GetVideoStatus names a method the service lacks, so the call fails and s keeps -77.
             int32_t s = -77;
             int r = H::GetVideoStatus(s);
             return Result(r, std::to_string(s));
         },
         "fail -77"},
        {"the power rails, into an empty map",
         [] {
             std::map<std::string, bool> states;
             int r = H::GetPowerStates(states);
             return Result(r, Describe(states));
         },
         "ok camera=1,gps=1,system=1,usb_h=1,usb_p=0"},
        {"the power rails keep what the map holds",
         [] {
             // The map already holds gps=false and keeps it while the other rails are filled in;
             // compare gps=1 in the case above, where the map started empty.
             std::map<std::string, bool> states = {{"gps", false}};
             int r = H::GetPowerStates(states);
             return Result(r, Describe(states));
         },
         "ok camera=1,gps=0,system=1,usb_h=1,usb_p=0"},
        {"a rail switched off",
         [] {
             bool done = false;
             // Rail 1 with state 0 becomes the single write "gps:0\n" to the power attribute, and
             // done comes back true.
             int r = H::SetPowerState(1, 0, done);
             return Result(r, done ? "done" : "refused");
         },
         "ok done",
         {{"power", "gps:0\n"}}},
        {"a rail the board does not have",
         [] {
             bool done = true;
             // done starts true, so the expected "refused" shows the wrapper wrote false; the call
             // itself still succeeds and nothing reaches the board.
             int r = H::SetPowerState(8, 1, done);
             return Result(r, done ? "done" : "refused");
         },
         "ok refused"},
        {"an LED", [] { return Result(H::SetLedState(2, 1), ""); }, "ok ", {{"leds", "21\n"}}},
        {"the buzzer",
         [] { return Result(H::BeepBuzzer(50, 100, 3), ""); },
         "ok ",
         {{"audio", "buz:50,100,3"}}},
        {"a remote unit named",
         [&remote] {
             // Accepted, and both values read back as given; the next case relies on this pair
             // still being stored.
             int r = H::SetRemote("127.0.0.1", "tcp:host=127.0.0.1,port=4000");
             return Result(r, remote());
         },
         "ok 127.0.0.1 tcp:host=127.0.0.1,port=4000"},
        {"a remote address the service refuses",
         [&remote] {
             // The unixexec address is refused: the call fails and logs, and the earlier pair
             // stays stored, which is why the expected text still names the tcp address.
             int r = H::SetRemote("127.0.0.1", "unixexec:path=/bin/sh");
             return Result(r, remote());
         },
         "fail 127.0.0.1 tcp:host=127.0.0.1,port=4000",
         {},
         "Failed to set remote credentials for VuzazeDaemon"},
        {"the remote unit forgotten",
         [&remote] {
             // Clears both stored values, so both getters return empty strings.
             int r = H::SetLocal();
             return Result(r, remote());
         },
         "ok  "},
    });
}

// The board refuses audio writes, yet BeepBuzzer still returns a non-negative result; only the log
// line tells that no beep happened.
TEST_F(VuzazeOnMurrelTest, ABeepTheBoardRefusesIsLoggedButNotReported) {
    Start([](testbench::SimBoard& board) { board.FailWrites("audio"); });
    base::LogCapture capture;
    EXPECT_GE(H::BeepBuzzer(50, 100, 1), 0);
    EXPECT_TRUE(capture.Contains("BeepBuzzer: the board did not beep"));
}

// No attributes are seeded, so the expected readings here are the board's unseeded values.
TEST_F(VuzazeOnMurrelTest, CameraAndCoolingMembersReachTheirObjects) {
    Start();
    // Every camera setter writes to the count attribute as key:value with no newline, for example
    // brightness:80.
    Check({
        {"LED brightness",
         [] {
             int v = -1;
             int r = H::GetCameraLedBrightness(v);
             return Result(r, std::to_string(v));
         },
         "ok 60"},
        {"LED brightness written",
         [] { return Result(H::SetCameraLedBrightness(80), ""); },
         "ok ",
         {{"count", "brightness:80"}}},
        {"sonde",
         [] {
             bool v = true;
             int r = H::GetCameraSonde(v);
             return Result(r, std::to_string(v));
         },
         "ok 0"},
        {"sonde written", [] { return Result(H::SetCameraSonde(true), ""); }, "ok ", {{"count", "sonde:1"}}},
        {"ATEX",
         [] {
             bool v = true;
             int r = H::GetCameraAtex(v);
             return Result(r, std::to_string(v));
         },
         "ok 0"},
        {"ATEX written",
         [] { return Result(H::SetCameraAtex(true), ""); },
         "ok ",
         {{"count", "ATEX_mode:1"}}},
        {"CPU temperature",
         [] {
             // Only the result is checked; v is never read.
             int16_t v;
             return Result(H::GetCPUtempC(v), "");
         },
         "ok "},
        {"fan control mode",
         [] {
             std::string v;
             int r = H::GetFanCtrlMode(v);
             return Result(r, v);
         },
         "ok automatic"},
        {"manual fan control",
         [] {
             // The mode is written and then read back in the same case, so the expectation is the
             // stored value and not just the call's result.
             std::string mode = "manual", back;
             int r = H::SetFanCtrlMode(mode);
             H::GetFanCtrlMode(back);
             return Result(r, back);
         },
         "ok manual"},
        {"a manual fan speed above full",
         [] {
             // 150 is above full and reads back as 100, so the stored manual speed is capped at
             // 100.
             uint8_t speed = 150, back = 0;
             int r = H::SetManualFanSpeed(speed);
             H::GetManualFanSpeed(back);
             return Result(r, std::to_string(back));
         },
         "ok 100"},
        {"fan speed",
         [] {
             // Runs after manual mode and the capped speed were set above, and expects 100.
             uint8_t v = 0;
             int r = H::GetFanSpeed(v);
             return Result(r, std::to_string(v));
         },
         "ok 100"},
        {"range low end",
         [] {
             // Each setter here is followed by its getter into a zeroed output, so the expectation
             // is the stored value.
             int16_t t = 25, back = 0;
             int r = H::SetFanCtrlRangeMinTempC(t);
             H::GetFanCtrlRangeMinTempC(back);
             return Result(r, std::to_string(back));
         },
         "ok 25"},
        {"range high end",
         [] {
             int16_t t = 75, back = 0;
             int r = H::SetFanCtrlRangeMaxTempC(t);
             H::GetFanCtrlRangeMaxTempC(back);
             return Result(r, std::to_string(back));
         },
         "ok 75"},
        {"averaging period",
         [] {
             uint8_t n = 4, back = 0;
             int r = H::SetCPUtempAveragingPeriod(n);
             H::GetCPUtempAveragingPeriod(back);
             return Result(r, std::to_string(back));
         },
         "ok 4"},
        {"status changes",
         [] {
             // emit is false and back starts true, so "0" shows that the getter wrote the stored
             // false.
             bool emit = false, back = true;
             int r = H::SetEmitStatusChanges(emit);
             H::GetEmitStatusChanges(back);
             return Result(r, std::to_string(back));
         },
         "ok 0"},
    });
}

// Two packs that differ in every value, so that a swapped pair or field shows.
const char* kRightPack =
    "power_source:1\nupdate_state:0\nupdate_direction:1\npelko:0\nsn:RIGHTPACK001\nmanu_date:20230512\n"
    "capacity:6800\nchrg_dischrg_cycle:42\nbat_vs:3\nbat_hw:2\nbat_self_fw:17\nbat_itf_fw:5\nbat_chrg_fw:9\n";
// Its pelko 1 against the right pack's 0 is what makes the battery types read "1/0" left first.
const char* kLeftPack =
    "power_source:1\nupdate_state:2\nupdate_direction:0\npelko:1\nsn:LEFTPACK0002\nmanu_date:20230514\n"
    "capacity:7000\nchrg_dischrg_cycle:39\nbat_vs:4\nbat_hw:6\nbat_self_fw:18\nbat_itf_fw:7\nbat_chrg_fw:"
    "11\n";

// Both packs are seeded before the daemon starts, so the battery reads below see them.
TEST_F(VuzazeOnMurrelTest, PowerValuesComeLeftFirstFromTheBoardsBatteries) {
    Start([](testbench::SimBoard& board) {
        board.SetAttribute("right_battery", kRightPack);
        board.SetAttribute("left_battery", kLeftPack);
    });
    // The right pack is judged by voltage (full), the left by its charge (8 %, below the warning).
    vuzaze_test::Loop loop;
    // SignalLog records each signal the client receives as a line of text, which the waits below
    // search.
    H client(loop.get());
    vuzaze_test::SignalLog log(client);
    // Listening starts before the board event is written, so the resulting power signal is caught.
    ASSERT_EQ(client.Listen(), 0);
    arm::BatteryRecord record;
    // The two packs differ in voltage and in charge, so each getter's pair can be traced:
    // 16400/18200 and 8/80, left first.
    record.right.voltageSense = 18200;
    record.right.chargePercent = 80;
    record.left.voltageSense = 16400;
    record.left.chargePercent = 8;
    // The sixth sample reads the packs again and announces the averages.
    Board().Events().Write(arm::BatteryMessage(std::vector<arm::BatteryRecord>(6, record)));
    // Runs the loop until a power signal is logged; false means none arrived.
    ASSERT_TRUE(loop.RunUntil([&] { return log.Count("power:") > 0; }));
    // The first logged event must name BatteryLevelIcons and BatteryVoltages with the type text
    // shown.
    EXPECT_NE(log.events.front().find("BatteryLevelIcons=(sassas)?"), std::string::npos)
        << log.events.front();
    EXPECT_NE(log.events.front().find("BatteryVoltages=ai"), std::string::npos) << log.events.front();

    // Icon list for the right pack, which is judged by voltage; the left pack is judged by charge
    // and gets the three-colour list instead.
    const std::string voltageIcons = "[Full,Part-Full,Part-Empty,Empty,Critical]";
    Check({
        {"voltages",
         [] {
             int l = -1, r = -1;
             int result = H::ReadBatteryVoltages(l, r);
             return Exact(result, Pair(l, r));
         },
         "0 16400/18200"},
        {"charge percentages",
         [] {
             int l = -1, r = -1;
             int result = H::ReadBatteryChargePercentages(l, r);
             return Exact(result, Pair(l, r));
         },
         "0 8/80"},
        {"battery types",
         [] {
             // Both start as PELKO_TYPE_NONE; "1/0" is the left pack's pelko 1 and the right
             // pack's 0.
             PelkoType l = PELKO_TYPE_NONE, r = PELKO_TYPE_NONE;
             int result = H::GetBatteryTypes(l, r);
             return Exact(result, Pair(l, r));
         },
         "0 1/0"},
        {"low-battery warnings",
         [] {
             // The starting values are the opposite of the expected ones, so "1/0" proves both
             // outputs were written: the left pack at 8 % warns, the right does not.
             bool l = false, r = true;
             int result = H::GetLowBatteryWarnings(l, r);
             return Exact(result, Pair(l, r));
         },
         "0 1/0"},
        {"permitted actions",
         [] {
             // All four flags start false and all come back true.
             permittedActions_t a = {{false, false, false, false}};
             int r = H::GetPermittedActions(a);
             std::string bits;
             for (bool b : a.action) bits += b ? "1" : "0";
             return Exact(r, bits);
         },
         "0 1111"},
        {"level icons",
         [] {
             std::string li, ri;
             std::vector<std::string> ll, rl;
             int r = H::GetBatteryLevelIcons(li, ll, ri, rl);
             return Result(r, "left=" + li + Describe(ll) + " right=" + ri + Describe(rl));
         },
         "ok left=Red[Green,Yellow,Red] right=Full" + voltageIcons},
        {"power source",
         [] {
             ActivePowerSource s;
             int r = H::GetPowerSource(s);
             return Result(r, std::to_string(s));
         },
         "ok 1"},
        {"power level",
         [] {
             SystemPowerLevel l;
             int r = H::GetSystemPowerLevel(l);
             return Result(r, std::to_string(l));
         },
         "ok 0"},
        {"drain mode",
         [] {
             BatteryDrainMode m;
             int r = H::GetBatteryDrainMode(m);
             return Result(r, std::to_string(m));
         },
         "ok 3"},
        {"power for a recording",
         [] {
             bool s = false;
             int r = H::GetPowerSufficientForAction(0, s);
             return Result(r, s ? "sufficient" : "not");
         },
         "ok sufficient"},
        {"an action the service does not know",
         [] {
             // Action 5 is not one the service knows; s starts true and comes back false alongside
             // the failure.
             bool s = true;
             int r = H::GetPowerSufficientForAction(5, s);
             return Result(r, s ? "sufficient" : "not");
         },
         "fail not",
         {},
         "GetPowerSufficientForAction: sd_bus_call_method failed"},
        {"battery update state",
         [] {
             // u and d below start at values other than the expected ones, so "idle" and 1 show
             // the outputs were written.
             bool u = true;
             int r = H::GetBatteryUpdateState(u);
             return Result(r, u ? "updating" : "idle");
         },
         "ok idle"},
        {"battery update direction",
         [] {
             int d = 7;
             int r = H::GetBatteryUpdateDirection(d);
             return Result(r, std::to_string(d));
         },
         "ok 1"},
        {"all power properties",
         [] {
             // Each power property is printed with its type signature, sorted by name.
             sdbus_utils::TypedPropertyMap m;
             int r = H::GetAllPowerProperties(m);
             return Result(r, Describe(m));
         },
         "ok ActivePowerSource=i,BatteryChargePercentages=ai,BatteryDrainMode=i,BatteryLevelIcons=(sassas)?,"
         "BatteryTypes=au,BatteryVoltages=ai,LowBatteryWarnings=ab,PermittedActions=ab,SystemPowerLevel=i"},
    });

    bat_info_to_ui info;
    // Every byte is set to 7 so a field the call leaves alone would show as a nonzero value in the
    // description.
    std::memset(&info, 7, sizeof info);
    ASSERT_GE(H::GetBatteryInfo(info), 0);
    // The record's update fields are not among the keys the service takes from the packs.
    EXPECT_EQ(Describe(info.battery_info[RIGHT_BATT_INDEX]),
              "0 0 1 0 RIGHTPACK001 20230512 6800 42 3 2 17 5 9");
    EXPECT_EQ(Describe(info.battery_info[LEFT_BATT_INDEX]),
              "0 0 1 1 LEFTPACK0002 20230514 7000 39 4 6 18 7 11");

    // A pack the board cannot read: the service says so, and the record holds its empty reply.
    Board().RemoveAttribute("right_battery");
    // A fresh capture, so only this call's log lines are searched.
    base::LogCapture capture;
    // Refilled so the second call's output cannot be mistaken for the first.
    std::memset(&info, 7, sizeof info);
    // The call still returns non-negative; the read failure shows only in the log.
    EXPECT_GE(H::GetBatteryInfo(info), 0);
    EXPECT_TRUE(capture.Contains("GetBatteryInfo method reported battery info read failure"));
    EXPECT_EQ(Describe(info.battery_info[LEFT_BATT_INDEX]), "0 0 0 0   0 0 0 0 0 0 0");
}

// Reads and writes go to the reel objects. Writing the read-only absolute distance fails, and so
// does every count-mode and count member; the analog display setter writes overlay:1 to the count
// attribute.
TEST_F(VuzazeOnMurrelTest, ReelMembersReachTheReelObjectsAndTheOnesTheServiceLacksFail) {
    Start();
    Check({
        {"connected",
         [] {
             // Requires exactly 0, not just success, since in remote mode the same getter returns
             // OPENED_REMOTE_BUS.
             bool c = false;
             int r = H::GetReelConnected(c);
             return Exact(r, c ? "connected" : "not");
         },
         "0 connected"},
        {"status",
         [] {
             int32_t s = -1;
             int r = H::GetReelStatus(s);
             return Result(r, std::to_string(s));
         },
         "ok 1"},
        {"serial number",
         [] {
             std::string s;
             int r = H::GetReelSerialNumber(s);
             return Result(r, s);
         },
         "ok RS2209001734"},
        {"serial number written",
         [] { return Result(H::SetReelSerialNumber("RS2301000042"), ""); },
         "ok ",
         {{"reel_serial", "RS2301000042"}}},
        {"absolute distance",
         [] {
             int32_t d = -1;
             int r = H::GetReelDistanceAbsolute(d);
             return Result(r, std::to_string(d));
         },
         "ok 1234"},
        {"relative distance",
         [] {
             int32_t d = -1;
             int r = H::GetReelDistanceRelative(d);
             return Result(r, std::to_string(d));
         },
         "ok 0"},
        {"distance mode",
         [] {
             std::string m;
             int r = H::GetReelDistanceSoftwareMode(m);
             return Result(r, m);
         },
         "ok absolute"},
        {"the read-only absolute distance written",
         [] { return Result(H::SetReelDistanceAbsolute(5), ""); },
         "fail ",
         {},
         "sdbus_utils::SetProperty VUZAZE_DAEMON_PROP_REEL_DIST_ABS failed"},
        {"count mode",
         [] {
             // m starts as COUNT_MODE_RELATIVE and keeps that value after the failed read, which
             // the expected text shows.
             CountMode m = COUNT_MODE_RELATIVE;
             int r = H::GetReelCountMode(m);
             return Result(r, std::to_string(m));
         },
         "fail 2",
         {},
         "sdbus_utils::GetProperty VUZAZE_DAEMON_PROP_REEL_COUNT_MODE failed"},
        {"count mode written",
         [] { return Result(H::SetReelCountMode(COUNT_MODE_ABSOLUTE), ""); },
         "fail ",
         {},
         "sdbus_utils::SetProperty VUZAZE_DAEMON_PROP_REEL_COUNT_MODE failed"},
        {"count",
         [] {
             // c keeps -1 after the failure.
             int c = -1;
             int r = H::GetReelCount(c);
             return Result(r, std::to_string(c));
         },
         "fail -1",
         {},
         "sdbus_utils::GetProperty VUZAZE_DAEMON_PROP_REEL_COUNT failed"},
        {"count zeroed",
         [] { return Result(H::ZeroReelCount(), ""); },
         "fail ",
         {},
         "sdbus_utils::SetProperty VUZAZE_DAEMON_PROP_REEL_COUNT failed"},
        {"analog display",
         [] { return Result(H::SetAnalogReelDisplay(1), ""); },
         "ok ",
         {{"count", "overlay:1"}}},
        {"all reel properties",
         [] {
             // The wrapper logs that it opened the local bus; the expected list is every reel
             // property with its signature, sorted by name.
             sdbus_utils::TypedPropertyMap m;
             int r = H::GetAllReelProperties(m);
             return Result(r, Describe(m));
         },
         "ok "
         "BremstockSerialNumber=s,CableLen=i,Connected=b,CountOverlay=i,CountType=i,DatalinkTests=o,Distance="
         "o,"
         "FirmwareVersion=s,Odometer=i,SerialNumber=s,Status=i,TextOverlay=i,TimeDateOverlay=i,Ts=o,Type=s,"
         "TypeValue=i",
         {},
         "Opened local bus for GetAllReelProperties"},
    });
}

TEST_F(VuzazeOnMurrelTest, RemoteModeNamedOnTheServiceAnswersWithoutAskingTheRemoteUnit) {
    Start();
    // A separate bus daemon on TCP port 0, so the port is picked when it starts. The real port is
    // cut out of its address after "port=" up to the next comma, so "...,port=40123,..." gives
    // "40123".
    testbench::DbusDaemon remoteBus("tcp:host=127.0.0.1,port=0");
    std::string port = remoteBus.Address().substr(remoteBus.Address().find("port=") + 5);
    ASSERT_GE(H::SetRemote("127.0.0.1", "tcp:host=127.0.0.1,port=" + port.substr(0, port.find(','))), 0);
    bool connected = false;
    // In remote mode the getter returns OPENED_REMOTE_BUS and reports connected, although nothing
    // on the remote bus serves the reel.
    EXPECT_EQ(H::GetReelConnected(connected), OPENED_REMOTE_BUS);
    EXPECT_TRUE(connected);
    sdbus_utils::TypedPropertyMap properties;
    EXPECT_EQ(H::GetAllReelProperties(properties), OPENED_REMOTE_BUS);
    // Only the reelConnected entry is filled, with type b.
    EXPECT_EQ(Describe(properties), "reelConnected=b");
    ASSERT_GE(H::SetLocal(), 0);
    // After SetLocal the getter reads the local reel again and returns 0.
    EXPECT_EQ(H::GetReelConnected(connected), 0);
}

TEST_F(VuzazeOnMurrelTest, WithoutAReelTheReelReadsFail) {
    // With the count attribute reading "nc", the reel reads fail, and the camera sonde read fails
    // too.
    Start([](testbench::SimBoard& board) { board.SetAttribute("count", "nc\n"); });
    Check({
        {"connected",
         [] {
             // c starts true and comes back false with the failure, while d and v below keep their
             // starting values.
             bool c = true;
             int r = H::GetReelConnected(c);
             return Result(r, c ? "connected" : "not");
         },
         "fail not",
         {},
         "sdbus_utils::GetProperty VUZAZE_DAEMON_PROP_REEL_CONNECTED failed"},
        {"absolute distance",
         [] {
             int32_t d = -1;
             int r = H::GetReelDistanceAbsolute(d);
             return Result(r, std::to_string(d));
         },
         "fail -1",
         {},
         "sdbus_utils::GetProperty VUZAZE_DAEMON_PROP_REEL_DIST_ABS failed"},
        {"sonde",
         [] {
             bool v = true;
             int r = H::GetCameraSonde(v);
             return Result(r, std::to_string(v));
         },
         "fail 1",
         {},
         "sdbus_utils::GetProperty VUZAZE_DAEMON_PROP_CAMERA_SONDE failed"},
    });
}

// Messages written to the board's event stream must come out as client signals, which SignalLog
// records as text.
TEST_F(VuzazeOnMurrelTest, BoardEventsReachTheClientsSignals) {
    Start();
    vuzaze_test::Loop loop;
    H client(loop.get());
    vuzaze_test::SignalLog log(client);
    ASSERT_EQ(client.Listen(), 0);
    const std::vector<std::string> reelObjects = {kRoot + "/reel", kRoot + "/reel/distance",
                                                  kRoot + "/reel/ts", kRoot + "/reel/datalinktests"};
    // Builds one expected object event per reel path with the given suffix; ",added" makes the
    // first one "object:/com/velmora/common/Vuzaze1/reel,added".
    auto every = [&](const char* how) {
        std::vector<std::string> events;
        for (const auto& path : reelObjects) events.push_back("object:" + path + how);
        return events;
    };
    // True once every expected event has been logged at least once.
    auto all = [&](const std::vector<std::string>& events) {
        for (const auto& e : events)
            if (!log.Has(e)) return false;
        return true;
    };

    struct EventCase {
        const char* what;
        arm::Bytes message;
        std::vector<std::string> expected;  // each must arrive, once
    };
    // The reconnect expects the four added-object events plus one reel signal listing the
    // properties it carries.
    std::vector<std::string> connected = every(",added");
    connected.push_back("reel:Connected=b,CountType=i,FirmwareVersion=s,Type=s,TypeValue=i");
    // Cases run in order on one board and one client, so a message's effect can depend on earlier
    // cases. The same general message is sent for "video lost" and for "the reel connected again",
    // and each time it is checked only against that case's expected events.
    const std::vector<EventCase> cases = {
        {"a key press", arm::KeyMessage({{5, 1000, 1}}), {"key:5,1000,1"}},
        {"video lost",
         arm::GeneralMessage({{arm::kGenFaultCode, 0x208}}),
         {"video:0", "control:" + kRoot + ":VideoStatus"}},
        {"the reel disconnected", arm::GeneralMessage({{arm::kGenFaultCode, 0x408}}), every(",removed")},
        {"the reel connected again", arm::GeneralMessage({{arm::kGenFaultCode, 0x208}}), connected},
        {"the reel counted",
         arm::GeneralMessage({{arm::kGenCountChanged, 1}}),
         {"distance:Absolute=i,Mode=s,Relative=i,Total=i"}},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so only events caused by this case's message count.
        log.events.clear();
        Board().Events().Write(c.message);
        // On timeout the assertion prints every event logged so far.
        ASSERT_TRUE(loop.RunUntil([&] { return all(c.expected); })) << ::testing::PrintToString(log.events);
        // Each expected event must arrive exactly once, not repeated.
        for (const auto& event : c.expected) EXPECT_EQ(log.Count(event), 1u) << event;
    }
}

}  // namespace
