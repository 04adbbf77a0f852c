// The client against the board daemon's stand-in, for the answers the real daemon never gives on
// a healthy board: arrays of another length, values of another type, replies it cannot read,
// texts longer than the client's records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "VuzazeBench.h"
#include "base/Log.h"
#include "clients/VuzazeDaemonDbusHandler.h"
#include "testing/PrivateBus.h"

namespace {

using namespace Vuzazed;
using H = VuzazeDaemonDbusHandler;
using vuzaze_test::Describe;
using vuzaze_test::Result;

const std::string kRoot = "/com/velmora/common/Vuzaze1";
const std::string kControl = "com.velmora.common.Vuzaze1.Control";
const std::string kPower = "/com/velmora/common/Vuzaze1/power";
const std::string kPowerInterface = "com.velmora.common.Vuzaze1.power";

// "<result> <value>" for the array reads, whose exact result is part of their contract.
std::string Exact(int r, const std::string& value) {
    return std::to_string(r) + " " + value;
}
std::string Pair(int left, int right) {
    return std::to_string(left) + "/" + std::to_string(right);
}

struct Case {
    const char* what;
    std::function<void(vuzaze_test::StandIn&)> serve;  // what the service answers
    std::function<std::string()> call;
    // The text that call returns after serve has run, compared as a whole with expected.
    std::string expected;
    const char* logged;  // a line that must be logged, or null
};

auto Values(const std::string& json) {
    return [json](vuzaze_test::StandIn& s) { s.SetValues(kPower, json); };
}
auto Answer(const std::string& method, const std::string& in, const std::string& out,
            const std::string& code) {
    return [=](vuzaze_test::StandIn& s) { s.Reply(kPower, kPowerInterface, method, in, out, code); };
}

class VuzazeRepliesTest : public ::testing::Test {
protected:
    // Cases run in order against the one standIn_, each under a trace naming it, so a failing case
    // is told apart in the output.
    void Check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            c.serve(standIn_);
            // The capture is made after serve, so its window covers the wrapper's call rather than
            // the service's setup.
            base::LogCapture capture;
            EXPECT_EQ(c.call(), c.expected);
            if (c.logged) {
                // Streaming c.logged puts the missing line itself into the failure message.
                EXPECT_TRUE(capture.Contains(c.logged)) << c.logged;
            }
        }
    }

    // Declared before standIn_, so the private buses are built first and torn down last.
    testbench::PrivateBuses buses_;
    vuzaze_test::StandIn standIn_;
};

// Array reads whose reply has another length than the client's pair or four-slot record, or
// another element type, return exactly -1 and leave every output slot as it was; only the wrong
// type is checked for a log line, since nullptr means no line is checked.
TEST_F(VuzazeRepliesTest, ArraysOfAnotherLengthOrTypeLeaveThePairAsItWas) {
    auto voltages = [] {
        // Both start at -1 so untouched outputs read "-1/-1", giving "-1 -1/-1" for a refused
        // reply.
        int left = -1, right = -1;
        int r = H::ReadBatteryVoltages(left, right);
        return Exact(r, Pair(left, right));
    };
    auto actions = [] {
        // The slots start as 1001 and the service's arrays differ from it, so any write would
        // show. Three and five elements both keep "1001" with -1, while four elements return 0 and
        // read "0110", the reply's values.
        permittedActions_t a = {{true, false, false, true}};
        int r = H::GetPermittedActions(a);
        std::string bits;
        for (bool b : a.action) bits += b ? "1" : "0";
        return Exact(r, bits);
    };
    Check({
        {"voltages of three packs", Values(R"j({"BatteryVoltages": ["ai", [1, 2, 3]]})j"), voltages,
         "-1 -1/-1", nullptr},
        {"no voltages", Values(R"j({"BatteryVoltages": ["ai", []]})j"), voltages, "-1 -1/-1", nullptr},
        {"voltages of another type", Values(R"j({"BatteryVoltages": ["as", ["1", "2"]]})j"), voltages,
         "-1 -1/-1", "sdbus_utils::GetProperty POWER_PROP_BATTERY_VOLTAGES failed"},
        {"battery types of one pack", Values(R"j({"BatteryTypes": ["au", [1]]})j"),
         [] {
             // The expected "3/3" is these two initial values printed as integers, so a
             // one-element reply leaves both packs untouched.
             PelkoType left = PELKO_TYPE_NONE, right = PELKO_TYPE_NONE;
             int r = H::GetBatteryTypes(left, right);
             return Exact(r, Pair(left, right));
         },
         "-1 3/3", nullptr},
        {"three permitted actions", Values(R"j({"PermittedActions": ["ab", [false, false, false]]})j"),
         actions, "-1 1001", nullptr},
        {"five permitted actions",
         Values(R"j({"PermittedActions": ["ab", [false, true, true, false, true]]})j"), actions, "-1 1001",
         nullptr},
        {"four permitted actions", Values(R"j({"PermittedActions": ["ab", [false, true, true, false]]})j"),
         actions, "0 0110", nullptr},
    });
}

