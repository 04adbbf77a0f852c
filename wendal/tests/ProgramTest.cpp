// The wendal program on private buses: how it starts and ends, what the Information interface
// reads, the serial-number writes and the service mode following the drives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SystemReader.h"
#include "TestRoot.h"
#include "base/Handles.h"
#include "testing/CaseNames.h"
#include "testing/DaemonRunner.h"
#include "testing/DbusMock.h"
#include "testing/FakeProgram.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"
#include "testing/SuspendedProcess.h"
#include "testing/Text.h"
#include "testing/TypedValue.h"
#include "testing/WireValue.h"

namespace {

using testbench::cases::operator<<;

using testbench::Bound;
using testbench::TypedValue;

// Exit codes the cases expect: 0 for a signal stop, 5 when the user bus cannot be opened or goes
// away, 9 when the bus name cannot be taken.
constexpr const char* kService = "com.velmora.common.System1";
constexpr const char* kRoot = "/com/velmora/common/System1";
constexpr const char* kInformation = "com.velmora.common.System1.Information";
constexpr int kExitOk = 0;
constexpr int kExitNoBus = 5;
constexpr int kExitNoName = 9;

// One of the two calls that read every version property at once: GetAll of the running versions'
// software interface and the object manager's GetManagedObjects; what each answered.
struct WholeRead {
    const char* member;
    int result;             // the call's
    std::string errorName;  // when it failed
    int readResult;         // reading the answer's first value
    std::string text;       // that value as text
};

// Each call is built by hand so the first failing step's result is kept and skips the later steps.
// GetAll needs the interface name appended, while GetManagedObjects takes no argument. readResult
// stays 0 without a reply, so a check for a positive value fails then.
std::vector<WholeRead> ReadWholeVersions(sd_bus* client) {
    struct Whole {
        const char* path;
        const char* interface;
        const char* member;
    };
    std::vector<WholeRead> reads;
    for (const Whole& whole :
         {Whole{"/com/velmora/common/System1/Versions/Running", "org.freedesktop.DBus.Properties", "GetAll"},
          Whole{kRoot, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects"}}) {
        base::Message call;
        base::Message reply;
        base::Error error;
        WholeRead read{whole.member,
                       sd_bus_message_new_method_call(client, call.out(), kService, whole.path,
                                                      whole.interface, whole.member),
                       "", 0, ""};
        // member is a const char*, so it is compared as a string and not as a pointer.
        if (read.result >= 0 && std::string(whole.member) == "GetAll")
            read.result =
                sd_bus_message_append(call.get(), "s", "com.velmora.common.System1.Versions.Software");
        // A timeout of 0 uses sd-bus's default call timeout.
        if (read.result >= 0) read.result = sd_bus_call(client, call.get(), 0, error.get(), reply.out());
        read.errorName = error.Name();
        testbench::WireValue value;
        // reply is filled only when the call succeeded. ReadWireValue reads the answer's first
        // value.
        if (reply) read.readResult = testbench::ReadWireValue(reply.get(), value);
        read.text = value.text;
        reads.push_back(read);
    }
    return reads;
}

// This is a substring search over all output, so line may be part of a longer log line.
bool Logged(const std::string& output, const std::string& line) {
    return output.find(line) != std::string::npos;
}

// A property of the Information interface as text, or "error <name>: <message>".
std::string Get(sd_bus* bus, const std::string& property) {
    base::Error error;
    base::Message reply;
    int r = sd_bus_call_method(bus, kService, kRoot, "org.freedesktop.DBus.Properties", "Get", error.get(),
                               reply.out(), "ss", kInformation, property.c_str());
    std::string text;
    if (r < 0) {
        text = std::string("error ") + error.Name() + ": " + error.Message();
    } else {
        testbench::WireValue value;
        text = testbench::ReadWireValue(reply.get(), value) > 0 ? value.text : "error: unreadable reply";
    }
    return text;
}

// Writes a property: "" on success, else "<name>: <message>".
std::string Set(sd_bus* bus, const std::string& property, const TypedValue& value) {
    base::Message call;
    base::Error error;
    int r = sd_bus_message_new_method_call(bus, call.out(), kService, kRoot,
                                           "org.freedesktop.DBus.Properties", "Set");
    if (r >= 0) r = sd_bus_message_append(call.get(), "ss", kInformation, property.c_str());
    if (r >= 0) r = value.AppendVariant(call.get());
    if (r >= 0) r = sd_bus_call(bus, call.get(), 0, error.get(), nullptr);
    std::string text;
    if (r < 0) text = std::string(error.Name()) + ": " + error.Text(r);
    return text;
}

// A program that records its pid in `pids` and hangs: a hung ostlock or keypad tool whose end a
// test can look for.
void WriteHungProgram(const std::string& path, const std::string& pids) {
    // The shell appends its own pid and then exec replaces itself with sleep. exec keeps the pid,
    // so the recorded pid is the hanging sleep's. chmod 0755 makes the script runnable.
    testbench::WriteFile(path, "#!/bin/sh\necho $$ >> '" + pids + "'\nexec sleep 60\n");
    chmod(path.c_str(), 0755);
}

// The pids a hung program recorded.
std::vector<pid_t> RecordedPids(const std::string& pids) {
    std::vector<pid_t> found;
    std::istringstream in(testbench::ReadFile(pids));
    // Reads whitespace-separated numbers until one fails to parse. Empty text gives no pids.
    for (long pid = 0; in >> pid;) found.push_back(static_cast<pid_t>(pid));
    return found;
}

// Still running: there and not a zombie.
bool Alive(pid_t pid) {
    // The state letter follows the command's closing parenthesis and one space. rfind is used
    // because the command may itself hold ')'. In "123 (sleep) S ..." close is 10 and the state
    // 'S' is at 12. Text with no ')' counts as not alive.
    const std::string stat = testbench::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

size_t OpenDescriptors(pid_t pid) {
    std::error_code error;
    size_t count = 0;
    // A failure to open or step the folder ends the count with what was counted so far.
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

// A reply handler that adds the reply's value as text (or "error") to the std::vector<std::string>
// at `userdata`.
int CollectAnswer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    testbench::WireValue value;
    const bool read =
        !sd_bus_message_is_method_error(reply, nullptr) && testbench::ReadWireValue(reply, value) > 0;
    static_cast<std::vector<std::string>*>(userdata)->push_back(read ? value.text : "error");
    return 0;
}

// In signals booleans show as 1/0, e.g. Changed("ServiceMode", "1"). Get gives them as
// "true"/"false".
std::string Changed(const std::string& property, const std::string& value) {
    return "PropertiesChanged(" + std::string(kInformation) + ",[" + property + "=" + value + "],[])";
}

class Wendal : public ::testing::Test {
protected:
    // The unit is TESK with serial 161-000001. The keypad attribute starts empty, so any text
    // found in it later was written by wendal.
    void SetUp() override {
        root_.Identity("161-000001", "TESK");
        root_.KeyConfig();
        // An attribute of the board driver: the file gathers what is written to it.
        testbench::WriteFile(keypad_, "");
        client_ = testbench::OpenBusAt(buses_.UserAddress());
    }

    testbench::DaemonOptions Options() const {
        testbench::DaemonOptions options;
        options.binary = std::string(VELMORA_BINARY_DIR) + "/wendal/wendal";
        // root points wendal at the test's tree instead of the real filesystem.
        options.root = root_.Path();
        return options;
    }
    // EXPECT, not ASSERT, so the runner is returned even when not ready and the test's later
    // checks show the output.
    std::unique_ptr<testbench::DaemonRunner> StartReady() {
        auto wendal = std::make_unique<testbench::DaemonRunner>(Options());
        EXPECT_TRUE(wendal->WaitReady()) << wendal->Output();
        return wendal;
    }
    // Polls for up to 10 s. A failure's "error ..." text never equals value, so the wait runs to
    // its bound then.
    bool WaitFor(const std::string& property, const std::string& value) {
        return testbench::WaitUntil(Bound(10000), [&] { return Get(client_.get(), property) == value; });
    }

    testbench::PrivateBuses buses_;
    wendaltest::TestRoot root_;
    // Declared after root_, so root_ is already built when this initializer uses it.
    const std::string keypad_ = root_ / "sys/arm0/keypad_config";
    base::Bus client_;
};

// ---------------------------------------------------------------------------------------------

struct StartCase {
    std::string name;
    // prepare may change the options or use the client, e.g. to take the bus name first.
    std::function<void(Wendal&, testbench::DaemonOptions&, sd_bus* client)> prepare;
    int exitCode;
    std::string log;
};

class Startup : public Wendal, public ::testing::WithParamInterface<StartCase> {};

TEST_P(Startup, FailsWithTheStatusOfItsStep) {
    const StartCase& c = GetParam();
    testbench::DaemonOptions options = Options();
    c.prepare(*this, options, client_.get());
    testbench::DaemonRunner wendal(options);
    EXPECT_FALSE(wendal.WaitReady());
    auto status = wendal.WaitExit();
    ASSERT_TRUE(status.has_value()) << wendal.Output();
    EXPECT_TRUE(status->ExitedWith(c.exitCode)) << status->Describe() << "\n" << wendal.Output();
    EXPECT_TRUE(Logged(wendal.Output(), c.log)) << wendal.Output();
    // The missing "Daemon started OK" line shows the failure came before start-up finished.
    EXPECT_FALSE(Logged(wendal.Output(), "Daemon started OK")) << wendal.Output();
}

INSTANTIATE_TEST_SUITE_P(Program, Startup,
                         ::testing::Values(StartCase{"NoBus",
                                                     [](Wendal&, testbench::DaemonOptions& o, sd_bus*) {
                                                         // The session bus address names a path that does not
                                                         // exist, so opening the user bus fails.
                                                         o.environment.set["DBUS_SESSION_BUS_ADDRESS"] =
                                                             "unix:path=/nonexistent/bus";
                                                     },
                                                     kExitNoBus, "Failed to open user bus"},
                                           StartCase{"SecondInstance",
                                                     [](Wendal&, testbench::DaemonOptions&, sd_bus* client) {
                                                         // The test's client owns the service name first, so
                                                         // wendal's own request for it fails.
                                                         ASSERT_GE(sd_bus_request_name(client, kService, 0),
                                                                   0);
                                                     },
                                                     kExitNoName, "Failed to request dbus name"}),
                         [](const auto& info) { return info.param.name; });

struct EndCase {
    std::string name;
    std::function<void(testbench::PrivateBuses&, pid_t)> end;
    int exitCode;
};

class Ending : public Wendal, public ::testing::WithParamInterface<EndCase> {};

TEST_P(Ending, EndsWithItsStatus) {
    const EndCase& c = GetParam();
    auto wendal = StartReady();
    c.end(buses_, wendal->Pid());
    auto status = wendal->WaitExit();
    ASSERT_TRUE(status.has_value()) << wendal->Output();
    EXPECT_TRUE(status->ExitedWith(c.exitCode)) << status->Describe() << "\n" << wendal->Output();
}

// SIGTERM and SIGINT both end with 0. Losing the user bus ends with 5, the same code as failing to
// open it.
INSTANTIATE_TEST_SUITE_P(
    Program, Ending,
    ::testing::Values(EndCase{"Terminate", [](auto&, pid_t pid) { kill(pid, SIGTERM); }, kExitOk},
                      EndCase{"Interrupt", [](auto&, pid_t pid) { kill(pid, SIGINT); }, kExitOk},
                      EndCase{"UserBusGoes",
                              [](testbench::PrivateBuses& buses, pid_t) { buses.User().Stop(); },
                              kExitNoBus}),
    [](const auto& info) { return info.param.name; });

// What stands at the running system's information file in place of a file is no information:
// wendal starts and serves, that object with empty values.
struct PlantedCase {
    std::string name;
    std::function<void(const std::string& path)> place;
};

class PlantedInformation : public Wendal, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedInformation, WendalStartsAndServesWithoutIt) {
    // etc/system_version is replaced by something that is no readable regular file within bounds.
    GetParam().place(root_ / "etc/system_version");
    auto wendal = StartReady();
    std::string version = "unread";
    EXPECT_GE(system_reader::Version(client_.get(), system_reader::System::Running, version), 0);
    EXPECT_EQ(version, "");
    EXPECT_EQ(Get(client_.get(), "SerialNumber"), "161-000001");
    EXPECT_TRUE(wendal->Stop().ExitedWith(kExitOk));
}

INSTANTIATE_TEST_SUITE_P(Program, PlantedInformation,
                         ::testing::Values(PlantedCase{"Fifo",
                                                       [](const std::string& p) {
                                                           // Only the parent folder is made here, since mkfifo
                                                           // does not create it.
                                                           testbench::MakeDirs(p.substr(0, p.rfind('/')));
                                                           ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
                                                       }},
                                           PlantedCase{"LinkToZeroes",
                                                       [](const std::string& p) {
                                                           testbench::MakeDirs(p.substr(0, p.rfind('/')));
                                                           // A link to /dev/zero never ends if read without a
                                                           // bound.
                                                           ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0);
                                                       }},
                                           PlantedCase{"PastTheBound",
                                                       [](const std::string& p) {
                                                           // The valid first line is followed by 64 KiB of x.
                                                           // The whole file is over the bound, so even
                                                           // software_version=4.0 is not served and Version
                                                           // expects "".
                                                           testbench::WriteFile(
                                                               p, "software_version=4.0\nx=" +
                                                                      std::string(64 * 1024, 'x') + "\n");
                                                       }}),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------

// The board daemon's stand-in with a hardware version that carries line ends.
testbench::DbusMockOptions Board() {
    // Served as "C2" (see the checks below): every line end is removed, not only those at the
    // ends.
    return testbench::BenchStandIn(
        "vuzaze",
        R"({"reel": false, "set": {"/com/velmora/common/Vuzaze1": {"GetVuzazeHwVersion": ["s", "\nC\n2\n"]}}})");
}

TEST_F(Wendal, ReadsTheIdentityAndTheBoardVersionWithoutLineEnds) {
    testbench::FakeSettings settings;
    auto board = std::make_unique<testbench::DbusMock>(Board());
    // before and after bracket the start, so BootTimestamp must be a time within it.
    const int64_t before = time(nullptr);
    auto wendal = StartReady();
    const int64_t after = time(nullptr);

    EXPECT_EQ(Get(client_.get(), "CpuFrequency"), "800");
    EXPECT_EQ(Get(client_.get(), "UpdateRevision"), "2");
    // "BRELLON-000001" is FakeSettings' default device name.
    EXPECT_EQ(Get(client_.get(), "DeviceName"), "BRELLON-000001");  // the settings daemon's
    EXPECT_EQ(Get(client_.get(), "SomModel"), "SOM-A7");
    EXPECT_EQ(Get(client_.get(), "Hardware"), "TESK");
    EXPECT_EQ(Get(client_.get(), "HardwareVersion"), "R3");
    EXPECT_EQ(Get(client_.get(), "vuzazeHardwareVersion"), "C2");
    EXPECT_EQ(Get(client_.get(), "ServiceMode"), "false");
    EXPECT_EQ(Get(client_.get(), "SerialNumber"), "161-000001");
    EXPECT_EQ(Get(client_.get(), "Peripherals"), "/com/velmora/common/System1/Peripherals");
    EXPECT_EQ(Get(client_.get(), "Versions"), "/com/velmora/common/System1/Versions");
    EXPECT_EQ(Get(client_.get(), "Display"), "/com/velmora/common/System1/Display");
    const std::string boot = Get(client_.get(), "BootTimestamp");
    EXPECT_GE(std::stoll(boot), before);
    EXPECT_LE(std::stoll(boot), after);

    // Without the board daemon only its own value fails.
    board.reset();
    EXPECT_EQ(Get(client_.get(), "vuzazeHardwareVersion").rfind("error ", 0), 0u);
    EXPECT_EQ(Get(client_.get(), "CpuFrequency"), "800");
    EXPECT_EQ(Get(client_.get(), "BootTimestamp"), boot);
    EXPECT_TRUE(wendal->Stop().ExitedWith(kExitOk));
}

// Neighbours that hang (stopped): their bus names stay and no call to them is answered.
struct HungCase {
    std::string name;
    bool board;  // else the settings daemon
};

class HungNeighbour : public Wendal, public ::testing::WithParamInterface<HungCase> {};

TEST_P(HungNeighbour, BeforeStartWendalIsReadyAndServesWhatDoesNotNeedIt) {
    const HungCase& c = GetParam();
    testbench::FakeSettings settings;
    testbench::DbusMock board(Board());
    // Both neighbours run in either case, so only the stopped one differs. The other one's values
    // must still be served.
    testbench::SuspendedProcess hung(c.board ? board.Pid() : settings.Mock().Pid());
    auto wendal = StartReady();
    EXPECT_EQ(Get(client_.get(), "SerialNumber"), "161-000001");
    EXPECT_EQ(Get(client_.get(), "CpuFrequency"), "800");
    EXPECT_EQ(Get(client_.get(), "DeviceName"), c.board ? "BRELLON-000001" : "");
    EXPECT_EQ(Get(client_.get(), "vuzazeHardwareVersion").rfind("error ", 0) == 0, c.board);
    std::string version = "unread";
    EXPECT_GE(system_reader::Version(client_.get(), system_reader::System::Running, version), 0);
    EXPECT_TRUE(wendal->Stop().ExitedWith(kExitOk));
}

INSTANTIATE_TEST_SUITE_P(Program, HungNeighbour,
                         ::testing::Values(HungCase{"Board", true}, HungCase{"Settings", false}),
                         [](const auto& info) { return info.param.name; });

// The board hangs while wendal runs: every reader of its values answers its failure, one after
// another, and everything else answers as before.
TEST_F(Wendal, ABoardThatHangsFailsOnlyItsOwnValues) {
    testbench::FakeSettings settings;
    testbench::DbusMock board(Board());
    auto wendal = StartReady();
    EXPECT_EQ(Get(client_.get(), "vuzazeHardwareVersion"), "C2");
    const std::string boot = Get(client_.get(), "BootTimestamp");
    testbench::SuspendedProcess hung(board.Pid());
    // Three rounds show each read fails on its own, not just the first one. The Information
    // property answers an error. VuzazeVersion and PicVersion answer success with "".
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(Get(client_.get(), "vuzazeHardwareVersion").rfind("error ", 0), 0u);
        std::string version = "unread";
        EXPECT_GE(system_reader::VuzazeVersion(client_.get(), version), 0);
        EXPECT_EQ(version, "");
        EXPECT_GE(system_reader::PicVersion(client_.get(), version), 0);
        EXPECT_EQ(version, "");
    }
    EXPECT_EQ(Get(client_.get(), "BootTimestamp"), boot);
    EXPECT_EQ(Get(client_.get(), "CpuFrequency"), "800");
    hung.Resume();
    // After Resume the board's value comes back without restarting wendal.
    EXPECT_TRUE(WaitFor("vuzazeHardwareVersion", "C2")) << wendal->Output();
    EXPECT_TRUE(wendal->Stop().ExitedWith(kExitOk));
}

TEST_F(Wendal, DeviceNameFollowsTheSettingsChanges) {
    testbench::FakeSettings settings;
    auto wendal = StartReady();
    EXPECT_EQ(Get(client_.get(), "DeviceName"), "BRELLON-000001");
    // The first change carries deviceName as an int32, which must not become the name. Only the
    // later string does.
    settings.Change("device", {{"deviceName", TypedValue::Int32(7)}, {"other", TypedValue::String("x")}});
    settings.Change("device", {{"deviceName", TypedValue::String("TESK-000009")}});
    EXPECT_TRUE(WaitFor("DeviceName", "TESK-000009")) << wendal->Output();
    EXPECT_TRUE(Logged(wendal->Output(), "device_settings_changed:Device name changed to: TESK-000009"));
    EXPECT_TRUE(wendal->Stop().ExitedWith(kExitOk));
}

// A settings daemon that answers without the key has answered: it is not asked again.
TEST_F(Wendal, ASettingsDaemonWithoutTheDeviceNameIsAskedOnce) {
    testbench::FakeSettings settings(testbench::SettingsOverrides().Remove("device", "deviceName"));
    auto wendal = StartReady();
    // 2.5 s spans more than two of the one-second looks, yet the failure is logged once.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(Get(client_.get(), "DeviceName"), "");
    EXPECT_EQ(testbench::Occurrences(wendal->Output(), "GetProperty deviceName failed"), 1u)
        << wendal->Output();
    EXPECT_FALSE(Logged(wendal->Output(), "The settings daemon did not answer")) << wendal->Output();
    EXPECT_TRUE(wendal->Stop().ExitedWith(kExitOk));
}

// A neighbour that is up and slow: every read of it is answered only after this.
constexpr int kLateMs = 2900;

// The bench's settings daemon and board daemon, each answering every call `lateMs` late.
std::unique_ptr<testbench::DbusMock> LateSettings(int lateMs) {
    auto mock = std::make_unique<testbench::DbusMock>(testbench::BenchStandIn("settings"));
    mock->AnswerLate(testbench::FakeSettings::kRootPath, lateMs);
    return mock;
}
constexpr const char* kBoardRoot = "/com/velmora/common/Vuzaze1";
std::unique_ptr<testbench::DbusMock> LateBoard(int lateMs) {
    // The same board answer as Board(), with the lateness set on the board's root path.
    auto mock = std::make_unique<testbench::DbusMock>(testbench::BenchStandIn(
        "vuzaze",
        R"({"reel": false, "set": {"/com/velmora/common/Vuzaze1": {"GetVuzazeHwVersion": ["s", "\nC\n2\n"]}}})"));
    mock->AnswerLate(kBoardRoot, lateMs);
    return mock;
}

// How a neighbour is when wendal starts; later it answers promptly.
enum class AtStart { Up, Absent, Stopped, Late };

struct ReturnCase {
    std::string name;
    AtStart settings;
    AtStart board;
};

class ReturningNeighbour : public Wendal, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ReturningNeighbour, WendalIsReadyWithinTheBoundAndServesTheirValuesOnceTheyAnswer) {
    const ReturnCase& c = GetParam();
    std::unique_ptr<testbench::DbusMock> settings;
    // For Absent no settings mock exists until the switch-over below.
    if (c.settings != AtStart::Absent) settings = LateSettings(c.settings == AtStart::Late ? kLateMs : 0);
    const std::unique_ptr<testbench::DbusMock> board = LateBoard(c.board == AtStart::Late ? kLateMs : 0);
    std::optional<testbench::SuspendedProcess> hung;
    // The optional holds the suspension only for Stopped. reset() below destroys it at the point
    // where the settings daemon is to answer again.
    if (c.settings == AtStart::Stopped) hung.emplace(settings->Pid());

