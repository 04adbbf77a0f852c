/*
 * Tests the simulated board that serves the unit's files under a mount. Attribute reads return the
 * text the test set, and each write call is logged in order while reads stay unchanged. The
 * devices under /dev act as a kept buffer, a logged program device, a FIFO the bench fills and a
 * raw serial line. Echo and Read touch files the way the unit does, with "<missing>" marking a
 * file that cannot be opened, and every fixture test gets a fresh SimBoard.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/SimBoard.h"

namespace {

using testbench::AttributeWrite;
using testbench::SimBoard;

// What the unit's attribute layer does: fopen "w", one fwrite, fflush, fclose.
bool Echo(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    // fflush runs even after a short fwrite and fclose runs in every case, so the file is closed
    // whatever failed; ok carries any failure through.
    ok = fflush(f) == 0 && ok;
    return fclose(f) == 0 && ok;
}

std::string Read(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) return "<missing>";
    std::string text;
    char buffer[1024];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
}

class SimBoardTest : public ::testing::Test {
protected:
    std::string Attr(const std::string& name) { return board_.UnitPath("/sys/arm0/" + name); }
    SimBoard board_;
};

struct CommandCase {
    const char* attribute;
    std::vector<std::string> writes;
};
// gtest calls PrintTo to show a parameter; printing only the attribute keeps the raw byte record
// out of failure output.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.attribute;
}

class SimBoardCommands : public SimBoardTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(SimBoardCommands, WritesAreLoggedAndLeaveWhatReadsShow) {
    const auto& c = GetParam();
    // Taken before the writes, because writing is expected never to change what a read shows.
    std::string shown = board_.Attribute(c.attribute);
    for (const auto& w : c.writes) ASSERT_TRUE(Echo(Attr(c.attribute), w)) << strerror(errno);
    EXPECT_EQ(Read(Attr(c.attribute)), shown);
    EXPECT_EQ(board_.WritesTo(c.attribute), c.writes);
}

// The length is passed explicitly because the bytes include zeros, which would end a plain C
// string.
const std::string kCoefficientRecord(
    "\x01\x00\x00\x00\x00\x7f\x0a\x0b\x0c\x0a\xff\xff\xff\xff\xff\xff\xfe\x0c\x11"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00",
    28);

INSTANTIATE_TEST_SUITE_P(Attributes, SimBoardCommands,
                         ::testing::Values(CommandCase{"count", {"reset", "ATEX_mode:1", "zero"}},
                                           CommandCase{"power", {"gps:0\n"}},
                                           CommandCase{"leds", {"31\n", "30\n"}},
                                           CommandCase{"audio", {"buz:50,100,2"}},
                                           CommandCase{"reel_ts_coeffs", {kCoefficientRecord}}),
                         [](const auto& info) { return std::string(info.param.attribute); });

TEST_F(SimBoardTest, EveryDefaultAttributeReadsThroughTheMount) {
    for (const auto& [name, text] : SimBoard::DefaultAttributes()) EXPECT_EQ(Read(Attr(name)), text) << name;
    EXPECT_EQ(Read(board_.UnitPath("/sys/class/thermal/thermal_zone0/temp")), "45000\n");
}

TEST_F(SimBoardTest, TheTestChangesWhatTheNextReadShows) {
    board_.SetAttribute("count", "nc\n");
    EXPECT_EQ(Read(Attr("count")), "nc\n");
    board_.SetCpuTemperature(71500);
    EXPECT_EQ(Read(board_.UnitPath("/sys/class/thermal/thermal_zone0/temp")), "71500\n");
}

TEST_F(SimBoardTest, OneEntryPerWriteCallInOrderAcrossAttributes) {
    int fd = open(Attr("count").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Two write calls on one descriptor give two log entries, so the log follows write calls, not
    // opens.
    ASSERT_EQ(write(fd, "sonde:1", 7), 7);
    ASSERT_EQ(write(fd, "rel:1", 5), 5);
    close(fd);
    ASSERT_TRUE(Echo(Attr("force_shtdn"), "1"));
    EXPECT_EQ(board_.Writes(),
              (std::vector<AttributeWrite>{{"count", "sonde:1"}, {"count", "rel:1"}, {"force_shtdn", "1"}}));
    board_.ClearWrites();
    EXPECT_TRUE(board_.Writes().empty());
}

TEST_F(SimBoardTest, AttributesBehaveLikeTheDriversNotLikeFiles) {
    // A program cannot create an attribute.
    EXPECT_FALSE(Echo(Attr("keypad_cfg"), "1"));
    // The refusal comes from fopen, leaving errno at EACCES.
    EXPECT_EQ(errno, EACCES);
    // A removed attribute is missing for readers and writers.
    board_.RemoveAttribute("vuzaze_sw_ver");
    EXPECT_EQ(Read(Attr("vuzaze_sw_ver")), "<missing>");
    EXPECT_FALSE(Echo(Attr("vuzaze_sw_ver"), "x"));
    // A refused command fails the write and is not logged.
    board_.FailWrites("leds");
    EXPECT_FALSE(Echo(Attr("leds"), "31\n"));
    // Passing false lifts the refusal again; only the accepted write appears in the log.
    board_.FailWrites("leds", false);
    EXPECT_TRUE(Echo(Attr("leds"), "30\n"));
    EXPECT_EQ(board_.WritesTo("leds"), std::vector<std::string>{"30\n"});
}

TEST_F(SimBoardTest, KeypadDeviceKeepsWhatTheUnitWrote) {
    FILE* f = fopen(board_.UnitPath("/dev/arm-test").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Only the first five bytes are given; the other fifteen are zero.
    const char packet[20] = {'\xfe', '\xed', '\xbe', '\xef', 1};
    fwrite(packet, 1, sizeof packet, f);
    fflush(f);
    fwrite(packet, 1, sizeof packet, f);
    fclose(f);
    // Both packets arrive, one through fflush and one through fclose, giving 40 bytes; byte 24 is
    // the second packet's fifth byte, 20 + 4.
    auto bytes = board_.KeypadDevice().Drain();
    ASSERT_EQ(bytes.size(), 40u);
    EXPECT_EQ(bytes[0], 0xfe);
    EXPECT_EQ(bytes[24], 1);
    EXPECT_TRUE(board_.KeypadDevice().Drain().empty());
}

TEST_F(SimBoardTest, ProgramDeviceLogsEveryWriteWholeAndIsNeverCreated) {
    const std::string node = board_.UnitPath("/dev/arm-program");
    int fd = open(node.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    // 1044 bytes in one write call must come back as one log entry, not split.
    const std::string packet(1044, '\xa5');
    ASSERT_EQ(write(fd, packet.data(), packet.size()), static_cast<ssize_t>(packet.size()));
    EXPECT_EQ(fsync(fd), 0);
    ASSERT_EQ(write(fd, "end", 3), 3);
    board_.FailProgramWrites();
    // Once FailProgramWrites is called, writes on the descriptor that is already open fail with
    // EIO and are left out of ProgramWrites.
    EXPECT_EQ(write(fd, "x", 1), -1);
    EXPECT_EQ(errno, EIO);
    close(fd);
    EXPECT_EQ(board_.ProgramWrites(), (std::vector<std::string>{packet, "end"}));

    board_.RemoveProgramDevice();
    EXPECT_EQ(open(node.c_str(), O_WRONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(Echo(node, "x"));
}

TEST_F(SimBoardTest, BacklightIsServedLikeTheBoardsAttributes) {
    const std::string power = board_.UnitPath("/sys/class/backlight/panel0/bl_power");
    EXPECT_EQ(Read(power), "0\n");
    ASSERT_TRUE(Echo(power, "4"));
    // Writing 4 leaves the read at 0: backlight writes are logged like the board attributes, not
    // stored.
    EXPECT_EQ(Read(power), "0\n");
    EXPECT_EQ(board_.BacklightWritesTo("bl_power"), std::vector<std::string>{"4"});
    board_.RemoveBacklight();
    EXPECT_EQ(access(board_.UnitPath("/sys/class/backlight/panel0").c_str(), F_OK), -1);
}

TEST_F(SimBoardTest, SensorDeviceIsAFifoTheBenchWritesInto) {
    // O_NONBLOCK lets a read-only open of a FIFO succeed with no writer yet, and lets read return
    // the three bytes without blocking.
    int fd = open(board_.UnitPath("/dev/arm-sensors").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    board_.Sensors().Write({1, 2, 3});
    uint8_t got[8] = {};
    EXPECT_EQ(read(fd, got, sizeof got), 3);
    EXPECT_EQ(got[2], 3);
    close(fd);
}

TEST_F(SimBoardTest, SerialLinePassesBytesUnchangedBothWays) {
    int fd = open(board_.UnitPath("/dev/ttyARM0").c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY);
    ASSERT_GE(fd, 0) << strerror(errno);
    // Raw: a carriage return, a line feed and a control character arrive as they were sent.
    const testbench::arm::Bytes sent{'\r', '\n', 0x03, 0xFF, 'a'};
    board_.Tty().Write(sent);
    pollfd p{fd, POLLIN, 0};
    // The descriptor is non-blocking, so poll waits up to 5 s for the bytes to arrive.
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    uint8_t got[16] = {};
    ASSERT_EQ(read(fd, got, sizeof got), static_cast<ssize_t>(sent.size()));
    EXPECT_EQ(testbench::arm::Bytes(got, got + sent.size()), sent);
    ASSERT_EQ(write(fd, "up", 2), 2);
    // Drain does not wait, so the reply is awaited by polling it for up to 5 s.
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(5000), [&] { return !board_.Tty().Drain().empty(); }));
    close(fd);
}

TEST(SimBoardRoot, AGivenRootIsLeftInPlaceWithoutTheMount) {
    testbench::TempDir root;
    {
        SimBoard board(root.Path());
        EXPECT_EQ(Read(root / "sys/arm0/state"), board.Attribute("state"));
    }
    // Unmounted: what is left under sys/arm0 is the empty mount point.
    EXPECT_EQ(Read(root / "sys/arm0/state"), "<missing>");
    // dev is still there after the board is destroyed, so the given root itself is kept.
    EXPECT_EQ(access((root / "dev").c_str(), F_OK), 0);
}

}  // namespace
