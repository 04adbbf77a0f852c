// The listeners' read handling, their key actions and the coprocessor readout, in the process:
// the lc calls go to the simulated board and a fake coprocessor.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ArmCommTestTask.h"
#include "ArmEventTestTask.h"
#include "ArmSensorTestTask.h"
#include "ArmTtyTestTask.h"
#include "common/AuthChip.h"
#include "common/Exception.h"
#include "testing/ArmFrames.h"
#include "testing/CaseNames.h"
#include "testing/SimBoard.h"

namespace {

using testbench::cases::operator<<;
namespace arm = testbench::arm;
using arm::Bytes;

// Concatenates byte blocks in order, to build reads that hold several frames or a frame followed
// by stray bytes.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// What a call prints on stdout and stderr.
struct Printed {
    std::string out;
    std::string err;
};

template <typename Call>
Printed Capture(Call&& call) {
    // Both streams are captured before the call, and the C streams are flushed before reading
    // back, so that buffered printf output lands in the captured text.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    call();
    std::fflush(stdout);
    std::fflush(stderr);
    Printed p;
    p.err = testing::internal::GetCapturedStderr();
    p.out = testing::internal::GetCapturedStdout();
    return p;
}

class OnBoard : public ::testing::Test {
protected:
    void SetUp() override { setenv("VELMORA_ROOT", board_.Root().c_str(), 1); }
    void TearDown() override { unsetenv("VELMORA_ROOT"); }
    // A fresh board per test; SetUp and TearDown point VELMORA_ROOT at it only while the test
    // runs.
    testbench::SimBoard board_;
};

enum class Listener { kEvent, kSensor };

struct ReadCase {
    const char* name;
    Listener listener;
    Bytes bytes;
    std::string printed;  // a part of stdout
    // Whether the listener should flag the read as broken and dump its bytes.
    bool broken;
};

class ReadHandling : public OnBoard, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadHandling, PrintsWhatTheBytesHoldAndDumpsBrokenOnes) {
    const ReadCase& c = GetParam();
    ArmEventTestTask event;
    ArmSensorTestTask sensor;
    // The cast gives both branches of the conditional the common type ArmListener&.
    ArmListener& listener = c.listener == Listener::kEvent ? static_cast<ArmListener&>(event) : sensor;
    // A copy of exactly the bytes read, so that a handler reading past them trips the sanitizer.
    std::vector<uint8_t> read(c.bytes);
    int result = 0;
    const Printed p =
        Capture([&] { result = listener.handleRead(read.data(), static_cast<ssize_t>(read.size())); });
    // handleRead returns 1 for every one of these reads, broken or not.
    EXPECT_EQ(result, 1);
    EXPECT_NE(p.out.find(c.printed), std::string::npos) << p.out;
    EXPECT_EQ(listener.brokenData(), c.broken);
    // The dump header, with the exact read size, must appear exactly when the read is broken.
    EXPECT_EQ(p.out.find("****************Maybe broken?: " + std::to_string(read.size()) + "\n") !=
                  std::string::npos,
              c.broken)
        << p.out;
}

// Both batteries in the battery case use these default values, so the right and left sections
// print the same numbers.
const arm::BatteryStatus kRight{};