    testbench::DaemonRunner wendal(Options());
    // The start-up's bound and one call's, with room for a loaded machine.
    ASSERT_TRUE(wendal.WaitReady(Bound(12000))) << wendal.Output();
    EXPECT_EQ(Get(client_.get(), "SerialNumber"), "161-000001");
    // Only a neighbour that missed the start-up read gives the later "read once the settings
    // daemon answered" line. A late one answers the start-up read itself, so the line is expected
    // 0 times then.
    const bool missed = c.settings == AtStart::Absent || c.settings == AtStart::Stopped;
    if (missed) {
        // Wendal looks every second meanwhile, without a line or a read each.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_EQ(Get(client_.get(), "DeviceName"), "");
    }

    if (c.settings == AtStart::Absent) settings = LateSettings(0);
    hung.reset();
    if (c.settings == AtStart::Late) settings->AnswerLate(testbench::FakeSettings::kRootPath, 0);
    if (c.board == AtStart::Late) board->AnswerLate(kBoardRoot, 0);
    EXPECT_TRUE(WaitFor("DeviceName", "BRELLON-000001")) << wendal.Output();
    EXPECT_TRUE(WaitFor("vuzazeHardwareVersion", "C2")) << wendal.Output();
    const std::string output = wendal.Output();
    // At most one line each, however many looks failed meanwhile.
    EXPECT_LE(testbench::Occurrences(output, "GetProperty deviceName failed"), 1u) << output;
    EXPECT_LE(testbench::Occurrences(output, "The settings daemon did not answer"), 1u) << output;
    EXPECT_EQ(
        testbench::Occurrences(output, "Device name read once the settings daemon answered: BRELLON-000001"),
        missed ? 1u : 0u)
        << output;
    EXPECT_TRUE(wendal.Stop().ExitedWith(kExitOk));
}

INSTANTIATE_TEST_SUITE_P(Program, ReturningNeighbour,
                         ::testing::Values(ReturnCase{"SettingsAbsent", AtStart::Absent, AtStart::Up},
                                           ReturnCase{"SettingsStopped", AtStart::Stopped, AtStart::Up},
                                           ReturnCase{"SettingsLate", AtStart::Late, AtStart::Up},
                                           ReturnCase{"BoardLate", AtStart::Up, AtStart::Late},
                                           ReturnCase{"AllLate", AtStart::Late, AtStart::Late}),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------

struct WriteCase {
    std::string name;
    std::string stored;  // the serial the unit has
    bool keyDrive;       // a drive with this unit's key.txt is plugged
    TypedValue value;
    std::string error;  // "" when the write succeeds
    // The keypad attribute's text afterwards: "0\n" for BRELL, "1\n" for TESK, "" when refused.
    std::string keypad;
    std::string serial = "";  // what a successful write stores
    std::string model = "";
    std::string deviceName = "";
};

class SerialWrite : public Wendal, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SerialWrite, ProgramsTheUnitOnlyInServiceMode) {
    const WriteCase& c = GetParam();
    // An empty serial also gets an empty model.
    root_.Identity(c.stored, c.stored.empty() ? "" : "TESK");
    // key.txt holds the key made from this unit's model and serial.
    if (c.keyDrive) root_.DriveFile("usb0", "key.txt", wendaltest::UnitKeyOf("TESK", c.stored));
    testbench::FakeSettings settings;
    testbench::FakeProgram ostlock(root_ / "usr/bin/ostlock");
    auto wendal = StartReady();
    // Service mode is expected true in every case but AccessDenied. TeskAsTheFirstSerial has no
    // key drive, so a unit with an empty serial is expected in service mode.
    ASSERT_TRUE(WaitFor("ServiceMode",
                        c.error.rfind("org.freedesktop.DBus.Error.AccessDenied", 0) == 0 ? "false" : "true"));
    const std::string name = Get(client_.get(), "DeviceName");
    // Only PropertiesChanged signals naming SerialNumber are kept.
    testbench::SignalRecorder recorder(kService, [](const testbench::RecordedSignal& s) {
        return s.member == "PropertiesChanged" && s.arguments.find("SerialNumber") != std::string::npos;
    });

