// The murrel program on the simulated board: start-up, the settings it applies, its readiness and
// how it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ProgramSupport.h"
#include "base/Handles.h"
#include "testing/CaseNames.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"
#include "testing/SuspendedProcess.h"
#include "testing/WireValue.h"

namespace {

using testbench::cases::operator<<;

using testbench::AttributeWrite;
using testbench::Bound;
using testbench::SettingsOverrides;
using testbench::TypedValue;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 5;

bool Logged(const std::string& output, const std::string& line) {
    return output.find(line) != std::string::npos;
}

// The writes start-up makes for the settings; the objects below the root make their own (the
// reel object resets the count of a connected reel).
std::vector<AttributeWrite> SettingsWrites(const std::vector<AttributeWrite>& writes) {
    std::vector<AttributeWrite> kept;
    for (const AttributeWrite& w : writes) {
        if ((w.attribute == "count" && w.data.rfind("ATEX_mode:", 0) == 0) ||
            (w.attribute == "power" && w.data.rfind("gps:", 0) == 0)) {
            kept.push_back(w);
        }
    }
    return kept;
}

struct StartupCase {
    std::string name;
    std::optional<SettingsOverrides> settings;  // nullopt: no settings daemon on the bus
    bool nameTaken = false;
    bool eventDeviceMissing = false;
    bool ready = true;
    std::vector<AttributeWrite> writes;  // what start-up writes to the board, in order
    std::vector<std::string> logs;
    int exitCode = kExitOk;                  // after SIGTERM when ready, else by itself
    bool settingsHung = false;               // the settings daemon is on the bus but answers nothing
    std::vector<std::string> unlogged = {};  // lines that must not appear
};

std::vector<StartupCase> StartupCases() {
    return {
        {"AppliesAtexAndGpsFromTheSettings",
         SettingsOverrides()
             .Set("reel", "atex", TypedValue::Bool(true))
             .Set("gps", "enabled", TypedValue::Bool(false)),
         false,
         false,
         true,
         {{"count", "ATEX_mode:1"}, {"power", "gps:0\n"}},
         {"TODO: Handle Signals Here"},
         kExitOk,
         false,
         // Only a change of the setting says so.
         {"Setting atex via settings.."}},
        {"GoesOnWithoutTheGpsSection",
         SettingsOverrides().Drop("gps"),
         false,
         false,
         true,
         {{"count", "ATEX_mode:0"}},
         {"Failed to get gps_enabled setting"}},
        {"AtexOfAnotherTypeIsNotApplied",
         SettingsOverrides().Set("reel", "atex", TypedValue::UInt32(1)),
         false,
         false,
         true,
         {{"power", "gps:1\n"}},
         {"Failed to get atex_state setting"}},
        {"GoesOnWithoutASettingsDaemon",
         std::nullopt,
         false,
         false,
         true,
         {},
         {"Failed to get atex_state setting", "Failed to get gps_enabled setting"}},
        // The first start-up read gives up after the settings client's bound and the others fail
        // at once, the way of a missing daemon: the ATEX mode the daemon holds is applied only once
        // it answers, which it does not while murrel runs here.
        {"GoesOnWithAHungSettingsDaemon",
         SettingsOverrides().Set("reel", "atex", TypedValue::Bool(true)),
         false,
         false,
         true,
         {},
         {"Failed to get atex_state setting", "Failed to get gps_enabled setting",
          "Failed to get fanCtrlMode setting"},
         kExitOk,
         true},
        {"NameAlreadyOwnedFails",
         SettingsOverrides(),
         true,
         false,
         false,
         {{"count", "ATEX_mode:0"}, {"power", "gps:1\n"}},
         {"Can not request name com.velmora.common.Vuzaze1 on bus", "Failed to add dbus events source"},
         kExitFailed},
        {"MissingEventDeviceFails",
         SettingsOverrides(),
         false,
         true,
         false,
         {{"count", "ATEX_mode:0"}, {"power", "gps:1\n"}},
         {"Failed to open device file", "Failed to add device events source (/dev/arm-events)"},
         kExitFailed},
    };
}

class Startup : public ::testing::TestWithParam<StartupCase> {
protected:
    testbench::PrivateBuses buses_;
    testbench::SimBoard board_;
};

TEST_P(Startup, AppliesTheSettingsThenServesOrFails) {
    const StartupCase& c = GetParam();
    std::unique_ptr<testbench::FakeSettings> settings;
    if (c.settings) settings = std::make_unique<testbench::FakeSettings>(*c.settings);
    // Resumed before the settings daemon goes, so that it ends as usual.
    std::optional<testbench::SuspendedProcess> hung;
    if (c.settingsHung) hung.emplace(settings->Mock().Pid());
    // A connection the test leaves idle while murrel starts would be closed by the bus once its
    // authentication timeout passes (a hung settings daemon makes the start-up that long), so the
    // client connection is opened before murrel only to take the name first.
    base::Bus rival;
    if (c.nameTaken) {
        rival = testbench::OpenBusAt(buses_.UserAddress());
        ASSERT_GE(sd_bus_request_name(rival.get(), murreltest::kService, 0), 0);
    }
    const std::string events = board_.UnitPath("/dev/arm-events");
    if (c.eventDeviceMissing) {
        ASSERT_EQ(unlink(events.c_str()), 0);
    }

    testbench::DaemonRunner murrel(murreltest::MurrelOn(board_));
    // With a hung settings daemon each start-up read waits out one bound of the settings client; at
    // sd-bus's default call timeout the eight of them would take over three minutes.
    ASSERT_EQ(murrel.WaitReady(Bound(c.settingsHung ? 60000 : 10000)), c.ready) << murrel.Output();
    if (!rival) rival = testbench::OpenBusAt(buses_.UserAddress());
    testbench::ExitStatus status;
    if (c.ready) {
        // Everything READY=1 promises is in place by the time it arrives.
        EXPECT_TRUE(testbench::NameHasOwner(rival.get(), murreltest::kService));
        EXPECT_EQ(murreltest::GetControlProperty(rival.get(), "RemoteIP").rfind("error", 0),
                  std::string::npos);
        EXPECT_TRUE(murreltest::HoldsOpen(murrel.Pid(), events));
        EXPECT_EQ(SettingsWrites(board_.Writes()), c.writes);
        status = murrel.Stop();
    } else {
        auto ended = murrel.WaitExit();
        ASSERT_TRUE(ended.has_value()) << murrel.Output();
        status = *ended;
        EXPECT_EQ(SettingsWrites(board_.Writes()), c.writes);
    }
    EXPECT_TRUE(status.ExitedWith(c.exitCode)) << status.Describe() << "\n" << murrel.Output();
    for (const std::string& line : c.logs) EXPECT_TRUE(Logged(murrel.Output(), line)) << line;
    for (const std::string& line : c.unlogged) EXPECT_FALSE(Logged(murrel.Output(), line)) << line;
}

INSTANTIATE_TEST_SUITE_P(Program, Startup, ::testing::ValuesIn(StartupCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------

class Running : public ::testing::Test {
protected:
    void SetUp() override {
        murrel_ = std::make_unique<testbench::DaemonRunner>(murreltest::MurrelOn(board_));
        ASSERT_TRUE(murrel_->WaitReady()) << murrel_->Output();
    }

    testbench::PrivateBuses buses_;
    testbench::SimBoard board_;
    testbench::FakeSettings settings_;
    std::unique_ptr<testbench::DaemonRunner> murrel_;
};

struct EndCase {
    std::string name;
    std::function<void(testbench::PrivateBuses&, testbench::SimBoard&, pid_t)> end;
    int exitCode;
    std::string log;
};

class Ending : public Running, public ::testing::WithParamInterface<EndCase> {};

TEST_P(Ending, EndsWithItsStatus) {
    const EndCase& c = GetParam();
    c.end(buses_, board_, murrel_->Pid());
    auto status = murrel_->WaitExit();
    ASSERT_TRUE(status.has_value()) << murrel_->Output();
    EXPECT_TRUE(status->ExitedWith(c.exitCode)) << status->Describe() << "\n" << murrel_->Output();
    EXPECT_TRUE(Logged(murrel_->Output(), c.log)) << murrel_->Output();
}

INSTANTIATE_TEST_SUITE_P(
    Program, Ending,
    ::testing::Values(EndCase{"Interrupt", [](auto&, auto&, pid_t pid) { kill(pid, SIGINT); }, kExitOk,
                              "TODO: Handle Signals Here"},
                      EndCase{"EventDeviceHangsUp",
                              [](auto&, testbench::SimBoard& board, pid_t) { board.Events().HangUp(); },
                              kExitFailed, "/dev/arm-events hung up, ending the event loop"},
                      EndCase{"UserBusGoes",
                              [](testbench::PrivateBuses& buses, auto&, pid_t) { buses.User().Stop(); },
                              kExitFailed, "ending the event loop"}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------

struct SettingChange {
    std::string name;
    std::string section;
    std::string key;
    TypedValue value;
    std::vector<AttributeWrite> writes;  // what the change writes to the board
    std::string log;                     // logged by the slot; empty: nothing in particular
};

// Each change is followed by a marker key of the cooling section, which murrel logs by name once
// it has handled it; the signals arrive in order, so by then the change before it is done.
TEST_F(Running, FollowsTheSettingsThatConcernTheBoard) {
    const std::vector<SettingChange> changes = {
        {"AtexOn",
         "reel",
         "atex",
         TypedValue::Bool(true),
         {{"count", "ATEX_mode:1"}},
         "ReelSettingsChanged: Setting atex via settings.."},
        {"AtexOfAnotherType", "reel", "atex", TypedValue::UInt32(0), {}, ""},
        {"OtherReelKey", "reel", "length", TypedValue::Bool(true), {}, ""},
        {"GpsOff", "gps", "enabled", TypedValue::Bool(false), {{"power", "gps:0\n"}}, "name: enabled"},
        {"GpsOfAnotherType", "gps", "enabled", TypedValue::String("true"), {}, "name: enabled"},
        {"OtherGpsKey", "gps", "baudRate", TypedValue::UInt32(9600), {}, "name: baudRate"},
        {"CoolingMode", "cooling", "fanCtrlMode", TypedValue::String("manual"), {}, "name: fanCtrlMode"},
        {"CoolingSpeedOfAnotherType",
         "cooling",
         "manualFanSpeed",
         TypedValue::Int32(70),
         {},
         "name: manualFanSpeed"},
    };
    int marker = 0;
    for (const SettingChange& c : changes) {
        SCOPED_TRACE(c.name);
        board_.ClearWrites();
        settings_.Change(c.section, {{c.key, c.value}});
        const std::string markerKey = "marker" + std::to_string(++marker);
        settings_.Change("cooling", {{markerKey, TypedValue::Bool(true)}});
        ASSERT_TRUE(testbench::WaitUntil(Bound(10000), [&] {
            return Logged(murrel_->Output(), "name: " + markerKey);
        })) << murrel_->Output();
        EXPECT_EQ(board_.Writes(), c.writes);
        if (!c.log.empty()) {
            EXPECT_TRUE(Logged(murrel_->Output(), c.log)) << c.log;
        }
    }
    EXPECT_TRUE(murrel_->Stop().ExitedWith(kExitOk));
}

// ---------------------------------------------------------------------------------------------

// The board library binds to these names in the program's dynamic symbol table.
TEST(ProgramSymbols, ExportsTheGlobalsOfTheBoardLibrary) {
    const std::string command =
        "nm -D --defined-only '" + std::string(VELMORA_BINARY_DIR) + "/murrel/murrel' 2>&1";
    FILE* nm = popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> symbols;
    char line[1024];
    while (fgets(line, sizeof line, nm) != nullptr) {
        std::string text(line);
        const size_t space = text.find_last_of(' ');
        if (space != std::string::npos)
            symbols.insert(text.substr(space + 1, text.find_last_not_of("\n") - space));
    }
    ASSERT_EQ(pclose(nm), 0);
    for (const char* symbol : {"Cmd", "GpsPicMode", "GpsPicVersion", "mArmCommFd", "PwrStateNames",
                               "_Z18GetPowerStateIndexPKc", "_Z16GetIntFromStringPKcRiii"}) {
        EXPECT_EQ(symbols.count(symbol), 1u) << symbol;
    }
}

}  // namespace