// Each frame is an 8-byte header of type and length words, followed by records; in the
// TypeFourIsDumped dump, the 16 bytes are that header plus one key/value record, 8 bytes per line.
// A key record is 12 bytes, so PartialRecord's declared 13 holds one record and one stray byte.
// HostileLength declares 0xFFFFFFF8, which wraps to 0 in 32-bit math when the 8 header bytes are
// added; the read is still flagged with its real size of 8 + 12 = 20. SensorLengthPastTheRead
// declares 260 but the read is only 108 bytes.
INSTANTIATE_TEST_SUITE_P(
    Buffers, ReadHandling,
    ::testing::Values(
        ReadCase{"EightBytes", Listener::kEvent, Bytes(8, 0), "Did not read enough bytes, only: 8\n", false},
        ReadCase{"Keys", Listener::kEvent, arm::KeyMessage({{3, 77, 1}, {4, 78, 1}}),
                 "Key: 3 state: 1 time: 77\nKey: 4 state: 1 time: 78\n", false},
        ReadCase{"MagneticAndCount", Listener::kEvent, arm::GeneralMessage({{1, 1}, {1, 0}, {2, -12}}),
                 "Magnetic sensor: Close\nMagnetic sensor: Open\nCount changed: -12\n", false},
        ReadCase{"Fault0x38", Listener::kEvent, arm::GeneralMessage({{3, 0x38}}),
                 "Fault code: 0x38\n\tVideo Loss\n\tVideo Recover\n\tPower Critical\n", false},
        ReadCase{
            "TypeFourIsDumped", Listener::kEvent, arm::GeneralMessage({{4, 7}}),
            "*************** Unhandled key/value 4:7 *******************\n****************Maybe broken?: "
            "16\n02 be ed fe 08 00 00 00 \n04 00 00 00 07 00 00 00 "
            "\n\n*****************************************\n",
            true},
        ReadCase{
            "Batteries", Listener::kEvent, arm::BatteryMessage({{kRight, kRight}}),
            "Right Battery information\ncharge:5200\ncharge_perc:80\ntemperature:27\nvoltage_sense:18200\n"
            "current_sense:850\ncell_1_voltage:3640\ncell_2_voltage:3640\ncell_3_voltage:3640\ncell_4_"
            "voltage:"
            "3640\ncell_5_voltage:3640\ntime_up:3600\ndischrg_time:3400\nchrg_time:0\nLeft Battery "
            "information\n",
            false},
        ReadCase{"NoBatteryRecords", Listener::kEvent,
                 Join({arm::Frame(arm::kEventBattery, Bytes{}), arm::DlsMessage({{3, 1}})}),
                 "Error Dumping Bat Events. No Records\nid:3\nstate:1\n", false},
        ReadCase{"NoDlsRecords", Listener::kEvent,
                 Join({arm::Frame(arm::kEventDls, Bytes(7, 0)), Bytes(8, 0)}),
                 "Error Dumping DLS Events. No Records\n", false},
        // Only whole records count; the byte after the one whole key record is not a second one.
        ReadCase{"PartialRecord", Listener::kEvent,
                 arm::FrameWithLength(arm::kEventKeys, 13,
                                      Join({arm::Encode(arm::KeyRecord{5, 9, 1}), Bytes{0xAA}})),
                 "Key: 5 state: 1 time: 9\n", false},
        ReadCase{"LengthPastTheRead", Listener::kEvent,
                 Join({arm::GeneralMessage({{2, 5}}),
                       arm::FrameWithLength(arm::kEventKeys, 24, arm::Encode(arm::KeyRecord{5, 9, 0}))}),
                 "Count changed: 5\n****************Maybe broken?", true},
        ReadCase{"HostileLength", Listener::kEvent,
                 arm::FrameWithLength(arm::kEventKeys, 0xFFFFFFF8, Bytes(12, 1)),
                 "****************Maybe broken?: 20\n", true},
        ReadCase{"GpsData", Listener::kSensor,
                 arm::Frame(arm::kSensorGpsData, arm::Encode(arm::DataRecord{5, {1, 2}})),
                 "Gps Data Recv. Len = 5\nGonna do some GPS parsing soon.\n", false},
        ReadCase{"SensorType0xFEEDBE02", Listener::kSensor, arm::GeneralMessage({{1, 1}}),
                 "Unknown sensor data: 0xFEEDBE02\n", false},
        ReadCase{"SensorLengthPastTheRead", Listener::kSensor,
                 arm::FrameWithLength(arm::kSensorGpsData, 260, Bytes(100, 0)), "Maybe broken?: 108\n",
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadErrors, ArePrintedWithEachListenersText) {
    struct Row {
        // std::function lets the four listener types sit in one table.
        std::function<int(const uint8_t*, ssize_t)> handle;
        std::string text;
    };
    ArmEventTestTask event;
    ArmSensorTestTask sensor;
    ArmTtyTestTask tty;
    ArmCommTestTask comm;
    const Row rows[] = {
        {[&](const uint8_t* d, ssize_t n) { return event.handleRead(d, n); },
         "[Video] Arm-event read error: "},
        {[&](const uint8_t* d, ssize_t n) { return sensor.handleRead(d, n); }, "Arm-sensor read error: "},
        {[&](const uint8_t* d, ssize_t n) { return tty.handleRead(d, n); }, "Arm-tty read error: "},
        {[&](const uint8_t* d, ssize_t n) { return comm.handleRead(d, n); }, "Arm-comm read error: "},
    };
    for (const Row& row : rows) {
        int result = 0;
        const Printed p = Capture([&] {
            // errno is set inside the captured call, after the capture has started, so nothing
            // between the set and handleRead can change it.
            errno = EIO;
            // A length of -1 stands for a failed read, and the message then comes from errno on
            // stderr while stdout stays empty.
            result = row.handle(nullptr, -1);
        });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(p.err, row.text + "Input/output error\n");
        EXPECT_EQ(p.out, "");
    }
}

TEST(TtyDump, SixteenBytesALine) {
    ArmTtyTestTask tty;
    Bytes bytes(20);
    // The uint8_t cast wraps 0xF0 + 16 = 0x100 to 0x00, so the bytes run F0..FF and then 00..03.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xF0 + i);
    const Printed p = Capture([&] { tty.handleRead(bytes.data(), static_cast<ssize_t>(bytes.size())); });
    // Sixteen bytes go on the first line and four on the second, each byte followed by a space.
    EXPECT_EQ(p.out,
              "Got some BT TTY data\n0xF0 0xF1 0xF2 0xF3 0xF4 0xF5 0xF6 0xF7 0xF8 0xF9 0xFA 0xFB 0xFC 0xFD "
              "0xFE 0xFF "
              "\n0x00 0x01 0x02 0x03 \n");
}

struct KeyCase {
    const char* name;
    uint32_t key;
    // Each vector lists the exact writes expected to that board attribute after the release, in
    // order.
    std::vector<std::string> count;  // writes to the count attribute
    std::vector<std::string> leds;
    std::vector<std::string> backlight;
    std::vector<std::string> rotation;
    std::string printed;
};

class KeyActions : public OnBoard, public ::testing::WithParamInterface<KeyCase> {
protected:
    // The state read at start: sensor open, LCD on, sonde off, LEDs 0:0 1:0 2:0 3:0 4:1.
    void Handle(uint32_t key, uint32_t state, Printed* printed = nullptr) {
        // Every press and release is stamped with time 100, which is why the other-key line shows
        // time 100.
        Bytes bytes = arm::KeyMessage({{key, 100, state}});
        const Printed p =
            Capture([&] { task_.handleRead(bytes.data(), static_cast<ssize_t>(bytes.size())); });
        // The output is stored only when the caller asks for it.
        if (printed != nullptr) *printed = p;
    }
    ArmEventTestTask task_;
};

TEST_P(KeyActions, ActOnReleaseOnly) {
    const KeyCase& c = GetParam();
    // The board state is read first so the task knows the LED and LCD states. The writes are then
    // cleared so that only the key's own writes are compared.
    Capture([&] { task_.readBoardState(); });
    board_.ClearWrites();
    Handle(c.key, 1);
    // A press alone must write nothing.
    EXPECT_TRUE(board_.Writes().empty());
    Printed p;
    Handle(c.key, 0, &p);
    EXPECT_EQ(board_.WritesTo("count"), c.count);
    EXPECT_EQ(board_.WritesTo("leds"), c.leds);
    EXPECT_EQ(board_.BacklightWritesTo("bl_power"), c.backlight);
    EXPECT_EQ(board_.WritesTo("lcd_rotation"), c.rotation);
    EXPECT_NE(p.out.find(c.printed), std::string::npos) << p.out;
}

// Sonde key 12 writes sonde:1 and then rewrites all five LEDs as index and state, with LED 3 now
// on. Key 16 writes "0" to bl_power, switching the LCD on. Each rotation key writes both the
// vertical and the horizontal attribute. Key 3 has no action and is only printed.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyActions,
    ::testing::Values(
        KeyCase{"SondeAndItsLed", 12, {"sonde:1"}, {"00\n", "10\n", "20\n", "31\n", "41\n"}, {}, {}, ""},
        KeyCase{"ZeroCount", 6, {"zero"}, {}, {}, {}, ""},
        // The LCD flag starts from the magnetic sensor (open: 0), so the first press switches on.
        KeyCase{"Lcd", 16, {}, {}, {"0"}, {}, ""},
        KeyCase{"VerticalNormal",
                11,
                {},
                {},
                {},
                {"vertical:1", "horizontal:1"},
                "Setting vertical display normal..."},
        KeyCase{"VerticalFlipped",
                9,
                {},
                {},
                {},
                {"vertical:0", "horizontal:1"},
                "Setting vertical display flipped..."},
        KeyCase{"HorizontalNormal",
                7,
                {},
                {},
                {},
                {"vertical:1", "horizontal:1"},
                "Setting horizontal display normal..."},
        KeyCase{"HorizontalFlipped",
                13,
                {},
                {},
                {},
                {"vertical:1", "horizontal:0"},
                "Setting horizontal display flipped..."},
        KeyCase{"OtherKey", 3, {}, {}, {}, {}, "Key: 3 state: 0 time: 100\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnBoard, SondeKeyWithoutLedStatesSkipsTheLedWrite) {
    // Without the keys attribute the task has no LED states to rewrite.
    board_.RemoveAttribute("keys");
    ArmEventTestTask task;
    Capture([&] { task.readBoardState(); });
    // Two releases of the sonde key toggle the sonde on and then off.
    Bytes bytes = arm::KeyMessage({{12, 1, 0}, {12, 2, 0}});
    const Printed p = Capture([&] { task.handleRead(bytes.data(), static_cast<ssize_t>(bytes.size())); });
    EXPECT_EQ(board_.WritesTo("count"), (std::vector<std::string>{"sonde:1", "sonde:0"}));
    EXPECT_TRUE(board_.WritesTo("leds").empty());
    EXPECT_NE(p.out.find("No keypad LED states known: the sonde LED is left as it is\n"), std::string::npos)
        << p.out;
}

TEST_F(OnBoard, StartSwitchesAnLcdThatIsOffOnWhenTheSensorIsOpen) {
    // The LCD starts off, and the magnetic sensor is open.
    board_.SetBacklightAttribute("bl_power", "4\n");
    ArmEventTestTask task;
    Capture([&] { task.readBoardState(); });
    EXPECT_EQ(board_.BacklightWritesTo("bl_power"), std::vector<std::string>{"0"});
    // With the sensor closed it is left alone.
    board_.SetAttribute("mag_sensor", "1\n");
    ArmEventTestTask closed;
    Capture([&] { closed.readBoardState(); });
    EXPECT_EQ(board_.BacklightWritesTo("bl_power"), std::vector<std::string>{"0"});
    EXPECT_TRUE(closed.lcdFlag());
}

TEST_F(OnBoard, LcdFailuresArePrintedOtherBoardFailuresEndTheRun) {
    // A missing backlight is printed, both at start and on the LCD key, and does not throw.
    board_.RemoveBacklight();
    ArmEventTestTask task;
    Printed p = Capture([&] { task.readBoardState(); });
    EXPECT_NE(p.out.find("Failed reading/changing LCD state!!!!!!!!!!! No backlight device\n"),
              std::string::npos)
        << p.out;
    Bytes lcd = arm::KeyMessage({{16, 1, 0}});
    p = Capture([&] { task.handleRead(lcd.data(), static_cast<ssize_t>(lcd.size())); });
    EXPECT_NE(p.out.find("Failed changing LCD state!!!!!!!!!!! No backlight device\n"), std::string::npos)
        << p.out;

    // A failed count write throws from handleRead, and so does a missing lcd_rotation attribute on
    // a rotation key.
    board_.FailWrites("count");
    Bytes zero = arm::KeyMessage({{6, 1, 0}});
    testing::internal::CaptureStdout();
    EXPECT_THROW(task.handleRead(zero.data(), static_cast<ssize_t>(zero.size())), lc::Exception);
    // The capture is ended even though the call threw.
    testing::internal::GetCapturedStdout();
    board_.RemoveAttribute("lcd_rotation");
    Bytes flip = arm::KeyMessage({{9, 1, 0}});
    testing::internal::CaptureStdout();
    EXPECT_THROW(task.handleRead(flip.data(), static_cast<ssize_t>(flip.size())), lc::Exception);
    testing::internal::GetCapturedStdout();
}

// The coprocessor: each register answers with its bytes, a count of its own or a failure.
struct Answer {
    std::vector<uint8_t> bytes;
    // The sentinel lets a case report a count that differs from the bytes actually copied.
    int got = -1000;  // what the chip reports; -1000: the bytes it gave
    bool fails = false;
};

class FakeChip : public lc::AuthChip {
public:
    bool Write(uint8_t reg, const uint8_t*, size_t length) override {
        // Every write succeeds and is logged as its register and length.
        writes.push_back({reg, length});
        return true;
    }
    bool Read(uint8_t reg, uint8_t* data, size_t length, int& got) override {
        reads.push_back(reg);
        const auto it = answers.find(reg);
        if (it == answers.end()) {
            // An unmapped register answers with its own number as one byte, which is where the
            // register readouts in the Registers case come from.
            if (length > 0) data[0] = reg;
            got = length > 0 ? 1 : 0;
            return true;
        }
        // A failing register returns false and leaves data and got as they were.
        if (it->second.fails) return false;
        // At most length bytes are copied, but got may still claim more or fewer.
        const size_t n = std::min(length, it->second.bytes.size());
        std::copy(it->second.bytes.begin(), it->second.bytes.begin() + static_cast<long>(n), data);
        got = it->second.got == -1000 ? static_cast<int>(n) : it->second.got;
        return true;
    }
    // answers is keyed by register number, and reads lists the registers in the order they were
    // read.
    std::map<uint8_t, Answer> answers;
    std::vector<std::pair<uint8_t, size_t>> writes;
    std::vector<uint8_t> reads;
};

struct CertificateCase {
    const char* name;
    std::map<uint8_t, Answer> answers;
    int result;
    std::string printed;
};

class Certificate : public ::testing::TestWithParam<CertificateCase> {};

// Whatever the certificate does, exactly one write is expected: one byte to register 16.
TEST_P(Certificate, IsReadInPiecesAndEveryCountIsKeptToWhatWasAsked) {
    FakeChip chip;
    chip.answers = GetParam().answers;
    lc::ScopedAuthChip scoped(chip);
    ArmCommTestTask task;
    int result = 0;
    const Printed p = Capture([&] { result = task.run(); });
    EXPECT_EQ(result, GetParam().result);
    EXPECT_NE(p.out.find(GetParam().printed), std::string::npos) << p.out;
    ASSERT_EQ(chip.writes.size(), 1u);
    EXPECT_EQ(chip.writes[0], (std::pair<uint8_t, size_t>{16, 1}));
}

std::map<uint8_t, Answer> Length(int length, std::map<uint8_t, Answer> pieces = {}) {
    // Register 48 answers the certificate length as two big-endian bytes, so 300 becomes 0x01,
    // 0x2C.
    pieces[48] = Answer{{static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)}};
    return pieces;
}

Answer Piece(size_t size, int got = -1000) {
    // A piece is size bytes of 0x5A, with got as the count the chip reports.
    return Answer{std::vector<uint8_t>(size, 0x5A), got};
}

// The certificate is read in pieces of at most 128 bytes from registers 49 onwards: 300 = 128 +
// 128 + 44. When a piece comes back short, the rest is asked from the next register, so 100 of 128
// is followed by a read of 100. CountAboveTheAsked spreads 1000 = 7*128 + 104 over registers 49 to
// 56. Each piece claims 5000, yet the run still ends with 104 of 104. A negative or zero count, a
// failed piece read, a missing or one-byte length, and a length of 1024 each make run() return -1,
// except that a failed length read returns 0.
INSTANTIATE_TEST_SUITE_P(
    Chip, Certificate,
    ::testing::Values(
        CertificateCase{
            "Registers", Length(0), 0,
            "Writing Status Byte\nRead Error Status: 05\nRead Device Version: 00\nRead Firmware Version: "
            "01\nRead Control/Status: 10\nRead Major Vs: 02\nRead Minor Vs: 03\nRead Auth Dev Id: 04\n"
            "Read Auth Control/Status: 10\nRead Certificate Length: 0\n"},
        CertificateCase{"LengthReadFails", {{48, Answer{{}, 0, true}}}, 0, "Ipad Auth Read Fail\n"},
        CertificateCase{
            "NoLengthBytes", {{48, Answer{{}, 0}}}, -1, "Invalid Length read for MFI Certificate\n"},
        CertificateCase{
            "HalfALength", {{48, Answer{{0x01}, 1}}}, -1, "Invalid Length read for MFI Certificate\n"},
        CertificateCase{"Length1024", Length(1024), -1, "Invalid Length (1024) read for MFI Certificate\n"},
        CertificateCase{
            "ThreePieces", Length(300, {{49, Piece(128)}, {50, Piece(128)}, {51, Piece(44)}}), 0,
            "Read Certificate Length: 300\n[MFI] Cert try to read 128 bytes\n[MFI] Was able to fetch 128 "
            "of 128 bytes\n[MFI] Cert try to read 128 bytes\n[MFI] Was able to fetch 128 of 128 bytes\n"
            "[MFI] Cert try to read 44 bytes\n[MFI] Was able to fetch 44 of 44 bytes\n"},
        CertificateCase{
            "ShortPieceIsAskedAgainFromTheNextRegister",
            Length(200, {{49, Piece(128, 100)}, {50, Piece(100)}}), 0,
            "[MFI] Was able to fetch 100 of 128 bytes\n[MFI] Cert try to read 100 bytes\n[MFI] Was able to "
            "fetch 100 of 100 bytes\n"},
        // A chip that claims more than was asked would move the next piece past the buffer.
        CertificateCase{"CountAboveTheAsked",
                        Length(1000, {{49, Piece(128, 5000)},
                                      {50, Piece(128, 5000)},
                                      {51, Piece(128, 5000)},
                                      {52, Piece(128, 5000)},
                                      {53, Piece(128, 5000)},
                                      {54, Piece(128, 5000)},
                                      {55, Piece(128, 5000)},
                                      {56, Piece(104, 5000)}}),
                        0, "[MFI] Was able to fetch 104 of 104 bytes\n"},
        CertificateCase{"NegativeCount", Length(10, {{49, Piece(10, -3)}}), -1,
                        "[MFI] Auth failed reading\n"},
        CertificateCase{"NothingReceived", Length(10, {{49, Piece(0)}}), -1, "[MFI] Auth failed reading\n"},
        CertificateCase{"PieceReadFails", Length(10, {{49, Answer{{}, 0, true}}}), -1,
                        "Ipad_Auth_Chip_Rx() Failed.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CertificateStatusWrite, AFailedWriteEndsTheRunThroughItsException) {
    // Only the write fails; reads keep the FakeChip behaviour.
    class Refusing : public FakeChip {
        bool Write(uint8_t, const uint8_t*, size_t) override { return false; }
    } chip;
    lc::ScopedAuthChip scoped(chip);
    ArmCommTestTask task;
    testing::internal::CaptureStdout();
    EXPECT_THROW(task.run(), lc::Exception);
    // Nothing is printed after the status-byte line, because the failed write ends the run.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Writing Status Byte\n");
}

}  // namespace
