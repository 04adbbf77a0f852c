/*
 * Runs the device readers and writers against a rooted simulated board, one attribute per case.
 * Readers are checked on power flags, the keypad keys and LEDs, versions, test strings, state
 * values and reel values. On this board a write is logged as a command and not stored. So each
 * write case checks the exact commands sent, that no other attribute got one, and that the
 * attribute's text is unchanged. Small helpers turn results into strings, so a whole case compares
 * as one value.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/FloodLog.h"
#include "base/Log.h"
#include "common/VuzazeDevice.h"
#include "testing/CaseNames.h"
#include "testing/RootedBoard.h"

namespace {

using testbench::cases::operator<<;

using Vuzazed::VuzazeDevice;

// Turns the flags into a string such as 10110, one character per flag in order.
std::string Flags(const std::vector<bool>& flags) {
    std::string s;
    for (bool f : flags) s += f ? '1' : '0';
    return s;
}

// ---------------------------------------------------------------------------------------------

struct PowerCase {
    std::string name;
    // No value means the power attribute is not set at all.
    std::optional<std::string> power;
    bool ok;
    // Expected flags, written as with Flags.
    std::string flags;  // system, gps, camera, usbh, usbp
};

class PowerStatesTest : public ::testing::TestWithParam<PowerCase> {
protected:
    testbench::RootedBoard board_;
};

TEST_P(PowerStatesTest, ReadsFiveFlagsFromThePowerAttribute) {
    const PowerCase& c = GetParam();
    // With no power text the board has no power attribute.
    if (c.power) board_.SetAttribute("power", *c.power);
    std::vector<bool> states;
    EXPECT_EQ(VuzazeDevice::GetPowerStates(states), c.ok);
    EXPECT_EQ(Flags(states), c.flags);
}

// Only a value of 1 turns a flag off its default, and 2 reads as 0. A flag with no entry stays 1,
// and so does every flag when the read fails. Unknown words and zero bytes are skipped, and
// entries past the fifth (dec, mfi_reset) do not change the five flags.
INSTANTIATE_TEST_SUITE_P(
    Texts, PowerStatesTest,
    ::testing::Values(
        PowerCase{"EveryEntry", "system:1 gps:0 camera:1 usbh:1 usbp:0 dec:1\r\n", true, "10110"},
        // The last number is followed by a single newline: it stops at end - 1 and is not taken.
        PowerCase{"LastNumberTooCloseToTheEnd", "system:0 gps:0 camera:0 usbh:0 usbp:0\n", true, "00001"},
        PowerCase{"OnlyOneMeansOn", "system:2 gps:1 \r\n", true, "01111"},
        PowerCase{"UnknownTextIsSkipped", "foo system:0 \r\n", true, "01111"},
        PowerCase{"StatesBeyondFiveAreNotKept", "mfi_reset0 dec:0 \r\n", true, "11111"},
        PowerCase{"ZeroBytesAreSkipped", std::string("system:0\0gps:0\r\n", 16), true, "00111"},
        PowerCase{"Empty", "", false, "11111"}, PowerCase{"Missing", std::nullopt, false, "11111"}),
    [](const ::testing::TestParamInfo<PowerCase>& info) { return info.param.name; });

// A garbled power attribute names every character it skips; under a daemon's throttle a few of
// them a second, and the count of the others.
TEST(PowerStatesFloodTest, SkippedCharactersAreLoggedOnTheThrottle) {
    testbench::RootedBoard board;
    // 4095 characters, none of which starts a state, so each one is skipped and logged.
    board.SetAttribute("power", std::string(4095, '#'));
    base::LogCapture log;
    std::vector<bool> states;
    testing::internal::CaptureStdout();
    {
        base::FloodLog flood;
        base::FloodLog::Scope scope(flood);
        // The scope routes logging through flood's throttle until the block ends.
        EXPECT_TRUE(VuzazeDevice::GetPowerStates(states));
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    // Counts the printed skip lines. The first is for 35 ('#'), and each later search starts after
    // the last hit.
    for (size_t at = printed.find("Ignoring character: 35, '#'"); at != std::string::npos;
         at = printed.find("Ignoring character", at + 1)) {
        ++lines;
    }
    // Only a burst of kBurst lines is printed; the rest are summed in one logged line with their
    // count.
    EXPECT_EQ(lines, base::FloodLog::kBurst);
    EXPECT_TRUE(log.Contains(std::to_string(4095 - base::FloodLog::kBurst) + " more lines like"));
    // Skipping every character still counts as a successful read, with all five flags left at 1.
    EXPECT_EQ(Flags(states), "11111");
}

// ---------------------------------------------------------------------------------------------

struct KeypadCase {
    std::string name;
    // No value means the leds attribute is absent; the same holds for keys.
    std::optional<std::string> leds;
    std::optional<std::string> keys;
    bool ok;
    // Bit i set when key i reads as pressed.
    uint32_t keyMask;
    // LED states as digits, in LED order.
    std::string ledStates;
};

class KeypadStateTest : public ::testing::TestWithParam<KeypadCase> {
protected:
    testbench::RootedBoard board_;
};

TEST_P(KeypadStateTest, ReadsKeysAndLeds) {
    const KeypadCase& c = GetParam();
    if (c.leds) board_.SetAttribute("leds", *c.leds);
    if (c.keys) board_.SetAttribute("keys", *c.keys);
    std::vector<bool> keys;
    std::vector<ArmOrvo::LedStates> leds;
    ASSERT_EQ(VuzazeDevice::GetKeyPadState(keys, leds), c.ok);
    // Both vectors are sized to 20 keys and 5 LEDs even when the read fails.
    ASSERT_EQ(keys.size(), 20u);
    ASSERT_EQ(leds.size(), 5u);
    if (!c.ok) return;
    uint32_t mask = 0;
    // Rebuilds the key bitmap, so key i sets bit i.
    for (size_t i = 0; i < keys.size(); ++i) mask |= keys[i] ? 1u << i : 0;
    EXPECT_EQ(mask, c.keyMask);
    std::string states;
    for (auto s : leds) states += std::to_string(static_cast<int>(s));
    EXPECT_EQ(states, c.ledStates);
}

// Five index:state groups giving 1, 0, 3, 2 and 0.
const char* kFiveLeds = "0:1\n1:0\n2:3\n3:2\n4:0\n";

// A missing leds attribute leaves every LED at 0, but a missing keys attribute fails the read. A
// group whose index is not a digit 0 to 4 fails it too. An unknown state (7) is skipped, leaving
// 0, and a group cut short is ignored. The Bitmap: prefix is optional, and bits above 19 are
// dropped. A bitmap just before a lone newline reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, KeypadStateTest,
    ::testing::Values(KeypadCase{"FiveLedsAndABitmap", kFiveLeds, "Bitmap: 0x00013\r\n", true, 0x13, "10320"},
                      KeypadCase{"NoLedsAttribute", std::nullopt, "Bitmap: 0x1\r\n", true, 0x1, "00000"},
                      KeypadCase{"NoKeysAttribute", kFiveLeds, std::nullopt, false, 0, ""},
                      KeypadCase{"LedIndexNotADigit", "x:1\n", "Bitmap: 0x1\r\n", false, 0, ""},
                      KeypadCase{"LedIndexOutOfRange", "5:1\n", "Bitmap: 0x1\r\n", false, 0, ""},
                      KeypadCase{"UnknownStateIsSkipped", "0:7\n1:1\n", "Bitmap: 0\r\n", true, 0, "01000"},
                      KeypadCase{"PartialGroupIsIgnored", "0:1\n1:", "Bitmap: 0\r\n", true, 0, "10000"},
                      KeypadCase{"NoBitmapPrefix", kFiveLeds, "0x13\r\n", true, 0, "10320"},
                      KeypadCase{"KeysAbove19AreDropped", kFiveLeds, "Bitmap: 0xFFFFFF\r\n", true, 0xFFFFF,
                                 "10320"},
                      KeypadCase{"BitmapTooCloseToTheEnd", kFiveLeds, "Bitmap: 0x3\n", true, 0, "10320"}),
    [](const ::testing::TestParamInfo<KeypadCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Readers of single values, each run against one attribute text and described as one string.

struct ReadCase {
    std::string name;
    std::string attribute;
    std::optional<std::string> text;
    // Runs the reader and describes its result as a string.
    std::function<std::string()> read;
    std::string expected;
};

// std::to_string(bool) gives 1 or 0, so a found text becomes 1:text.
std::string FoundText(bool found, const std::string& text) {
    return std::to_string(found) + ":" + text;
}

template <typename T>
std::string FoundValue(bool found, T value) {
    return std::to_string(found) + ":" + std::to_string(value);
}

std::string TestString() {
    std::string t;
    bool ok = VuzazeDevice::GetTestString(t);
    return FoundText(ok, t);
}

std::function<std::string()> FixedTestString(int n) {
    return [n] {
        // Starts as "untouched". A failure then shows as 0: with nothing after it, so the reader
        // also cleared the text.
        std::string t = "untouched";
        bool ok = VuzazeDevice::GetFixedLenTestString(t, n);
        return FoundText(ok, t);
    };
}

std::string LoopStatus() {
    // Starts at -1. The missing case reads 0:0, so a failed read sets the value to 0.
    int v = -1;
    bool ok = VuzazeDevice::LoopTestStatus(v);
    return FoundValue(ok, v);
}

std::string StreamStatus() {
    int v = -1;
    bool ok = VuzazeDevice::CheckStreamStatus(v);
    return FoundValue(ok, v);
}

std::string ReelCamera() {
    bool sonde = true, atex = true;
    int brightness = -1;
    bool a = VuzazeDevice::GetReelSonde(sonde);
    bool b = VuzazeDevice::GetReelAtex(atex);
    bool c = VuzazeDevice::GetCameraLedBrightness(brightness);
    // Gives the three found results, then sonde and ATEX, then brightness: 111:10,75 for a full
    // line.
    return std::to_string(a) + std::to_string(b) + std::to_string(c) + ":" + std::to_string(sonde) +
           std::to_string(atex) + "," + std::to_string(brightness);
}

const std::string kDls = "dl_loop_test:3\nteststr:HELLO world\r\nus_streaming:1\n";
// A test string of 2000 characters, longer than the reader can keep.
const std::string kLongTest = "teststr:" + std::string(2000, 'q') + "\n";

std::vector<ReadCase> ReadCases() {
    auto sw = [] { return VuzazeDevice::GetVuzazeSwVersion(); };
    auto hw = [] { return VuzazeDevice::GetVuzazeHwVersion(); };
    auto video = [] { return std::to_string(VuzazeDevice::GetVideoDetected()); };
    auto key = [] { return std::to_string(VuzazeDevice::GetPowerKey()); };
    auto mag = [] { return std::to_string(VuzazeDevice::GetMagSensorState()); };
    // Versions become -- when missing or empty, keep at most 63 characters, and stop at a control
    // or non-ASCII byte. A fixed-length read of zero or less fails; a huge length is clamped to
    // 1015 characters. Video and power key read -1 when absent or unreadable. With nc every reel
    // value fails and reads 0.
    return {
        {"VersionLineEndIsCut", "vuzaze_sw_ver", "1.4.2\n", sw, "1.4.2"},
        {"VersionMissing", "vuzaze_sw_ver", std::nullopt, sw, "--"},
        {"VersionEmpty", "vuzaze_sw_ver", "", sw, "--"},
        {"VersionAtMost63Characters", "vuzaze_sw_ver", std::string(100, 'a'), sw, std::string(63, 'a')},
        {"VersionCutAtAControlCharacter", "vuzaze_hw_ver", "2.0\x01junk", hw, "2.0"},
        {"VersionCutAtANonAsciiByte", "vuzaze_hw_ver", "rev\xC3\xA9", hw, "rev"},
        {"TestStringToTheLineEnd", "dls", kDls, TestString, "1:HELLO world"},
        {"TestStringMissing", "dls", "dl_loop_test:3\n", TestString, "0:"},
        {"FixedLengthCutsTheText", "dls", "teststr:abcdefgh\n", FixedTestString(3), "1:abc"},
        {"FixedLengthNegative", "dls", "teststr:abcdefgh\n", FixedTestString(-1), "0:"},
        {"FixedLengthZero", "dls", "teststr:abcdefgh\n", FixedTestString(0), "0:"},
        {"FixedLengthLongerThanTheText", "dls", "teststr:abcdefgh\n", FixedTestString(5000), "1:abcdefgh"},
        {"FixedLengthClampedToTheBuffer", "dls", kLongTest, FixedTestString(1 << 30),
         "1:" + std::string(1015, 'q')},
        {"FixedLengthReadIsShortened", "dls", kDls, FixedTestString(4), "0:"},
        {"LoopTestStatus", "dls", kDls, LoopStatus, "1:3"},
        {"LoopTestStatusMissing", "dls", "teststr:x\n", LoopStatus, "0:0"},
        {"StreamStatus", "dls", kDls, StreamStatus, "1:1"},
        {"VideoDetected", "state", "flt_video_recv:1\n3\n", video, "1"},
        {"VideoLost", "state", "flt_video_recv:0\n3\n", video, "0"},
        {"VideoOtherCharacter", "state", "flt_video_recv:x\n3\n", video, "-1"},
        {"VideoKeyAtTheEnd", "state", "flt_video_recv:", video, "-1"},
        {"VideoNoState", "state", std::nullopt, video, "-1"},
        {"PowerKey", "state", "flt_video_recv:1\n3\n", key, "3"},
        {"PowerKeyNoSecondLine", "state", "flt_video_recv:1", key, "-1"},
        {"PowerKeyNotANumber", "state", "flt_video_recv:1\nnone\n", key, "-1"},
        {"PowerKeyNoState", "state", std::nullopt, key, "-1"},
        {"MagSensorClosed", "mag_sensor", "1\n", mag, "1"},
        {"MagSensorOpen", "mag_sensor", "0\n", mag, "0"},
        {"ReelCameraValues", "count", "reel_conn:1 sonde:1 ATEX_mode:0 brightness:75\n", ReelCamera,
         "111:10,75"},
        {"ReelNotConnected", "count", "nc\n", ReelCamera, "000:00,0"},
        {"ReelKeyMissing", "count", "reel_conn:1 sonde:1\n", ReelCamera, "100:10,0"},
    };
}

class AttributeReadTest : public ::testing::TestWithParam<ReadCase> {
protected:
    testbench::RootedBoard board_;
};

TEST_P(AttributeReadTest, ReadsTheValue) {
    const ReadCase& c = GetParam();
    // An attribute with no text is left absent from the board.
    if (c.text) board_.SetAttribute(c.attribute, *c.text);
    EXPECT_EQ(c.read(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, AttributeReadTest, ::testing::ValuesIn(ReadCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(ReelDataTest, UnreadableCountIsLogged) {
    testbench::RootedBoard board;
    base::LogCapture log;
    std::string text;
    // The board has no count attribute, so the read fails and names the path.
    EXPECT_FALSE(VuzazeDevice::GetReelData(text));
    EXPECT_TRUE(log.Contains("Not able to read: /sys/arm0/count"));
}

// ---------------------------------------------------------------------------------------------

struct WriteCase {
    std::string name;
    std::string attribute;
    std::function<int()> write;
    int result;
    // One entry per write() call, in order.
    std::vector<std::string> writes;  // what was written to the attribute, one entry a write() call
};

std::vector<WriteCase> WriteCases() {
    using D = VuzazeDevice;
    // Power commands take their name from PwrStateNames, so index 6 gives mfi_reset1 with no
    // colon. Index 7 (the table's null end) and 8 write nothing and return 0. LED index above 4 or
    // state above 3 is refused. A set of LED states must have five entries, and one bad state
    // refuses the whole set. CtrlDlUsClk returns -1 for anything but 0 and 1.
    return {
        {"GpsOff", "power", [] { return int(D::SetPowerState(1, false)); }, 1, {"gps:0\n"}},
        {"MfiResetOn", "power", [] { return int(D::SetPowerState(6, true)); }, 1, {"mfi_reset1\n"}},
        {"PowerStateWithoutName", "power", [] { return int(D::SetPowerState(7, true)); }, 0, {}},
        {"PowerStateBeyondTable", "power", [] { return int(D::SetPowerState(8, true)); }, 0, {}},
        {"PowerTimeout", "power", [] { return int(D::SetPowerTimeout(300)); }, 1, {"pwrt:300\n"}},
        {"LedState", "leds", [] { return int(D::SetLedState(2, 3)); }, 1, {"23\n"}},
        {"LedBeyondFour", "leds", [] { return int(D::SetLedState(5, 1)); }, 0, {}},
        {"LedStatesNeedFive", "leds", [] { return int(D::SetLedStates({ArmOrvo::LED_ON})); }, 0, {}},
        {"LedStateBeyondThree", "leds", [] { return int(D::SetLedState(2, 4)); }, 0, {}},
        {"LedStatesOneBeyondThree",
         "leds",
         [] {
             const auto on = ArmOrvo::LED_ON;
             return int(D::SetLedStates({on, on, on, on, static_cast<ArmOrvo::LedStates>(4)}));
         },
         0,
         {}},
        {"Buzzer", "audio", [] { return int(D::BeepBuzzer(100, 200, 3)); }, 1, {"buz:100,200,3"}},
        {"UsClockOn", "dls", [] { return D::CtrlDlUsClk(1); }, 1, {"usclk:1"}},
        {"UsClockOff", "dls", [] { return D::CtrlDlUsClk(0); }, 1, {"usclk:0"}},
        {"UsClockInvalid", "dls", [] { return D::CtrlDlUsClk(2); }, -1, {}},
        {"UsClockNegative", "dls", [] { return D::CtrlDlUsClk(-1); }, -1, {}},
        {"ForcePowerDown", "force_shtdn", [] { return int(D::SetForcePowerDown(true)); }, 1, {"1"}},
        {"SondeOn", "count", [] { return int(D::SetReelSonde(true)); }, 1, {"sonde:1"}},
        {"AtexOff", "count", [] { return int(D::SetReelAtex(false)); }, 1, {"ATEX_mode:0"}},
        {"Brightness", "count", [] { return int(D::SetCameraLedBrightness(42)); }, 1, {"brightness:42"}},
    };
}

class AttributeWriteTest : public ::testing::TestWithParam<WriteCase> {
protected:
    testbench::RootedBoard board_;
};

TEST_P(AttributeWriteTest, WritesTheCommand) {
    const WriteCase& c = GetParam();
    // Every case starts from an existing attribute, so only the call's own checks can refuse the
    // write.
    board_.SetAttribute(c.attribute, "untouched");
    EXPECT_EQ(c.write(), c.result);
    EXPECT_EQ(board_.WritesTo(c.attribute), c.writes);
    EXPECT_EQ(board_.Writes().size(), c.writes.size());  // and to no other attribute
    // The board only logs writes as commands, so the attribute's text stays as it was set.
    EXPECT_EQ(board_.Attribute(c.attribute), "untouched");
}

INSTANTIATE_TEST_SUITE_P(Commands, AttributeWriteTest, ::testing::ValuesIn(WriteCases()),
                         [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// With no count attribute a write fails and logs it, and the attribute is not created.
TEST(AttributeWriteTest, NeverCreatesAnAttribute) {
    testbench::RootedBoard board;
    base::LogCapture log;
    EXPECT_FALSE(VuzazeDevice::SetReelSonde(true));
    EXPECT_FALSE(board.Has("count"));
    EXPECT_TRUE(board.Writes().empty());
    EXPECT_TRUE(log.Contains("file /sys/arm0/count doesn't exist"));
}

}  // namespace