    const std::string result = Set(client_.get(), "SerialNumber", c.value);
    // An error name alone: the text is sd-bus's own.
    if (c.error.find(':') == std::string::npos)
        EXPECT_EQ(result.substr(0, result.find(':')), c.error) << result;
    else
        EXPECT_EQ(result, c.error) << wendal->Output();
    EXPECT_EQ(testbench::ReadFile(keypad_), c.keypad);
    if (c.error.empty()) {
        EXPECT_EQ(Get(client_.get(), "SerialNumber"), c.serial);
        EXPECT_EQ(Get(client_.get(), "Hardware"), c.model);
        // Until waits for the change and returns what was recorded up to it: exactly one.
        EXPECT_EQ(recorder.Until(Changed("SerialNumber", c.serial)).size(), 1u);
        EXPECT_TRUE(ostlock.WaitCalls(1));
        // ostlock runs once, with the single argument -S.
        EXPECT_EQ(ostlock.Calls(), (std::vector<std::vector<std::string>>{{"-S"}}));
        // The expected name is the model plus the serial's digits after the dash. 164-000002 gives
        // BRELL-000002 and 161-000003 gives TESK-000003, while prefix 167 is refused.
        EXPECT_TRUE(WaitFor("DeviceName", c.deviceName)) << wendal->Output();
        // Nothing more is announced of the serial number.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(recorder.Take().empty());
    } else {
        // A refused write changes neither serial nor device name, and runs no ostlock.
        EXPECT_EQ(Get(client_.get(), "SerialNumber"), c.stored);
        EXPECT_EQ(Get(client_.get(), "DeviceName"), name);
        EXPECT_TRUE(ostlock.Calls().empty());
        EXPECT_TRUE(recorder.Take().empty());
    }
    EXPECT_TRUE(wendal->Stop().ExitedWith(kExitOk));
}

INSTANTIATE_TEST_SUITE_P(
    Program, SerialWrite,
    ::testing::Values(
        WriteCase{"LockedWithoutAKey", "161-000001", false, TypedValue::String("164-000002"),
                  "org.freedesktop.DBus.Error.AccessDenied: Service mode is required to change the "
                  "serial number",
                  ""},
        WriteCase{"BrellWithTheUnitsKey", "161-000001", true, TypedValue::String("164-000002"), "", "0\n",
                  "164-000002", "BRELL", "BRELL-000002"},
        WriteCase{"TeskAsTheFirstSerial", "", false, TypedValue::String("161-000003"), "", "1\n",
                  "161-000003", "TESK", "TESK-000003"},
        WriteCase{"InvalidValue", "", false, TypedValue::String("167-000001"),
                  "org.freedesktop.DBus.Error.Failed: Failed to set serial number", ""},
        // sd-bus refuses a value of another type than the property's before the
        // daemon sees it.
        WriteCase{"OfAnotherType", "", false, TypedValue::Int32(161),
                  "org.freedesktop.DBus.Error.InvalidArgs", ""}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------

// What stands at the identity file cannot be read: the unit's serial is unknown, not empty. No
// service mode comes from it, a write is refused and nothing is written over it; its state is
// logged once, however often it is read.
struct UnreadableCase {
    std::string name;
    std::function<void(const std::string& path, const std::string& real)> place;
    std::string refusal;
};

class UnreadableIdentity : public Wendal, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableIdentity, GivesNoServiceModeAndIsNotWrittenOver) {
    // real holds the keys. path gets the case's object in place of a plain file.
    const std::string path = root_ / "etc/velmora/identity";
    const std::string real = root_ / "etc/velmora/real";
    const std::string keys =
        "cpu_frequency=800\ncustom_keyboard=0\ndisplay_height=600\ndisplay_width=1024\n"
        "hardware_revision=R3\nmodel=TESK\nserial_number=161-000001\nsom_model=SOM-A7\n";
    testbench::WriteFile(real, keys);
    std::filesystem::remove(path);
    GetParam().place(path, real);
    // lstat does not follow a link, so inode and size of the object itself are compared: the same
    // before and after means it was not replaced.
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    testbench::FakeProgram ostlock(root_ / "usr/bin/ostlock");
    auto wendal = StartReady();

    for (int read = 0; read < 5; ++read) {
        EXPECT_EQ(Get(client_.get(), "ServiceMode"), "false");
        EXPECT_EQ(Get(client_.get(), "SerialNumber"), "");
    }
    EXPECT_EQ(Set(client_.get(), "SerialNumber", TypedValue::String("164-000002")),
              "org.freedesktop.DBus.Error.Failed: Failed to set serial number");
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(testbench::ReadFile(real), keys);
    EXPECT_TRUE(ostlock.Calls().empty());
    const std::string output = wendal->Output();
    EXPECT_TRUE(Logged(
        output, "Write:Not writing over the identity file, which cannot be read: " + GetParam().refusal))
        << output;
    EXPECT_EQ(testbench::Occurrences(output, "is not read: " + GetParam().refusal), 1u) << output;

    // Made readable again, the file is what the unit is: its serial is back, and a write keeps
    // every other key of it.
    std::filesystem::remove(path);
    testbench::WriteFile(path, keys);
    // A drive with the master key gives service mode here, where the unit's own key would be
    // derived from a serial.
    root_.DriveFile("usb0", "master_key.txt", wendaltest::kMasterKey);
    ASSERT_TRUE(WaitFor("ServiceMode", "true")) << wendal->Output();
    EXPECT_EQ(Get(client_.get(), "SerialNumber"), "161-000001");
    EXPECT_EQ(Set(client_.get(), "SerialNumber", TypedValue::String("164-000002")), "");
    std::string expected = keys;
    // "model=TESK" and "161-000001" are 10 characters each. Only model and serial change, in
    // place, with every other key and their order kept.
    expected.replace(expected.find("model=TESK"), 10, "model=BRELL");
    expected.replace(expected.find("161-000001"), 10, "164-000002");
    EXPECT_EQ(testbench::ReadFile(path), expected);
    EXPECT_TRUE(wendal->Stop().ExitedWith(kExitOk));
    EXPECT_TRUE(Logged(wendal->Output(), "is read again"));
}

INSTANTIATE_TEST_SUITE_P(
    Program, UnreadableIdentity,
    ::testing::Values(UnreadableCase{"Link",
                                     [](const std::string& path, const std::string& real) {
                                         // A link to a readable file with the right keys is still
                                         // refused.
                                         std::filesystem::create_symlink(real, path);
                                     },
                                     "a symbolic link"},
                      UnreadableCase{"Fifo",
                                     [](const std::string& path, const std::string&) {
                                         ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
                                     },
                                     "not a regular file"},
                      UnreadableCase{"TooLarge",
                                     [](const std::string& path, const std::string& real) {
                                         // The real keys plus 64 KiB of '#' exceed 65536 bytes.
                                         testbench::WriteFile(
                                             path, testbench::ReadFile(real) + std::string(64 * 1024, '#'));
                                     },
                                     "larger than 65536 bytes"}),
    [](const auto& info) { return info.param.name; });

// A caller writes the serial 300 times while ostlock hangs: one ostlock runs at a time and is
// ended at its bound, the writes meanwhile are refused with the write's failure, the daemon's
// descriptors stay as they were, and its log is on the throttle. Nothing of ostlock outlives the
// daemon.
TEST_F(Wendal, AHungOstlockTakesOneWriteAtATime) {
    root_.DriveFile("usb0", "master_key.txt", wendaltest::kMasterKey);
    const std::string pids = root_ / "ostlock.pids";
    WriteHungProgram(root_ / "usr/bin/ostlock", pids);
    auto wendal = StartReady();
    ASSERT_TRUE(WaitFor("ServiceMode", "true"));
    // The count taken with service mode on is the baseline for the check after the 300 writes.
    const size_t descriptors = OpenDescriptors(wendal->Pid());

    // The write succeeds while the ostlock it started still hangs.
    ASSERT_EQ(Set(client_.get(), "SerialNumber", TypedValue::String("164-000002")), "");
    ASSERT_TRUE(testbench::WaitUntil(Bound(10000), [&] { return !RecordedPids(pids).empty(); }));
    size_t refused = 0;
    for (int write = 0; write < 300; ++write) {
        // Alternating 164 and 161 serials makes every write a change.
        const std::string serial = write % 2 ? "161-000003" : "164-000004";
        const std::string result = Set(client_.get(), "SerialNumber", TypedValue::String(serial));
        // Not every write need be refused, since an ostlock ended at its bound lets a later write
        // start the next one.
        if (!result.empty()) {
            EXPECT_EQ(result, "org.freedesktop.DBus.Error.Failed: Failed to set serial number");
            ++refused;
        }
        size_t running = 0;
        for (pid_t pid : RecordedPids(pids)) running += Alive(pid) ? 1 : 0;
        EXPECT_LE(running, 1u);
    }
    EXPECT_GT(refused, 0u);
    // Up to 4 more descriptors are allowed over the baseline.
    EXPECT_LE(OpenDescriptors(wendal->Pid()), descriptors + 4);
    EXPECT_EQ(Get(client_.get(), "ServiceMode"), "true");
    EXPECT_TRUE(wendal->Stop().ExitedWith(kExitOk));
    // After Stop no recorded pid may still run.
    for (pid_t pid : RecordedPids(pids)) EXPECT_FALSE(Alive(pid)) << "ostlock " << pid << " outlived wendal";
    const std::string output = wendal->Output();
    // Each full "still runs" line matches at most one refusal. Past 10 refusals the other form,
    // "still runs: ", must appear too.
    const size_t full = testbench::Occurrences(output, "Write:ostlock of the last serial number still runs");
    EXPECT_LE(full, refused);
    if (refused > 10) {
        EXPECT_TRUE(Logged(output, "Write:ostlock still runs: ")) << output;
    }
}

TEST_F(Wendal, ADriveWithTheKeyInAndOutIsAnnouncedOnceEach) {
    auto wendal = StartReady();
    testbench::SignalRecorder recorder(
        kService, [](const testbench::RecordedSignal& s) { return s.member == "PropertiesChanged"; });
    EXPECT_EQ(Get(client_.get(), "ServiceMode"), "false");
    // A key.txt with a trailing newline is still accepted.
    root_.DriveFile("usb0", "key.txt", wendaltest::UnitKeyOf("TESK", "161-000001") + "\n");
    EXPECT_EQ(recorder.Until(Changed("ServiceMode", "1")).size(), 1u);
    EXPECT_EQ(Get(client_.get(), "ServiceMode"), "true");
    // Removing the mount folder takes the drive away.
    testbench::RemoveTree(root_ / "var/run/media/root/usb0");
    EXPECT_EQ(recorder.Until(Changed("ServiceMode", "0")).size(), 1u);
    EXPECT_TRUE(wendal->Stop().ExitedWith(kExitOk));
}

// ---------------------------------------------------------------------------------------------

// The running system's file and a kernel command line; the fallback partition's device does not
// exist in the test's tree, so its mount fails and the fallback object serves empty values.
TEST_F(Wendal, ReaderReadsEverythingOfARunningWendal) {
    testbench::WriteFile(
        root_ / "etc/system_version",
        "software_version=4.0\nbuild_tag=v4.0\nuser_session_count=7\nrequests_this_session=2\n");
    // This root device only fills the command line. The fallback device is absent from the tree,
    // so mounting fails and the log line below is expected.
    testbench::WriteFile(root_ / "proc/cmdline", "console=ttyS0 root=/dev/mmcblk1p2 rw\n");
    testbench::DbusMock board(Board());
    auto wendal = StartReady();

    SystemInfo info;
    EXPECT_EQ(ReadSystemInfo(info), 0) << wendal->Output();
    EXPECT_EQ(info.serialNumber, "161-000001");
    EXPECT_EQ(info.hardware, "TESK");
    EXPECT_EQ(info.cpuFrequency, 800);
    EXPECT_EQ(info.vuzazeVersion, "2.17.4");
    EXPECT_EQ(info.picVersion, "1.3");
    EXPECT_EQ(info.vuzazeHardwareVersion, "C2");
    EXPECT_EQ(info.uibVersion, "none");  // no custom keyboard: the tool is not asked
    EXPECT_FALSE(info.keyboard);
    EXPECT_EQ(info.running.version, "4.0");
    EXPECT_EQ(info.running.tag, "v4.0");
    EXPECT_EQ(info.running.userSessionCount, 8);  // this start's session
    EXPECT_EQ(info.fallback.version, "");
    // -1 marks the fallback's count as unread.
    EXPECT_EQ(info.fallback.userSessionCount, -1);
    EXPECT_EQ(testbench::ReadFile(root_ / "etc/system_version"),
              "build_tag=v4.0\nrequests_this_session=0\nsoftware_version=4.0\nuser_session_count=8\n");
    EXPECT_TRUE(Logged(wendal->Output(), "FallbackSoftwareInterface:Failed to mount fallback partition"));

    // The service object keeps the connection it was given, whoever else lets it go.
    base::BusRef own(testbench::OpenBusAt(buses_.UserAddress()).release());
    auto service = std::make_unique<system_reader::ServiceObject>(own.get());
    own.reset();
    EXPECT_EQ(service->Service(), "com.velmora.common.System1");
    EXPECT_EQ(service->ObjectPath(), "/com/velmora/common/System1");
    std::string serial;
    EXPECT_GE(system_reader::SerialNumber(service->GetBus(), serial), 0);
    EXPECT_EQ(serial, "161-000001");
    service.reset();

    // Versions still names the fallback object even though its mount failed.
    base::Message reply;
    ASSERT_GE(
        sd_bus_get_property(client_.get(), kService, "/com/velmora/common/System1/Versions",
                            "com.velmora.common.System1.Versions", "Fallback", nullptr, reply.out(), "o"),
        0);
    const char* object = nullptr;
    ASSERT_GE(sd_bus_message_read(reply.get(), "o", &object), 0);
    EXPECT_STREQ(object, "/com/velmora/common/System1/Versions/Fallback");
    EXPECT_TRUE(wendal->Stop().ExitedWith(kExitOk));
}

TEST_F(Wendal, ReaderWithoutWendalFailsAndKeepsTheRecord) {
    SystemInfo info;
    info.serialNumber = "kept";
    info.running.userSessionCount = 42;
    // A failed read returns a negative value and leaves the record's fields as they were.
    EXPECT_LT(ReadSystemInfo(info), 0);
    EXPECT_EQ(info.serialNumber, "kept");
    EXPECT_EQ(info.running.userSessionCount, 42);
}

// A model with the custom keyboard, and the keypad board's tool on wendal's PATH printing "4.2".
class KeypadTool : public Wendal {
protected:
    void SetUp() override {
        Wendal::SetUp();
        ASSERT_TRUE(Merrow::WriteIdentity(
            {{"serial_number", "161-000001"}, {"model", "TESK"}, {"custom_keyboard", "1"}}));
        tool_.Prints("4.2\n").ExitsWith(0);
    }
    testbench::DaemonOptions WithTool() const {
        testbench::DaemonOptions options = Options();
        const char* path = getenv("PATH");
        // bin_ goes first on PATH so this kpd-query is found before any other. A missing PATH is
        // taken as empty.
        options.environment.set["PATH"] = bin_.Path() + ":" + (path ? path : "");
        return options;
    }

    // bin_ is declared before tool_, so it exists when tool_'s initializer uses it.
    testbench::TempDir bin_{"wendal-bin"};
    testbench::FakeProgram tool_{bin_ / "kpd-query"};
};

// The tool is asked on every read of UibVersion.
TEST_F(KeypadTool, UibVersionComesFromTheToolOnEveryRead) {
    testbench::FakeProgram& tool = tool_;
    testbench::DaemonRunner wendal(WithTool());
    ASSERT_TRUE(wendal.WaitReady()) << wendal.Output();

    auto uib = [&] {
        std::string version;
        EXPECT_GE(system_reader::UibVersion(client_.get(), version), 0);
        return version;
    };
    // Unlike the board's hardware version, this value keeps its line end.
    EXPECT_EQ(uib(), "4.2\n");  // its line end kept
    tool.ExitsWith(1);
    EXPECT_EQ(uib(), "error");
    // Six calls: one for the read that succeeded, five attempts for the failing read.
    EXPECT_EQ(tool.Calls().size(), 6u);
    bool keyboard = false;
    EXPECT_GE(system_reader::Keyboard(client_.get(), keyboard), 0);
    EXPECT_TRUE(keyboard);
    EXPECT_TRUE(wendal.Stop().ExitedWith(kExitOk));
}

// Many reads at once, arriving while a run goes on: each gets the tool's answer, none is lost.
TEST_F(KeypadTool, ManyReadsAtOnceAreEachAnswered) {
    testbench::DaemonRunner wendal(WithTool());
    ASSERT_TRUE(wendal.WaitReady()) << wendal.Output();
    std::vector<std::string> answers;
    auto onReply = CollectAnswer;
    constexpr size_t kReads = 64;
    // One slot per pending call. answers is declared before slots, so it outlives them.
    std::vector<base::Slot> slots(kReads);
    for (base::Slot& slot : slots) {
        ASSERT_GE(sd_bus_call_method_async(client_.get(), slot.out(), kService,
                                           "/com/velmora/common/System1/Versions/Running",
                                           "org.freedesktop.DBus.Properties", "Get", onReply, &answers, "ss",
                                           "com.velmora.common.System1.Versions.Software", "UibVersion"),
                  0);
    }
    EXPECT_TRUE(testbench::WaitUntil(Bound(30000), [&] {
        // Draining sd_bus_process runs the reply handlers, each adding one answer.
        while (sd_bus_process(client_.get(), nullptr) > 0) {
        }
        return answers.size() == kReads;
    })) << wendal.Output();
    EXPECT_EQ(answers, std::vector<std::string>(kReads, "4.2\n"));
    EXPECT_EQ(Get(client_.get(), "SerialNumber"), "161-000001");
    EXPECT_TRUE(wendal.Stop().ExitedWith(kExitOk));
}

// The tool hangs in its first four runs: the read of UibVersion waits for it, and a call to
// another object that came in later is answered before it, on the same connection.
TEST_F(KeypadTool, AHungToolHoldsOnlyTheReadOfUibVersion) {
    testbench::FakeProgram& tool = tool_;
    for (int call = 1; call <= 4; ++call) tool.Sleeps(Bound(60000), call);  // killed after its bound
    testbench::DaemonRunner wendal(WithTool());
    ASSERT_TRUE(wendal.WaitReady()) << wendal.Output();

    // Tags each reply with the read it belongs to, so the order of answers can be checked.
    struct Answer {
        std::string name;
        std::vector<std::pair<std::string, std::string>>* answers;
    };
    std::vector<std::pair<std::string, std::string>> answers;
    auto onReply = [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* answer = static_cast<Answer*>(userdata);
        testbench::WireValue value;
        const bool read =
            !sd_bus_message_is_method_error(reply, nullptr) && testbench::ReadWireValue(reply, value) > 0;
        answer->answers->emplace_back(answer->name, read ? value.text : "error");
        return 0;
    };
    Answer uib{"UibVersion", &answers};
    Answer serial{"SerialNumber", &answers};
    base::Slot uibSlot;
    base::Slot serialSlot;
    base::Message uibCall;
    ASSERT_GE(sd_bus_message_new_method_call(client_.get(), uibCall.out(), kService,
                                             "/com/velmora/common/System1/Versions/Running",
                                             "org.freedesktop.DBus.Properties", "Get"),
              0);
    ASSERT_GE(sd_bus_message_append(uibCall.get(), "ss", "com.velmora.common.System1.Versions.Software",
                                    "UibVersion"),
              0);
    // Four hung runs of the tool take longer than the client's own bound.
    ASSERT_GE(sd_bus_call_async(client_.get(), uibSlot.out(), uibCall.get(), onReply, &uib, 60 * 1000 * 1000),
              0);
    // Flush sends the read now, so the tool is running before the second call is sent.
    ASSERT_GE(sd_bus_flush(client_.get()), 0);
    ASSERT_TRUE(tool.WaitCalls(1));
    // This read is sent after the tool started. It is expected first in answers.
    ASSERT_GE(sd_bus_call_method_async(client_.get(), serialSlot.out(), kService, kRoot,
                                       "org.freedesktop.DBus.Properties", "Get", onReply, &serial, "ss",
                                       kInformation, "SerialNumber"),
              0);
    EXPECT_TRUE(testbench::WaitUntil(Bound(30000), [&] {
        while (sd_bus_process(client_.get(), nullptr) > 0) {
        }
        return answers.size() == 2;
    })) << wendal.Output();
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, std::string>>{{"SerialNumber", "161-000001"},
                                                                         {"UibVersion", "4.2\n"}}));
    EXPECT_EQ(tool.Calls().size(), 5u);

