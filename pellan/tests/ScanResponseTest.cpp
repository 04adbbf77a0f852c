/*
 * Checks the scan response this unit advertises and the parsing of responses received from others,
 * plus the address, hex and name helpers, the battery status estimate and the maker's UUID parts.
 * The fixture points VELMORA_ROOT at a fresh temp directory, writes a model and serial there
 * through Merrow and sets the ThisDevice statics. ScanResponse::Create(version) builds its payload
 * from that state. Parse takes the bytes that follow the company identifier: a parsed v3 reports
 * the maker's identifier and a v4 reports 0.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "MakerIdentity.h"
#include "ScanResponse.h"
#include "ScanResponseUtils.h"
#include "base/Log.h"
#include "merrow/Merrow.h"
#include "testing/CaseNames.h"
#include "testing/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ScanResponse::Utils::ThisDevice;
using testbench::cases::operator<<;

// Payload puts the company identifier first, low byte then high byte.
constexpr uint8_t kCompanyLow = Maker::kCompanyIdentifier & 0xFF;
constexpr uint8_t kCompanyHigh = Maker::kCompanyIdentifier >> 8;

// This unit's state as the controller leaves it, with its identity under a root of its own.
struct UnitState {
    std::string model;
    std::string serial;
    std::string ssid;
    std::string ip;
    // Power source code: 0 gives status 4 whatever the batteries hold, 1 to 3 consult the
    // batteries, and -1 and 4 are unrecognised.
    int32_t source = 0;
    // Per side; going by the case names, index 0 is the right battery and 1 the left. Type 3 marks
    // a side absent, type 1 is read by percentage, and types 0, 2 and 4 by voltage.
    int32_t types[2] = {0, 0};
    int32_t percents[2] = {0, 0};
    int32_t voltages[2] = {0, 0};
};

class ScanResponseTest : public ::testing::Test {
protected:
    // Each test gets its own root: the variable is set and etc/velmora made before Apply writes
    // the identity. Apply(UnitState{}) then resets the static ThisDevice fields, which otherwise
    // keep what an earlier test left.
    void SetUp() override {
        setenv("VELMORA_ROOT", root_.Path().c_str(), 1);
        testbench::MakeDirs(root_ / "etc/velmora");
        Apply(UnitState{});
    }
    // Unset so the temp path does not reach tests outside this fixture.
    void TearDown() override { unsetenv("VELMORA_ROOT"); }

    // A failed ASSERT here returns only from Apply, not from the calling test, which then runs on
    // with the old identity.
    static void Apply(const UnitState& unit) {
        ASSERT_TRUE(Merrow::WriteIdentity({{"model", unit.model}, {"serial_number", unit.serial}}));
        ThisDevice::ssid = unit.ssid;
        // An empty or malformed address becomes 0, which the payload sends as four zero bytes.
        ThisDevice::ipAddress = ScanResponse::Utils::StringToIp(unit.ip);
        ThisDevice::activePowerSource = unit.source;
        for (int side = 0; side < 2; ++side) {
            ThisDevice::batteryTypes[side] = unit.types[side];
            ThisDevice::batteryChargePercentages[side] = unit.percents[side];
            ThisDevice::batteryVoltages[side] = unit.voltages[side];
        }
    }

    testbench::TempDir root_{"pellan-scan-response"};
};

struct PayloadCase {
    std::string name;
    int version;
    UnitState unit;
    Bytes payload;
};

// The fixture's SetUp and TearDown run around each parameterised case.
class PayloadTest : public ScanResponseTest, public ::testing::WithParamInterface<PayloadCase> {};

// Create reads the identity and statics when called, so Apply must come first. Length is one more
// than the payload size, and adType 0xFF is the manufacturer-specific data type.
TEST_P(PayloadTest, CreateRefreshesFromTheUnitAndLaysOutThePayload) {
    const PayloadCase& c = GetParam();
    Apply(c.unit);
    auto response = ScanResponse::Create(c.version);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->Payload(), c.payload);
    EXPECT_EQ(response->Length(), c.payload.size() + 1);
    EXPECT_EQ(response->adType, 0xFF);
}

// Payload layout: company (two bytes, low first), device type (two bytes, low first), version,
// battery status, the address with its first octet first, then text. v3 sends the SSID as text and
// v4 the serial, each left out when empty. Tesk is type 2, TESKIMO 8; source 2 with one battery at
// 22% gives status 2.
INSTANTIATE_TEST_SUITE_P(
    ScanResponse, PayloadTest,
    ::testing::Values(
        PayloadCase{
            "V3OfATeskOnMains",
            3,
            {"Tesk", "TE00000001", "Cam", "10.1.2.3", 0},
            {kCompanyLow, kCompanyHigh, 0x02, 0x00, 0x03, 0x04, 0x0A, 0x01, 0x02, 0x03, 'C', 'a', 'm'}},
        // The model name matches without regard to case; v4 carries the serial number.
        PayloadCase{
            "V4CarriesTheSerial",
            4,
            {"TESKIMO", "TE12", "Cam", "192.168.0.200", 2, {1, 3}, {22, 0}, {0, 0}},
            {kCompanyLow, kCompanyHigh, 0x08, 0x00, 0x04, 0x02, 0xC0, 0xA8, 0x00, 0xC8, 'T', 'E', '1', '2'}},
        // No model of the table and a malformed address: both advertised as 0.
        PayloadCase{"UnknownModelAndBadAddress",
                    3,
                    {"Teskx", "", "", "10.1.2", 0},
                    {kCompanyLow, kCompanyHigh, 0x00, 0x00, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00}},
        PayloadCase{"V4WithoutSerial",
                    4,
                    {"orvo zeph", "", "Cam", "", 0},
                    {kCompanyLow, kCompanyHigh, 0x07, 0x00, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00}}));

// Versions 2 and 5 give nullptr, and a created response keeps the version asked for.
TEST_F(ScanResponseTest, OnlyVersionsThreeAndFourExist) {
    EXPECT_EQ(ScanResponse::Create(2), nullptr);
    EXPECT_EQ(ScanResponse::Create(5), nullptr);
    EXPECT_EQ(ScanResponse::Create(3)->version, 3);
    EXPECT_EQ(ScanResponse::Create(4)->version, 4);
}

struct ParseCase {
    std::string name;
    Bytes data;
    bool parsed;
    uint8_t version;
    uint16_t company;
    uint16_t deviceType;
    uint8_t battery;
    std::string ip;
    std::string text;
};

class ParseTest : public ScanResponseTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseTest, ReadsTheFieldsTheDataIsLongEnoughFor) {
    const ParseCase& c = GetParam();
    auto response = ScanResponse::Parse(c.data);
    ASSERT_EQ(response != nullptr, c.parsed);
    if (!response) return;
    EXPECT_EQ(response->version, c.version);
    EXPECT_EQ(response->companyIdentifier, c.company);
    EXPECT_EQ(response->deviceType, c.deviceType);
    EXPECT_EQ(response->batteryStatus, c.battery);
    // IpToString prints the low byte first, so address bytes come back in the order the data held
    // them.
    EXPECT_EQ(ScanResponse::Utils::IpToString(response->ipAddress), c.ip);
    EXPECT_EQ(response->text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    ScanResponse, ParseTest,
    ::testing::Values(
        ParseCase{"TwoBytes", {0x07, 0x00}, false, 0, 0, 0, 0, "", ""},
        ParseCase{"OtherVersion", {0x07, 0x00, 0x05, 0x04}, false, 0, 0, 0, 0, "", ""},
        ParseCase{"ThreeBytes", {0x07, 0x00, 0x03}, true, 3, Maker::kCompanyIdentifier, 7, 0, "0.0.0.0", ""},
        ParseCase{"SevenBytesLeaveTheAddress",
                  {0x02, 0x01, 0x03, 0x02, 0x0A, 0x01, 0x02},
                  true,
                  3,
                  Maker::kCompanyIdentifier,
                  0x0102,
                  2,
                  "0.0.0.0",
                  ""},
        ParseCase{"AddressInByteOrder",
                  {0x07, 0x00, 0x03, 0x04, 0x0A, 0x01, 0x02, 0x03},
                  true,
                  3,
                  Maker::kCompanyIdentifier,
                  7,
                  4,
                  "10.1.2.3",
                  ""},
        // The tab and 0x7F are dropped, as is a byte above 126.
        ParseCase{"TextOfPrintableBytesOnly",
                  {0x01, 0x00, 0x03, 0x01, 0x0A, 0x01, 0x02, 0x03, 'C', 'a', '\t', 'm', 0x7F, 0xC3, '!'},
                  true,
                  3,
                  Maker::kCompanyIdentifier,
                  1,
                  1,
                  "10.1.2.3",
                  "Cam!"},
        ParseCase{"V4HasNoCompany",
                  {0x02, 0x00, 0x04, 0x03, 0x0A, 0x01, 0x02, 0x03, 'T', 'E'},
                  true,
                  4,
                  0,
                  2,
                  3,
                  "10.1.2.3",
                  "TE"}));

TEST(ScanResponseUtils, DottedTextsGiveTheAddressOrZero) {
    struct Case {
        const char* text;
        uint32_t address;
    };
    const Case cases[] = {
        {"10.1.2.3", 0x0A010203u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"0.0.0.0", 0},
        {"010.1.2.3", 0x0A010203u},
        {"", 0},
        {"1.2.3", 0},
        {"1.2.3.4.5", 0},
        {"256.1.1.1", 0},
        {"a.b.c.d", 0},
        {"1..2.3", 0},
        {"1.2.3.4 ", 0},
        {" 1.2.3.4", 0},
        {"-1.2.3.4", 0},
        {"1.2.3.", 0},
        {"99999999999.1.1.1", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ScanResponse::Utils::StringToIp(c.text), c.address) << c.text;
    EXPECT_EQ(ScanResponse::Utils::IpToString(0x0302010A), "10.1.2.3");
    // Two uppercase hex digits per byte, zeros kept.
    EXPECT_EQ(ScanResponse::Utils::HexString({0x0A, 0xFF, 0x00}), "0AFF00");
}

// Codes outside each table give Unknown, and WifiStatusName is case-sensitive.
TEST(ScanResponseUtils, CodesOutsideTheTablesAreUnknown) {
    EXPECT_EQ(ScanResponse::Utils::DeviceTypeName(7), "Orvo Zeph");
    EXPECT_EQ(ScanResponse::Utils::DeviceTypeName(0), "Unknown");
    EXPECT_EQ(ScanResponse::Utils::DeviceTypeName(10), "Unknown");
    EXPECT_EQ(ScanResponse::Utils::BatteryStatusName(3), "Partially Empty");
    EXPECT_EQ(ScanResponse::Utils::BatteryStatusName(5), "Unknown");
    EXPECT_EQ(ScanResponse::Utils::PowerStatusName('Y'), "Standby");
    EXPECT_EQ(ScanResponse::Utils::PowerStatusName(0), "Unknown");
    // A letter above 127 stays a letter above 127, on ARM as on x86.
    EXPECT_EQ(ScanResponse::Utils::PowerStatusName(0xDA), "Unknown");
    EXPECT_EQ(ScanResponse::Utils::WifiStatusName('C'), "Connected");
    EXPECT_EQ(ScanResponse::Utils::WifiStatusName('c'), "Unknown");
}

struct BatteryCase {
    std::string name;
    UnitState unit;
    uint16_t status;
};

class BatteryStatusTest : public ScanResponseTest, public ::testing::WithParamInterface<BatteryCase> {};

// The cases sit on each side of every boundary. By percentage, above 60 gives 4, 26 to 60 gives 3,
// 21 to 25 gives 2, 6 to 20 gives 1, and 5 or less gives 0. By voltage, 18000 gives 4, 17999 gives
// 3, 17499 to 17000 give 2, 16999 to 16800 give 1, and below that 0.
TEST_P(BatteryStatusTest, EstimatesTheStatusFromSourceAndBatteries) {
    Apply(GetParam().unit);
    EXPECT_EQ(ThisDevice::DeviceBatteryStatus(), GetParam().status);
}

// Source 2 with the left battery absent (type 3): the right battery alone sets the level.
UnitState RightOnly(int32_t type, int32_t percent, int32_t voltage) {
    return {"", "", "", "", 2, {type, 3}, {percent, 0}, {voltage, 0}};
}

// NoBatteryAtAll gives 0 although both charge figures read 90, because neither side's type is
// usable; LeftOnly reads index 1 alone.
INSTANTIATE_TEST_SUITE_P(
    ScanResponse, BatteryStatusTest,
    ::testing::Values(
        BatteryCase{"MainsIsFull", {"", "", "", "", 0, {3, 3}, {0, 0}, {0, 0}}, 4},
        BatteryCase{"MixedPair", {"", "", "", "", 2, {1, 0}, {70, 0}, {0, 17500}}, 3},
        BatteryCase{"NoBatteryAtAll", {"", "", "", "", 1, {3, 65535}, {90, 90}, {0, 0}}, 0},
        BatteryCase{"LeftOnly", {"", "", "", "", 3, {3, 1}, {0, 61}, {0, 0}}, 4},
        BatteryCase{"Voltage18000", RightOnly(0, 0, 18000), 4},
        BatteryCase{"Voltage17999", RightOnly(2, 0, 17999), 3},
        BatteryCase{"Voltage17499", RightOnly(4, 0, 17499), 2},
        BatteryCase{"Voltage17000", RightOnly(0, 0, 17000), 2},
        BatteryCase{"Voltage16999", RightOnly(0, 0, 16999), 1},
        BatteryCase{"Voltage16800", RightOnly(0, 0, 16800), 1},
        BatteryCase{"Voltage16799", RightOnly(0, 0, 16799), 0},
        BatteryCase{"Level61", RightOnly(1, 61, 0), 4}, BatteryCase{"Level60", RightOnly(1, 60, 0), 3},
        BatteryCase{"Level26", RightOnly(1, 26, 0), 3}, BatteryCase{"Level25", RightOnly(1, 25, 0), 2},
        BatteryCase{"Level21", RightOnly(1, 21, 0), 2}, BatteryCase{"Level20", RightOnly(1, 20, 0), 1},
        BatteryCase{"Level6", RightOnly(1, 6, 0), 1}, BatteryCase{"Level5", RightOnly(1, 5, 0), 0},
        // (20 + 21 + 1) / 2 = 21 rounds up across the pair.
        BatteryCase{"PairRoundsUp", {"", "", "", "", 1, {1, 1}, {20, 21}, {0, 0}}, 2}));

// A fresh LogCapture for each source means each check sees only that pass's line, which begins
// with the full function signature.
TEST_F(ScanResponseTest, AnUnknownPowerSourceIsCriticalAndLogged) {
    for (int32_t source : {-1, 4}) {
        base::LogCapture log;
        ThisDevice::activePowerSource = source;
        EXPECT_EQ(ThisDevice::DeviceBatteryStatus(), 0);
        EXPECT_TRUE(
            log.Contains("uint16_t ScanResponse::Utils::ThisDevice::DeviceBatteryStatus() Power source is "
                         "not recognised: " +
                         std::to_string(source)));
    }
}

// Each part is eight lowercase hex digits; the backend's lookups compare uuids case-sensitively,
// so the case matters.
TEST(MakerIdentity, UuidPartsDeriveFromTheServiceUuid) {
    EXPECT_STREQ(Maker::kServiceUuidPart, "fff0fff0");
    EXPECT_STREQ(Maker::kWriteCharacteristicUuidPart, "fff00001");
    EXPECT_STREQ(Maker::kNotifyCharacteristicUuidPart, "fff00002");
}

}  // namespace
