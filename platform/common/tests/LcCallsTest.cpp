// The lc calls jaspet makes, on the simulated board (a write is a logged command there) and, where
// the fault is that a file gets created, on a plain tree.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/AuthChip.h"
#include "common/OrvoArmControl.h"
#include "common/System.h"
#include "testing/CaseNames.h"
#include "testing/DeviceFifo.h"
#include "testing/SimBoard.h"
#include "testing/TempDir.h"

namespace {

using testbench::cases::operator<<;
using testbench::SimBoard;

// Five LED states. With OFF, ON and STATE_2 written as 0, 1 and 2, these become the leds writes
// 00, 11, 20, 32 and 41.
const std::vector<ArmOrvo::LedStates> kFiveLeds{ArmOrvo::LED_OFF, ArmOrvo::LED_ON, ArmOrvo::LED_OFF,
                                                ArmOrvo::LED_STATE_2, ArmOrvo::LED_ON};

// The coprocessor's registers; a register that is not there fails its read.
class FakeAuthChip : public lc::AuthChip {
public:
    // Records every write, whatever failWrites says, and then reports failure while failWrites is
    // set.
    bool Write(uint8_t reg, const uint8_t* data, size_t length) override {
        writes.push_back({reg, std::vector<uint8_t>(data, data + length)});
        return !failWrites;
    }
    // A register that is absent fails without touching got. Otherwise got is the smaller of the
    // asked length and the register's size, and that many bytes are copied.
    bool Read(uint8_t reg, uint8_t* data, size_t length, int& got) override {
        auto it = registers.find(reg);
        if (it == registers.end()) return false;
        got = static_cast<int>(std::min(length, it->second.size()));
        std::copy(it->second.begin(), it->second.begin() + got, data);
        return true;
    }
    // Register contents the test fills before reading.
    std::map<uint8_t, std::vector<uint8_t>> registers;
    // Each Write call as register and bytes, in order.
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> writes;
    bool failWrites = false;
};

class LcOnBoard : public ::testing::Test {
protected:
    // The calls under test look up their device paths below VELMORA_ROOT, so pointing it at the
    // board's root sends them to the simulated attributes. TearDown removes it so that the next
    // test starts without it.
    void SetUp() override { setenv("VELMORA_ROOT", board_.Root().c_str(), 1); }
    void TearDown() override { unsetenv("VELMORA_ROOT"); }
    SimBoard board_;
};

// On this board a write is logged as a command, so each expectation lists the writes in call
// order. Sonde and zero both go to count, each LED is one write of index then state, disabling the
// LCD writes 4 and enabling it writes 0 to bl_power, and a rotation is two writes, one per axis.
TEST_F(LcOnBoard, CommandsReachTheirAttributesOneWriteEach) {
    EXPECT_TRUE(lc::OrvoArmControl::SetReelSondeState(true));
    lc::OrvoArmControl::ZeroReelCount();
    lc::OrvoArmControl::SetLedStates(kFiveLeds);
    lc::System::SetLcdEnabled(false);
    lc::System::SetLcdEnabled(true);
    lc::System::SetLcdRotation(false, true);
    EXPECT_EQ(board_.WritesTo("count"), (std::vector<std::string>{"sonde:1", "zero"}));
    EXPECT_EQ(board_.WritesTo("leds"), (std::vector<std::string>{"00\n", "11\n", "20\n", "32\n", "41\n"}));
    EXPECT_EQ(board_.BacklightWritesTo("bl_power"), (std::vector<std::string>{"4", "0"}));
    EXPECT_EQ(board_.WritesTo("lcd_rotation"), (std::vector<std::string>{"vertical:0", "horizontal:1"}));
}

// The board's own count attribute gives absolute mode, a count of 1234, and sonde and ATEX off.
// The outputs start at other values, so each one is seen to be written.
TEST_F(LcOnBoard, ReadsTheBoardsState) {
    board_.SetAttribute("mag_sensor", "1\n");
    board_.SetAttribute("lcd_rotation", "vertical:0\nhorizontal:1\n");
    EXPECT_EQ(lc::OrvoArmControl::GetMagSensorState(), 1);
    bool vertical = true, horizontal = false;
    lc::System::GetLcdRotations(vertical, horizontal);
    EXPECT_FALSE(vertical);
    EXPECT_TRUE(horizontal);
    lc::CountMode mode = lc::COUNT_MODE_UNKNOWN;
    int count = 0;
    bool sonde = true, atex = true;
    EXPECT_TRUE(lc::OrvoArmControl::GetReelState(mode, count, sonde, atex));
    EXPECT_EQ(mode, lc::COUNT_MODE_ABSOLUTE);
    EXPECT_EQ(count, 1234);
    EXPECT_FALSE(sonde);
    EXPECT_FALSE(atex);
    bat_info_to_ui info{};
    // GetBatInfo returns nonzero on success and fills the serial number of each battery. Removing
    // one battery's attribute makes the whole call fail.
    EXPECT_NE(lc::OrvoArmControl::GetBatInfo(info), 0);
    EXPECT_STREQ(info.battery_info[RIGHT_BATT_INDEX].serial_num, "VB2318004211");
    EXPECT_STREQ(info.battery_info[LEFT_BATT_INDEX].serial_num, "VB2318004388");
    board_.RemoveAttribute("left_battery");
    EXPECT_EQ(lc::OrvoArmControl::GetBatInfo(info), 0);
}

// count is the count attribute's text; the rest is the expected result and outputs.
struct ReelCase {
    const char* name;
    const char* count;  // nullptr: no count attribute
    bool ok;
    lc::CountMode mode;
    int value;
    bool sonde;
    bool atex;
};

class ReelState : public LcOnBoard, public ::testing::WithParamInterface<ReelCase> {};

TEST_P(ReelState, FillsAllFourOrZeroesThem) {
    const ReelCase& c = GetParam();
    if (c.count == nullptr)
        board_.RemoveAttribute("count");
    else
        board_.SetAttribute("count", c.count);
    // The outputs start at the opposite of what is expected, with count at -5, so an output left
    // untouched fails the check.
    lc::CountMode mode = lc::COUNT_MODE_UNKNOWN;
    int count = -5;
    bool sonde = !c.sonde, atex = !c.atex;
    EXPECT_EQ(lc::OrvoArmControl::GetReelState(mode, count, sonde, atex), c.ok);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(count, c.value);
    EXPECT_EQ(sonde, c.sonde);
    EXPECT_EQ(atex, c.atex);
}

// A rel value of 1 means relative and 7 gives unknown. On failure (nc, a missing value: key or no
// attribute) all four outputs are still written: absolute mode, count 0 and both flags false.
INSTANTIATE_TEST_SUITE_P(Counts, ReelState,
                         ::testing::Values(ReelCase{"Relative", "sonde:1\nATEX_mode:1\nrel:1\nvalue:-42\n",
                                                    true, lc::COUNT_MODE_RELATIVE, -42, true, true},
                                           ReelCase{"ModeAboveOne", "sonde:0\nATEX_mode:0\nrel:7\nvalue:3\n",
                                                    true, lc::COUNT_MODE_UNKNOWN, 3, false, false},
                                           ReelCase{"NoReel", "nc\nsonde:1\nATEX_mode:1\nrel:1\nvalue:9\n",
                                                    false, lc::COUNT_MODE_ABSOLUTE, 0, false, false},
                                           ReelCase{"NoCountValue", "sonde:1\nATEX_mode:1\nrel:1\n", false,
                                                    lc::COUNT_MODE_ABSOLUTE, 0, false, false},
                                           ReelCase{"NoAttribute", nullptr, false, lc::COUNT_MODE_ABSOLUTE, 0,
                                                    false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LcdCase {
    const char* name;
    const char* blPower;  // nullptr: no backlight device
    bool enabled;
};

class LcdEnabled : public LcOnBoard, public ::testing::WithParamInterface<LcdCase> {};

// The LCD counts as enabled only when bl_power reads 0. Other numbers, text that is not a number
// and a missing backlight all read as disabled.
TEST_P(LcdEnabled, IsOnOnlyForBlPowerZero) {
    if (GetParam().blPower == nullptr)
        board_.RemoveBacklight();
    else
        board_.SetBacklightAttribute("bl_power", GetParam().blPower);
    EXPECT_EQ(lc::System::GetLcdEnabled(), GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(Backlight, LcdEnabled,
                         ::testing::Values(LcdCase{"On", "0\n", true}, LcdCase{"PoweredDown", "4\n", false},
                                           LcdCase{"Blanked", "1\n", false},
                                           LcdCase{"NotANumber", "x\n", false},
                                           LcdCase{"NoDevice", nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ThrowCase {
    const char* name;
    // Makes the board refuse, before call runs.
    std::function<void(SimBoard&)> breakBoard;
    std::function<void()> call;
};

class CallWithoutResult : public LcOnBoard, public ::testing::WithParamInterface<ThrowCase> {};

// Each call has no result to return, so a refusal must throw lc::Exception.
TEST_P(CallWithoutResult, ThrowsWhenTheBoardRefusesAndWritesNothing) {
    GetParam().breakBoard(board_);
    EXPECT_THROW(GetParam().call(), lc::Exception);
    // The writes list must be empty: a failing call leaves no partial command on the board, not
    // even a refused write.
    EXPECT_TRUE(board_.Writes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CallWithoutResult,
    ::testing::Values(ThrowCase{"ZeroWithoutCount", [](SimBoard& b) { b.RemoveAttribute("count"); },
                                [] { lc::OrvoArmControl::ZeroReelCount(); }},
                      ThrowCase{"ZeroRefused", [](SimBoard& b) { b.FailWrites("count"); },
                                [] { lc::OrvoArmControl::ZeroReelCount(); }},
                      ThrowCase{"FourLeds", [](SimBoard&) {},
                                [] {
                                    // Four states instead of five is rejected before anything
                                    // reaches the leds attribute.
                                    lc::OrvoArmControl::SetLedStates(std::vector<ArmOrvo::LedStates>(
                                        kFiveLeds.begin(), kFiveLeds.begin() + 4));
                                }},
                      ThrowCase{"LedsRefused", [](SimBoard& b) { b.FailWrites("leds"); },
                                [] { lc::OrvoArmControl::SetLedStates(kFiveLeds); }},
                      ThrowCase{"NoBacklight", [](SimBoard& b) { b.RemoveBacklight(); },
                                [] { lc::System::SetLcdEnabled(true); }},
                      ThrowCase{"NoRotationToRead", [](SimBoard& b) { b.RemoveAttribute("lcd_rotation"); },
                                [] {
                                    bool v = false, h = false;
                                    lc::System::GetLcdRotations(v, h);
                                }},
                      ThrowCase{"RotationWithoutItsKeys",
                                [](SimBoard& b) { b.SetAttribute("lcd_rotation", "vertical:1\n"); },
                                [] {
                                    bool v = false, h = false;
                                    lc::System::GetLcdRotations(v, h);
                                }},
                      ThrowCase{"RotationRefused", [](SimBoard& b) { b.FailWrites("lcd_rotation"); },
                                [] { lc::System::SetLcdRotation(true, true); }}),
    [](const auto& info) { return std::string(info.param.name); });

// On a plain tree a write that may create its file would make one and report success.
TEST(LcOnPlainTree, AMissingAttributeIsAnErrorAndNoNewFile) {
    testbench::TempDir root("velmora-lc");
    testbench::MakeDirs(root / "sys/arm0");
    setenv("VELMORA_ROOT", root.Path().c_str(), 1);
    // sys/arm0 exists but holds no attributes. The two calls without a result throw, and
    // SetReelSondeState returns false.
    EXPECT_THROW(lc::OrvoArmControl::ZeroReelCount(), lc::Exception);
    EXPECT_THROW(lc::System::SetLcdRotation(true, true), lc::Exception);
    EXPECT_FALSE(lc::OrvoArmControl::SetReelSondeState(true));
    unsetenv("VELMORA_ROOT");
    // Neither attribute has been created by the failed calls.
    EXPECT_NE(access((root / "sys/arm0/count").c_str(), F_OK), 0);
    EXPECT_NE(access((root / "sys/arm0/lcd_rotation").c_str(), F_OK), 0);
}

// What the link's far end has got once `size` bytes have come (the pty hands them on in the
// background).
std::vector<uint8_t> Received(testbench::DevicePty& link, size_t size) {
    // Collects drained bytes until size of them have come or 5000 ms pass. It returns what it has,
    // which may be short.
    std::vector<uint8_t> got;
    testbench::WaitUntil(testbench::Bound(5000), [&] {
        const std::vector<uint8_t> more = link.Drain();
        got.insert(got.end(), more.begin(), more.end());
        return got.size() >= size;
    });
    return got;
}

// The link to the satellite controllers: each request is one write of its whole frame.
TEST(LcPicLink, ARequestIsOneWholeWriteAndAnOversizedOneIsRefused) {
    testbench::TempDir root("velmora-lc");
    testbench::MakeDirs(root / "dev");
    testbench::DevicePty link(root / "dev/arm-comms");
    // The pty made under dev/arm-comms is what the send opens through VELMORA_ROOT.
    setenv("VELMORA_ROOT", root.Path().c_str(), 1);
    const unsigned char data[] = {0xAB, 0x00, 0x0A};
    EXPECT_TRUE(lc::OrvoArmControl::Pic_Update_Comm_Tx(lc::PIC_DEV_SHOE, lc::PIC_CMD_PROGRAM_BLOCK, 3, data));
    EXPECT_TRUE(
        lc::OrvoArmControl::Pic_Update_Comm_Tx(lc::PIC_DEV_GPS, lc::PIC_CMD_GET_GPS_MODE, 0, nullptr));
    // The two frames arrive back to back, in the order sent. The second, with length 0 and null
    // data, carries no payload bytes.
    EXPECT_EQ(link.Drain(),
              (std::vector<uint8_t>{'z', 'o', 'q', 2, 4, 3, 0xAB, 0x00, 0x0A, 'g', 'p', 's', 6, 0}));

    const std::vector<unsigned char> big(256, 0x11);
    // 255 is the largest length accepted. The whole frame (6 bytes plus 255) must arrive, and
    // Received waits because the pty hands bytes on in the background.
    EXPECT_TRUE(lc::OrvoArmControl::Pic_Update_Comm_Tx(lc::PIC_DEV_BATTERY, lc::PIC_CMD_CONFIG_BLOCK, 255,
                                                       big.data()));
    EXPECT_EQ(Received(link, 6 + 255).size(), 6u + 255u);
    testing::internal::CaptureStdout();
    // A length of 256 or -1, and a nonzero length with null data, are all refused.
    EXPECT_FALSE(lc::OrvoArmControl::Pic_Update_Comm_Tx(lc::PIC_DEV_BATTERY, lc::PIC_CMD_CONFIG_BLOCK, 256,
                                                        big.data()));
    EXPECT_FALSE(lc::OrvoArmControl::Pic_Update_Comm_Tx(lc::PIC_DEV_BATTERY, lc::PIC_CMD_CONFIG_BLOCK, -1,
                                                        big.data()));
    EXPECT_FALSE(
        lc::OrvoArmControl::Pic_Update_Comm_Tx(lc::PIC_DEV_BATTERY, lc::PIC_CMD_CONFIG_BLOCK, 2, nullptr));
    // The three refusals together print only this one line, and nothing of them reaches the link.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Data Length Too Large For I2C Comm Tx\n");
    EXPECT_TRUE(link.Drain().empty());
    unsetenv("VELMORA_ROOT");
}

TEST(LcPicLink, AMissingLinkFailsTheSendAndIsNotCreated) {
    testbench::TempDir root("velmora-lc");
    testbench::MakeDirs(root / "dev");
    setenv("VELMORA_ROOT", root.Path().c_str(), 1);
    testing::internal::CaptureStdout();
    // Without the device file the send fails and prints the path it tried. The check below shows
    // that opening it did not create it.
    EXPECT_FALSE(
        lc::OrvoArmControl::Pic_Update_Comm_Tx(lc::PIC_DEV_BATTERY, lc::PIC_CMD_START_UPDATE, 0, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed opening /dev/arm-comms\n");
    unsetenv("VELMORA_ROOT");
    EXPECT_NE(access((root / "dev/arm-comms").c_str(), F_OK), 0);
}

TEST(LcAuthChip, ReadsAndWritesGoToTheChipAndFailuresShowInTheResult) {
    FakeAuthChip chip;
    // Routes the auth chip calls to the fake while scoped is alive.
    lc::ScopedAuthChip scoped(chip);
    chip.registers[48] = {0x03, 0x80};
    unsigned char buffer[4] = {};
    int got = -1;
    // Reads register 48, which holds two bytes. got reports 2 and the bytes land in buffer.
    EXPECT_TRUE(lc::OrvoArmControl::Ipad_Auth_Chip_Rx(48, buffer, 2, &got));
    EXPECT_EQ(got, 2);
    EXPECT_EQ(buffer[1], 0x80);
    got = 7;
    // Register 49 is absent, so the read fails and got is reset from 7 to 0.
    EXPECT_FALSE(lc::OrvoArmControl::Ipad_Auth_Chip_Rx(49, buffer, 4, &got));
    EXPECT_EQ(got, 0);
    // A negative length or a null got pointer fails the read.
    EXPECT_FALSE(lc::OrvoArmControl::Ipad_Auth_Chip_Rx(48, buffer, -1, &got));
    EXPECT_FALSE(lc::OrvoArmControl::Ipad_Auth_Chip_Rx(48, buffer, 2, nullptr));

    unsigned char zero = 0;
    lc::OrvoArmControl::Ipad_Auth_Chip_Tx(16, &zero, 1);
    ASSERT_EQ(chip.writes.size(), 1u);
    EXPECT_EQ(chip.writes[0].first, 16);
    chip.failWrites = true;
    // Once the chip refuses writes, Tx has no result to return and throws instead.
    EXPECT_THROW(lc::OrvoArmControl::Ipad_Auth_Chip_Tx(16, &zero, 1), lc::Exception);
}

}  // namespace