    // The calls that read every property answer the tool's version too.
    for (const WholeRead& read : ReadWholeVersions(client_.get())) {
        EXPECT_GE(read.result, 0) << read.member;
        EXPECT_GT(read.readResult, 0) << read.member;
        EXPECT_NE(read.text.find("\"UibVersion\": \"4.2"), std::string::npos)
            << read.member << " " << read.text;
    }
    // Each of the two whole reads asks the tool once more: 5 + 2 = 7.
    EXPECT_EQ(tool.Calls().size(), 7u);
    EXPECT_TRUE(wendal.Stop().ExitedWith(kExitOk));
}

// The tool's line is no UTF-8: its bad byte becomes U+FFFD, and every call that carries it still
// answers.
TEST_F(KeypadTool, AToolLineThatIsNoUtf8IsServedMadeValid) {
    // 0xFF cannot appear in UTF-8. It is expected back as EF BF BD, the UTF-8 form of U+FFFD.
    // D-Bus strings must be valid UTF-8.
    tool_.Prints(
        "4.\xFF"
        "2\n");
    testbench::DaemonRunner wendal(WithTool());
    ASSERT_TRUE(wendal.WaitReady()) << wendal.Output();
    std::string version;
    EXPECT_GE(system_reader::UibVersion(client_.get(), version), 0);
    EXPECT_EQ(version,
              "4.\xEF\xBF\xBD"
              "2\n");
    for (const WholeRead& read : ReadWholeVersions(client_.get())) {
        EXPECT_GE(read.result, 0) << read.member << ": " << read.errorName;
    }
    EXPECT_TRUE(wendal.Stop().ExitedWith(kExitOk));
}

