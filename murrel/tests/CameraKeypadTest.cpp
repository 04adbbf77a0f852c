/*
 * Checks murrel's keypad and camera D-Bus objects three ways: in-process against a fake device
 * layer that records each write to /dev/arm-test, against a running murrel whose bench device
 * nobody reads, and against the simulator, which reads the device as the board does. Packets
 * parses recorded writes back into release/press mask pairs. Press, Release and Twice build the
 * expected lists, so each test states what it expects as a sequence of key events rather than
 * bytes. Camera tests go through the board's count attribute, and CameraTest folds every failure
 * into one "error" text, so only success or failure is compared.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "DBusObjectCamera.h"
#include "DBusObjectKeypad.h"
#include "FakeDeviceIo.h"
#include "TestSupport.h"
#include "base/BoundedFile.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "base/SystemPaths.h"
#include "testing/CaseNames.h"
#include "testing/ChildProcess.h"
#include "testing/DaemonRunner.h"
#include "testing/ObjectBus.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"
#include "testing/WireValue.h"

namespace {

using testbench::cases::operator<<;

using Vuzazed::DBusObjectCamera;
using Vuzazed::DBusObjectKeypad;

// The full text Set returns for a failed keypad write, the error name, a colon and the message;
// every failing case compares the whole reply with it.
constexpr const char* kFailed = "org.freedesktop.DBus.Error.Failed: Failed to set virtual keypad state";
// Key into FakeDeviceIo's per-device records; the click test expects each open line to be this
// path followed by the access mode w.
constexpr const char* kKeypadDevice = "/dev/arm-test";

// One virtual keypad packet as the driver reads it: the keys let go and the keys pressed.
struct Packet {
    uint32_t release;
    uint32_t press;
    bool operator==(const Packet& o) const { return release == o.release && press == o.press; }
};
// Prints in hex so a failing comparison shows the masks as bits; std::dec puts the stream back for
// GoogleTest's later output.
void PrintTo(const Packet& p, std::ostream* out) {
    *out << std::hex << "release 0x" << p.release << " press 0x" << p.press << std::dec;
}

// Assembles the value least significant byte first, so bytes 04 00 08 00 give 0x00080004 whatever
// the host's byte order.
uint32_t LittleEndian(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// The writes to the keypad device read as packets, in order; a write that is not a well-formed
// 20-byte packet sets `malformed` and is left out.
std::vector<Packet> Packets(murreltest::FakeDeviceIo& devices, bool* malformed = nullptr) {
    // Bytes 0 to 7 and 16 to 19 must equal these for a write to count as a packet; the release
    // mask sits at offset 8 and the press mask at 12.
    static const uint8_t kHead[] = {0xFE, 0xED, 0xBE, 0xEF, 1, 0, 0, 0};
    static const uint8_t kTail[] = {0xDE, 0xAD, 0xC0, 0xDE};
    std::vector<Packet> packets;
    for (const auto& bytes : devices.At(kKeypadDevice).writes) {
        // A write of any other length, or with either end changed, is counted as malformed rather
        // than partly parsed, so a split or merged write shows up as a missing packet plus the
        // flag.
        if (bytes.size() != 20 || std::memcmp(bytes.data(), kHead, sizeof kHead) != 0 ||
            std::memcmp(bytes.data() + 16, kTail, sizeof kTail) != 0) {
            // The flag is only ever set here, never cleared, so a caller starts it at false.
            if (malformed) *malformed = true;
        } else {
            packets.push_back({LittleEndian(bytes.data() + 8), LittleEndian(bytes.data() + 12)});
        }
    }
    return packets;
}

// A key number is a bit index: Press(14) is release 0, press 0x4000. Shifts of 32 or more are
// undefined for uint32_t, so keys stay below 32.
Packet Press(unsigned key) {
    return {0, 1u << key};
}
Packet Release(unsigned key) {
    return {1u << key, 0};
}
// Every packet goes to the device twice.
std::vector<Packet> Twice(const std::vector<Packet>& packets) {
    // Turns [A, B] into [A, A, B, B], the order in which the device receives the two copies of
    // each packet.
    std::vector<Packet> out;
    for (const auto& p : packets) out.insert(out.end(), {p, p});
    return out;
}

// Each test gets fresh private buses, a fake device layer, a seam built from it and a log capture;
// members are built in declaration order, so the seam exists before keypad is constructed.
class KeypadTest : public ::testing::Test {
protected:
    // Writes one boolean property on the in-process keypad object; the answer is "" on success,
    // else the error text.
    std::string Set(const std::string& property, bool value = true) {
        return bus.Set(DBusObjectKeypad::kPath, DBusObjectKeypad::kInterface, property, "b", int(value));
    }

    testbench::PrivateBuses buses;
    murreltest::FakeDeviceIo devices;
    Vuzazed::ScopedDeviceIo seam{devices};
    testbench::ObjectBus bus;
    DBusObjectKeypad keypad{bus.Server()};
    base::LogCapture log;
};

TEST(KeypadPacketTest, LaysOutMagicCommandMasksAndTrailer) {
    // The masks are stored little-endian: release 0x00080004 becomes 04 00 08 00 at bytes 8 to 11,
    // and press 0x80004000 becomes 00 40 00 80 at bytes 12 to 15.
    const DBusObjectKeypad::Packet expected = {0xFE, 0xED, 0xBE, 0xEF, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00,
                                               0x08, 0x00, 0x00, 0x40, 0x00, 0x80, 0xDE, 0xAD, 0xC0, 0xDE};
    EXPECT_EQ(DBusObjectKeypad::BuildPacket(0x00080004, 0x80004000), expected);
}

struct ClickCase {
    const char* property;
    unsigned key;
};
void PrintTo(const ClickCase& c, std::ostream* os) {
    *os << c.property;
}

// Each instance pairs one keypad property with the bit its click must press and then release.
class KeypadClickTest : public KeypadTest, public ::testing::WithParamInterface<ClickCase> {};

// Whatever the value written, the key is clicked: pressed, then released.
TEST_P(KeypadClickTest, PressesAndReleasesTheKeyWhateverTheValue) {
    // Both values run on one fixture, so the device record is cleared between them; writing false
    // must click the key just as true does.
    for (bool value : {false, true}) {
        devices.Clear();
        ASSERT_EQ(Set(GetParam().property, value), "");
        bool malformed = false;
        EXPECT_EQ(Packets(devices, &malformed), Twice({Press(GetParam().key), Release(GetParam().key)}));
        EXPECT_FALSE(malformed);
        // Two opens for four packets: one open for the press state and one for the release state,
        // each carrying both copies of its packet.
        EXPECT_EQ(devices.Opens(), std::vector<std::string>(2, "/dev/arm-test w"));
        // Every descriptor opened for the click must be closed again by the time Set returns.
        EXPECT_EQ(devices.OpenDescriptors(), 0u);
    }
}

// Test names come from the property, so a failing instance is reported under its name, such as
// KeyMenu.
INSTANTIATE_TEST_SUITE_P(Keys, KeypadClickTest,
                         ::testing::ValuesIn(std::vector<ClickCase>{{"KeyUp", 11},
                                                                    {"KeyDown", 9},
                                                                    {"KeyLeft", 7},
                                                                    {"KeyRight", 13},
                                                                    {"KeySelect", 10},
                                                                    {"KeyZero", 6},
                                                                    {"KeySonde", 12},
                                                                    {"KeyBrightness", 8},
                                                                    {"KeyMenu", 14},
                                                                    {"KeyVideo", 1},
                                                                    {"KeyPhoto", 2},
                                                                    {"KeyMic", 17},
                                                                    {"KeyFolder", 3},
                                                                    {"KeyPencil", 5},
                                                                    {"KeyStar", 0}}),
                         [](const auto& info) { return std::string(info.param.property); });

// One scripted call: which opens and writes of the keypad device fail, counted from 0, the packets
// that must reach the device, Set's reply, and log lines that must appear.
struct KeypadCase {
    const char* name;
    const char* property;
    std::set<int> failOpens;
    std::set<int> failWrites;
    std::vector<Packet> packets;
    std::string reply;
    std::vector<std::string> logs;
};

class KeypadSequenceTest : public KeypadTest, public ::testing::WithParamInterface<KeypadCase> {};

TEST_P(KeypadSequenceTest, WritesThePacketsAndAnswers) {
    const auto& c = GetParam();
    // Failures are armed before the call, since the fake counts opens and writes from the first
    // one it sees.
    devices.At(kKeypadDevice).failOpens = c.failOpens;
    devices.At(kKeypadDevice).failWrites = c.failWrites;
    EXPECT_EQ(Set(c.property), c.reply);
    EXPECT_EQ(Packets(devices), c.packets);
    // Must hold in the failing cases too: no failed open or write may leave a descriptor behind.
    EXPECT_EQ(devices.OpenDescriptors(), 0u);
    for (const auto& line : c.logs) EXPECT_TRUE(log.Contains(line)) << line;
}

// Ctrl is key 18 and Shift key 19: they are pressed before the photo key and released after it in
// reverse order, so a combination is nested presses unwound from the inside.
std::vector<KeypadCase> SequenceCases() {
    // Traced against the failure sets: in PressWriteFails, write 1 is the second copy of
    // Press(14), so one packet is left. In ReleaseFails, open 1 belongs to the release, so only
    // the press's two copies arrive. In CombinationPressFails, open 1 belongs to Press(19), so
    // after Press(18) twice the releases of 2, 19 and 18 still go out. In CombinationReleaseFails,
    // the presses take writes 0 to 5 and Release(2) takes 6 and 7, so write 8, the first copy of
    // Release(19), ends it.
    return {
        {"ControlCombination",
         "CtrlKeyPhoto",
         {},
         {},
         Twice({Press(18), Press(2), Release(2), Release(18)}),
         "",
         {}},
        {"ControlShiftCombination",
         "CtrlShiftKeyPhoto",
         {},
         {},
         Twice({Press(18), Press(19), Press(2), Release(2), Release(19), Release(18)}),
         "",
         {}},
        {"DeviceMissing", "KeyMenu", {0, 1, 2, 3}, {}, {}, kFailed, {"Failed to open keypad file"}},
        // The second copy of the press fails: the click ends there.
        {"PressWriteFails", "KeyMenu", {}, {1}, {Press(14)}, kFailed, {"Failed to write to virtual keypad"}},
        {"ReleaseFails", "KeyMenu", {1}, {}, Twice({Press(14)}), kFailed, {"Failed to open keypad file"}},
        // A press that fails is reported, and everything of the combination is let go first.
        {"CombinationPressFails",
         "CtrlShiftKeyPhoto",
         {1},
         {},
         Twice({Press(18), Release(2), Release(19), Release(18)}),
         kFailed,
         {"Failed to open keypad file"}},
        // A failed release ends the combination.
        {"CombinationReleaseFails",
         "CtrlShiftKeyPhoto",
         {},
         {8},
         Twice({Press(18), Press(19), Press(2), Release(2)}),
         kFailed,
         {"Failed to write to virtual keypad"}},
    };
}

// Instance names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(Sequences, KeypadSequenceTest, ::testing::ValuesIn(SequenceCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeypadTest, ReadingAKeyGivesFalseAndAWarning) {
    EXPECT_EQ(bus.Get(DBusObjectKeypad::kPath, DBusObjectKeypad::kInterface, "KeyVideo").TextOrError(), "0");
    EXPECT_EQ(log.Count("Getting key state is not implemented"), 1u);
    // Every log line mentioning the getter must carry warning priority, not just the first one
    // found.
    for (const auto& line : log.Lines()) {
        if (line.text.find("Getting key state") != std::string::npos) {
            EXPECT_EQ(line.priority, LOG_WARNING);
        }
    }
    // Reading a key must write nothing to the device.
    EXPECT_TRUE(Packets(devices).empty());
}

// A driver that stops taking packets: the click that meets it costs one bound, later clicks fail
// at once without reaching the device, and clicks go through again once it takes the packet.
TEST_F(KeypadTest, ADeviceThatDoesNotTakeAPacketCostsOneBoundThenFailsAtOnce) {
    std::mutex mutex;
    std::condition_variable taken;
    bool release = false;
    // The write handler blocks until release is set, standing in for a driver that never takes the
    // packet.
    devices.At(kKeypadDevice).onWrite = [&](const murreltest::DeviceBytes&,
                                            murreltest::FakeDeviceIo::Device&) {
        std::unique_lock<std::mutex> lock(mutex);
        taken.wait(lock, [&] { return release; });
    };
    // This click waits out murrel's bound on the stuck write, which the log line below gives as
    // 3000 ms, and then fails.
    EXPECT_EQ(Set("KeyMenu"), kFailed);
    // This call and the next fail without opening the device, as the single open counted below
    // shows.
    EXPECT_EQ(Set("KeyUp"), kFailed);
    EXPECT_EQ(Set("CtrlKeyPhoto"), kFailed);
    EXPECT_EQ(log.Count("/dev/arm-test did not answer within 3000 ms"), 1u);
    // One line a packet tried: the combination also tries to let go of its keys after the press.
    EXPECT_EQ(log.Count("Failed to write to virtual keypad"), 4u);
    {
        // Setting release under the mutex before notify_all means the blocked writer cannot miss
        // the change between its check and its wait.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    taken.notify_all();
    // Once the stuck write returns, murrel's not-answering mark for the path must clear within the
    // bound before clicks go through again.
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000),
                                     [] { return !base::NotAnswering(base::SystemPath(kKeypadDevice)); }));
    EXPECT_EQ(log.Count("/dev/arm-test answers again"), 1u);
    // Only the stuck press reached the device before it answered again.
    EXPECT_EQ(devices.At(kKeypadDevice).opensSeen, 1);
    // Cleared so the last check sees only the packets of the next click.
    devices.Clear();
    EXPECT_EQ(Set("KeyMenu"), "");
    EXPECT_EQ(Packets(devices), Twice({Press(14), Release(14)}));
}

// The keypad of the running daemon. The bench's /dev/arm-test is a FIFO of 64 KiB; a click is four
// 20-byte packets, so these clicks fill it twice over when nobody reads it.
constexpr int kFloodClicks = 2000;
// The well-known name the daemon takes on the bus; clients address it directly.
constexpr const char* kService = "com.velmora.common.Vuzaze1";
// Paths of the built daemon and simulator under the build directory fixed at compile time.
const std::string kMurrel = std::string(VELMORA_BINARY_DIR) + "/murrel/murrel";
const std::string kSimulator = std::string(VELMORA_BINARY_DIR) + "/testing/velmora-sim";

// A client of the daemon on the bus at `address`; every call gives up after a few seconds, so a
// daemon that stopped answering fails the test instead of hanging it.
class KeypadClient {
public:
    // Connects to the given address, so one client type serves both the session bus of the running
    // daemon and the simulator's bus.
    explicit KeypadClient(const std::string& address) : bus_(testbench::OpenBusAt(address)) {}
    KeypadClient(const KeypadClient&) = delete;
    KeypadClient& operator=(const KeypadClient&) = delete;

    // "" when the click went through, else "Name: message".
    std::string Click(const char* property) {
        base::Error error;
        // Sets the property to true. A negative result carries the failure, and when sd-bus set no
        // error name only the errno is reported.
        int r = sd_bus_set_property(bus_.get(), kService, DBusObjectKeypad::kPath,
                                    DBusObjectKeypad::kInterface, property, error.get(), "b", 1);
        std::string text;
        if (r < 0) {
            text = (error.IsSet() ? std::string(error.Name()) : "errno " + std::to_string(-r)) + ": " +
                   error.Message();
        }
        return text;
    }
    // A property unrelated to the keypad, used to check that the daemon still answers.
    std::string SwVersion() {
        std::string error;
        auto value =
            testbench::GetWireProperty(bus_.get(), kService, "/com/velmora/common/Vuzaze1",
                                       "com.velmora.common.Vuzaze1.Control", "GetVuzazeSwVersion", &error);
        return value ? value->text : "error: " + error;
    }

private:
    base::Bus bus_;
};

// Builds the expected byte stream by concatenating BuildPacket for each packet, so four packets
// make 80 bytes.
testbench::arm::Bytes Packets(const std::vector<Packet>& packets) {
    testbench::arm::Bytes out;
    for (const auto& p : packets) {
        const auto bytes = DBusObjectKeypad::BuildPacket(p.release, p.press);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// The bench holds /dev/arm-test open and reads nothing until the end: once it is full, each click
// is answered with the failure, and the daemon goes on serving and stops when told.
TEST(KeypadProgramTest, AnswersEveryClickWhileNobodyReadsTheDevice) {
    testbench::PrivateBuses buses;
    testbench::SimBoard board;
    testbench::DaemonRunner murrel({kMurrel, {}, board.Root(), {}});
    ASSERT_TRUE(murrel.WaitReady()) << murrel.Output();
    ASSERT_TRUE(murrel.WaitBusName(kService)) << murrel.Output();
    // The client connects to the session bus address found in the environment.
    KeypadClient client(std::getenv("DBUS_SESSION_BUS_ADDRESS"));

    int failed = 0;
    // 2000 clicks of four 20-byte packets are 160,000 bytes against a 65,536-byte FIFO, so the
    // later clicks must find it full.
    for (int click = 0; click < kFloodClicks; ++click) {
        const std::string answer = client.Click("KeyMenu");
        // A full device gives the standard failure; any other non-empty answer stops the test and
        // prints murrel's output.
        if (answer == kFailed) {
            ++failed;
            continue;
        }
        ASSERT_EQ(answer, "") << "click " << click << "\n" << murrel.Output();
    }
    EXPECT_GT(failed, 0);
    EXPECT_NE(murrel.Output().find("Failed to write to virtual keypad"), std::string::npos);
    // After the flood, murrel must still answer other properties.
    EXPECT_EQ(client.SwVersion(), "3.2.17");

    // What went in are whole packets; once the board reads again, a click goes through whole.
    const testbench::arm::Bytes taken = board.KeypadDevice().Drain();
    EXPECT_EQ(taken.size() % DBusObjectKeypad::kPacketSize, 0u);
    EXPECT_EQ(client.Click("KeyMenu"), "");
    // The FIFO was just emptied, so the next click's four packets are all it holds.
    EXPECT_EQ(board.KeypadDevice().Drain(), Packets(Twice({Press(14), Release(14)})));
    // Stop must end murrel with exit status 0 after the flood.
    EXPECT_TRUE(murrel.Stop().ExitedWith(0)) << murrel.Output();
}

// The simulator reads /dev/arm-test as the board does and shows each packet: more clicks than
// the device holds all go through, and every packet shows up twice.
TEST(KeypadProgramTest, TheSimulatorShowsEveryPacket) {
    testbench::TempDir dir;
    testbench::TempDir build;
    testbench::MakeDirs(build / "murrel");
    // The simulator is given a build directory with the daemon at murrel/murrel; the symlink there
    // points at the binary under test.
    ASSERT_EQ(symlink(kMurrel.c_str(), (build / "murrel/murrel").c_str()), 0);
    const std::string log = dir / "sim.log";
    // All simulator output goes to the log file, which the checks below read.
    testbench::ChildProcess sim({kSimulator, "--build", build.Path(), "--interval", "3600"}, {}, log);
    // Waits until the simulator prints its Ctrl-C banner, and gives up early if the process exits
    // first.
    ASSERT_TRUE(testbench::WaitUntil(
        testbench::Bound(30000),
        [&] { return testbench::ReadFile(log).find("Ctrl-C stops") != std::string::npos; },
        [&] { return sim.Running(); }))
        << testbench::ReadFile(log);
    std::smatch address;
    const std::string started = testbench::ReadFile(log);
    ASSERT_NE(started.find("murrel: ready, on the bus"), std::string::npos) << started;
    // The simulator prints a shell export of its bus address; the quoted part is captured for the
    // client.
    ASSERT_TRUE(std::regex_search(started, address, std::regex("export DBUS_SESSION_BUS_ADDRESS='([^']+)'")));

    constexpr size_t kClicks = 1000;
    {
        KeypadClient client(address[1].str());
        for (size_t click = 0; click < kClicks; ++click)
            ASSERT_EQ(client.Click("KeyMenu"), "") << "click " << click << "\n" << testbench::ReadFile(log);
    }
    // Press(14) and Release(14) as the simulator prints them; the trailing newline means only
    // whole lines are counted.
    const std::string press = "board: keypad release 0x00000000 press 0x00004000\n";
    const std::string release = "board: keypad release 0x00004000 press 0x00000000\n";
    // The simulator may print after the replies, so the release count is polled until it reaches
    // 2000, two copies for each of the 1000 clicks.
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] {
        return murreltest::CountOf(testbench::ReadFile(log), release) == 2 * kClicks;
    }));
    const std::string output = testbench::ReadFile(log);
    EXPECT_EQ(murreltest::CountOf(output, press), 2 * kClicks);
    EXPECT_EQ(murreltest::CountOf(output, release), 2 * kClicks);
    // The simulator prints this text for a write it could not parse; none may appear.
    EXPECT_EQ(output.find("not a packet"), std::string::npos);

    // SIGINT is what Ctrl-C sends; the simulator must exit with status 0 within the bound.
    sim.Signal(SIGINT);
    auto status = sim.WaitExit(testbench::Bound(30000));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->ExitedWith(0)) << status->Describe();
}

// The camera's values live in the board's count attribute.
// Which error a failure gives is sd-bus's mapping of the handler's result; only that it fails counts.
const std::string kError = "error";

// Uses rfind at position 0 as a starts-with test: any answer beginning with "error" becomes
// kError, and anything else passes through unchanged.
std::string ErrorOrValue(const std::string& answer) {
    return answer.rfind("error", 0) == 0 ? kError : answer;
}

class CameraTest : public ::testing::Test {
protected:
    std::string Get(const char* property) {
        return ErrorOrValue(
            bus.Get(DBusObjectCamera::kPath, DBusObjectCamera::kInterface, property).TextOrError());
    }
    template <typename T>
    std::string Set(const char* property, const char* type, T value) {
        std::string error =
            bus.Set(DBusObjectCamera::kPath, DBusObjectCamera::kInterface, property, type, value);
        // Any non-empty error text becomes kError, so cases compare only success or failure.
        return error.empty() ? error : kError;
    }

    testbench::PrivateBuses buses;
    murreltest::Board board;
    testbench::ObjectBus bus;
    DBusObjectCamera camera{bus.Server()};
    base::LogCapture log;
};

struct CameraReadCase {
    const char* name;
    std::optional<std::string> count;  // nullopt: no attribute
    std::string sonde, atex, brightness;
};

class CameraReadTest : public CameraTest, public ::testing::WithParamInterface<CameraReadCase> {};

TEST_P(CameraReadTest, ReadsTheCountAttribute) {
    const auto& c = GetParam();
    // Without a count text the attribute is never created, so every read must fail.
    if (c.count) board.SetAttribute("count", *c.count);
    EXPECT_EQ(Get("Sonde"), c.sonde);
    EXPECT_EQ(Get("Atex"), c.atex);
    EXPECT_EQ(Get("Brightness"), c.brightness);
}

// ReelConnected reads all three keys from one space-separated line and ignores odo. OtherValues
// puts each key on its own line in another order. NoReel starts with nc and fails every read.
// KeyMissing still reads sonde but fails for the two keys that are absent.
INSTANTIATE_TEST_SUITE_P(
    Texts, CameraReadTest,
    ::testing::ValuesIn(std::vector<CameraReadCase>{
        {"ReelConnected", "reel_conn:1 sonde:1 ATEX_mode:0 brightness:7 odo:12\n", "1", "0", "7"},
        {"OtherValues", "reel_conn:1\nbrightness:-3\nATEX_mode:1\nsonde:0\n", "0", "1", "-3"},
        {"NoReel", "nc sonde:1 ATEX_mode:1 brightness:7\n", kError, kError, kError},
        {"KeyMissing", "reel_conn:1 sonde:1\n", "1", kError, kError},
        {"NoAttribute", std::nullopt, kError, kError, kError}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraTest, FailedReadsNameTheBoardCall) {
    // One failing text triggers all three getters, and each must log the board call that failed.
    board.SetAttribute("count", "nc\n");
    Get("Sonde");
    Get("Atex");
    Get("Brightness");
    EXPECT_TRUE(log.Contains(": VuzazeDevice::GetReelSonde failed"));
    EXPECT_TRUE(log.Contains(": VuzazeDevice::GetReelAtex failed"));
    EXPECT_TRUE(log.Contains(": VuzazeDevice::GetCameraLedBrightness failed"));
}

struct CameraWriteCase {
    const char* name;
    const char* property;
    bool boolValue;
    int32_t intValue;
    std::string written;
};

class CameraWriteTest : public CameraTest, public ::testing::WithParamInterface<CameraWriteCase> {
protected:
    std::string WriteParam() {
        const auto& c = GetParam();
        // Brightness is sent as a signed 32-bit integer, the others as booleans passed as int for
        // the b signature.
        if (std::string(c.property) == "Brightness") return Set(c.property, "i", c.intValue);
        return Set(c.property, "b", int(c.boolValue));
    }
};

TEST_P(CameraWriteTest, WritesTheCountAttribute) {
    // The attribute stays as set here, so the property write shows up only in the board's write
    // log, as one key:value line.
    board.SetAttribute("count", "reel_conn:1 sonde:0 ATEX_mode:0 brightness:0\n");
    EXPECT_EQ(WriteParam(), "");
    // Exactly one write per Set, holding the key and the new value alone.
    EXPECT_EQ(board.WritesTo("count"), std::vector<std::string>{GetParam().written});
    EXPECT_EQ(board.Attribute("count"), "reel_conn:1 sonde:0 ATEX_mode:0 brightness:0\n");
}

// The driver's attribute is never created: without it the write fails and the caller hears.
TEST_P(CameraWriteTest, FailsWithoutTheAttribute) {
    // No SetAttribute in this test, so the count attribute does not exist.
    EXPECT_EQ(WriteParam(), kError);
    EXPECT_FALSE(board.Has("count"));
    EXPECT_TRUE(board.Writes().empty());
    // Maps the property to the board call named in its failure log line.
    const std::string call = std::string(GetParam().property) == "Sonde"  ? "SetReelSonde"
                             : std::string(GetParam().property) == "Atex" ? "SetReelAtex"
                                                                          : "SetCameraLedBrightness";
    EXPECT_TRUE(log.Contains(": VuzazeDevice::" + call + " failed"));
}

INSTANTIATE_TEST_SUITE_P(Values, CameraWriteTest,
                         ::testing::ValuesIn(std::vector<CameraWriteCase>{
                             {"SondeOn", "Sonde", true, 0, "sonde:1"},
                             {"SondeOff", "Sonde", false, 0, "sonde:0"},
                             {"AtexOn", "Atex", true, 0, "ATEX_mode:1"},
                             {"AtexOff", "Atex", false, 0, "ATEX_mode:0"},
                             {"Brightness", "Brightness", false, 42, "brightness:42"},
                             {"NegativeBrightness", "Brightness", false, -1, "brightness:-1"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
