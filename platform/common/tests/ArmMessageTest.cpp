/*
 * Tests the ARM message parsing and request building against byte frames produced by the testbench
 * encoder. WalkArmMessages is fed whole reads, handcrafted length words and random bytes. In every
 * case the walk must visit only messages that lie wholly inside the read and must report how it
 * ended. Each record type is decoded from encoded bytes, message kinds are looked up per device,
 * and BuildArmCommRequest is checked byte for byte.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/ArmCommRequest.h"
#include "common/ArmMessage.h"
#include "testing/ArmFrames.h"
#include "testing/CaseNames.h"

namespace {

using testbench::cases::operator<<;

namespace arm = testbench::arm;
using arm::Bytes;

// A visited message as the walk reported it: its type word and its length in bytes.
struct Visited {
    uint32_t type;
    uint32_t length;
    bool operator==(const Visited& o) const { return type == o.type && length == o.length; }
};

std::ostream& operator<<(std::ostream& os, const Visited& v) {
    return os << std::hex << "{0x" << v.type << ", " << std::dec << v.length << "}";
}

struct WalkCase {
    std::string name;
    Bytes read;
    std::vector<Visited> visited;
    ArmWalkEnd end;
};

// A fill that decodes as no meaningful record, used where only the length word matters.
Bytes Garbage(size_t n) {
    return Bytes(n, 0xA5);
}

std::vector<WalkCase> WalkCases() {
    const Bytes key = arm::Encode(arm::KeyRecord{5, 100, 1});
    const Bytes gen = arm::Encode(arm::GeneralRecord{3, 0x208});
    const Bytes keyMessage = arm::KeyMessage({{5, 100, 1}, {5, 400, 0}});
    const Bytes mixed = arm::Concat({keyMessage, arm::GeneralMessage({{2, 10}, {3, 8}}),
                                     arm::BatteryMessage({arm::BatteryRecord{}}), arm::DlsMessage({{3, 7}})});
    // Each case gives the read, the messages the walk must visit in order, and how the walk must
    // end. A message whose declared length runs past the read ends the walk as Truncated. Messages
    // already visited are still reported, as in LengthPastTheRead.
    return {
        {"OneMessage", keyMessage, {{ARM_EVT_KEYS, 24}}, ArmWalkEnd::Complete},
        {"MixedMessages",
         mixed,
         {{ARM_EVT_KEYS, 24}, {ARM_EVT_GENERAL, 16}, {ARM_EVT_BATTERY, 80}, {ARM_EVT_DLS, 8}},
         ArmWalkEnd::Complete},
        {"ZeroLengthThenMore",
         arm::Concat({arm::FrameWithLength(ARM_EVT_KEYS, 0, {}), arm::GeneralMessage({{1, 1}})}),
         {{ARM_EVT_KEYS, 0}, {ARM_EVT_GENERAL, 8}},
         ArmWalkEnd::Complete},
        {"LengthSevenThenMore",
         arm::Concat({arm::FrameWithLength(ARM_EVT_KEYS, 7, Garbage(7)), arm::GeneralMessage({{1, 1}})}),
         {{ARM_EVT_KEYS, 7}, {ARM_EVT_GENERAL, 8}},
         ArmWalkEnd::Complete},
        {"LengthThirteen",
         arm::FrameWithLength(ARM_EVT_KEYS, 13, arm::Concat({key, Bytes{0xEE}})),
         {{ARM_EVT_KEYS, 13}},
         ArmWalkEnd::Complete},
        {"HugeLengthWord", arm::FrameWithLength(ARM_EVT_KEYS, 0xFFFFFFF8, key), {}, ArmWalkEnd::Truncated},
        {"MaxLengthWord", arm::FrameWithLength(ARM_EVT_KEYS, 0xFFFFFFFF, key), {}, ArmWalkEnd::Truncated},
        {"LengthPastTheRead",
         arm::Concat({keyMessage, arm::FrameWithLength(ARM_EVT_GENERAL, 100, gen), keyMessage}),
         {{ARM_EVT_KEYS, 24}},
         ArmWalkEnd::Truncated},
        {"LengthOneBeyondTheRead", arm::FrameWithLength(ARM_EVT_GENERAL, 9, gen), {}, ArmWalkEnd::Truncated},
        {"HeaderFlushWithTheEnd",
         arm::Concat({keyMessage, arm::FrameWithLength(ARM_EVT_GENERAL, 0, {})}),
         {{ARM_EVT_KEYS, 24}},
         ArmWalkEnd::Complete},
        {"PartialHeaderAtTheEnd",
         arm::Concat({keyMessage, Bytes{1, 2, 3, 4, 5}}),
         {{ARM_EVT_KEYS, 24}},
         ArmWalkEnd::Complete},
        {"OnlyAHeader", arm::FrameWithLength(ARM_EVT_KEYS, 12, {}), {}, ArmWalkEnd::Complete},
        {"Empty", {}, {}, ArmWalkEnd::Complete},
    };
}

class WalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, VisitsOnlyMessagesThatLieInsideTheRead) {
    const WalkCase& c = GetParam();
    const uint8_t* begin = c.read.data();
    const uint8_t* end = begin + c.read.size();
    std::vector<Visited> visited;
    // The visitor checks that each message's records and length stay within [begin, end), the core
    // promise of the walk.
    ArmWalkResult result = WalkArmMessages(begin, c.read.size(), [&](const ArmMessageView& m) {
        EXPECT_GE(m.records, begin);
        EXPECT_LE(m.records + m.length, end);
        visited.push_back({m.type, m.length});
    });
    EXPECT_EQ(visited, c.visited);
    EXPECT_EQ(result.end, c.end);
    // Each message the walk reports must be one that was visited, so the count equals the expected
    // list's size.
    EXPECT_EQ(result.messages, c.visited.size());
    EXPECT_LE(result.offset, c.read.size());
}

INSTANTIATE_TEST_SUITE_P(Reads, WalkTest, ::testing::ValuesIn(WalkCases()),
                         [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

TEST(WalkTest, VisitorCanStopTheWalk) {
    const Bytes read = arm::Concat({arm::GeneralMessage({{1, 1}}), arm::GeneralMessage({{1, 2}})});
    size_t seen = 0;
    // This visitor returns false, and the walk must stop after the first message and report
    // Stopped.
    ArmWalkResult result = WalkArmMessages(read.data(), read.size(), [&](const ArmMessageView&) {
        ++seen;
        return false;
    });
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(result.end, ArmWalkEnd::Stopped);
}

TEST(WalkTest, RandomBytesNeverEscapeTheReadAndAlwaysEnd) {
    // A fixed seed makes any failing round repeat exactly.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<size_t> size(0, 1100);
    for (int round = 0; round < 2000; ++round) {
        Bytes read(size(random));
        for (auto& b : read) b = static_cast<uint8_t>(byte(random));
        // Small length words are the ones that keep a walk going; plant some.
        if (read.size() >= 8 && round % 2 == 0)
            armframe::StoreLe32(read.data() + 4, static_cast<uint32_t>(round % 64));
        const uint8_t* end = read.data() + read.size();
        size_t records = 0;
        ArmWalkResult result = WalkArmMessages(read.data(), read.size(), [&](const ArmMessageView& m) {
            ASSERT_LE(m.records + m.length, end);
            records += m.ForEachRecord<ArmKeyRecord>([](const ArmKeyRecord&) {});
        });
        ASSERT_LE(result.offset, read.size());
        // Each message takes at least one header, which bounds how many a read of n bytes can
        // contain.
        ASSERT_LE(result.messages, read.size() / ArmMessage::kHeaderSize);
        // Records are decoded as key records whatever the message type, and their total bytes must
        // still fit in the read.
        ASSERT_LE(records * ArmKeyRecord::kSize, read.size());
    }
}

// Each record decoded from bytes written by the bench's own encoder: catches a field read from the
// wrong offset or in the wrong byte order.
TEST(RecordTest, DecodesEveryFieldAtItsOffset) {
    const Bytes key = arm::Encode(arm::KeyRecord{0x01020304, 0xA0B0C0D0, 1});
    ArmKeyRecord k = ArmKeyRecord::Decode(key.data());
    EXPECT_EQ(k.key, 0x01020304u);
    EXPECT_EQ(k.time, 0xA0B0C0D0u);
    EXPECT_EQ(k.state, 1u);

    const Bytes gen = arm::Encode(arm::GeneralRecord{3, -5});
    ArmGenRecord g = ArmGenRecord::Decode(gen.data());
    EXPECT_EQ(g.type, 3u);
    EXPECT_EQ(g.value, -5);

    arm::BatteryRecord battery;
    // The right battery gets distinct values in every field, so a field read at a neighbour's
    // offset fails the match.
    battery.right = arm::BatteryStatus{70000, 91, 30, 18123, 1234, {1, 2, 3, 4, 5}, 11, 22, 33, 0x7E};
    battery.left.voltageSense = 16400;
    battery.left.chargePercent = 8;
    const Bytes bat = arm::Encode(battery);
    ASSERT_EQ(bat.size(), ArmBatteryRecord::kSize);
    ArmBatteryRecord b = ArmBatteryRecord::Decode(bat.data());
    EXPECT_EQ(b.right.charge, 70000u);
    EXPECT_EQ(b.right.charge_perc, 91);
    EXPECT_EQ(b.right.temperature, 30);
    EXPECT_EQ(b.right.voltage_sense, 18123);
    EXPECT_EQ(b.right.current_sense, 1234u);
    EXPECT_EQ(b.right.cell_1_voltage, 1);
    EXPECT_EQ(b.right.cell_5_voltage, 5);
    EXPECT_EQ(b.right.time_up, 11u);
    EXPECT_EQ(b.right.dischrg_time, 22u);
    EXPECT_EQ(b.right.chrg_time, 33u);
    EXPECT_EQ(b.right.status, 0x7E);
    EXPECT_EQ(b.left.voltage_sense, 16400);
    EXPECT_EQ(b.left.charge_perc, 8);

    const Bytes dls = arm::Encode(arm::DlsRecord{4, 0x11223344});
    ArmDlsRecord d = ArmDlsRecord::Decode(dls.data());
    EXPECT_EQ(d.id, 4);
    EXPECT_EQ(d.state, 0x11223344u);

    const Bytes data = arm::Encode(arm::DataRecord{-3, {9, 8, 7}});
    ArmDataRecord r = ArmDataRecord::Decode(data.data());
    EXPECT_EQ(r.length, -3);
    EXPECT_EQ(r.data[0], 9);
    EXPECT_EQ(r.data[2], 7);
    // Bytes beyond the encoded ones must decode as zero.
    EXPECT_EQ(r.data[255], 0);

    const Bytes i2c = arm::Encode(arm::I2cRecord{1, 0x50, 0x10, 2, {0xAB, 0xCD}});
    ArmI2cRecord i = ArmI2cRecord::Decode(i2c.data());
    EXPECT_EQ(i.bus, 1u);
    EXPECT_EQ(i.address, 0x50u);
    EXPECT_EQ(i.reg, 0x10u);
    EXPECT_EQ(i.length, 2u);
    EXPECT_EQ(i.data[1], 0xCD);
}

TEST(RecordTest, KindsNameTheDeviceAndRecordSize) {
    // The same type word names different kinds on different devices, so the device must be part of
    // the lookup.
    const ArmMessageKind* pic = FindArmMessageKind(ArmDevice::Comms, 0xFEEDBE03);
    ASSERT_NE(pic, nullptr);
    EXPECT_STREQ(pic->name, "ARM_COMM_PIC_RESPONSE");
    EXPECT_EQ(pic->recordSize, 260u);
    const ArmMessageKind* battery = FindArmMessageKind(ArmDevice::Events, 0xFEEDBE03);
    ASSERT_NE(battery, nullptr);
    EXPECT_EQ(battery->recordSize, 80u);
    EXPECT_EQ(FindArmMessageKind(ArmDevice::Sensors, 0xFEEDBE02), nullptr);
    EXPECT_EQ(FindArmMessageKind(ArmDevice::Events, 0xFEEDBE05), nullptr);
}

struct RequestCase {
    std::string name;
    uint8_t target;
    uint8_t command;
    Bytes payload;
    // Expected bytes are a three-letter prefix chosen by target, an optional target byte, the
    // command, a one-byte payload length, then the payload. For example, Battery gives "zoq",
    // 0x02, 0x03, 0x01, 0x01.
    std::string expected;  // empty: refused
};

class CommRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(CommRequestTest, BuildsTheBytesOfOneWrite) {
    const RequestCase& c = GetParam();
    std::vector<uint8_t> bytes = BuildArmCommRequest(c.target, c.command, c.payload.data(), c.payload.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CommRequestTest,
    ::testing::Values(RequestCase{"GpsMode", 5, 6, {}, std::string("gps\x06\x00", 5)},
                      RequestCase{
                          "GpsWithPayload", 5, 4, {0xAA, 0xBB}, std::string("gps\x04\x02\xAA\xBB", 7)},
                      RequestCase{"Battery", 2, 3, {0x01}, std::string("zoq\x02\x03\x01\x01", 7)},
                      RequestCase{"LongestPayload", 1, 4, Bytes(255, 0x11),
                                  std::string("zoq\x01\x04\xFF", 6) + std::string(255, '\x11')},
                      RequestCase{"PayloadTooLong", 1, 4, Bytes(256, 0x11), ""}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

}  // namespace