// With the board hung, a held read is served by wendal's own rows, which wait one bound for the
// board: the call wendal sends itself waits for them, and the caller gets the rows' answer.
TEST_F(KeypadTool, AHeldReadWithTheBoardHungGetsTheRowsAnswer) {
    testbench::FakeSettings settings;
    testbench::DbusMock board(Board());
    testbench::DaemonRunner wendal(WithTool());
    ASSERT_TRUE(wendal.WaitReady()) << wendal.Output();
    testbench::SuspendedProcess hung(board.Pid());
    base::Message reply;
    base::Error error;
    EXPECT_GE(sd_bus_call_method(client_.get(), kService, "/com/velmora/common/System1/Versions/Running",
                                 "org.freedesktop.DBus.Properties", "GetAll", error.get(), reply.out(), "s",
                                 "com.velmora.common.System1.Versions.Software"),
              0)
        << error.Name() << "\n"
        << wendal.Output();
    testbench::WireValue value;
    if (reply) {
        EXPECT_GT(testbench::ReadWireValue(reply.get(), value), 0);
    }
    // The hung board's version is answered empty inside the same answer that holds the tool's
    // version.
    EXPECT_NE(value.text.find("\"VuzazeVersion\": \"\""), std::string::npos) << value.text;
    EXPECT_NE(value.text.find("\"UibVersion\": \"4.2"), std::string::npos) << value.text;
    hung.Resume();
    EXPECT_TRUE(wendal.Stop().ExitedWith(kExitOk));
}

