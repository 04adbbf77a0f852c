/*
 * Checks the byte layout the arm frame encoders produce, and the DeviceFifo helper. Parameterized
 * cases compare encoded frames, or slices of them, with expected hex. Each frame begins with four
 * header bytes whose first byte differs per message kind, followed by a 32-bit little-endian
 * payload length. Size tests pin each record's fixed length, and the fifo tests cover delivery,
 * hang-up and a write that cannot fit.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "testing/ArmFrames.h"
#include "testing/CaseNames.h"
#include "testing/DeviceFifo.h"
#include "testing/TempDir.h"

namespace {

using testbench::cases::operator<<;

namespace arm = testbench::arm;

std::string Hex(const arm::Bytes& bytes) {
    std::string out;
    // Holds two hex digits plus snprintf's terminating NUL.
    char two[3];
    for (uint8_t b : bytes) {
        snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

arm::Bytes Slice(const arm::Bytes& bytes, size_t from, size_t to) {
    // Uses the half-open range [from, to), which callers must keep within bytes.
    return arm::Bytes(bytes.begin() + from, bytes.begin() + to);
}

struct FrameCase {
    const char* name;
    arm::Bytes bytes;
    std::string hex;
};

class ArmFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ArmFrame, EncodesTheDriversLayout) {
    EXPECT_EQ(Hex(GetParam().bytes), GetParam().hex);
}

arm::BatteryRecord Battery() {
    arm::BatteryRecord r;
    // 18250 is 0x474a, so it appears little-endian as 4a47 in kRightPack, and cells 3650 to 3654
    // appear as 420e to 460e.
    r.right = {0x01020304, 81, 27, 18250, 0x0a0b0c0d, {3650, 3651, 3652, 3653, 3654}, 60, 61, 62, 0x99};
    r.left.voltageSense = 0x4142;
    return r;
}

// The right pack's 40 bytes: charge, percent, temperature, voltage, current, five cells, two
// padding bytes, three times, the status byte and three padding bytes.
const std::string kRightPack =
    "04030201"
    "51"
    "1b"
    "4a47"
    "0d0c0b0a"
    "420e"
    "430e"
    "440e"
    "450e"
    "460e"
    "0000"
    "3c000000"
    "3d000000"
    "3e000000"
    "99"
    "000000";

INSTANTIATE_TEST_SUITE_P(
    Records, ArmFrame,
    ::testing::Values(
        FrameCase{"KeyTwoRecords", arm::KeyMessage({{5, 1000, 1}, {5, 1300, 0}}),
                  "01beedfe"
                  "18000000"
                  "05000000e803000001000000"
                  "050000001405000000000000"},
        FrameCase{"GeneralNegativeValue",
                  arm::GeneralMessage({{arm::kGenFaultCode, 0x208}, {arm::kGenMagSensor, -1}}),
                  "02beedfe"
                  "10000000"
                  "0300000008020000"
                  "01000000ffffffff"},
        FrameCase{"Dls", arm::DlsMessage({{3, 7}}),
                  "04beedfe"
                  "08000000"
                  "03000000"
                  "07000000"},
        FrameCase{"BatteryRightPack", Slice(arm::BatteryMessage({Battery()}), 0, 48),
                  "03beedfe"
                  "50000000" +
                      kRightPack},
        FrameCase{"BatteryLeftVoltage", Slice(arm::BatteryMessage({Battery()}), 48 + 6, 48 + 8), "4241"},
        FrameCase{"PicResponseHeader", Slice(arm::PicResponseMessage({{4, {0, 0, 1, 2}}}), 0, 16),
                  "03beedfe"
                  "04010000"
                  "04000000"
                  "00000102"},
        FrameCase{"LyingLength",
                  arm::FrameWithLength(arm::kEventKeys, 0xfffffff8, arm::Encode(arm::KeyRecord{1, 2, 1})),
                  "01beedfe"
                  "f8ffffff"
                  "010000000200000001000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArmFrameSizes, EveryRecordHasItsFixedSize) {
    // Two battery records make 160 payload bytes, 80 each, after the 8-byte header.
    EXPECT_EQ(arm::BatteryMessage({arm::BatteryRecord{}, arm::BatteryRecord{}}).size(), 8u + 160u);
    EXPECT_EQ(arm::PicResponseMessage({{}}).size(), 8u + 260u);
    EXPECT_EQ(arm::Frame(arm::kCommI2cData, std::vector<arm::I2cRecord>{{}}).size(), 8u + 272u);
    EXPECT_THROW(arm::Encode(arm::DataRecord{257, arm::Bytes(257)}), std::invalid_argument);
}

TEST(DeviceFifo, AReaderGetsTheBytesThenAHangUp) {
    testbench::TempDir dir;
    testbench::DeviceFifo events(dir / "arm-events");
    // Opened as the unit opens it: read-only and non-blocking.
    int reader = open(events.Path().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    arm::Bytes one =
        arm::Concat({arm::KeyMessage({{14, 5, 1}}), arm::GeneralMessage({{arm::kGenCountChanged, 9}})});
    events.Write(one);
    uint8_t buffer[1024];
    ssize_t n = read(reader, buffer, sizeof buffer);
    ASSERT_EQ(n, static_cast<ssize_t>(one.size()));
    EXPECT_EQ(arm::Bytes(buffer, buffer + n), one);

    // Nothing to read and the bench still holds its end: no hang-up.
    pollfd p{reader, POLLIN, 0};
    // With a zero timeout, a result of 0 means no event is pending.
    EXPECT_EQ(poll(&p, 1, 0), 0);

    events.HangUp();
    EXPECT_EQ(poll(&p, 1, 0), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    // After HangUp, a write throws instead of reaching the reader.
    EXPECT_THROW(events.Write(one), std::runtime_error);
    close(reader);
}

TEST(DeviceFifo, AFullFifoFailsTheWriteInsteadOfHanging) {
    testbench::TempDir dir;
    testbench::DeviceFifo events(dir / "arm-events");
    // 70000 bytes exceeds a Linux pipe's default 64 KiB capacity while nobody reads, so Write must
    // give up within Bound(100).
    arm::Bytes big(70000, 0);
    EXPECT_THROW(events.Write(big, testbench::Bound(100)), std::runtime_error);
}

}  // namespace