// Each output starts at a value chosen before the call, and the expected text is what it holds
// after a reply of another type, printed as an integer, next to a "fail" result and the property's
// log line.
TEST_F(VuzazeRepliesTest, ScalarsOfAnotherTypeFailWithTheirDefaults) {
    auto source = [] {
        ActivePowerSource s = POWER_SOURCE_BATTERY_STATE_3;
        int r = H::GetPowerSource(s);
        return Result(r, std::to_string(s));
    };
    auto level = [] {
        SystemPowerLevel l = SYSTEM_POWER_SHUTDOWN_NOW;
        int r = H::GetSystemPowerLevel(l);
        return Result(r, std::to_string(l));
    };
    auto drain = [] {
        BatteryDrainMode m = BATTERY_DRAIN_MODE_2;
        int r = H::GetBatteryDrainMode(m);
        return Result(r, std::to_string(m));
    };
    Check({
        {"power source", Values(R"j({"ActivePowerSource": ["s", "2"]})j"), source, "fail -1",
         "sdbus_utils::GetProperty POWER_PROP_ACTIVE_POWER_SOURCE failed"},
        {"power level", Values(R"j({"SystemPowerLevel": ["u", 1]})j"), level, "fail 3",
         "sdbus_utils::GetProperty POWER_PROP_POWER_LEVEL failed"},
        {"drain mode", Values(R"j({"BatteryDrainMode": ["b", true]})j"), drain, "fail 0",
         "sdbus_utils::GetProperty POWER_PROP_BATTERY_DRAIN_MODE failed"},
        // The stand-in refuses a write of another type than the service's, as sd-bus does.
        {"drain mode written", Values(R"j({"BatteryDrainMode": ["i", 3]})j"),
         [&drain] {
             // The service holds an "i" here. The write and the read-back by drain both succeed;
             // Result(r, "") contributes "ok " so the concatenation reads "ok ok 1".
             BatteryDrainMode m = BATTERY_DRAIN_MODE_1;
             int r = H::SetBatteryDrainMode(m);
             return Result(r, "") + drain();
         },
         "ok ok 1", nullptr},
    });
}

// Method replies with the expected out-signature fill the caller's value; any other out-signature
// fails with the method's log line, and the expected text shows what each output holds afterwards.
TEST_F(VuzazeRepliesTest, MethodRepliesBecomeTheCallersValues) {
    Check({
        {"insufficient power", Answer("GetPowerSufficientForAction", "i", "i", "ret = dbus.Int32(0)"),
         [] {
             // ok starts true, so "insufficient" shows the reply's Int32 0 was read and written as
             // false.
             bool ok = true;
             int r = H::GetPowerSufficientForAction(0, ok);
             return Result(r, ok ? "sufficient" : "insufficient");
         },
         "ok insufficient", nullptr},
        {"an unreadable sufficiency", Answer("GetPowerSufficientForAction", "i", "b", "ret = True"),
         [] {
             // Started true and expected "insufficient": on a reply of another type the flag is
             // cleared, not left as it was.
             bool ok = true;
             int r = H::GetPowerSufficientForAction(0, ok);
             return Result(r, ok ? "sufficient" : "insufficient");
         },
         "fail insufficient", "GetPowerSufficientForAction: sd_bus_message_read failed"},
        {"battery update running", Answer("GetBatteryUpdateState", "", "i", "ret = dbus.Int32(2)"),
         [] {
             // updating starts false, so "updating" shows a reply of 2 sets the flag.
             bool updating = false;
             int r = H::GetBatteryUpdateState(updating);
             return Result(r, updating ? "updating" : "idle");
         },
         "ok updating", nullptr},
        {"an unreadable update state", Answer("GetBatteryUpdateState", "", "s", "ret = '0'"),
         [] {
             // The expected "fail updating" from a flag that started false means an unreadable
             // reply sets the flag.
             bool updating = false;
             int r = H::GetBatteryUpdateState(updating);
             return Result(r, updating ? "updating" : "idle");
         },
         "fail updating", "sd_bus_message_read failed"},
        {"an unreadable update direction", Answer("GetBatteryUpdateDirection", "", "s", "ret = '-1'"),
         [] {
             // 7 is not in any reply, so "fail 7" shows the direction is left untouched when the
             // reply cannot be read.
             int direction = 7;
             int r = H::GetBatteryUpdateDirection(direction);
             return Result(r, std::to_string(direction));
         },
         "fail 7", "sd_bus_message_read failed"},
        {"battery data accepted", Answer("RequestBatteryData", "", "b", "ret = True"),
         [] {
             // accepted starts false so the reply's True is seen to reach it.
             bool accepted = false;
             int r = H::RequestGetBatteryData(accepted);
             return Result(r, accepted ? "accepted" : "refused");
         },
         "ok accepted", nullptr},
        {"an unreadable buzzer reply",
         [](vuzaze_test::StandIn& s) { s.Reply(kRoot, kControl, "BeepBuzzer", "uuu", "s", "ret = 'yes'"); },
         [] { return Result(H::BeepBuzzer(50, 100, 1), ""); }, "fail ",
         "BeepBuzzer: sd_bus_message_read failed"},
        {"an unreadable rail reply",
         [](vuzaze_test::StandIn& s) { s.Reply(kRoot, kControl, "SetPowerState", "ii", "s", "ret = 'yes'"); },
         [] {
             // done starts true and ends "refused", so an unreadable rail reply clears it.
             bool done = true;
             int r = H::SetPowerState(1, 1, done);
             return Result(r, done ? "done" : "refused");
         },
         "fail refused", "SetPowerState: sd_bus_message_read failed"},
    });
}