// 700 reads while the tool hangs: the ones past the calls that can be held are answered at once
// with the answer of a failed tool, and their refusal is on the throttle.
TEST_F(KeypadTool, ReadsPastTheHeldCallsAreAnsweredAndLoggedOnTheThrottle) {
    // Every run of the tool sleeps.
    tool_.Sleeps(Bound(60000));
    testbench::DaemonRunner wendal(WithTool());
    ASSERT_TRUE(wendal.WaitReady()) << wendal.Output();
    std::vector<std::string> answers;
    auto onReply = CollectAnswer;
    constexpr size_t kReads = 700;
    // At least 700 - 256 = 444 reads must be answered while the tool hangs.
    constexpr size_t kHeld = 256;
    // The bus lets one connection wait for so many replies only: the callers are several.
    constexpr size_t kPerCaller = 100;
    // Seven callers of 100 calls each.
    std::vector<base::Bus> callers(kReads / kPerCaller);
    std::vector<base::Slot> slots(kReads);
    for (size_t read = 0; read < kReads; ++read) {
        base::Bus& caller = callers[read / kPerCaller];
        // Each caller's connection is opened the first time one of its reads uses it.
        if (!caller) caller = testbench::OpenBusAt(buses_.UserAddress());
        ASSERT_GE(sd_bus_call_method_async(caller.get(), slots[read].out(), kService,
                                           "/com/velmora/common/System1/Versions/Running",
                                           "org.freedesktop.DBus.Properties", "Get", onReply, &answers, "ss",
                                           "com.velmora.common.System1.Versions.Software", "UibVersion"),
                  0);
    }
    EXPECT_TRUE(testbench::WaitUntil(Bound(30000), [&] {
        for (base::Bus& caller : callers) {
            while (sd_bus_process(caller.get(), nullptr) > 0) {
            }
        }
        return answers.size() >= kReads - kHeld;
    })) << wendal.Output();
    EXPECT_EQ(answers, std::vector<std::string>(answers.size(), "error"));
    // The daemon answers everything else meanwhile.
    EXPECT_EQ(Get(client_.get(), "SerialNumber"), "161-000001");
    EXPECT_TRUE(wendal.Stop().ExitedWith(kExitOk));
    const std::string output = wendal.Output();
    // Fewer lines than refusals: most refusals are not logged one by one.
    EXPECT_LT(testbench::Occurrences(output, "UibVersion: a read could not be held\n"), kReads - kHeld)
        << output;
    EXPECT_TRUE(Logged(output, "UibVersion: a read could not be held: ")) << output;
}

