// The murrel program beside neighbours that answer late at its start: the settings daemon
// answering each read in 2.9 s, the board's attributes hung. The start-up's reads share one bound,
// so READY=1 comes in about that bound; what it could not read or write is done once the
// neighbour answers again, or, for a settings daemon that was not there, once it comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ProgramSupport.h"
#include "TestSupport.h"
#include "base/Handles.h"
#include "testing/CaseNames.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"
#include "testing/SuspendedProcess.h"

namespace {

using testbench::cases::operator<<;

using testbench::Bound;
using testbench::SettingsOverrides;
using testbench::TypedValue;

constexpr const char* kCooling = "/com/velmora/common/Vuzaze1/cooling";
constexpr const char* kCoolingInterface = "com.velmora.common.Vuzaze1.cooling";
constexpr const char* kReel = "/com/velmora/common/Vuzaze1/reel";
constexpr const char* kReelInterface = "com.velmora.common.Vuzaze1.reel";
// Just under the settings client's call bound: every read is answered, each late.
constexpr int kLateReadMs = 2900;
constexpr int kNeverInTimeMs = 60000;

std::string Property(sd_bus* bus, const char* path, const char* interface, const char* name) {
    return murreltest::CallMember(bus, path, "org.freedesktop.DBus.Properties", "Get", "ss",
                                  {interface, name});
}

bool Has(const std::vector<std::string>& writes, const std::string& data) {
    return std::find(writes.begin(), writes.end(), data) != writes.end();
}

struct LateCase {
    std::string name;
    int settingsDelayMs;  // each settings read answers this late until the neighbour recovers
    bool boardHung;       // the board's attributes wait until then
    bool settingsAbsent;  // the settings daemon comes only then
    int lateForMs;        // how long after READY=1 the neighbour stays as it was
};

class LateNeighbour : public ::testing::TestWithParam<LateCase> {
protected:
    testbench::PrivateBuses buses_;
    testbench::SimBoard board_;
};

TEST_P(LateNeighbour, ReadyWithinTheStartUpBoundThenCatchesUp) {
    const LateCase& c = GetParam();
    // Every setting murrel applies differs from what the board and the objects start with.
    const SettingsOverrides values = SettingsOverrides()
                                         .Set("reel", "atex", TypedValue::Bool(true))
                                         .Set("gps", "enabled", TypedValue::Bool(false))
                                         .Set("cooling", "fanCtrlMode", TypedValue::String("manual"));
    std::optional<testbench::FakeSettings> settings;
    if (!c.settingsAbsent) {
        settings.emplace(values);
        settings->Mock().AnswerLate(testbench::FakeSettings::kRootPath, c.settingsDelayMs);
    }
    std::optional<testbench::SuspendedProcess> hung;
    if (c.boardHung) {
        const pid_t server = murreltest::AttributeServerOf(board_);
        ASSERT_GT(server, 0);
        hung.emplace(server);
    }

    const auto start = std::chrono::steady_clock::now();
    testbench::DaemonRunner murrel(murreltest::MurrelOn(board_));
    ASSERT_TRUE(murrel.WaitReady(Bound(30000))) << murrel.Output();
    const auto ready = std::chrono::steady_clock::now() - start;
    // The start-up's bound (5 s) and one call's (3 s), with room for a loaded machine.
    EXPECT_LT(ready, std::chrono::seconds(12)) << murrel.Output();

    // Ready means serving.
    ASSERT_TRUE(murrel.WaitBusName(murreltest::kService)) << murrel.Output();
    const base::Bus bus(testbench::OpenBusAt(buses_.UserAddress()));
    const std::string remote = murreltest::GetControlProperty(bus.get(), "RemoteIP");
    EXPECT_EQ(remote.rfind("error", 0), std::string::npos) << remote << "\n" << murrel.Output();

    // The neighbour recovers: what start-up could not have is read, and applied, now.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.lateForMs));
    if (settings) {
        settings->Mock().AnswerLate(testbench::FakeSettings::kRootPath, 0);
    } else {
        settings.emplace(values);
    }
    hung.reset();
    EXPECT_TRUE(testbench::WaitUntil(
        Bound(30000),
        [&] {
            return Has(board_.WritesTo("count"), "ATEX_mode:1") && Has(board_.WritesTo("power"), "gps:0\n") &&
                   Property(bus.get(), kCooling, kCoolingInterface, "FanCtrlMode").find("manual") !=
                       std::string::npos &&
                   Property(bus.get(), kReel, kReelInterface, "Connected").rfind("error", 0) ==
                       std::string::npos;
        }))
        << murrel.Output() << "\nFanCtrlMode "
        << Property(bus.get(), kCooling, kCoolingInterface, "FanCtrlMode") << "\nreel "
        << Property(bus.get(), kReel, kReelInterface, "Connected");

    const std::string output = murrel.Output();
    // Each read that failed is logged once, by murrel and by the settings client, however often it
    // is tried again.
    for (const char* name : {"atex_state", "gps_enabled", "fanCtrlMode", "manualFanSpeed"}) {
        EXPECT_LE(murreltest::CountOf(output, std::string("Failed to get ") + name + " setting"), 1u) << name;
    }
    for (const char* key : {"atex", "enabled", "fanCtrlMode", "manualFanSpeed"}) {
        EXPECT_LE(murreltest::CountOf(output, std::string("GetProperty ") + key + " failed"), 1u) << key;
    }
    // What was read is kept: a setting the start-up read in time is never asked for again.
    if (c.settingsDelayMs <= kLateReadMs) {
        EXPECT_EQ(
            murreltest::CountOf(settings->Mock().Output(),
                                "Get /com/velmora/common/Settings1/reel com.velmora.common.Settings1.atex"),
            1u)
            << settings->Mock().Output();
    }
    EXPECT_TRUE(murrel.Stop().ExitedWith(0)) << murrel.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Program, LateNeighbour,
    ::testing::Values(LateCase{"SettingsAnswerEachReadLate", kLateReadMs, false, false, 0},
                      LateCase{"BoardHung", 0, true, false, 0},
                      LateCase{"SettingsLateAndBoardHung", kLateReadMs, true, false, 0},
                      LateCase{"SettingsComeAfterTheStart", 0, false, true, 0},
                      // Past every bound: the reads left are tried again
                      // while it answers pings, and no try is logged.
                      LateCase{"SettingsDeafToReads", kNeverInTimeMs, false, false, 8000}),
    [](const auto& info) { return info.param.name; });

}  // namespace
