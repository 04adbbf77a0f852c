/*
 * Drives DBusObjectReelDistance through a table of cases. Each case builds the object on a board
 * whose count attribute holds given text, then applies its steps in order: new board text,
 * UpdateCount, ZeroDLS, or a Set of Mode or Reset over the bus. It then checks the signals sent
 * after construction, whether the last Set failed, every write to count, the Mode and three
 * numeric properties read back, and at most one log line. Values are read only after all steps, so
 * a Show with no Update still changes what is read back. RelativeCountAddsToTheAbsoluteBase shows
 * this: the board shows 50 with no Update and Relative reads 50.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DBusObjectReelDistance.h"
#include "ReelLoopBus.h"
#include "TestSupport.h"
#include "base/Log.h"
#include "testing/CaseNames.h"

namespace {

using testbench::cases::operator<<;

using testbench::TypedValue;
using Vuzazed::DBusObjectReelDistance;

constexpr const char* kPath = DBusObjectReelDistance::kPath;
// The line LoopBus::TakeSignals makes for a PropertiesChanged on the distance object that lists
// these four names in this order. The object must send exactly this list and order for the
// expected signals to match.
const std::string kDistanceChanged =
    std::string("PropertiesChanged ") + kPath + " Mode,Absolute,Relative,Total";

// The count attribute of a connected reel in count mode `mode` at `value`.
std::string Count(int mode, int value, int connected = 1) {
    // Count(1, 50) gives "reel_conn:1\nsonde:0\nrel:1\nvalue:50\nvs1:12\nvs2:3\n". A third
    // argument of 0 gives reel_conn:0, which the missing-reel cases use.
    return "reel_conn:" + std::to_string(connected) + "\nsonde:0\nrel:" + std::to_string(mode) +
           "\nvalue:" + std::to_string(value) + "\nvs1:12\nvs2:3\n";
}

// One thing that happens to the object after it was built.
struct Step {
    // Show and the two Set kinds take their argument from text. Update and ZeroDls call the object
    // directly and leave text empty.
    enum Kind { Show, Update, ZeroDls, SetMode, SetReset } kind;
    std::string text;  // Show: the count text from now on; SetMode: the mode text; SetReset: "1"/"0"
};

Step Show(const std::string& text) {
    return {Step::Show, text};
}
Step Update() {
    return {Step::Update, ""};
}
Step ZeroDls() {
    return {Step::ZeroDls, ""};
}
Step SetMode(const std::string& mode) {
    return {Step::SetMode, mode};
}
Step SetReset(bool reset) {
    return {Step::SetReset, reset ? "1" : "0"};
}

// One row of the table: the board text at start, the steps, and everything expected once the steps
// have run.
struct DistanceCase {
    std::string name;
    std::string count;  // at construction
    bool failWrites;    // the board refuses writes to count after construction
    std::vector<Step> steps;
    // Afterwards:
    std::string mode;
    // Expected Absolute, Relative and Total. The test compares them with the bus replies as
    // decimal text.
    int32_t absolute, relative, total;
    // Construction writes are included because failWrites only takes effect after the object is
    // built.
    std::vector<std::string> writes;   // to count, construction included
    bool lastSetFails;                 // the last property Set was refused
    std::vector<std::string> signals;  // after construction
    std::string log;                   // a line that tells the branch apart ("" for none)
};

class ReelDistanceTest : public murreltest::BoardTest, public ::testing::WithParamInterface<DistanceCase> {};

TEST_P(ReelDistanceTest, FollowsTheBoardCount) {
    const DistanceCase& c = GetParam();
    // Made before the object so that lines logged during construction can match the case's log.
    base::LogCapture log;
    reeltest::LoopBus bus;
    Board().SetAttribute("count", c.count);
    DBusObjectReelDistance distance(bus.Server());
    // Drops the signals sent while the object was built, so c.signals holds only what the steps
    // caused.
    bus.TakeSignals();
    // Set after construction so that a write made at start (the "rel:0" of
    // RelativeBoardIsSwitchedToAbsoluteAtStart) still succeeds and is recorded.
    Board().FailWrites("count", c.failWrites);

    // Holds the reply of the last Set only; a step list with no Set leaves it empty, so
    // lastSetFails must then be false.
    std::string lastSetError;
    for (const Step& step : c.steps) {
        switch (step.kind) {
            case Step::Show:
                Board().SetAttribute("count", step.text);
                break;
            case Step::Update:
                distance.UpdateCount();
                break;
            case Step::ZeroDls:
                distance.ZeroDLS();
                break;
            case Step::SetMode:
                lastSetError = bus.Set(kPath, "Mode", TypedValue::String(step.text));
                break;
            case Step::SetReset:
                // The Reset step carries "1" or "0" as text and goes over the bus as a boolean.
                lastSetError = bus.Set(kPath, "Reset", TypedValue::Bool(step.text == "1"));
                break;
        }
    }
    EXPECT_EQ(c.signals, bus.TakeSignals());
    // On mismatch the error text itself is printed.
    EXPECT_EQ(c.lastSetFails, !lastSetError.empty()) << lastSetError;
    EXPECT_EQ(c.writes, Board().WritesTo("count"));

    EXPECT_EQ(c.mode, bus.Get(kPath, "Mode").value.text);
    EXPECT_EQ(std::to_string(c.absolute), bus.Get(kPath, "Absolute").value.text);
    EXPECT_EQ(std::to_string(c.relative), bus.Get(kPath, "Relative").value.text);
    EXPECT_EQ(std::to_string(c.total), bus.Get(kPath, "Total").value.text);
    // Reset reads back "false" in every case, even right after SetReset(true) succeeded.
    EXPECT_EQ("false", bus.Get(kPath, "Reset").value.text);
    // An empty c.log always passes; otherwise the captured log must contain that text somewhere.
    EXPECT_TRUE(c.log.empty() || log.Contains(c.log)) << c.log;
}

// Worked numbers from the rows: the base 1234 plus a relative 50 gives absolute 1284, and with -30
// gives 1204. After a Reset or a datalink zero in absolute mode the base is gone, so a later
// relative 50 reads absolute 50. A relative count equal to the base, 1234, reads absolute 1234,
// not 2468. An unreadable or odd mode gives "unknown", with total taken from value.
const std::vector<DistanceCase> kDistanceCases = {
    {"AbsoluteCount", Count(0, 1234), false, {}, "absolute", 1234, 0, 1234, {}, false, {}, ""},
    {"RelativeBoardIsSwitchedToAbsoluteAtStart",
     Count(1, 80),
     false,
     {},
     "relative",  // the simulated board keeps showing what it was set to
     80,
     80,
     80,
     {"rel:0"},
     false,
     {},
     ""},
    {"OddModeAtStartIsLeftAlone",
     "reel_conn:1\nrel:5\nvalue:77\n",
     false,
     {},
     "unknown",
     0,
     0,
     77,
     {},
     false,
     {},
     "Something odd happened when reading reel mode"},
    {"CountChangeIsAnnounced",
     Count(0, 1234),
     false,
     {Show(Count(0, 1300)), Update()},
     "absolute",
     1300,
     0,
     1300,
     {},
     false,
     {kDistanceChanged},
     ""},
    {"RelativeCountAddsToTheAbsoluteBase",
     Count(0, 1234),
     false,
     {SetMode("relative"), Show(Count(1, 50))},
     "relative",
     1284,
     50,
     50,
     {"rel:1"},
     false,
     {kDistanceChanged, kDistanceChanged},
     ""},
    {"RelativeCountBelowTheZeroPoint",
     Count(0, 1234),
     false,
     {SetMode("relative"), Show(Count(1, -30))},
     "relative",
     1204,
     -30,
     -30,
     {"rel:1"},
     false,
     {kDistanceChanged, kDistanceChanged},
     ""},
    {"RelativeCountEqualToTheBaseReadsAsItIs",
     Count(0, 1234),
     false,
     {SetMode("relative"), Show(Count(1, 1234))},
     "relative",
     1234,
     1234,
     1234,
     {"rel:1"},
     false,
     {kDistanceChanged, kDistanceChanged},
     ""},
    {"UnknownModeTextIsRefused",
     Count(0, 1234),
     false,
     {SetMode("sideways")},
     "absolute",
     1234,
     0,
     1234,
     {},
     true,
     {},
     "Invalid count mode string value (sideways)"},
    {"ModeOfAMissingReelIsRefused",
     Count(0, 1234, 0),
     false,
     {SetMode("relative")},
     "absolute",
     1234,
     0,
     1234,
     {},
     true,
     {},
     "[DBusObjectReelDistance]: Can't change property on non-existing reel"},
    {"ModeTheBoardRefusesFails",
     Count(0, 1234),
     true,
     {SetMode("relative")},
     "absolute",
     1234,
     0,
     1234,
     {},
     true,
     {kDistanceChanged, kDistanceChanged},
     ""},
    // The board shows 0 once it has zeroed; the base must not survive the zero.
    {"ResetZeroesTheBoardAndForgetsTheBase",
     Count(0, 1234),
     false,
     {Show(Count(0, 0)), SetReset(true), Show(Count(1, 50))},
     "relative",
     50,
     50,
     50,
     {"zero"},
     false,
     {kDistanceChanged},
     ""},
    {"ResetToFalseDoesNothing",
     Count(0, 1234),
     false,
     {SetReset(false)},
     "absolute",
     1234,
     0,
     1234,
     {},
     false,
     {},
     ""},
    {"ResetTheBoardRefusesFails",
     Count(0, 1234),
     true,
     {SetReset(true)},
     "absolute",
     1234,
     0,
     1234,
     {},
     true,
     {},
     "Internal error, failed to zero reel count"},
    {"ResetOfAMissingReelIsRefused",
     Count(0, 1234, 0),
     false,
     {SetReset(true)},
     "absolute",
     1234,
     0,
     1234,
     {},
     true,
     {},
     "[DBusObjectReelDistance]: Can't change property on non-existing reel"},
    {"DatalinkZeroForgetsTheBaseInAbsoluteMode",
     Count(0, 1234),
     false,
     {ZeroDls(), Show(Count(1, 50))},
     "relative",
     50,
     50,
     50,
     {},
     false,
     {kDistanceChanged},
     "[DBusObjectReelDistance::ZeroDLS]"},
    {"DatalinkZeroKeepsTheBaseInRelativeMode",
     Count(0, 1234),
     false,
     {SetMode("relative"), Show(Count(1, 50)), ZeroDls()},
     "relative",
     1284,
     50,
     50,
     {"rel:1"},
     false,
     {kDistanceChanged, kDistanceChanged, kDistanceChanged},
     ""},
    {"UnreadableModeKeepsTheBase",
     Count(0, 1234),
     false,
     {Show("reel_conn:1\nvalue:99\n")},
     "unknown",
     1234,
     0,
     99,
     {},
     false,
     {},
     "[DBusObjectReelDistance::GetMode] HAL::Reel::GetReelCountMode failed"},
};

// The third argument names each instance after the case's name field, so every name in the table
// must be unique and a valid test name.
INSTANTIATE_TEST_SUITE_P(Distance, ReelDistanceTest, ::testing::ValuesIn(kDistanceCases),
                         [](const ::testing::TestParamInfo<DistanceCase>& info) { return info.param.name; });

}  // namespace