// Stopped while the tool hangs, wendal ends without waiting for the tool's five attempts, and
// the tool ends with it.
TEST_F(KeypadTool, StopDoesNotWaitForAHungTool) {
    testbench::TempDir hung{"wendal-hung"};
    const std::string pids = hung / "pids";
    // The hung kpd-query goes in its own folder, placed before bin_ on PATH so it is found first.
    WriteHungProgram(hung / "kpd-query", pids);
    testbench::DaemonOptions options = WithTool();
    options.environment.set["PATH"] = hung.Path() + ":" + options.environment.set["PATH"];
    testbench::DaemonRunner wendal(options);
    ASSERT_TRUE(wendal.WaitReady()) << wendal.Output();
    base::Slot slot;
    // No handler: only the read's start matters, not its reply.
    ASSERT_GE(sd_bus_call_method_async(client_.get(), slot.out(), kService,
                                       "/com/velmora/common/System1/Versions/Running",
                                       "org.freedesktop.DBus.Properties", "Get", nullptr, nullptr, "ss",
                                       "com.velmora.common.System1.Versions.Software", "UibVersion"),
              0);
    ASSERT_GE(sd_bus_flush(client_.get()), 0);
    ASSERT_TRUE(testbench::WaitUntil(Bound(10000), [&] { return !RecordedPids(pids).empty(); }));
    EXPECT_TRUE(wendal.Stop().ExitedWith(kExitOk)) << wendal.Output();
    // It ended within the first attempt, and took the tool with it.
    EXPECT_EQ(RecordedPids(pids).size(), 1u);
    for (pid_t pid : RecordedPids(pids)) EXPECT_FALSE(Alive(pid)) << "the tool outlived wendal";
    EXPECT_TRUE(Logged(wendal.Output(), "UibVersion: the keypad board's tool still runs")) << wendal.Output();
}

}  // namespace