// A reply with the "(sassas)" shape fills each pack's icon and list. In the "empty lists" case the
// reply's first string, "Disconnected", lands on the right pack and its third, "Empty", on the
// left. Any other shape fails, empties both lists and keeps both icons.
TEST_F(VuzazeRepliesTest, LevelIconsOfAnotherShapeEmptyTheListsAndKeepTheIcons) {
    auto icons = [] {
        // "keep" and "stale" are sentinels: the failing case shows "keep[]", so the strings
        // survive while the lists are emptied.
        std::string left = "keep", right = "keep";
        std::vector<std::string> leftList = {"stale"}, rightList = {"stale"};
        int r = H::GetBatteryLevelIcons(left, leftList, right, rightList);
        return Result(r, "left=" + left + Describe(leftList) + " right=" + right + Describe(rightList));
    };
    Check({
        {"empty lists", Values(R"j({"BatteryLevelIcons": ["(sassas)", ["Disconnected", [], "Empty", []]]})j"),
         icons, "ok left=Empty[] right=Disconnected[]", nullptr},
        {"a structure of another shape", Values(R"j({"BatteryLevelIcons": ["(ss)", ["Full", "Red"]]})j"),
         icons, "fail left=keep[] right=keep[]",
         "sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, s) for left battery returned"},
    });
}

TEST_F(VuzazeRepliesTest, BatteryInfoCutsTextsToTheRecordAndRefusesAShortReply) {
    // After the leading True, thirteen fields per pack, right first, then left, matching the
    // signature's two runs of "qqqqssuuqqqqq". The thirteenth right field, 9, is
    // bat_charger_soft_vs, and the first left field, 11, is update_state.
    const std::string values =
        "1, 2, 3, 4, 'RB0123456789XYZ', '2024-01-15XYZ', 6800, 41, 5, 6, 7, 8, 9, "
        "11, 12, 13, 2, 'LB0000000002', '20231130', 7000, 42, 15, 16, 17, 18, 19";
    // Both texts of the right pack carry three extra characters, so they are longer than the
    // client's records.
    standIn_.Reply(kPower, kPowerInterface, "GetBatteryInfo", "", "bqqqqssuuqqqqqqqqqssuuqqqqq",
                   "ret = (True, " + values + ")");
    bat_info_to_ui info;
    // Filling the record with 0x55 bytes means STREQ only passes if the wrapper writes each
    // terminator itself after cutting the text.
    std::memset(&info, 0x55, sizeof info);
    base::LogCapture capture;
    ASSERT_GE(H::GetBatteryInfo(info), 0);
    // The serial keeps its first twelve characters and the date its first ten, so the trailing
    // three characters are cut.
    EXPECT_STREQ(info.battery_info[RIGHT_BATT_INDEX].serial_num, "RB0123456789");
    EXPECT_STREQ(info.battery_info[RIGHT_BATT_INDEX].manu_date, "2024-01-15");
    EXPECT_EQ(info.battery_info[RIGHT_BATT_INDEX].bat_charger_soft_vs, 9);
    EXPECT_EQ(info.battery_info[LEFT_BATT_INDEX].update_state, 11);
    EXPECT_TRUE(capture.Contains("bI.battery_info[LEFT_BATT_INDEX].serial_num LB0000000002."));

    // A reply of only "bqq" ends before the fields the wrapper reads, so the call must fail.
    standIn_.Reply(kPower, kPowerInterface, "GetBatteryInfo", "", "bqq", "ret = (True, 1, 2)");
    // Cleared so the log check sees only the second call's lines.
    capture.Clear();
    EXPECT_LT(H::GetBatteryInfo(info), 0);
    EXPECT_TRUE(capture.Contains("GetBatteryInfo sd_bus_message_read failed"));
}

}  // namespace
