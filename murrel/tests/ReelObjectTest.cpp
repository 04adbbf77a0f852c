/*
 * Tests DBusObjectReel against a simulated board through a BusPair client. Object registration
 * follows the reel's connect state and firmware version. Properties are read from board attributes
 * when asked, and setters write board attributes or answer a named error. The cable length setter
 * writes a coefficient record that the test decodes byte by byte and compares with its own run of
 * the refit. Other tests cover the overlay method and the forwarding of board events to the
 * sub-objects. A last suite calls a property row's setter directly with an int32 value or a
 * wrongly typed one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "DBusObjectReel.h"
#include "ReelAnswers.h"
#include "ReelObjectBus.h"
#include "TestSupport.h"
#include "base/Handles.h"
#include "tarvik/RefitReelCalibration.h"
#include "testing/CaseNames.h"

namespace {

using testbench::cases::operator<<;

using namespace reelobject;
using murreltest::BoardTest;
using testbench::TypedValue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using Vuzazed::DBusObjectReel;

// Get on a path with no registered object answers with an error that starts with this text.
const std::string kUnknownObject = "error org.freedesktop.DBus.Error.UnknownObject";

// Keeps only signals of the given member, in their original order.
std::vector<Signal> Only(const std::vector<Signal>& signals, const std::string& member) {
    std::vector<Signal> kept;
    std::copy_if(signals.begin(), signals.end(), std::back_inserter(kept),
                 [&](const Signal& s) { return s.member == member; });
    return kept;
}

// Comes out sorted by name because the map is ordered; tests use UnorderedElementsAre anyway.
std::vector<std::string> Names(const std::map<std::string, std::string>& properties) {
    std::vector<std::string> names;
    for (const auto& [name, value] : properties) names.push_back(name);
    return names;
}

class ReelObjectTest : public BoardTest {
protected:
    // The reel is a local in each test, so it is destroyed at the end of the test body, before the
    // fixture's bus.
    std::unique_ptr<DBusObjectReel> MakeReel() {
        return std::make_unique<DBusObjectReel>(bus.Server(), bus.Event());
    }

    BusPair bus;
};

// ---- coming and going with the reel ----------------------------------------------------------

TEST_F(ReelObjectTest, AppearsAndGoesWithTheReelAnnouncedAtTheRoot) {
    // "nc\n" makes the reel read as absent, so the object is built with nothing registered.
    Board().SetAttribute("count", "nc\n");
    auto reel = MakeReel();
    EXPECT_FALSE(reel->Registered());
    EXPECT_THAT(bus.TakeSignals(), IsEmpty());
    EXPECT_THAT(bus.Get(kReelPath, "Connected"), StartsWith(kUnknownObject));

    Board().SetAttribute("count", CountWith("reel_conn:", "1"));
    reel->UpdateReelStatus(true);
    // Connecting writes "reset" to the counter before the objects are announced.
    EXPECT_THAT(Board().WritesTo("count"), ElementsAre("reset"));
    std::vector<Signal> signals = bus.TakeSignals();
    std::vector<Signal> added = Only(signals, "InterfacesAdded");
    // The four objects are announced in this order, each from the root path and each with only the
    // reel interface.
    EXPECT_THAT(Briefs(added), ElementsAre("InterfacesAdded " + std::string(kReelPath),
                                           "InterfacesAdded " + std::string(kDistancePath),
                                           "InterfacesAdded " + std::string(kTsPath),
                                           "InterfacesAdded " + std::string(kDatalinkTestsPath)));
    for (const Signal& s : added) {
        EXPECT_EQ(s.sentFrom, kRoot) << s.object;
        EXPECT_THAT(s.interfaces, ElementsAre(kReelInterface)) << s.object;
    }
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(added[0].properties["Distance"], kDistancePath);
    EXPECT_EQ(added[0].properties["Type"], "Ostrel");
    EXPECT_EQ(added[0].properties["FirmwareVersion"], "12-3");
    // The reel object's InterfacesAdded carries 16 reel-interface properties; ReelSignal has
    // already dropped the standard interfaces.
    EXPECT_EQ(added[0].properties.size(), 16u);
    EXPECT_TRUE(log.Contains("[DBusObjectReel]: Reel is Connected, create reel d-bus objects"));

    // The reel's identity is announced once it is on the bus.
    std::vector<Signal> changed = Only(signals, "PropertiesChanged");
    // Besides the four InterfacesAdded, the connect also sends a PropertiesChanged on the reel
    // path with exactly these five identity properties.
    auto identity =
        std::find_if(changed.begin(), changed.end(), [](const Signal& s) { return s.object == kReelPath; });
    ASSERT_NE(identity, changed.end());
    EXPECT_THAT(Names(identity->properties),
                UnorderedElementsAre("Connected", "Type", "TypeValue", "FirmwareVersion", "CountType"));
    EXPECT_EQ(bus.Get(kReelPath, "Connected"), "true");

    reel->UpdateReelStatus(false);
    std::vector<Signal> removed = Only(bus.TakeSignals(), "InterfacesRemoved");
    // Withdrawal removes the same four objects in the same order as they were added.
    EXPECT_THAT(Briefs(removed), ElementsAre("InterfacesRemoved " + std::string(kReelPath),
                                             "InterfacesRemoved " + std::string(kDistancePath),
                                             "InterfacesRemoved " + std::string(kTsPath),
                                             "InterfacesRemoved " + std::string(kDatalinkTestsPath)));
    for (const Signal& s : removed) {
        EXPECT_EQ(s.sentFrom, kRoot) << s.object;
        EXPECT_THAT(s.interfaces, ElementsAre(kReelInterface)) << s.object;
    }
    EXPECT_FALSE(reel->Registered());
    EXPECT_THAT(bus.Get(kReelPath, "Connected"), StartsWith(kUnknownObject));
    EXPECT_TRUE(log.Contains("[DBusObjectReel]: Reel is disconnected, destroy reel d-bus objects"));
}

// The connect bit can clear and rise again without a disconnect in between.
TEST_F(ReelObjectTest, ASecondConnectEdgeRegistersNothingTwice) {
    // The default board has a connected reel with non-zero firmware, so the reel registers at
    // construction.
    auto reel = MakeReel();
    ASSERT_TRUE(reel->Registered());
    ASSERT_EQ(Only(bus.TakeSignals(), "InterfacesAdded").size(), 4u);

    reel->UpdateReelStatus(true);
    EXPECT_THAT(Only(bus.TakeSignals(), "InterfacesAdded"), IsEmpty());
    EXPECT_FALSE(log.Contains("Failed to register"));
    // CreateObjects on a reel that is already registered returns 0 and adds nothing.
    EXPECT_EQ(reel->CreateObjects(), 0);

    // The one registration is withdrawn whole, and the reel can come back.
    reel->UpdateReelStatus(false);
    // After a second connect edge, a single disconnect still removes all four objects, and a later
    // connect brings them back.
    EXPECT_EQ(Only(bus.TakeSignals(), "InterfacesRemoved").size(), 4u);
    EXPECT_THAT(bus.Get(kReelPath, "Connected"), StartsWith(kUnknownObject));
    reel->UpdateReelStatus(true);
    EXPECT_EQ(Only(bus.TakeSignals(), "InterfacesAdded").size(), 4u);
    EXPECT_EQ(bus.Get(kReelPath, "Connected"), "true");
}

TEST_F(ReelObjectTest, WithdrawsItselfWhenDestroyed) {
    auto reel = MakeReel();
    bus.TakeSignals();
    // Destroying the object alone, with no disconnect, removes all four objects.
    reel.reset();
    EXPECT_EQ(Only(bus.TakeSignals(), "InterfacesRemoved").size(), 4u);
}

struct FirmwareCase {
    std::string name;
    std::string vs1, vs2;  // empty: the key is missing
    bool created;
    std::string version;
};

class ReelFirmware : public ReelObjectTest, public ::testing::WithParamInterface<FirmwareCase> {};

// A reel that is connected at start-up gets its objects unless its firmware reads "0".
TEST_P(ReelFirmware, DecidesWhetherAConnectedReelGetsItsObjects) {
    const FirmwareCase& c = GetParam();
    // An empty vs1 or vs2 drops that line from the counter text, through CountWith.
    Board().SetAttribute("count", CountWith({{"vs1:", c.vs1}, {"vs2:", c.vs2}}));
    auto reel = MakeReel();
    EXPECT_EQ(reel->Registered(), c.created);
    EXPECT_EQ(Only(bus.TakeSignals(), "InterfacesAdded").size(), c.created ? 4u : 0u);
    // A reel whose firmware reads "0" goes down the same path as a disconnect and logs its line.
    EXPECT_EQ(log.Contains("Reel is disconnected, destroy reel d-bus objects"), !c.created);
    if (c.created) {
        EXPECT_EQ(bus.Get(kReelPath, "FirmwareVersion"), c.version);
    }
}

// Version text is "major-minor", or just the major number when minor is 0. For example, 12 and 3
// give "12-3", and 7 and 0 give "7". Both 0 means no objects. A missing vs2 still registers, with
// an empty version.
INSTANTIATE_TEST_SUITE_P(Cases, ReelFirmware,
                         ::testing::Values(FirmwareCase{"MajorAndMinor", "12", "3", true, "12-3"},
                                           FirmwareCase{"MinorZero", "7", "0", true, "7"},
                                           FirmwareCase{"Zero", "0", "0", false, ""},
                                           // An unreadable version is not "0".
                                           FirmwareCase{"Unreadable", "12", "", true, ""}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ReelObjectTest, AReelWhoseFirmwareTurnsZeroLosesItsObjects) {
    auto reel = MakeReel();
    bus.TakeSignals();
    Board().SetAttribute("count", CountWith({{"vs1:", "0"}, {"vs2:", "0"}}));
    // A connect update that finds the firmware now reads "0" removes objects that were already
    // registered.
    reel->UpdateReelStatus(true);
    EXPECT_EQ(Only(bus.TakeSignals(), "InterfacesRemoved").size(), 4u);
    EXPECT_FALSE(reel->Registered());
}

// ---- properties ------------------------------------------------------------------------------

struct PropertyCase {
    std::string name;
    // Attributes are applied in order after registration; nullopt removes the attribute instead of
    // setting it.
    std::vector<std::pair<std::string, std::optional<std::string>>> attributes;  // nullopt: removed
    std::string property;
    std::string expected;
};

class ReelProperty : public ReelObjectTest, public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(ReelProperty, ReadsTheBoardWhenAsked) {
    const PropertyCase& c = GetParam();
    auto reel = MakeReel();
    ASSERT_TRUE(reel->Registered());
    for (const auto& [attribute, text] : c.attributes) {
        if (text) {
            Board().SetAttribute(attribute, *text);
        } else {
            Board().RemoveAttribute(attribute);
        }
    }
    // The board is changed after the reel registered and Get still sees the change, so each
    // property is read from the board at call time.
    EXPECT_EQ(bus.Get(kReelPath, c.property), c.expected);
}

const std::string kFailed = "error org.freedesktop.DBus.Error.Failed: ";

std::vector<PropertyCase> PropertyCases() {
    // Builds the default count text with one line replaced, or dropped when value is empty.
    auto count = [](const std::string& key, const std::string& value) {
        return std::make_pair(std::string("count"), std::optional<std::string>(CountWith(key, value)));
    };
    auto attribute = [](const std::string& name, const std::string& text) {
        return std::make_pair(name, std::optional<std::string>(text));
    };
    // Builds a state attribute text whose fault word is the only part the cases vary.
    auto state = [](const std::string& fault) {
        return std::make_pair(
            std::string("state"),
            std::optional<std::string>("flt_video_recv:1 arm_mode:1 fault_word:" + fault + "\n3\n"));
    };
    // Rows to note: type 18 maps to a name with a blank, and 21 is past the table and gives
    // "Unknown". A count type of 5 or a missing attribute both give 2. Serials stop at 12
    // characters or at the first line end, so "AB12\r\nCD" gives "AB12". With no reel, the serials
    // fail with a Failed error. CableLen always reads 0.
    return {
        {"Distance", {}, "Distance", kDistancePath},
        {"Ts", {}, "Ts", kTsPath},
        {"DatalinkTests", {}, "DatalinkTests", kDatalinkTestsPath},
        {"Connected", {}, "Connected", "true"},
        {"ConnectedReadsTheCounter", {count("reel_conn:", "0")}, "Connected", "false"},
        {"StatusConnected", {state("0x00000200")}, "Status", "1"},
        {"StatusDisconnectFlagged", {state("0x00000600")}, "Status", "0"},
        {"StatusUnreadable", {{"state", std::nullopt}}, "Status", "-1"},
        {"Type", {}, "Type", "Ostrel"},
        {"TypeWithABlank", {attribute("reel_type", "reel_type:18\n")}, "Type", "Kespel Trio"},
        {"TypeBeyondTheTable", {attribute("reel_type", "reel_type:21\n")}, "Type", "Unknown"},
        {"TypeValue", {attribute("reel_type", "reel_type:16\n")}, "TypeValue", "16"},
        {"Odometer", {}, "Odometer", "15234"},
        {"OdometerUnreadable",
         {count("odo:", "")},
         "Odometer",
         kFailed + "Failed to read 'Odometer' property"},
        {"FirmwareVersion", {}, "FirmwareVersion", "12-3"},
        {"TimeDateOverlay", {}, "TimeDateOverlay", "1"},
        {"CountOverlay", {count("cnt_ovl:", "0")}, "CountOverlay", "0"},
        {"TextOverlay", {count("text_ovl:", "1")}, "TextOverlay", "1"},
        {"TextOverlayUnreadable",
         {count("text_ovl:", "")},
         "TextOverlay",
         kFailed + "Failed to read 'TextOverlay' property"},
        {"CableLenIsNotReadBack", {}, "CableLen", "0"},
        {"CountType", {attribute("reel_count_type", "count_type:1\n")}, "CountType", "1"},
        {"CountTypeBeyond", {attribute("reel_count_type", "count_type:5\n")}, "CountType", "2"},
        {"CountTypeUnreadable", {{"reel_count_type", std::nullopt}}, "CountType", "2"},
        {"SerialNumber", {}, "SerialNumber", "RS2209001734"},
        {"SerialNumberCutAt12", {attribute("reel_serial", "ABCDEFGHIJKLMN")}, "SerialNumber", "ABCDEFGHIJKL"},
        {"SerialNumberCutAtTheLineEnd", {attribute("reel_serial", "AB12\r\nCD")}, "SerialNumber", "AB12"},
        {"SerialNumberWithoutReel",
         {{"count", "nc\n"}},
         "SerialNumber",
         kFailed + "Failed to read 'SerialNumber' property"},
        {"BremstockSerialNumber", {}, "BremstockSerialNumber", "BS2209000512"},
        {"BremstockSerialNumberWithoutReel",
         {{"count", "nc\n"}},
         "BremstockSerialNumber",
         kFailed + "Failed to read 'BremstockSerialNumber' property"},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, ReelProperty, ::testing::ValuesIn(PropertyCases()),
                         [](const auto& info) { return info.param.name; });

// ---- setters ---------------------------------------------------------------------------------

struct SetCase {
    std::string name;
    std::string reelType;  // "reel_type:" value
    bool connected;
    std::string property;
    TypedValue value;
    std::string reply;
    std::string attribute;            // where the write goes
    std::vector<std::string> writes;  // what reaches it
    std::string logged;               // a line that must be logged, if any
    bool failWrites = false;
};

class ReelSetter : public ReelObjectTest, public ::testing::WithParamInterface<SetCase> {};

// Reel type and connect state are set after registration, so each case starts from the same
// registered reel. Writes and signals are cleared so that only those caused by the Set are
// checked.
TEST_P(ReelSetter, WritesTheBoardOrSaysWhyNot) {
    const SetCase& c = GetParam();
    auto reel = MakeReel();
    ASSERT_TRUE(reel->Registered());
    Board().SetAttribute("reel_type", "reel_type:" + c.reelType + "\n");
    Board().SetAttribute("count", CountWith("reel_conn:", c.connected ? "1" : "0"));
    // A failure applies only to the attribute this case writes, so other attributes take writes
    // normally.
    Board().FailWrites(c.attribute, c.failWrites);
    Board().ClearWrites();
    bus.TakeSignals();

    EXPECT_EQ(bus.Set(kReelPath, c.property, c.value), c.reply);
    EXPECT_EQ(Board().WritesTo(c.attribute), c.writes);
    if (!c.logged.empty()) {
        EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
    }
    // The board's ARM_GEN_REEL_CHANGED is what announces a change.
    EXPECT_THAT(Only(bus.TakeSignals(), "PropertiesChanged"), IsEmpty());
}

// The shared reply for reel types outside the range that accepts a serial number.
const std::string kSerialRefused = kFailed + "Reel type does not support serial number configuration";

// Serial numbers are accepted for reel types 11 through 20 inclusive, which the rows for 10, 11,
// 20 and 21 bound. Values longer than 12 characters are cut to 12 before the write. Checks come
// before the write: a disconnected reel or a refused type writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Serials, ReelSetter,
    ::testing::Values(SetCase{"SerialCutTo12",
                              "12",
                              true,
                              "SerialNumber",
                              TypedValue::String("ABCDEFGHIJKLMNO"),
                              "",
                              "reel_serial",
                              {"ABCDEFGHIJKL"},
                              "[VuzazeDevice] Writing 'ABCDEFGHIJKL' to '/sys/arm0/reel_serial'"},
                      SetCase{"SerialFirstConfigurableType",
                              "11",
                              true,
                              "SerialNumber",
                              TypedValue::String("S11"),
                              "",
                              "reel_serial",
                              {"S11"},
                              ""},
                      SetCase{"SerialLastConfigurableType",
                              "20",
                              true,
                              "SerialNumber",
                              TypedValue::String("S20"),
                              "",
                              "reel_serial",
                              {"S20"},
                              ""},
                      SetCase{"SerialTypeBelow",
                              "10",
                              true,
                              "SerialNumber",
                              TypedValue::String("S10"),
                              kSerialRefused,
                              "reel_serial",
                              {},
                              "Reel type does not support serial number configuration"},
                      SetCase{"SerialTypeAbove",
                              "21",
                              true,
                              "SerialNumber",
                              TypedValue::String("S21"),
                              kSerialRefused,
                              "reel_serial",
                              {},
                              ""},
                      SetCase{"SerialWithoutReel",
                              "12",
                              false,
                              "SerialNumber",
                              TypedValue::String("S12"),
                              kFailed + "Cannot configure serial number if reel is not connected",
                              "reel_serial",
                              {},
                              "Cannot configure serial number if reel is not connected"},
                      SetCase{"SerialWriteFails",
                              "12",
                              true,
                              "SerialNumber",
                              TypedValue::String("S12"),
                              kFailed + "Internal error, failed to configure reel serial number",
                              "reel_serial",
                              {},
                              "",
                              true},
                      // The bremstock serial does not depend on the reel type.
                      SetCase{"BremstockCutTo12",
                              "9",
                              true,
                              "BremstockSerialNumber",
                              TypedValue::String("BS22090005129"),
                              "",
                              "reel_bremstock_serial",
                              {"BS2209000512"},
                              ""},
                      SetCase{"BremstockWithoutReel",
                              "12",
                              false,
                              "BremstockSerialNumber",
                              TypedValue::String("BS1"),
                              kFailed + "Internal error, failed to configure 'BremStockSerialNumbe'",
                              "reel_bremstock_serial",
                              {},
                              ""}),
    [](const auto& info) { return info.param.name; });

// Numeric setters write "<prefix>:<value>" with no newline. For example, CountType 1 gives
// "count_type:1" and TypeValue 14 gives "reel_type:14". With no reel, nothing is written and the
// reply is a Failed error.
INSTANTIATE_TEST_SUITE_P(Numbers, ReelSetter,
                         ::testing::Values(SetCase{"CountType",
                                                   "12",
                                                   true,
                                                   "CountType",
                                                   TypedValue::Int32(1),
                                                   "",
                                                   "reel_count_type",
                                                   {"count_type:1"},
                                                   ""},
                                           SetCase{"CountTypeWithoutReel",
                                                   "12",
                                                   false,
                                                   "CountType",
                                                   TypedValue::Int32(1),
                                                   kFailed +
                                                       "Internal error, failed to configure reel count type",
                                                   "reel_count_type",
                                                   {},
                                                   ""},
                                           SetCase{"TypeValue",
                                                   "12",
                                                   true,
                                                   "TypeValue",
                                                   TypedValue::Int32(14),
                                                   "",
                                                   "reel_type",
                                                   {"reel_type:14"},
                                                   ""},
                                           SetCase{"TypeValueWithoutReel",
                                                   "12",
                                                   false,
                                                   "TypeValue",
                                                   TypedValue::Int32(14),
                                                   kFailed + "Internal error, failed to configure reel type",
                                                   "reel_type",
                                                   {},
                                                   ""}),
                         [](const auto& info) { return info.param.name; });

// ---- cable length ----------------------------------------------------------------------------

// The record as the board reads it, decoded independently of the encoder.
struct DecodedRecord {
    uint8_t version;
    int64_t first;
    uint8_t firstExponent;
    int64_t second;
    uint8_t secondExponent;
    int64_t third;
    uint8_t thirdExponent;
};

// Reads 8 bytes from offset `at`, most significant first, and casts to signed, so a top byte of
// 0x80 or above gives a negative value. Bytes 00 00 00 00 00 00 01 02 read as 258.
int64_t BigEndian(const std::string& bytes, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return static_cast<int64_t>(v);
}

// The 28-byte record: byte 0 is the version, then three 8-byte values at offsets 1, 10 and 19,
// each followed by one exponent byte at 9, 18 and 27.
DecodedRecord Decode(const std::string& bytes) {
    return {static_cast<uint8_t>(bytes[0]),  BigEndian(bytes, 1),
            static_cast<uint8_t>(bytes[9]),  BigEndian(bytes, 10),
            static_cast<uint8_t>(bytes[18]), BigEndian(bytes, 19),
            static_cast<uint8_t>(bytes[27])};
}

struct CableCase {
    std::string name;
    unsigned type;
    bool connected;
    int32_t length;
    std::string reply;
    std::string warning;  // the factory-length warning, if any
    bool written;
    bool failWrites = false;
};

class ReelCableLength : public ReelObjectTest, public ::testing::WithParamInterface<CableCase> {};

TEST_P(ReelCableLength, RefitsTheCounterAndWritesTheRecord) {
    const CableCase& c = GetParam();
    auto reel = MakeReel();
    ASSERT_TRUE(reel->Registered());
    Board().SetAttribute("reel_type", "reel_type:" + std::to_string(c.type) + "\n");
    Board().SetAttribute("count", CountWith("reel_conn:", c.connected ? "1" : "0"));
    // Only the coefficient record's writes can fail here; the length itself is not written
    // anywhere else that the test checks.
    Board().FailWrites("reel_ts_coeffs", c.failWrites);
    Board().ClearWrites();

    EXPECT_EQ(bus.Set(kReelPath, "CableLen", TypedValue::Int32(c.length)), c.reply);
    if (c.warning.empty()) {
        // With no expected warning, no factory-length warning line of any kind may appear.
        EXPECT_FALSE(log.Contains("Factory cable lenght"));
    } else {
        EXPECT_TRUE(log.Contains(c.warning)) << c.warning;
    }
    const std::vector<std::string> writes = Board().WritesTo("reel_ts_coeffs");
    if (!c.written) {
        EXPECT_THAT(writes, IsEmpty());
        return;
    }
    // One write of the whole record, carrying what the refit gives for this reel and length.
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(writes[0].size(), 28u);
    // The refit parameter for each reel type the written rows use. The find_if result is
    // dereferenced without a check, so a new written row needs its type added here.
    const std::vector<std::pair<int, int>> parameters = {{11, 5}, {12, 6}, {16, 4}, {20, 0}};
    const int parameter = std::find_if(parameters.begin(), parameters.end(), [&](const auto& p) {
                              return p.first == static_cast<int>(c.type);
                          })->second;
    // The test runs the refit itself, with the same length, type and parameter, to get the
    // coefficients the record should carry.
    Velmora::Reel::Calibration::RefitReelCalibration refit(
        c.length, static_cast<Velmora::Reel::ReelType>(c.type), parameter);
    ASSERT_TRUE(refit.CalculateRefitReelCalibrationCoefficients());
    const Eigen::VectorXd& fitted = refit.GetRefitCoefficients();

    const DecodedRecord record = Decode(writes[0]);
    EXPECT_EQ(record.version, 1);
    // Each stored value is the coefficient times 10^exponent, truncated toward zero. For example,
    // 0.0012345678901 × 1e10 = 12345678.901, which is stored as 12345678 with exponent 10.
    EXPECT_EQ(record.first, static_cast<int64_t>(std::trunc(fitted(0) * 1e10)));
    EXPECT_EQ(record.firstExponent, 10);
    EXPECT_EQ(record.second, static_cast<int64_t>(std::trunc(fitted(1) * 1e17)));
    EXPECT_EQ(record.secondExponent, 17);
    // The third slot is unused: value 0 and exponent 0.
    EXPECT_EQ(record.third, 0);
    EXPECT_EQ(record.thirdExponent, 0);
    EXPECT_GT(record.first, 0);
}

const std::string kLengthFailed = kFailed + "Internal error, failed to configure reel length";

// Type 16 has factory length 131, 12 has 200, and 20 has 0. Any other length logs a warning, even
// a length the refit then refuses, as the -5 row shows. Type 9 and a disconnected reel are refused
// before any warning. A refused length or a failed write gives the same reply, kLengthFailed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReelCableLength,
    ::testing::Values(
        CableCase{"LongerThanFromTheFactory", 16, true, 150, "",
                  "Factory cable lenght for the reel type 16 is 131, but we are setting it to 150", true},
        CableCase{"FactoryLength", 16, true, 131, "", "", true},
        CableCase{"FirstConfigurableType", 11, true, 200, "", "", true},
        CableCase{"TypeWithoutFactoryLength", 20, true, 100, "",
                  "Factory cable lenght for the reel type 20 is 0, but we are setting it to 100", true},
        CableCase{"TypeWithoutCableConfiguration", 9, true, 150,
                  kFailed + "Reel type does not support cable length configuration", "", false},
        CableCase{"WithoutReel", 16, false, 150,
                  kFailed + "Cannot configure cable length if reel is not connected", "", false},
        // Lengths the refit cannot use reach the board as nothing at all.
        CableCase{"NegativeLength", 16, true, -5, kLengthFailed,
                  "Factory cable lenght for the reel type 16 is 131, but we are setting it to -5", false},
        CableCase{"ZeroLengthOnATypeWithoutFactoryLength", 20, true, 0, kLengthFailed, "", false},
        CableCase{"AbsurdLength", 12, true, 2000000000, kLengthFailed,
                  "Factory cable lenght for the reel type 12 is 200, but we are setting it to 2000000000",
                  false},
        CableCase{"WriteFails", 16, true, 131, kLengthFailed, "", false, true}),
    [](const auto& info) { return info.param.name; });

// ---- the overlay method ----------------------------------------------------------------------

struct OverlayCase {
    int32_t value;
    std::vector<std::string> writes;
};
// Lets gtest print the case by its value alone in test output.
void PrintTo(const OverlayCase& c, std::ostream* os) {
    *os << c.value;
}

class ReelOverlay : public ReelObjectTest, public ::testing::WithParamInterface<OverlayCase> {};

TEST_P(ReelOverlay, AnswersEmptyWhateverTheBoardGets) {
    const OverlayCase& c = GetParam();
    auto reel = MakeReel();
    Board().ClearWrites();
    // The method answers empty for any value. Only 1 and 0 reach the board, as "overlay:1" and
    // "overlay:0"; 2 and -1 write nothing.
    EXPECT_EQ(bus.CallWithInt(kReelPath, "overlay", c.value), "");
    EXPECT_EQ(Board().WritesTo("count"), c.writes);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReelOverlay,
                         ::testing::Values(OverlayCase{1, {"overlay:1"}}, OverlayCase{0, {"overlay:0"}},
                                           OverlayCase{2, {}}, OverlayCase{-1, {}}));

// ---- board events ----------------------------------------------------------------------------

TEST_F(ReelObjectTest, AnnouncesTheReelsDataWhenTheBoardChangesIt) {
    auto reel = MakeReel();
    bus.TakeSignals();
    // A data change sends one PropertiesChanged on the reel path with exactly these eight
    // properties, read fresh from the board. The Odometer value matches the default counter's odo
    // line.
    reel->ReelDataChanged();
    std::vector<Signal> changed = bus.TakeSignals();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].Brief(), "PropertiesChanged " + std::string(kReelPath));
    EXPECT_THAT(Names(changed[0].properties),
                UnorderedElementsAre("CableLen", "Type", "Odometer", "FirmwareVersion", "CountType",
                                     "TypeValue", "SerialNumber", "BremstockSerialNumber"));
    EXPECT_EQ(changed[0].properties["Odometer"], "15234");

    // Once the reel is gone, ReelDataChanged sends nothing.
    reel->UpdateReelStatus(false);
    bus.TakeSignals();
    reel->ReelDataChanged();
    EXPECT_THAT(bus.TakeSignals(), IsEmpty());
}

TEST_F(ReelObjectTest, PassesCounterAndCoefficientEventsToItsSubObjects) {
    auto reel = MakeReel();
    bus.TakeSignals();
    const std::string distanceChanged = "PropertiesChanged " + std::string(kDistancePath);
    const std::string tsChanged = "PropertiesChanged " + std::string(kTsPath);

    reel->ReelCountChanged();
    // Counter events reach the distance object at once: TakeSignals' round trip is enough to see
    // their signal.
    EXPECT_THAT(Briefs(bus.TakeSignals()), ElementsAre(distanceChanged));
    reel->ZeroDatalinkDistance();
    EXPECT_THAT(Briefs(bus.TakeSignals()), ElementsAre(distanceChanged));
    reel->ReelCoeffChanged();
    // The Ts signal is not guaranteed by the time of a round trip, so the test runs the loop until
    // it arrives.
    EXPECT_TRUE(bus.WaitForSignal(tsChanged));
    bus.TakeSignals();

    // Without a reel the events have no one to go to.
    reel->UpdateReelStatus(false);
    bus.TakeSignals();
    reel->ReelCountChanged();
    reel->ZeroDatalinkDistance();
    reel->ReelCoeffChanged();
    // A short bound, since this wait is expected to time out; with the reel gone, none of the
    // three events may produce any signal.
    EXPECT_FALSE(bus.WaitForSignal(tsChanged, testbench::Bound(300)));
    EXPECT_THAT(bus.TakeSignals(), IsEmpty());
}

// ---- a new value that cannot be read ----------------------------------------------------------

// A writable property that refuses negative values, as the reel objects' setters refuse: with a
// named error.
class Knob : public Korrin::DbusObject {
public:
    Knob() : DbusObject("/knob", "com.velmora.test.Knob") {}
    int32_t Value() const { return value; }
    // Refuses negative values with InvalidArgs and leaves value unchanged, so a refused Set keeps
    // 7.
    int SetValue(int32_t v, sd_bus_error* error) {
        if (v < 0) return sd_bus_error_set_const(error, SD_BUS_ERROR_INVALID_ARGS, "negative");
        value = v;
        return 0;
    }
    // Public so the test can check it directly after the row's setter has run.
    int32_t value = 7;
};

struct ValueCase {
    std::string name;
    bool text;  // the value arrives as a string where an int32 belongs
    int32_t number;
    std::string error;  // "Name: message", or empty
    int32_t kept;
};

class ReelValueTest : public BoardTest, public ::testing::WithParamInterface<ValueCase> {
protected:
    BusPair bus;
};

// dbus-daemon passes no value of the wrong type to a setter, so the setter row is called here
// with the message a peer on a direct connection could send.
TEST_P(ReelValueTest, AValueThatCannotBeReadFailsAsTheReelObjectsAlwaysAnswered) {
    const ValueCase& c = GetParam();
    Knob knob;
    // A property row built just as the reel objects build theirs, with kUnreadableValue as the
    // answer for a value that cannot be read.
    Korrin::Member row =
        Korrin::Property<&Knob::Value, &Knob::SetValue, &Vuzazed::kUnreadableValue>("Value", 0);
    base::Message value;
    // A signal message is used only as a container for one value. It must be sealed before it can
    // be read, and rewound so reading starts at the value.
    ASSERT_GE(sd_bus_message_new_signal(bus.Server(), value.out(), "/knob", "com.velmora.test.Knob", "Value"),
              0);
    ASSERT_GE(c.text ? sd_bus_message_append(value.get(), "s", "12")
                     : sd_bus_message_append(value.get(), "i", c.number),
              0);
    ASSERT_GE(sd_bus_message_seal(value.get(), 1, 0), 0);
    ASSERT_GE(sd_bus_message_rewind(value.get(), 1), 0);

    // Receives whatever error the row's setter reports, whether the Knob's own or the
    // unreadable-value one.
    base::Error error;
    const int r = row.set(bus.Server(), "/knob", "com.velmora.test.Knob", "Value", value.get(),
                          static_cast<Korrin::DbusObject*>(&knob), error.get());
    // A negative return must come exactly when an error is expected, and the error must carry that
    // name and message.
    EXPECT_EQ(r < 0, !c.error.empty());
    EXPECT_EQ(error.IsSet() ? std::string(error.Name()) + ": " + error.Message() : "", c.error);
    EXPECT_EQ(knob.value, c.kept);
}

// An int32 12 is taken. -1 reaches SetValue and fails with its InvalidArgs error. The string "12"
// never reaches SetValue and fails with the Failed error. In both failing rows value stays 7.
INSTANTIATE_TEST_SUITE_P(
    Values, ReelValueTest,
    ::testing::ValuesIn(std::vector<ValueCase>{
        {"Taken", false, 12, "", 12},
        {"RefusedWithTheSettersError", false, -1, "org.freedesktop.DBus.Error.InvalidArgs: negative", 7},
        {"Unreadable", true, 0, "org.freedesktop.DBus.Error.Failed: Failed to read d-bus message", 7},
    }),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

}  // namespace
