/*
 * Checks the HAL reel's pure helpers and its board attributes. ReelCoefficientRecord::Encode is
 * fed Eigen vectors built by Vector and compared with records built by Record. The board attribute
 * tests use BoardTest's simulated board: each sets or removes an attribute, calls a static Reel
 * method, and checks the result, what was written to the board and what was logged. Parameterised
 * cases are named by their name field through the instantiation lambdas.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "HalReel.h"
#include "ReelObjectBus.h"
#include "TestSupport.h"
#include "testing/CaseNames.h"

namespace {

using testbench::cases::operator<<;

using HAL::Reel;
using HAL::ReelCoefficientRecord;
using ::testing::ElementsAre;
using Bytes = ReelCoefficientRecord::Bytes;

// ---- the coefficient record ------------------------------------------------------------------

struct RecordCase {
    std::string name;
    std::vector<double> coefficients;
    std::optional<Bytes> record;  // nullopt: refused
};

// Copies the values in order into a vector of the same length, so an empty list gives an empty
// vector.
Eigen::VectorXd Vector(const std::vector<double>& values) {
    Eigen::VectorXd v(static_cast<Eigen::Index>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) v(static_cast<Eigen::Index>(i)) = values[i];
    return v;
}

// 1 | first base, big-endian | 10 | second base, big-endian | 17 | 0 x 8 | 0
Bytes Record(std::vector<uint8_t> first, std::vector<uint8_t> second) {
    // Value-initialized, so every byte past the second marker stays zero unless set below.
    Bytes r{};
    r[0] = 1;
    for (size_t i = 0; i < 8; ++i) r[1 + i] = first[i];
    r[9] = 10;
    for (size_t i = 0; i < 8; ++i) r[10 + i] = second[i];
    r[18] = 17;
    return r;
}

class CoefficientRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(CoefficientRecord, LaysTheCoefficientsOutForTheBoard) {
    const RecordCase& c = GetParam();
    Bytes record;
    // A sentinel byte: after a refused encode the record must still be all 0xEE, and after an
    // accepted one a full match proves Encode wrote every byte, zeros included.
    record.fill(0xEE);
    const bool encoded = ReelCoefficientRecord::Encode(Vector(c.coefficients), record);
    // Encoding succeeds exactly for the cases that have an expected record.
    ASSERT_EQ(encoded, c.record.has_value());
    if (c.record) {
        EXPECT_EQ(record, *c.record);
    } else {
        Bytes untouched;
        untouched.fill(0xEE);
        EXPECT_EQ(record, untouched);
    }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

// Each case names the expected record, or nullopt where Encode must refuse and leave the record
// alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoefficientRecord,
    ::testing::Values(
        // 10^10 and -10^17: every byte of both bases in its place.
        RecordCase{"WholeScales",
                   {1.0, -1.0},
                   Record({0x00, 0x00, 0x00, 0x02, 0x54, 0x0B, 0xE4, 0x00},
                          {0xFE, 0x9C, 0xBA, 0x87, 0xA2, 0x76, 0x00, 0x00})},
        // 2.5 and -2.5 once scaled: truncated toward zero, so -2 and not -3.
        RecordCase{"TruncatedTowardZero",
                   {2.5e-10, -2.5e-17},
                   Record({0, 0, 0, 0, 0, 0, 0, 0x02}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})},
        RecordCase{"AThirdCoefficientIsNotCarried",
                   {1.0, -1.0, 5.0},
                   Record({0x00, 0x00, 0x00, 0x02, 0x54, 0x0B, 0xE4, 0x00},
                          {0xFE, 0x9C, 0xBA, 0x87, 0xA2, 0x76, 0x00, 0x00})},
        RecordCase{"OneCoefficient", {1.0}, std::nullopt}, RecordCase{"NoCoefficient", {}, std::nullopt},
        RecordCase{"FirstNotANumber", {kNaN, 0.0}, std::nullopt},
        RecordCase{"SecondInfinite", {1.0, -kInfinity}, std::nullopt},
        // 10^9 x 10^10 is beyond an int64; 92 x 10^17 is just inside, 93 x 10^17 beyond.
        RecordCase{"FirstBeyondInt64", {1e9, 0.0}, std::nullopt},
        RecordCase{"SecondJustInside",
                   {0.0, 92.0},
                   Record({0, 0, 0, 0, 0, 0, 0, 0}, {0x7F, 0xAC, 0xF7, 0x41, 0x9D, 0x98, 0x00, 0x00})},
        RecordCase{"SecondBeyondInt64", {0.0, 93.0}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// ---- the reel's attributes -------------------------------------------------------------------

using murreltest::BoardTest;
using reelobject::CountWith;

// The table holds 21 names, so types 0 to 20 are named and 21 is the first one past the end.
TEST(ReelTypeNames, NameEveryReelTypeAndUnknownBeyond) {
    const std::vector<std::string> names = {
        "Unknown",        "Voltrin1", "Voltrin2",    "Kespel",     "Larnet",      "Pivra",    "TovakOverlay",
        "TovakNoOverlay", "Gorvan",   "TovakB_5580", "Kespel Duo", "Dalvo",       "Ostrel",   "Ostrelk",
        "TovakA",         "TovakB",   "Zilkon",      "Pruse",      "Kespel Trio", "Dalvoren", "Ostrelin",
    };
    for (unsigned type = 0; type < names.size(); ++type)
        EXPECT_EQ(Reel::GetReelTypeName(type), names[type]) << type;
    // Both the first type past the table and the largest unsigned value fall back to "Unknown".
    EXPECT_EQ(Reel::GetReelTypeName(21), "Unknown");
    EXPECT_EQ(Reel::GetReelTypeName(0xFFFFFFFFu), "Unknown");
}

class ReelAttributes : public BoardTest {};

struct CountModeCase {
    std::string name;
    std::string rel;  // the "rel:" value, empty for none
    bool read;
    int mode;
};

class ReelCountMode : public BoardTest, public ::testing::WithParamInterface<CountModeCase> {};

// The counter attribute carries the case's rel: value, or none when it is empty.
TEST_P(ReelCountMode, ReadsRelOfTheCounter) {
    const CountModeCase& c = GetParam();
    Board().SetAttribute("count", CountWith("rel:", c.rel));
    // Preset to -7 so a failed read can be shown to leave the output untouched.
    int mode = -7;
    EXPECT_EQ(Reel::GetReelCountMode(mode), c.read);
    EXPECT_EQ(mode, c.read ? c.mode : -7);
    // A failed read logs the failure, and a successful one logs nothing.
    EXPECT_EQ(log.Contains("Failed to read count mode"), !c.read);
}

// Values past 2, such as 7, are still read but come back as 2, the unknown mode.
INSTANTIATE_TEST_SUITE_P(Cases, ReelCountMode,
                         ::testing::Values(CountModeCase{"Absolute", "0", true, 0},
                                           CountModeCase{"Relative", "1", true, 1},
                                           CountModeCase{"Unknown", "2", true, 2},
                                           CountModeCase{"BeyondReadsAsUnknown", "7", true, 2},
                                           CountModeCase{"Missing", "", false, 0}),
                         [](const auto& info) { return info.param.name; });

// Only modes 0 and 1 are taken. The refused 2 and -1 write nothing, which is why the counter sees
// just four writes, in call order.
TEST_F(ReelAttributes, CommandsGoToTheCounterAsTheBoardTakesThem) {
    EXPECT_TRUE(Reel::SetReelCountMode(1));
    EXPECT_TRUE(Reel::SetReelCountMode(0));
    EXPECT_FALSE(Reel::SetReelCountMode(2));
    EXPECT_FALSE(Reel::SetReelCountMode(-1));
    EXPECT_TRUE(Reel::ZeroReelCount());
    EXPECT_TRUE(Reel::Reset());
    EXPECT_THAT(Board().WritesTo("count"), ElementsAre("rel:1", "rel:0", "zero", "reset"));
}

// The expected numbers and the "factory" name are what BoardTest's board reports before the test
// changes anything.
TEST_F(ReelAttributes, ReadsTheCountAndTheCoefficientsTheBoardReports) {
    unsigned count = 0;
    EXPECT_TRUE(Reel::GetReelCount(count));
    EXPECT_EQ(count, 1234u);

    int32_t applied = -1;
    std::string name;
    int32_t base = 0;
    int32_t exponent = 0;
    EXPECT_TRUE(Reel::GetTsApplied(applied));
    EXPECT_TRUE(Reel::GetTsAppliedName(name));
    EXPECT_TRUE(Reel::GetTsValue("fx^2_base:", base));
    EXPECT_TRUE(Reel::GetTsValue("fx^2_exp:", exponent));
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(name, "factory");
    EXPECT_EQ(base, -4210);
    EXPECT_EQ(exponent, 17);
    // A key the board does not report makes GetTsValue return false.
    EXPECT_FALSE(Reel::GetTsValue("fx^4_base:", base));
}

struct ConnectedCase {
    std::string name;
    std::string count;
    bool connected;
    bool warned;
};

class ReelConnected : public BoardTest, public ::testing::WithParamInterface<ConnectedCase> {};

// Checks the reel_conn field of the counter attribute; only a counter without that field logs the
// warning.
TEST_P(ReelConnected, ReadsReelConnOfTheCounter) {
    const ConnectedCase& c = GetParam();
    Board().SetAttribute("count", c.count);
    EXPECT_EQ(Reel::IsConnected(), c.connected);
    EXPECT_EQ(log.Contains("How did we get here, if reel is not connected?"), c.warned);
}

// "nc\n" has no reel_conn field at all, so it reads as not connected and logs the warning.
INSTANTIATE_TEST_SUITE_P(Cases, ReelConnected,
                         ::testing::Values(ConnectedCase{"Connected", "reel_conn:1\nvs1:12\n", true, false},
                                           ConnectedCase{"NotConnected", "reel_conn:0\nvs1:12\n", false,
                                                         false},
                                           ConnectedCase{"NoReelAtAll", "nc\n", false, true}),
                         [](const auto& info) { return info.param.name; });

// A reel type of 0 and a missing reel_type attribute both read as 0, which names "Unknown".
TEST_F(ReelAttributes, AReelTypeThatStaysZeroReadsZero) {
    Board().SetAttribute("reel_type", "reel_type:0\n");
    EXPECT_EQ(Reel::GetReelType(), 0u);
    Board().RemoveAttribute("reel_type");
    EXPECT_EQ(Reel::GetReelType(), 0u);
    EXPECT_EQ(Reel::GetReelTypeName(), "Unknown");
}

}  // namespace
