// What murrel sends the simulated board for values at the edges of what each command takes: a value
// outside the states or types the board knows never reaches it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProgramSupport.h"
#include "testing/CaseNames.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"
#include "testing/WireValue.h"

namespace {

using testbench::cases::operator<<;

using testbench::AttributeWrite;

constexpr const char* kInvalidArgs = "error org.freedesktop.DBus.Error.InvalidArgs: ";
constexpr const char* kFailed = "error org.freedesktop.DBus.Error.Failed: ";
const std::string kU32Max = "4294967295";
const std::string kI32Max = "2147483647";
const std::string kI32Min = "-2147483648";

std::string Path(const std::string& object) {
    return object.empty() ? murreltest::kRoot : std::string(murreltest::kRoot) + "/" + object;
}
std::string Interface(const std::string& object) {
    return object.empty() ? murreltest::kControl : std::string(murreltest::kService) + "." + object;
}

struct RangeCase {
    std::string name;
    std::string object;     // "" for the root object's Control interface
    std::string member;     // a method, or with `property` set the property to Set
    std::string signature;  // of the arguments, or the property's type
    std::vector<std::string> arguments;
    std::string reply;  // the reply's arguments, "" for a Set that was taken, or the error and its text
    std::vector<AttributeWrite> writes;
    bool property = false;
};

RangeCase Set(std::string name, std::string object, std::string property, std::string type, std::string value,
              std::string reply, std::vector<AttributeWrite> writes) {
    return {std::move(name),    std::move(object), std::move(property), std::move(type),
            {std::move(value)}, std::move(reply),  std::move(writes),   true};
}

std::vector<RangeCase> RangeCases() {
    const std::string badLed = std::string(kInvalidArgs) + "LED state ";
    const std::string ofStates = " is not one of the states 0 to 3";
    const std::string badReel = std::string(kInvalidArgs) + "Reel type ";
    const std::string ofTypes = " is not one of the types 0 to 20";
    return {
        // LED states 0 to 3 of LEDs 0 to 4; an LED past the five is not written, whatever the state.
        {"LedStateZero", "", "SetLedState", "uu", {"0", "0"}, "", {{"leds", "00\n"}}},
        {"LedStateThree", "", "SetLedState", "uu", {"4", "3"}, "", {{"leds", "43\n"}}},
        {"LedStateFour", "", "SetLedState", "uu", {"4", "4"}, badLed + "4" + ofStates, {}},
        {"LedStateTwoDigits", "", "SetLedState", "uu", {"1", "23"}, badLed + "23" + ofStates, {}},
        {"LedStateTypeMax", "", "SetLedState", "uu", {"0", kU32Max}, badLed + kU32Max + ofStates, {}},
        {"LedFive", "", "SetLedState", "uu", {"5", "1"}, "", {}},
        {"LedFiveStateFour", "", "SetLedState", "uu", {"5", "4"}, "", {}},
        {"LedTypeMax", "", "SetLedState", "uu", {kU32Max, kU32Max}, "", {}},
        {"LedStatesZero",
         "",
         "SetLedStates",
         "uuuuu",
         {"0", "0", "0", "0", "0"},
         "1",
         {{"leds", "00\n"}, {"leds", "10\n"}, {"leds", "20\n"}, {"leds", "30\n"}, {"leds", "40\n"}}},
        {"LedStatesThree",
         "",
         "SetLedStates",
         "uuuuu",
         {"3", "3", "3", "3", "3"},
         "1",
         {{"leds", "03\n"}, {"leds", "13\n"}, {"leds", "23\n"}, {"leds", "33\n"}, {"leds", "43\n"}}},
        // No LED is written when any state is refused, the last one too.
        {"LedStatesLastFour",
         "",
         "SetLedStates",
         "uuuuu",
         {"3", "2", "1", "0", "4"},
         badLed + "4" + ofStates,
         {}},
        {"LedStatesTypeMax",
         "",
         "SetLedStates",
         "uuuuu",
         {kU32Max, "0", "0", "0", "0"},
         badLed + kU32Max + ofStates,
         {}},
        // The datalink clock takes 0 and 1; anything else is refused with false.
        {"UsClockMinusOne", "", "CtrlDlUsClk", "i", {"-1"}, "0", {}},
        {"UsClockTypeMin", "", "CtrlDlUsClk", "i", {kI32Min}, "0", {}},
        {"UsClockZero", "", "CtrlDlUsClk", "i", {"0"}, "1", {{"dls", "usclk:0"}}},
        {"UsClockOne", "", "CtrlDlUsClk", "i", {"1"}, "1", {{"dls", "usclk:1"}}},
        {"UsClockTwo", "", "CtrlDlUsClk", "i", {"2"}, "0", {}},
        {"UsClockTypeMax", "", "CtrlDlUsClk", "i", {kI32Max}, "0", {}},
        // Power states 0 to 6 have names; any non-zero value switches on.
        {"PowerStateZero", "", "SetPowerState", "ii", {"0", "1"}, "1", {{"power", "system:1\n"}}},
        {"PowerStateSix", "", "SetPowerState", "ii", {"6", "0"}, "1", {{"power", "mfi_reset0\n"}}},
        {"PowerStateSeven", "", "SetPowerState", "ii", {"7", "1"}, "0", {}},
        {"PowerStateTypeMax", "", "SetPowerState", "ii", {kI32Max, "1"}, "0", {}},
        {"PowerStateOnTypeMax", "", "SetPowerState", "ii", {"1", kI32Max}, "1", {{"power", "gps:1\n"}}},
        // Numbers the board takes whole, with no range of their own.
        {"PowerTimeoutZero", "", "SetPowerTimeout", "u", {"0"}, "1", {{"power", "pwrt:0\n"}}},
        {"PowerTimeoutTypeMax",
         "",
         "SetPowerTimeout",
         "u",
         {kU32Max},
         "1",
         {{"power", "pwrt:" + kU32Max + "\n"}}},
        {"BuzzerZero", "", "BeepBuzzer", "uuu", {"0", "0", "0"}, "1", {{"audio", "buz:0,0,0"}}},
        {"BuzzerTypeMax",
         "",
         "BeepBuzzer",
         "uuu",
         {kU32Max, kU32Max, kU32Max},
         "1",
         {{"audio", "buz:" + kU32Max + "," + kU32Max + "," + kU32Max}}},
        Set("BrightnessZero", "camera", "Brightness", "i", "0", "", {{"count", "brightness:0"}}),
        Set("BrightnessTypeMax", "camera", "Brightness", "i", kI32Max, "",
            {{"count", "brightness:" + kI32Max}}),
        // Drain modes 0 to 3 go to the board as an ioctl, which the simulated event device does not
        // take; the others are refused before it.
        Set("DrainModeZero", "power", "BatteryDrainMode", "i", "0",
            std::string(kFailed) + "Failed to set drain mode", {}),
        Set("DrainModeThree", "power", "BatteryDrainMode", "i", "3",
            std::string(kFailed) + "Failed to set drain mode", {}),
        Set("DrainModeFour", "power", "BatteryDrainMode", "i", "4",
            std::string(kFailed) + "Invalid drain mode value", {}),
        Set("DrainModeTypeMax", "power", "BatteryDrainMode", "i", kI32Max,
            std::string(kFailed) + "Invalid drain mode value", {}),
        Set("DrainModeTypeMin", "power", "BatteryDrainMode", "i", kI32Min,
            std::string(kFailed) + "Invalid drain mode value", {}),
        // Reel types 0 to 20.
        Set("ReelTypeZero", "reel", "TypeValue", "i", "0", "", {{"reel_type", "reel_type:0"}}),
        Set("ReelTypeTwenty", "reel", "TypeValue", "i", "20", "", {{"reel_type", "reel_type:20"}}),
        Set("ReelTypeTwentyOne", "reel", "TypeValue", "i", "21", badReel + "21" + ofTypes, {}),
        Set("ReelTypeTypeMax", "reel", "TypeValue", "i", kI32Max, badReel + kI32Max + ofTypes, {}),
        Set("ReelTypeNegative", "reel", "TypeValue", "i", "-1", badReel + "-1" + ofTypes, {}),
        Set("ReelTypeTypeMin", "reel", "TypeValue", "i", kI32Min, badReel + kI32Min + ofTypes, {}),
        // Count types have no range of their own.
        Set("CountTypeZero", "reel", "CountType", "i", "0", "", {{"reel_count_type", "count_type:0"}}),
        Set("CountTypeTypeMax", "reel", "CountType", "i", kI32Max, "",
            {{"reel_count_type", "count_type:" + kI32Max}}),
        // Overlays 0 and 1; anything else writes nothing and still gets the empty reply.
        {"OverlayZero", "reel", "overlay", "i", {"0"}, "", {{"count", "overlay:0"}}},
        {"OverlayOne", "reel", "overlay", "i", {"1"}, "", {{"count", "overlay:1"}}},
        {"OverlayTwo", "reel", "overlay", "i", {"2"}, "", {}},
        {"OverlayTypeMax", "reel", "overlay", "i", {kI32Max}, "", {}},
        {"OverlayNegative", "reel", "overlay", "i", {"-1"}, "", {}},
    };
}

// One murrel for the whole suite; the cases only write, so the board stays as it started.
class BoardRange : public murreltest::MurrelSuite<::testing::TestWithParam<RangeCase>> {};

TEST_P(BoardRange, SendsTheBoardOnlyWhatItTakes) {
    const RangeCase& c = GetParam();
    const std::string reply = c.property
                                  ? murreltest::SetProperty(bus_.get(), Path(c.object), Interface(c.object),
                                                            c.member, c.signature[0], c.arguments[0])
                                  : murreltest::CallMember(bus_.get(), Path(c.object), Interface(c.object),
                                                           c.member, c.signature, c.arguments);
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(board_->Writes(), c.writes);
    EXPECT_EQ(murreltest::CallControl(bus_.get(), "SetLocal", ""), "") << "murrel stopped serving";
}

INSTANTIATE_TEST_SUITE_P(Program, BoardRange, ::testing::ValuesIn(RangeCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
