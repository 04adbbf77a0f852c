/*
 * Checks the helpers that read values out of attribute text. Key lookups turn what follows a key
 * into a 32-bit signed number, an unsigned number, a flag or a string. Scanners read a decimal or
 * hex number between a position and an end, and move the position on. A text's start is matched to
 * an index into PwrStateNames. Every check is on a returned value, the moved position or the log
 * line written on failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "base/Log.h"
#include "common/ExportedGlobals.h"
#include "common/HalUtils.h"
#include "testing/CaseNames.h"

namespace {

using testbench::cases::operator<<;

using HAL::Utils;

// The int32 and uint32 expectations are both held as int64_t, so that -1 and 4294967295 fit in one
// field.
struct NumberCase {
    std::string name;
    std::string text;
    int64_t asInt32;  // what an int32 lookup stores
    int64_t asUint32;
    int asBool;
};

class NumberValueTest : public ::testing::TestWithParam<NumberCase> {};

// The unit's long is 32 bits: a host with a 64-bit long must give the same values.
TEST_P(NumberValueTest, ReadsAsTheUnitsSignedLong) {
    const NumberCase& c = GetParam();
    int32_t i = 0;
    uint32_t u = 0;
    bool b = false;
    // These lookups return true even for value:abc, which reads as 0. Success only says that the
    // key was there.
    ASSERT_TRUE(Utils::GetValue(c.text, "value:", i));
    ASSERT_TRUE(Utils::GetValue(c.text, "value:", u));
    ASSERT_TRUE(Utils::GetValue(c.text, "value:", b));
    EXPECT_EQ(i, c.asInt32);
    EXPECT_EQ(u, c.asUint32);
    EXPECT_EQ(b, c.asBool);
}

// Numbers past the long range clamp, so 3000000000 and 99999999999999999999 both become
// 2147483647. -1 stored into uint32_t wraps to 4294967295, and the clamped low end -2147483648
// shows there as 2147483648. Every nonzero value reads as true.
INSTANTIATE_TEST_SUITE_P(Texts, NumberValueTest,
                         ::testing::Values(NumberCase{"Plain", "odo:5 value:1234 vs1:2", 1234, 1234, 1},
                                           NumberCase{"LeadingBlanks", "value:  42\n", 42, 42, 1},
                                           NumberCase{"Zero", "value:0\n", 0, 0, 0},
                                           NumberCase{"NotANumber", "value:abc\n", 0, 0, 0},
                                           NumberCase{"Negative", "value:-1\n", -1, 4294967295u, 1},
                                           NumberCase{"AboveLongSaturates", "value:3000000000\n", 2147483647,
                                                      2147483647, 1},
                                           NumberCase{"FarAboveLongSaturates", "value:99999999999999999999\n",
                                                      2147483647, 2147483647, 1},
                                           NumberCase{"BelowLongSaturates", "value:-99999999999\n",
                                                      std::numeric_limits<int32_t>::min(), 2147483648u, 1}),
                         [](const ::testing::TestParamInfo<NumberCase>& info) { return info.param.name; });

struct LookupCase {
    std::string name;
    std::string text;
    bool found;
    std::string value;  // text value when found
    std::string log;    // line logged when not found
};

class KeyLookupTest : public ::testing::TestWithParam<LookupCase> {};

// The string starts as "unchanged" so that a failed lookup is seen to leave it alone. The log is
// checked only for cases that name a line.
TEST_P(KeyLookupTest, FindsTheKeyAnywhere) {
    const LookupCase& c = GetParam();
    base::LogCapture log;
    std::string value = "unchanged";
    EXPECT_EQ(Utils::GetValue(c.text, "name:", value), c.found);
    EXPECT_EQ(value, c.found ? c.value : "unchanged");
    if (!c.log.empty()) {
        EXPECT_TRUE(log.Contains(c.log)) << c.log;
    }
}

// A value ends at CR, LF, the text's end or a 0x7F byte. The key may sit inside a longer word such
// as applied_name:, and only its first match counts. A key with nothing after it logs a different
// line from a key that is missing.
INSTANTIATE_TEST_SUITE_P(
    Texts, KeyLookupTest,
    ::testing::Values(LookupCase{"ToCrLf", "x:1\nname:abc\r\nnext:2", true, "abc", ""},
                      LookupCase{"ToLf", "name:abc\nnext:2", true, "abc", ""},
                      LookupCase{"ToTheEnd", "name:abc", true, "abc", ""},
                      LookupCase{"FirstOccurrence", "name:one\nname:two\n", true, "one", ""},
                      LookupCase{"KeyInsideAnotherWord", "applied_name:rev2\n", true, "rev2", ""},
                      LookupCase{"CutAtAStrayByte",
                                 "name:ab\x7F"
                                 "cd\n",
                                 true, "ab", ""},
                      LookupCase{"Missing", "other:1\n", false, "", "[HAL_UTILS]:Cannot find name:"},
                      LookupCase{"KeyAtTheEnd", "other:1 name:", false, "",
                                 "[HAL_UTILS]:Cannot get value for name:"}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------

struct ScanCase {
    std::string name;
    const char* text;
    int pos;
    int dflt;
    int value;
    int posAfter;
};

class IntFromStringTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(IntFromStringTest, ScansADecimalNumber) {
    const ScanCase& c = GetParam();
    int pos = c.pos;
    // end is the text's length, or 0 for null text, so a null text leaves the scan no room at all.
    const int end = c.text ? static_cast<int>(std::strlen(c.text)) : 0;
    EXPECT_EQ(GetIntFromString(c.text, pos, end, c.dflt), c.value);
    EXPECT_EQ(pos, c.posAfter);
}

// Each case gives the start position, the default, then the value and position expected after. A
// digit followed by a lone newline gives the default, though pos still moves past it, while CR LF
// lets the digit count. A ten-digit value above the 32-bit range clamps to 2147483647. Eleven
// characters give the default. When nothing is taken, pos stays put.
INSTANTIATE_TEST_SUITE_P(
    Texts, IntFromStringTest,
    ::testing::Values(ScanCase{"FollowedByCrLf", "usbp:0\r\n", 5, 1, 0, 6},
                      ScanCase{"FollowedBySingleNewline", "usbp:0\n", 5, 1, 1, 6},
                      ScanCase{"SeveralDigits", "pwrt:300 x", 5, -1, 300, 8},
                      ScanCase{"XInTheSecondPlace", "0x12  ", 0, -1, 0, 4},
                      ScanCase{"TenDigitsLimitedTo32Bits", "4294967296  ", 0, -1, 2147483647, 10},
                      ScanCase{"MoreThanTenCharacters", "12345678901  ", 0, -1, -1, 11},
                      ScanCase{"NothingAccepted", "ab  ", 0, 7, 7, 0},
                      ScanCase{"NoRoomAfterPos", "7", 0, 9, 9, 0}, ScanCase{"NullText", nullptr, 0, 4, 4, 0}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

TEST(HexFromStringTest, ScansTheKeyBitmap) {
    struct Row {
        const char* text;
        unsigned value;
    } rows[] = {{"0x00013\r\n", 0x13},
                {"ffFF \r\n", 0xFFFF},
                {"0x1\n", 0},
                {"0xFFFFFFFF\r\n", 0xFFFFFFFF},
                {"FFFFFFFFFF\r\n", 0xFFFFFFFF}};
    // With default 0, 0x1 just before a lone newline yields 0, and ten hex digits clamp to
    // 0xFFFFFFFF.
    for (const Row& r : rows) {
        int pos = 0;
        EXPECT_EQ(Vuzazed::GetHexFromString(r.text, pos, static_cast<int>(std::strlen(r.text)), 0), r.value)
            << r.text;
    }
}

// A text matches only when it begins with a whole table entry, colon included, so system and usbpx
// miss. Empty and null text give -1. Index 7 is the table's null end and 8 lies past it, so both
// names are null.
TEST(PowerStateIndexTest, MatchesTheStartOfTheText) {
    struct Row {
        const char* text;
        int index;
    } rows[] = {{"system:1", 0}, {"gps:0 camera:1", 1}, {"dec:", 5}, {"mfi_reset0", 6},
                {"system", -1},  {"usbpx", -1},         {"", -1},    {nullptr, -1}};
    for (const Row& r : rows) {
        EXPECT_EQ(GetPowerStateIndex(r.text), r.index) << (r.text ? r.text : "null");
    }
    EXPECT_STREQ(Vuzazed::GetPowerStateName(2), "camera:");
    EXPECT_EQ(Vuzazed::GetPowerStateName(7), nullptr);
    EXPECT_EQ(Vuzazed::GetPowerStateName(8), nullptr);
}

}  // namespace
