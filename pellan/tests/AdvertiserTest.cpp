/*
 * Tests the advertiser that drives the controller through hcitool and hciconfig: first the command
 * lines it builds for the advertising parameters, the advertising data and the scan response, then
 * its Start and Stop sequences run against fake programs on an sd-event loop. UnitRoot points
 * VELMORA_ROOT at a temporary directory holding the unit's identity, so the serial in the
 * advertised name is the test's own. AdvertiserTest adds the fake tools, a loop and a tick
 * counter, and RunToEnd turns the asynchronous Start or Stop into a status by running the loop
 * until the completion callback fires.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BluezFake.h"
#include "HCIToolAdvertiser.h"
#include "HciCommands.h"
#include "MakerIdentity.h"
#include "ScanResponse.h"
#include "base/Log.h"
#include "merrow/Merrow.h"
#include "testing/CaseNames.h"
#include "testing/FakeProgram.h"
#include "testing/StandIn.h"
#include "testing/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Argv = std::vector<std::string>;
using testbench::cases::operator<<;

// Two lowercase hex digits, as hcitool's byte arguments are written.
std::string Hex(uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", byte);
    return text;
}

// Each byte becomes a space and two hex digits, so "Cam" gives " 43 61 6d", matching the command
// line's spacing.
std::string HexOf(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += " " + Hex(c);
    return out;
}

// Sixteen-bit values go on the wire low byte first, so the UUID and company identifier are split
// low then high.
const std::string kUuid = " " + Hex(Maker::kServiceUuid & 0xFF) + " " + Hex(Maker::kServiceUuid >> 8);
const std::string kCompany =
    " " + Hex(Maker::kCompanyIdentifier & 0xFF) + " " + Hex(Maker::kCompanyIdentifier >> 8);

// A unit whose identity lies under a root of the test's own.
class UnitRoot : public ::testing::Test {
protected:
    // The identity is read from under VELMORA_ROOT, so the variable must be set before the
    // identity is written and before any command is built.
    void SetUp() override {
        setenv("VELMORA_ROOT", root_.Path().c_str(), 1);
        testbench::MakeDirs(root_ / "etc/velmora");
        SetSerial("ABC1234567");
    }
    void TearDown() override { unsetenv("VELMORA_ROOT"); }
    void SetSerial(const std::string& serial) {
        // A failing ASSERT here returns only from this helper, so the test goes on after the
        // failure is recorded.
        ASSERT_TRUE(Merrow::WriteIdentity({{"model", "TESK"}, {"serial_number", serial}}));
    }

    testbench::TempDir root_{"pellan-advertiser"};
};

std::shared_ptr<ScanResponse::Base> V3With(const std::string& ssid) {
    auto response = std::make_shared<ScanResponse::V3>();
    response->companyIdentifier = Maker::kCompanyIdentifier;
    response->deviceType = 1;
    response->batteryStatus = 4;
    // Its bytes appear most significant first in kV3Fixed, as c0 a8 01 01.
    response->ipAddress = 0xC0A80101;  // 192.168.1.1
    response->text = ssid;
    return response;
}

// The payload's fixed part of V3With's response, as command-line bytes.
const std::string kV3Fixed = kCompany + " 01 00 03 04 c0 a8 01 01";

using CommandLinesTest = UnitRoot;

TEST_F(CommandLinesTest, ParametersAreNonConnectableOnAllChannels) {
    // After OGF 08 and OCF 0006 come the LE advertising parameters: an interval of 0x0800 twice,
    // type 03, the address fields zero, channel map 07 and filter policy 00.
    EXPECT_EQ(Bluetooth::SetAdvertisingParametersCommand(3).CommandLine(),
              "/usr/bin/hcitool -i hci0 cmd 08 0006 00 08 00 08 03 00 00 00 00 00 00 00 00 07 00");
}

struct DataCase {
    std::string name;
    std::string serial;
    std::string line;
    bool cutLogged;
};

class AdvertisingDataTest : public UnitRoot, public ::testing::WithParamInterface<DataCase> {};

// parameters[0] is the length of what follows. For "ABC1234567": flags (3 bytes) + TX power (3) +
// UUID list (4) + name header and 10 letters (12) = 22, the 0x16 expected.
TEST_P(AdvertisingDataTest, NamesTheUnitByItsSerialWithinThirtyOneBytes) {
    const DataCase& c = GetParam();
    SetSerial(c.serial);
    base::LogCapture log;
    const Bluetooth::SetAdvertisingDataCommand command;
    EXPECT_EQ(command.CommandLine(), "/usr/bin/hcitool -i hci0 cmd 08 0008" + c.line);
    EXPECT_LE(command.parameters.size(), 1 + Bluetooth::kMaxLeDataBytes);
    EXPECT_EQ(command.parameters[0], command.parameters.size() - 1);
    EXPECT_EQ(log.Count("Advertised name of"), c.cutLogged ? 1u : 0u);
}

// 19 letters give 10 + 21 = 31 bytes (0x1f), the most that fits, so 19 is the longest serial sent
// whole; "UNKNOWN" (7) gives 0x13.
INSTANTIATE_TEST_SUITE_P(
    Advertiser, AdvertisingDataTest,
    ::testing::Values(
        DataCase{"TenCharacterSerial", "ABC1234567",
                 " 16 02 01 03 02 0a 14 03 02" + kUuid + " 0b 09" + HexOf("ABC1234567"), false},
        DataCase{"NoSerial", "", " 13 02 01 03 02 0a 14 03 02" + kUuid + " 08 09" + HexOf("UNKNOWN"), false},
        DataCase{"NineteenFitsWhole", std::string(19, 'S'),
                 " 1f 02 01 03 02 0a 14 03 02" + kUuid + " 14 09" + HexOf(std::string(19, 'S')), false},
        DataCase{"LongerIsCut", std::string(19, 'S') + "TAIL",
                 " 1f 02 01 03 02 0a 14 03 02" + kUuid + " 14 09" + HexOf(std::string(19, 'S')), true}));

struct ResponseCase {
    std::string name;
    std::string ssid;
    std::string bytes;  // after the OGF and OCF
    bool cutLogged;
};

class ScanResponseDataTest : public UnitRoot, public ::testing::WithParamInterface<ResponseCase> {};

// The outer length counts the structure: 0x0e = ff + 10 fixed bytes + 3 for "Cam" = 14, and 0x0f
// adds that length byte.
TEST_P(ScanResponseDataTest, CarriesThePayloadAsOneManufacturerStructure) {
    const ResponseCase& c = GetParam();
    base::LogCapture log;
    const Bluetooth::SetScanResponseDataCommand command(*V3With(c.ssid));
    EXPECT_EQ(command.CommandLine(), "/usr/bin/hcitool -i hci0 cmd 08 0009" + c.bytes);
    EXPECT_LE(command.parameters.size(), 1 + Bluetooth::kMaxLeDataBytes);
    EXPECT_EQ(log.Count("Advertised scan response text of"), c.cutLogged ? 1u : 0u);
}

// A 19-byte SSID reaches 31 bytes (0x1e + 1), so 32 bytes are cut to their first 19 and the cut is
// logged.
INSTANTIATE_TEST_SUITE_P(
    Advertiser, ScanResponseDataTest,
    ::testing::Values(ResponseCase{"ThreeByteSsid", "Cam", " 0f 0e ff" + kV3Fixed + HexOf("Cam"), false},
                      ResponseCase{"NineteenFitsWhole", std::string(19, 'w'),
                                   " 1f 1e ff" + kV3Fixed + HexOf(std::string(19, 'w')), false},
                      ResponseCase{"ThirtyTwoByteSsidIsCut", std::string(19, 'w') + std::string(13, 'x'),
                                   " 1f 1e ff" + kV3Fixed + HexOf(std::string(19, 'w')), true}));

// Three identical cuts log once, a different cut logs again and the 32-byte one after it logs a
// third time, so only an immediate repeat of the same cut stays silent.
TEST_F(CommandLinesTest, ACutTextIsLoggedOnceHoweverOftenItIsSent) {
    base::LogCapture log;
    const std::string ssid(32, 'q');
    for (int i = 0; i < 3; ++i) Bluetooth::SetScanResponseDataCommand{*V3With(ssid)};
    EXPECT_EQ(log.Count("Advertised scan response text of 32 bytes cut to its first 19"), 1u);
    Bluetooth::SetScanResponseDataCommand{*V3With(std::string(25, 'r'))};
    Bluetooth::SetScanResponseDataCommand{*V3With(ssid)};
    EXPECT_EQ(log.Count("Advertised scan response text of"), 3u);
}

// hcitool at the unit's path under the root, hciconfig on PATH; the sleep recorded.
class AdvertiserTest : public UnitRoot {
protected:
    // bin_ goes first on PATH so its hciconfig is found before any other; hcitool is instead
    // called at /usr/bin/hcitool under the root.
    void SetUp() override {
        UnitRoot::SetUp();
        path_ = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (bin_.Path() + ":" + path_).c_str(), 1);
        pthread_sigmask(SIG_SETMASK, nullptr, &savedMask_);  // the programs' runner blocks SIGCHLD
        ticks_.emplace(loop_.get());
    }
    void TearDown() override {
        // The tick counter is dropped while the loop still exists, before the mask and PATH are
        // restored.
        ticks_.reset();
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
        setenv("PATH", path_.c_str(), 1);
        UnitRoot::TearDown();
    }
    // Runs one of the advertiser's operations on the loop to its end: its status.
    template <typename Operation>
    int RunToEnd(Operation operation) {
        // The loop runs 50 ms at a time until the callback stores a status, for at most 30 s; -1
        // is returned when it never comes.
        std::optional<int> status;
        operation([&](int got) { status = got; });
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!status && std::chrono::steady_clock::now() < end) sd_event_run(loop_.get(), 50000);
        EXPECT_TRUE(status) << "the programs never ended";
        return status.value_or(-1);
    }
    int Start(Backend::HCIToolAdvertiser& advertiser) {
        return RunToEnd([&](Backend::AdvertiserInterface::Done done) { advertiser.Start(std::move(done)); });
    }
    int Stop(Backend::HCIToolAdvertiser& advertiser) {
        return RunToEnd([&](Backend::AdvertiserInterface::Done done) { advertiser.Stop(std::move(done)); });
    }

    // hcitool's calls in order (each as the tool and its OCF), then hciconfig's with their
    // arguments. The steps' order shows where a failing step stops the sequence.
    std::vector<std::string> Lines() const {
        // Arguments are "-i hci0 cmd 08 <OCF> ...", so element 4 is the OCF; a shorter call shows
        // as "?".
        std::vector<std::string> lines;
        for (const auto& call : hcitool_.Calls())
            lines.push_back("hcitool " + (call.size() > 4 ? call[4] : std::string("?")));
        for (const auto& call : hciconfig_.Calls()) {
            std::string line = "hciconfig";
            for (const auto& a : call) line += " " + a;
            lines.push_back(line);
        }
        return lines;
    }

    std::string path_;
    testbench::TempDir bin_{"pellan-tools"};
    testbench::FakeProgram hcitool_{root_ / "usr/bin/hcitool"};
    testbench::FakeProgram hciconfig_{bin_ / "hciconfig"};
    pellan_test::SleepRecorder sleeps_;
    sigset_t savedMask_;
    testbench::Loop loop_;
    std::optional<testbench::LoopTicks> ticks_;
};

TEST_F(AdvertiserTest, StartSendsTheWholeSequenceAndAdvertises) {
    Backend::HCIToolAdvertiser advertiser{loop_.get()};
    advertiser.scanResponse = V3With("Cam");
    EXPECT_EQ(Start(advertiser), 0);
    EXPECT_TRUE(advertiser.ok);
    EXPECT_TRUE(advertiser.advertising);
    const auto calls = hcitool_.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (Argv{"-i", "hci0", "cmd", "08", "0006", "00", "08", "00", "08", "03",
                              "00", "00",   "00",  "00", "00",   "00", "00", "00", "07", "00"}));
    EXPECT_EQ(calls[1][4], "0008");
    EXPECT_EQ(calls[2][4], "0009");
    EXPECT_EQ(hciconfig_.Calls(), (std::vector<Argv>{{"hci0", "leadv"}}));
    // No pause is recorded, so Start does not sleep between steps.
    EXPECT_TRUE(sleeps_.Sleeps().empty());
}

TEST_F(AdvertiserTest, WithoutAScanResponseThreeLinesSucceed) {
    Backend::HCIToolAdvertiser advertiser{loop_.get()};
    EXPECT_EQ(Start(advertiser), 0);
    EXPECT_TRUE(advertiser.advertising);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"hcitool 0006", "hcitool 0008", "hciconfig hci0 leadv"}));
}

struct FailCase {
    std::string name;
    int hcitoolCall;    // the call of hcitool that fails (0: none)
    int hciconfigExit;  // leadv's status
    int status;
    std::vector<std::string> lines;
};

class AdvertiserFailTest : public AdvertiserTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(AdvertiserFailTest, StartStopsAtTheFirstFailingStep) {
    const FailCase& c = GetParam();
    // ExitsWith makes only that numbered call of hcitool fail, and its status must come back as
    // Start's.
    if (c.hcitoolCall > 0) hcitool_.ExitsWith(c.status, c.hcitoolCall);
    hciconfig_.ExitsWith(c.hciconfigExit);
    Backend::HCIToolAdvertiser advertiser{loop_.get()};
    advertiser.scanResponse = V3With("Cam");
    // Set beforehand so the test shows that a failed Start clears it.
    advertiser.advertising = true;
    EXPECT_EQ(Start(advertiser), c.status);
    EXPECT_FALSE(advertiser.ok);
    EXPECT_FALSE(advertiser.advertising);
    EXPECT_EQ(Lines(), c.lines);
}

// The lines show leadv runs after 0006 and before 0008: a failing 0006 runs nothing else, a
// failing leadv stops before the data, and a failing 0008 or 0009 comes after leadv.
INSTANTIATE_TEST_SUITE_P(
    Advertiser, AdvertiserFailTest,
    ::testing::Values(
        FailCase{"Parameters", 1, 0, 1, {"hcitool 0006"}},
        FailCase{"Leadv", 0, 12, 12, {"hcitool 0006", "hciconfig hci0 leadv"}},
        FailCase{"AdvertisingData", 2, 0, 3, {"hcitool 0006", "hcitool 0008", "hciconfig hci0 leadv"}},
        FailCase{"ScanResponse",
                 3,
                 0,
                 255,
                 {"hcitool 0006", "hcitool 0008", "hcitool 0009", "hciconfig hci0 leadv"}}));

TEST_F(AdvertiserTest, AMissingToolIsTheStepsStatus) {
    setenv("PATH", "/nonexistent", 1);  // no hciconfig
    Backend::HCIToolAdvertiser advertiser{loop_.get()};
    // hcitool runs once (0006), then the missing hciconfig ends the sequence with 127.
    EXPECT_EQ(Start(advertiser), 127);
    EXPECT_FALSE(advertiser.advertising);
    EXPECT_EQ(hcitool_.Calls().size(), 1u);
    // Stop runs hciconfig too, so it also reports 127.
    EXPECT_EQ(Stop(advertiser), 127);
}

// The pause after it is the caller's, a timer on the loop.
TEST_F(AdvertiserTest, StopRunsNoleadvAndDoesNotPause) {
    hciconfig_.ExitsWith(4);
    Backend::HCIToolAdvertiser advertiser{loop_.get()};
    advertiser.advertising = true;
    // Stop returns hciconfig's status and clears advertising even when noleadv fails.
    EXPECT_EQ(Stop(advertiser), 4);
    EXPECT_FALSE(advertiser.advertising);
    EXPECT_EQ(hciconfig_.Calls(), (std::vector<Argv>{{"hci0", "noleadv"}}));
    EXPECT_TRUE(hcitool_.Calls().empty());
    EXPECT_TRUE(sleeps_.Sleeps().empty());
}

// Every program of a Start shares one bound of 3 s: two slow ones of 2 s each do not both fit.
// The loop serves while they run.
TEST_F(AdvertiserTest, SlowToolsShareOneBoundWhileTheLoopServes) {
    // Only the first call of each sleeps 2 s: 0006 uses 2 s of the 3 s bound, leadv is killed
    // after the remaining 1 s, giving 128 + SIGKILL, and 0008 never runs.
    hcitool_.Sleeps(testbench::Bound(2000), 1);
    hciconfig_.Sleeps(testbench::Bound(2000), 1);
    Backend::HCIToolAdvertiser advertiser{loop_.get()};
    advertiser.scanResponse = V3With("Cam");
    EXPECT_EQ(Start(advertiser), 128 + SIGKILL);
    EXPECT_FALSE(advertiser.advertising);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"hcitool 0006", "hciconfig hci0 leadv"}));
    // Ticks counted during Start show the loop kept iterating while the programs ran.
    EXPECT_GT(ticks_->Count(), 0);
}

// What the tools write reaches the daemon's own streams only with systemCallDebug set.
class DebugOutputTest : public AdvertiserTest, public ::testing::WithParamInterface<bool> {
protected:
    // Runs Start with stdout and stderr going to a file, and gives what arrived there.
    std::string StartCapturingStreams(Backend::HCIToolAdvertiser& advertiser) {
        // Streams are flushed first so output written before the redirection does not land in the
        // file.
        const std::string file = bin_ / "streams";
        std::fflush(stdout);
        std::fflush(stderr);
        // Descriptors 1 and 2 are saved, pointed at the file for Start, then put back and the
        // copies closed.
        const int saved[2] = {dup(1), dup(2)};
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
        Start(advertiser);
        dup2(saved[0], 1);
        dup2(saved[1], 2);
        close(saved[0]);
        close(saved[1]);
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// The tools' output goes to the log with debugging on, and never to the daemon's own streams,
// which a tool that prints without end would otherwise fill.
TEST_P(DebugOutputTest, ToolOutputIsLoggedOnlyWhenDebugging) {
    hcitool_.Prints("hcitool-out\n").PrintsOnStderr("hcitool-err\n");
    hciconfig_.Prints("hciconfig-out\n");
    Backend::HCIToolAdvertiser advertiser{loop_.get()};
    advertiser.SetSystemCallDebug(GetParam());
    EXPECT_EQ(advertiser.GetSystemCallDebug(), GetParam());
    base::LogCapture log;
    const std::string streams = StartCapturingStreams(advertiser);
    for (const char* text : {"hcitool-out", "hcitool-err", "hciconfig-out"}) {
        // Each text must reach the log exactly when debugging is on, and the redirected streams
        // never.
        EXPECT_EQ(log.Contains(text), GetParam()) << text;
        EXPECT_EQ(streams.find(text), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Advertiser, DebugOutputTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "DebugOn" : "DebugOff";
                         });

}  // namespace
