/*
 * Drives the power object directly on a private test bus, without the daemon around it. A
 * PowerOnBus owns the bus, the object and a signal recorder. Tests feed battery samples straight
 * into UpdateBatteryStateSamples and rewrite the board's battery attribute texts, then check the
 * PropertiesChanged signals, property reads and method replies that come back. Table-driven suites
 * cover sample sequences, GetBatteryInfo's parsing of the attribute text, the update-state
 * readers, the wire codecs of the records, and the driver ioctls behind a fake device seam.
 * Expected values are the text the test helpers format replies into, so each table row reads as
 * what a client would get.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DBusObjectPower.h"
#include "DeviceIo.h"
#include "FakeDeviceIo.h"
#include "TestSupport.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "korrin/OpenBus.h"
#include "testing/CaseNames.h"
#include "testing/ObjectBus.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"

namespace {

using testbench::cases::operator<<;

using Vuzazed::DBusObjectPower;

// Used both as the interface of direct method calls and as the first argument of the Properties
// Get, Set and GetAll calls.
constexpr const char* kInterface = "com.velmora.common.Vuzaze1.power";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// What a call came back with: its values as text, or "error name: message".
struct Reply {
    // Not an aggregate: GCC 12 at -O3 warns falsely (maybe-uninitialized) about the strings of a
    // table of aggregates on its clean-up path.
    Reply(bool ok_ = false, std::string text_ = {}) : ok(ok_), text(std::move(text_)) {}
    // Defaults to a failed, empty reply; IoctlTest declares one this way and assigns the real
    // reply over it.
    bool ok = false;
    std::string text;
};

// The power object on an ObjectBus; its signals are collected on a connection of their own.
class PowerOnBus {
public:
    // bus_ is declared before power_ and recorder_, so it already exists when both take
    // bus_.Server(). Members are destroyed in reverse order, so the recorder and the object go
    // before the bus.
    PowerOnBus()
        : power_(std::make_unique<DBusObjectPower>(bus_.Server())),
          recorder_(std::make_unique<testbench::SignalRecorder>(bus_.Server())) {}

    DBusObjectPower& Power() { return *power_; }
    // Each sequence step expects only its own announcements, so these tests rely on Collect
    // returning the signals gathered since its previous call.
    std::vector<std::string> Signals() { return recorder_->Collect(); }

    // types is an sd-bus signature, and the variadic arguments must match it as for
    // sd_bus_message_append. A failure to append throws and aborts the test. A method error from
    // the object comes back as ok=false with its error text.
    Reply Invoke(const char* interface, const char* member, const char* types, ...) {
        base::Message request = bus_.NewCall(DBusObjectPower::kObjectPath, interface, member);
        va_list ap;
        va_start(ap, types);
        const int r = sd_bus_message_appendv(request.get(), types, ap);
        va_end(ap);
        if (r < 0) throw std::runtime_error("cannot append the arguments");
        const testbench::ObjectBus::Reply reply = bus_.Call(std::move(request));
        return reply.Ok() ? Reply{true, reply.text} : Reply{false, reply.error};
    }
    // Takes no arguments, so the signature is empty.
    Reply Method(const char* member) { return Invoke(kInterface, member, ""); }
    Reply Get(const std::string& property) {
        return Invoke(kProperties, "Get", "ss", kInterface, property.c_str());
    }
    // Set takes a variant, so the value goes in as signature "i" inside "v". An accepted Set
    // replies with no values, which makes the text empty.
    Reply SetDrainMode(int32_t mode) {
        return Invoke(kProperties, "Set", "ssv", kInterface, "BatteryDrainMode", "i", mode);
    }
    // Valid actions are 0 to 3. The replies are "1" or "0", and tests join the four answers into
    // one string such as "1110".
    Reply Sufficient(int32_t action) {
        return Invoke(kInterface, "GetPowerSufficientForAction", "i", action);
    }

private:
    testbench::ObjectBus bus_;
    std::unique_ptr<DBusObjectPower> power_;
    std::unique_ptr<testbench::SignalRecorder> recorder_;
};

// A battery attribute as the driver shows it.
std::string Attribute(int powerSource, int pelko) {
    // One key:value per line. pelko comes back as the pack's BatteryTypes entry, and power_source
    // as ActivePowerSource. update_state and update_direction are 0, so these packs read as idle.
    return "power_source:" + std::to_string(powerSource) +
           "\nupdate_state:0\nupdate_direction:0\npelko:" + std::to_string(pelko) +
           "\nsn:VB2318004211\nmanu_date:20230512\ncapacity:6800\nchrg_dischrg_cycle:42\nbat_vs:3\nbat_hw:2\n"
           "bat_self_fw:17\nbat_itf_fw:5\nbat_chrg_fw:9\n";
}

// The choices offered for a pack judged by voltage; the sequences show types 0, 2 and 4 using
// them.
const std::string kVoltageIcons = "[Full,Part-Full,Part-Empty,Empty,Critical]";
// The choices for a type 1 pack, which is judged by its charge percentage.
const std::string kPercentageIcons = "[Green,Yellow,Red]";
// Icon and choice list of a slot whose type is 3, i.e. no battery in it.
const std::string kNoBattery = "Disconnected,[Disconnected]";

// Each argument is already "icon,[choices]", so the property reads as (right icon,[...],left
// icon,[...]).
std::string Icons(const std::string& right, const std::string& left) {
    return "BatteryLevelIcons=(" + right + "," + left + ")";
}

// Joins with commas and no leading comma. Changed({"A=1","B=2"}) gives
// "PropertiesChanged(<interface>,[A=1,B=2],[])"; the invalidated list is always empty.
std::string Changed(const std::vector<std::string>& properties) {
    std::string list;
    for (const std::string& p : properties) list += (list.empty() ? "" : ",") + p;
    return "PropertiesChanged(com.velmora.common.Vuzaze1.power,[" + list + "],[])";
}

// ---- battery message sequences ----

struct Step {
    std::optional<std::string> right, left;  // the attributes from this step on; nullopt: as they are
    Vuzazed::BatteryPair voltages;
    Vuzazed::BatteryPair percentages;
    // How many identical sample calls the step makes; the running sum of these is the record
    // number in failure messages.
    int times;
    std::vector<std::string> signals;                    // what the step announces
    std::map<std::string, std::string> properties = {};  // read after the step
    // Empty skips the check, which is why later rows may leave it out.
    std::string sufficient = "";                         // GetPowerSufficientForAction(0..3) after the step
};

struct Sequence {
    std::string name;
    std::vector<Step> steps;
};

// Written in place of attribute text, it makes the fixture remove the attribute so that reading it
// fails.
const std::string kMissing = "<missing>";

// gtest names a failing case by these.

std::vector<Sequence> Sequences() {
    // a10 is a type 0 pack on battery power 1, and a13 is an empty slot (type 3). In the first
    // sequence five records announce nothing and the sixth announces the full state.
    const std::string a10 = Attribute(1, 0), a13 = Attribute(1, 3);
    // The last sequence shows that records taken while an attribute is missing, or holds
    // power_source 7, count for nothing. Only after a10 is written do five records set
    // BatteryVoltages, still without a signal, and the next one announces. The hold-off sequence
    // needs nine more records, then a tenth, before its icons and warnings follow.
    return {
        {"TwoFullPacksAnnounceAtTheRefreshAfterSettling",
         {{a10, a10, {18200, 18200}, {80, 80}, 5, {}, {}, "1111"},
          {{},
           {},
           {18200, 18200},
           {80, 80},
           1,
           {Changed({"ActivePowerSource=1", "BatteryTypes=[0,0]",
                     Icons("Full," + kVoltageIcons, "Full," + kVoltageIcons),
                     "BatteryVoltages=[18200,18200]"})},
           {{"PermittedActions", "[1,1,1,1]"},
            {"SystemPowerLevel", "0"},
            {"LowBatteryWarnings", "[0,0]"},
            {"BatteryChargePercentages", "[80,80]"}},
           "1111"}}},
        // Voltages alone are never announced, but once changed they come with every announcement.
        {"TypeChangeToNoBatteryClearsThePackAndCarriesTheVoltages",
         {{a10,
           a10,
           {18200, 18200},
           {80, 80},
           6,
           {Changed({"ActivePowerSource=1", "BatteryTypes=[0,0]",
                     Icons("Full," + kVoltageIcons, "Full," + kVoltageIcons),
                     "BatteryVoltages=[18200,18200]"})}},
          {{}, {}, {18200, 18200}, {80, 80}, 5, {}},
          {{},
           a13,
           {18200, 18200},
           {80, 80},
           5,
           {Changed({"BatteryTypes=[0,3]", "BatteryVoltages=[18200,0]"})},
           {{"BatteryLevelIcons", "(Full," + kVoltageIcons + "," + kNoBattery + ")"},
            {"LowBatteryWarnings", "[0,1]"},
            {"BatteryChargePercentages", "[80,0]"}},
           "1111"}}},
        // After a change the icon and warnings wait out the hold-off; the permitted actions do not.
        {"HoldOffDelaysIconsAndWarningsButNotActions",
         {{a10,
           a13,
           {18200, 0},
           {80, 0},
           6,
           {Changed({"ActivePowerSource=1", "BatteryTypes=[0,3]", Icons("Full," + kVoltageIcons, kNoBattery),
                     "BatteryVoltages=[18200,0]"})}},
          {{}, {}, {16600, 0}, {80, 0}, 9, {}, {}, "1110"},
          {{},
           {},
           {16600, 0},
           {80, 0},
           1,
           {Changed({"BatteryVoltages=[16600,0]", "PermittedActions=[1,1,1,0]"})},
           {{"LowBatteryWarnings", "[0,1]"}, {"SystemPowerLevel", "0"}},
           "1110"},
          {{}, {}, {16600, 0}, {80, 0}, 9, {}},
          {{},
           {},
           {16600, 0},
           {80, 0},
           1,
           {Changed({"LowBatteryWarnings=[1,1]", Icons("Critical," + kVoltageIcons, kNoBattery),
                     "BatteryVoltages=[16600,0]", "SystemPowerLevel=1"})},
           {},
           "1110"}}},
        {"PercentagePackIsJudgedByCharge",
         {{Attribute(1, 1),
           a13,
           {18000, 0},
           {8, 0},
           6,
           {Changed({"ActivePowerSource=1", "BatteryTypes=[1,3]", "LowBatteryWarnings=[1,1]",
                     Icons("Red," + kPercentageIcons, kNoBattery), "BatteryVoltages=[18000,0]",
                     "BatteryChargePercentages=[8,0]", "SystemPowerLevel=1", "PermittedActions=[1,1,1,0]"})},
           {},
           "1110"}}},
        {"TypesTwoAndFourCountNoCharge",
         {{Attribute(1, 2),
           Attribute(1, 4),
           {17200, 17200},
           {80, 80},
           6,
           {Changed({"ActivePowerSource=1", "BatteryTypes=[2,4]",
                     Icons("Part-Empty," + kVoltageIcons, "Part-Empty," + kVoltageIcons),
                     "BatteryVoltages=[17200,17200]"})},
           {{"BatteryChargePercentages", "[0,0]"}},
           "1111"}}},
        {"LowPackBesideAnEmptySlotOnBatteryPower",
         {{a10,
           a13,
           {16400, 0},
           {30, 0},
           6,
           {Changed({"ActivePowerSource=1", "BatteryTypes=[0,3]", "LowBatteryWarnings=[1,1]",
                     Icons("Critical," + kVoltageIcons, kNoBattery), "BatteryVoltages=[16400,0]",
                     "SystemPowerLevel=1", "PermittedActions=[0,0,0,0]"})},
           {},
           "0000"}}},
        {"ImminentFailureOnBothPacks",
         {{a10,
           a10,
           {15800, 15800},
           {5, 5},
           6,
           {Changed({"ActivePowerSource=1", "BatteryTypes=[0,0]", "LowBatteryWarnings=[1,1]",
                     Icons("Critical," + kVoltageIcons, "Critical," + kVoltageIcons),
                     "BatteryVoltages=[15800,15800]", "SystemPowerLevel=2", "PermittedActions=[0,0,0,0]"})},
           {},
           "0000"}}},
        {"ShutdownNowOnBothPacks",
         {{a10,
           a10,
           {15000, 15000},
           {1, 1},
           6,
           {Changed({"ActivePowerSource=1", "BatteryTypes=[0,0]", "LowBatteryWarnings=[1,1]",
                     Icons("Critical," + kVoltageIcons, "Critical," + kVoltageIcons),
                     "BatteryVoltages=[15000,15000]", "SystemPowerLevel=3", "PermittedActions=[0,0,0,0]"})},
           {},
           "0000"}}},
        {"ExternalSupplyPermitsEverything",
         {{Attribute(0, 0),
           Attribute(0, 0),
           {15000, 15000},
           {1, 1},
           6,
           {Changed({"ActivePowerSource=0", "BatteryTypes=[0,0]", "LowBatteryWarnings=[1,1]",
                     Icons("Critical," + kVoltageIcons, "Critical," + kVoltageIcons),
                     "BatteryVoltages=[15000,15000]"})},
           {{"SystemPowerLevel", "0"}, {"PermittedActions", "[1,1,1,1]"}},
           "1111"}}},
        // Until a reading succeeds no sample counts: the object keeps its initial values.
        {"UnreadableAttributeTakesNoSample",
         {{kMissing,
           a10,
           {18200, 18200},
           {80, 80},
           6,
           {},
           {{"ActivePowerSource", "-1"},
            {"BatteryTypes", "[65535,65535]"},
            {"BatteryVoltages", "[0,0]"},
            {"BatteryLevelIcons", "(Disconnected," + kVoltageIcons + ",Disconnected," + kVoltageIcons + ")"},
            {"PermittedActions", "[1,1,1,1]"}},
           "0000"},
          {"power_source:7\npelko:0\n", {}, {18200, 18200}, {80, 80}, 6, {}, {{"BatteryVoltages", "[0,0]"}}},
          {a10, {}, {18200, 18200}, {80, 80}, 5, {}, {{"BatteryVoltages", "[18200,18200]"}}, "1111"},
          {{},
           {},
           {18200, 18200},
           {80, 80},
           1,
           {Changed({"ActivePowerSource=1", "BatteryTypes=[0,0]",
                     Icons("Full," + kVoltageIcons, "Full," + kVoltageIcons),
                     "BatteryVoltages=[18200,18200]"})}}}},
    };
}

// buses_ and board_ are declared before bus_, so the private buses and the simulated board exist
// before the power object is built.
class PowerSequenceTest : public ::testing::TestWithParam<Sequence> {
protected:
    // nullopt leaves the attribute as the previous step left it. kMissing removes it, and anything
    // else replaces its text.
    void SetAttribute(const char* name, const std::optional<std::string>& text) {
        if (!text) return;
        if (*text == kMissing) {
            board_.RemoveAttribute(name);
        } else {
            board_.SetAttribute(name, *text);
        }
    }

    testbench::PrivateBuses buses_;
    murreltest::Board board_;
    PowerOnBus bus_;
};

// Runs every step of one sequence on one object, so samples, hold-offs and what has already been
// announced carry over from step to step.
TEST_P(PowerSequenceTest, AnnouncesWhatTheBatteryMessagesChange) {
    // Cumulative over the steps, so "after record 11" names the 11th sample call of the sequence.
    int record = 0;
    for (const Step& step : GetParam().steps) {
        SetAttribute("right_battery", step.right);
        SetAttribute("left_battery", step.left);
        for (int i = 0; i < step.times; ++i)
            bus_.Power().UpdateBatteryStateSamples(step.voltages, step.percentages);
        record += step.times;
        const std::string at = "after record " + std::to_string(record);
        EXPECT_EQ(bus_.Signals(), step.signals) << at;
        for (const auto& [property, value] : step.properties) {
            const Reply reply = bus_.Get(property);
            EXPECT_TRUE(reply.ok) << property << ": " << reply.text;
            EXPECT_EQ(reply.text, value) << property << " " << at;
        }
        // Each of actions 0 to 3 adds "1" or "0", e.g. "1110" when only action 3 is refused.
        if (!step.sufficient.empty()) {
            std::string answers;
            for (int32_t action = 0; action < 4; ++action) answers += bus_.Sufficient(action).text;
            EXPECT_EQ(answers, step.sufficient) << at;
        }
    }
}

// gtest takes the Sequence name as the case name, so names must be valid identifiers, hence
// CamelCase with no spaces.
INSTANTIATE_TEST_SUITE_P(Batteries, PowerSequenceTest, ::testing::ValuesIn(Sequences()),
                         [](const ::testing::TestParamInfo<Sequence>& info) { return info.param.name; });

// ---- the object before any battery message, and its refusals ----

class PowerObjectTest : public ::testing::Test {
protected:
    testbench::PrivateBuses buses_;
    murreltest::Board board_;
    PowerOnBus bus_;
};

// The whole interface in one GetAll, as the Bluetooth daemon reads it: every getter must answer.
TEST_F(PowerObjectTest, PermitsEveryActionOnPaperButJudgesCallsByWhatItHolds) {
    // GetAll lists the properties in the object's vtable order. Before any sample the power source
    // is -1, both types are 65535, the icons are Disconnected, and the drain mode is 3.
    const Reply all = bus_.Invoke(kProperties, "GetAll", "s", kInterface);
    EXPECT_TRUE(all.ok) << all.text;
    EXPECT_EQ(all.text,
              "[ActivePowerSource=-1,BatteryTypes=[65535,65535],BatteryVoltages=[0,0],"
              "BatteryChargePercentages=[0,0],BatteryLevelIcons=(Disconnected," +
                  kVoltageIcons + ",Disconnected," + kVoltageIcons +
                  "),LowBatteryWarnings=[0,0],SystemPowerLevel=0,PermittedActions=[1,1,1,1],"
                  "BatteryDrainMode=3]");
    // No power source and no battery type is known yet, so nothing is sufficient.
    EXPECT_EQ(bus_.Sufficient(0).text, "0");
}

// The object keeps the last ten samples per pack and publishes their integer mean, rounded down.
TEST_F(PowerObjectTest, AveragesTheLastTenSamplesTruncated) {
    board_.SetAttribute("right_battery", Attribute(1, 0));
    board_.SetAttribute("left_battery", Attribute(1, 3));
    struct MeanStep {
        int32_t voltage, percentage;
        int times;
        std::string voltages, percentages;
    };
    // Traced: two 16000 plus one 16011 gives 48011/3 = 16003. With seven more 16000 the ring holds
    // 160011/10 = 16001. Two 18000 push out two 16000, giving 164011/10 = 16401, and percentages
    // (52+7×50+2×59)/10 = 52. Eight more 18000 leave only 18000 in the ring.
    const std::vector<MeanStep> steps = {
        {16000, 50, 2, "[16000,0]", "[50,0]"}, {16011, 52, 1, "[16003,0]", "[50,0]"},  // three samples held
        {16000, 50, 7, "[16001,0]", "[50,0]"},                                         // the ring is full
        {18000, 59, 2, "[16401,0]", "[52,0]"},  // the two oldest are gone
        {18000, 59, 8, "[18000,0]", "[59,0]"},
    };
    int record = 0;
    for (const MeanStep& step : steps) {
        for (int i = 0; i < step.times; ++i)
            bus_.Power().UpdateBatteryStateSamples({step.voltage, 0}, {step.percentage, 0});
        record += step.times;
        EXPECT_EQ(bus_.Get("BatteryVoltages").text, step.voltages) << "after record " << record;
        EXPECT_EQ(bus_.Get("BatteryChargePercentages").text, step.percentages) << "after record " << record;
    }
}

TEST_F(PowerObjectTest, RefusesActionsOutsideZeroToThree) {
    // Negative and above-three values each get the same Failed error and log the offending value.
    for (int32_t action : {-1, 4, 5}) {
        // A fresh capture in each pass, so Contains checks this action's log line.
        base::LogCapture log;
        const Reply reply = bus_.Sufficient(action);
        EXPECT_FALSE(reply.ok) << action;
        EXPECT_EQ(reply.text, "org.freedesktop.DBus.Error.Failed: Invalid action value");
        EXPECT_TRUE(log.Contains("Invalid action value (" + std::to_string(action) + ")"));
    }
}

// Two objects on one connection ask for the same object path; the second registration fails.
TEST(PowerRegistrationTest, LogsWhenThePathIsTaken) {
    testbench::PrivateBuses buses;
    // The user bus is opened only after PrivateBuses is built, and it outlives both objects.
    base::Bus bus;
    ASSERT_GE(sd_bus_open_user(bus.out()), 0);
    base::LogCapture log;
    {
        DBusObjectPower first(bus.get());
        DBusObjectPower second(bus.get());
        EXPECT_TRUE(first.Registered());
        EXPECT_FALSE(second.Registered());
        EXPECT_TRUE(log.Contains("Failed to register power vtable"));
    }
}

// ---- battery attributes ----

struct InfoCase {
    std::string name;
    // With kMissing the attribute is never written, so the object's read fails.
    std::string right, left;  // kMissing: the attribute is absent
    std::string reply;
    std::vector<std::string> logs;
};

// A reply is a success flag, then thirteen fields for the right pack, then thirteen for the left.
// The fields are update_state, update_direction, power_source, pelko, serial, date, capacity,
// cycles, bat_vs, bat_hw and the three firmware versions. Keys absent from the text read as 0 or
// empty.
std::vector<InfoCase> InfoCases() {
    // One failed pack: every number 0 and both texts empty. Any failure zeroes the whole reply
    // with flag 0, even a readable right pack.
    const std::string zeros = "0,0,0,0,,,0,0,0,0,0,0,0";
    return {
        {"BothAttributes",
         Attribute(1, 0),
         "power_source:1\npelko:1\nsn:VB2318004388\nmanu_date:20230514\ncapacity:6400\nchrg_dischrg_cycle:"
         "39\n"
         "bat_vs:4\nbat_hw:3\nbat_self_fw:18\nbat_itf_fw:6\nbat_chrg_fw:10\n",
         "1,0,0,1,0,VB2318004211,20230512,6800,42,3,2,17,5,9,0,0,1,1,VB2318004388,20230514,6400,39,4,3,18,6,"
         "10",
         {}},
        // The texts go out as D-Bus strings: they end at the first byte that is not printable.
        {"TextsEndAtTheFirstNonPrintableCharacter",
         "power_source:2\npelko:0\nsn:AB\xff\xfe"
         "CD\nmanu_date:2023\t0512\n",
         "power_source:2\nsn:VB2318004388XYZ\nmanu_date:\x01"
         "2023\n",
         "1,0,0,2,0,AB,2023,0,0,0,0,0,0,0,0,0,2,0,VB2318004388,,0,0,0,0,0,0,0",
         {}},
        {"KeysWithoutValueStayZero",
         "power_source:3\nsn:VB2318004211\nbat_hw:",
         "power_source:3\npelko:",
         "1,0,0,3,0,VB2318004211,,0,0,0,0,0,0,0,0,0,3,0,,,0,0,0,0,0,0,0",
         {"DBusObjectPower FetchBatInfo - Invalid bat_hw param",
          "DBusObjectPower FetchBatInfo - Invalid pelko_type param"}},
        {"UnreadableLeftAttribute",
         Attribute(1, 0),
         kMissing,
         "0," + zeros + "," + zeros,
         {"Not able to read: /sys/arm0/left_battery",
          "DBusObjectPower::GetBatInfo - DBusObjectPower::GetBatInfo failed"}},
        {"PowerSourceOutOfRange",
         Attribute(4, 0),
         Attribute(1, 0),
         "0," + zeros + "," + zeros,
         {"DBusObjectPower GetBatInfo - Unable to read active power source"}},
    };
}

class BatteryInfoTest : public ::testing::TestWithParam<InfoCase> {
protected:
    // Unlike the sequence fixture, kMissing here simply skips the write.
    void SetAttribute(const char* name, const std::string& text) {
        if (text != kMissing) board_.SetAttribute(name, text);
    }

    testbench::PrivateBuses buses_;
    murreltest::Board board_;
    PowerOnBus bus_;
};

// The call succeeds at the bus level even when reading fails, so reply.ok is true in every case
// and failures show only in the flag and the logs.
TEST_P(BatteryInfoTest, RepliesWithBothAttributes) {
    const InfoCase& c = GetParam();
    SetAttribute("right_battery", c.right);
    SetAttribute("left_battery", c.left);
    base::LogCapture log;
    const Reply reply = bus_.Method("GetBatteryInfo");
    EXPECT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, c.reply);
    for (const std::string& line : c.logs) EXPECT_TRUE(log.Contains(line)) << line;
}

INSTANTIATE_TEST_SUITE_P(Attributes, BatteryInfoTest, ::testing::ValuesIn(InfoCases()),
                         [](const ::testing::TestParamInfo<InfoCase>& info) { return info.param.name; });

struct UpdateCase {
    std::string name;
    std::string right;  // kMissing: the attribute is absent
    // The replies expected from GetBatteryUpdateState and GetBatteryUpdateDirection, as text.
    std::string state, direction;
};

class BatteryUpdateTest : public ::testing::TestWithParam<UpdateCase> {
protected:
    testbench::PrivateBuses buses_;
    murreltest::Board board_;
    PowerOnBus bus_;
};

// Only right_battery is set, since both methods read the right pack alone.
TEST_P(BatteryUpdateTest, ReadsTheRightBattery) {
    const UpdateCase& c = GetParam();
    if (c.right != kMissing) board_.SetAttribute("right_battery", c.right);
    EXPECT_EQ(bus_.Method("GetBatteryUpdateState").text, c.state);
    EXPECT_EQ(bus_.Method("GetBatteryUpdateDirection").text, c.direction);
}

// state accepts 0 to 2 and direction accepts -1 and 0 as seen. Out-of-range, absent or unreadable
// values fall back to state 0 and direction -1.
INSTANTIATE_TEST_SUITE_P(Attributes, BatteryUpdateTest,
                         ::testing::ValuesIn(std::vector<UpdateCase>{
                             {"Updating", "update_state:2\nupdate_direction:-1\n", "2", "-1"},
                             {"Idle", "update_state:0\nupdate_direction:0\n", "0", "0"},
                             {"OutOfRange", "update_state:3\nupdate_direction:2\n", "0", "-1"},
                             {"KeysMissing", "power_source:1\npelko:0\n", "0", "-1"},
                             {"Unreadable", kMissing, "0", "-1"},
                         }),
                         [](const ::testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

// ---- the records of the interface ----

// A message to carry records, as a reply carries them.
class PowerRecordTest : public ::testing::Test {
protected:
    // A real user bus connection is needed only to build messages; the messages are never sent.
    void SetUp() override { ASSERT_GE(Korrin::OpenUserBus(bus_), 0); }
    // A signal message on the power path serves only as a container to write records into and read
    // them back.
    base::Message NewMessage() {
        base::Message m;
        EXPECT_GE(sd_bus_message_new_signal(bus_.get(), m.out(), DBusObjectPower::kObjectPath, kInterface,
                                            "Records"),
                  0);
        return m;
    }
    // Seals the message and goes back to its first value, as a receiver gets it.
    static void Received(const base::Message& m) {
        // Sealing with cookie 1 and no timeout ends writing. The rewind with complete=1 moves to
        // the first value so reading starts at the top.
        ASSERT_GE(sd_bus_message_seal(m.get(), 1, 0), 0);
        ASSERT_GE(sd_bus_message_rewind(m.get(), 1), 0);
    }

    testbench::PrivateBuses buses_;
    base::Bus bus_;
};

TEST_F(PowerRecordTest, RecordsReadBackAsTheirSignatureSays) {
    // Every numeric field gets a distinct value, so a field swapped in the codec would show up in
    // the comparison.
    batteryInfo_t pack{1, 2, 3, 4, "VB2318004211", "20230512", 6800, 42, 5, 6, 7, 8, 9};
    const Vuzazed::LevelIcons icons{{"Full", {"Full", "Empty"}}, {"Disconnected", {"Disconnected"}}};
    base::Message m = NewMessage();
    ASSERT_GE(Korrin::AppendAll(m.get(), pack, icons), 0);
    // A peer's texts may be longer than the fields: they are cut.
    ASSERT_GE(sd_bus_message_append(m.get(), "qqqqssuuqqqqq", 0, 0, 0, 0, "VB2318004211XYZ", "2023051299999",
                                    0, 0, 0, 0, 0, 0, 0),
              0);
    Received(m);
    // The three records written, two packs and the icons between them, must give exactly the
    // concatenated signature of the three types.
    EXPECT_EQ(std::string(sd_bus_message_get_signature(m.get(), 1)),
              std::string(Korrin::SignatureOf<batteryInfo_t, Vuzazed::LevelIcons, batteryInfo_t>()));

    batteryInfo_t read{}, cut{};
    Vuzazed::LevelIcons readIcons;
    // ReadAll must return a positive count after reading all three.
    ASSERT_GT(Korrin::ReadAll(m.get(), read, readIcons, cut), 0);
    // Compares only the numeric fields; the two texts are checked one by one below.
    const auto numbers = [](const batteryInfo_t& b) {
        return std::vector<uint32_t>{b.update_state,
                                     b.update_direction,
                                     b.power_source,
                                     b.pelko_type,
                                     b.bat_capacity,
                                     b.bat_chrg_dischrg_cycle,
                                     b.bat_vs,
                                     b.bat_hw,
                                     b.bat_self_soft_vs,
                                     b.bat_itf_soft_vs,
                                     b.bat_charger_soft_vs};
    };
    EXPECT_EQ(numbers(read), numbers(pack));
    EXPECT_STREQ(read.serial_num, "VB2318004211");
    EXPECT_STREQ(read.manu_date, "20230512");
    EXPECT_EQ(readIcons.right.icon, "Full");
    EXPECT_EQ(readIcons.right.available, (std::vector<std::string>{"Full", "Empty"}));
    EXPECT_EQ(readIcons.left.icon, "Disconnected");
    EXPECT_EQ(readIcons.left.available, std::vector<std::string>{"Disconnected"});
    EXPECT_STREQ(cut.serial_num, "VB2318004211");
    // Reading cuts the serial to its first 12 characters and the date to its first 10, so
    // "2023051299999" becomes "2023051299".
    EXPECT_STREQ(cut.manu_date, "2023051299");
}

// The LevelIcons codec writes one struct of right icon, right choices, left icon and left choices
// (signature sassas). The log must name that struct when opening it fails.
TEST_F(PowerRecordTest, IconsThatCannotBeAppendedNameThePart) {
    base::Message m = NewMessage();
    Received(m);  // a sealed message takes nothing more
    base::LogCapture log;
    EXPECT_LT(Korrin::Codec<Vuzazed::LevelIcons>::Append(m.get(), {}), 0);
    EXPECT_TRUE(log.Contains("DBusObjectPower::GetBatteryLevelIcons Failed to open struct sassas"));
}

// ---- the driver's ioctls ----

struct IoctlCase {
    std::string name;
    // nullopt sends RequestBatteryData; a value is set through the BatteryDrainMode property.
    std::optional<int32_t> drainMode;  // set BatteryDrainMode; nullopt: call RequestBatteryData
    // When true the fake device refuses every open mode, so the object never reaches the ioctl.
    bool failOpen;
    // What the fake ioctl returns: 0 accepts the request and -1 refuses it.
    int ioctlResult;
    Reply reply;
    // The fake's log of open, ioctl and close calls, each entry in the form of kOpen.
    std::vector<std::string> calls;
    // A literal, not a std::string: GCC 12 at -O3 warns falsely (maybe-uninitialized) about the
    // table's strings on the clean-up path of a std::string in this last member.
    const char* modeAfter;
};

// The event device the object opens for both the data request and the drain mode, read-only in
// both.
constexpr const char* kEvents = "/dev/arm-events";
const std::string kOpen = "open /dev/arm-events r";
const std::string kOpenFails = "open /dev/arm-events r failed";
const std::string kClose = "close /dev/arm-events";
// Driver refusal and a failed open give the same error.
const std::string kSetFailed = "org.freedesktop.DBus.Error.Failed: Failed to set drain mode";

class IoctlTest : public ::testing::TestWithParam<IoctlCase> {
protected:
    testbench::PrivateBuses buses_;
    murreltest::Board board_;
    PowerOnBus bus_;
    // Declared last; the seam below routes the object's device access to it.
    murreltest::FakeDeviceIo device_;
};

TEST_P(IoctlTest, PassesTheRequestToTheDriver) {
    const IoctlCase& c = GetParam();
    // All three open modes fail, so no access flag can get past the refusal.
    if (c.failOpen) device_.At(kEvents).failOpenModes = {O_RDONLY, O_WRONLY, O_RDWR};
    device_.At(kEvents).ioctlResult = c.ioctlResult;
    Reply reply;
    {
        // The seam holds only for this block, so the bus calls outside it never touch the fake.
        Vuzazed::ScopedDeviceIo seam(device_);
        reply = c.drainMode ? bus_.SetDrainMode(*c.drainMode) : bus_.Method("RequestBatteryData");
    }
    EXPECT_EQ(reply.ok, c.reply.ok);
    EXPECT_EQ(reply.text, c.reply.text);
    EXPECT_EQ(device_.calls, c.calls);
    // The property must show the stored mode, which changes only when the driver takes the new
    // value.
    EXPECT_EQ(bus_.Get("BatteryDrainMode").text, c.modeAfter);
}

// RequestBatteryData always succeeds on the bus and reports the driver's answer as "1" or "0".
// Drain modes outside 0 to 3 are refused before the device is opened, so their calls list is
// empty. A refused or unopenable device fails the Set and leaves the mode at 3.
INSTANTIATE_TEST_SUITE_P(Driver, IoctlTest,
                         ::testing::ValuesIn(std::vector<IoctlCase>{
                             {"RequestAccepted",
                              {},
                              false,
                              0,
                              {true, "1"},
                              {kOpen, "ioctl /dev/arm-events 0x40040506 0", kClose},
                              "3"},
                             {"RequestRefused",
                              {},
                              false,
                              -1,
                              {true, "0"},
                              {kOpen, "ioctl /dev/arm-events 0x40040506 0", kClose},
                              "3"},
                             {"RequestWithoutDevice", {}, true, 0, {true, "0"}, {kOpenFails}, "3"},
                             {"DrainModeTaken",
                              2,
                              false,
                              0,
                              {true, ""},
                              {kOpen, "ioctl /dev/arm-events 0x40040504 2", kClose},
                              "2"},
                             {"DrainModeZeroTaken",
                              0,
                              false,
                              0,
                              {true, ""},
                              {kOpen, "ioctl /dev/arm-events 0x40040504 0", kClose},
                              "0"},
                             {"DrainModeAboveThree",
                              4,
                              false,
                              0,
                              {false, "org.freedesktop.DBus.Error.Failed: Invalid drain mode value"},
                              {},
                              "3"},
                             {"DrainModeNegative",
                              -1,
                              false,
                              0,
                              {false, "org.freedesktop.DBus.Error.Failed: Invalid drain mode value"},
                              {},
                              "3"},
                             {"DrainModeRefusedByDriver",
                              1,
                              false,
                              -1,
                              {false, kSetFailed},
                              {kOpen, "ioctl /dev/arm-events 0x40040504 1", kClose},
                              "3"},
                             {"DrainModeWithoutDevice", 1, true, 0, {false, kSetFailed}, {kOpenFails}, "3"},
                         }),
                         [](const ::testing::TestParamInfo<IoctlCase>& info) { return info.param.name; });

}  // namespace
