// The hestor program among neighbours that stop answering: hung (SIGSTOP) before it starts or
// while it runs, it still reports READY=1, serves what needs no neighbour, answers what needs the
// hung one with that member's failure, and takes the settings once a hung settings daemon answers
// again.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "NeighbourControl.h"
#include "ProgramSupport.h"
#include "base/Handles.h"
#include "testing/CaseNames.h"
#include "testing/DbusMock.h"
#include "testing/FakeNeighbours.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SuspendedProcess.h"
#include "testing/Text.h"
#include "testing/Wait.h"
#include "testing/WireValue.h"

namespace {

using testbench::cases::operator<<;

// Longer than a bound of each call that hestor makes, shorter than sd-bus's default: a call that
// waits out the default fails the test instead of passing it late.
constexpr uint64_t kClientCallUsec = 10 * 1000 * 1000;

bool Logged(const std::string& output, const std::string& line) {
    return output.find(line) != std::string::npos;
}

using Neighbours = hestortest::AllNeighbours;

struct Hung {
    std::string name;
    std::function<testbench::DbusMock&(Neighbours&)> mock;
    // A member that reaches the hung neighbour (one that needs none for a neighbour that only
    // start-up and signals need), with its arguments, and what it answers then.
    std::string member;
    std::string signature;
    std::vector<std::string> arguments;
    std::string answer;
    // What the first such call answers when the hung neighbour takes the whole bound of its
    // event, so that the calls after it in that event fail at once; unset: `answer`.
    std::optional<std::string> first;
};

class HungNeighbour : public ::testing::TestWithParam<Hung> {
protected:
    void StartHestor() {
        hestor_ = std::make_unique<testbench::DaemonRunner>(hestortest::Hestor(sound_));
        ASSERT_TRUE(hestor_->WaitReady(testbench::Bound(20000))) << hestor_->Output();
        bus_ = testbench::OpenBusAt(buses_.UserAddress());
        ASSERT_GE(sd_bus_set_method_call_timeout(bus_.get(), kClientCallUsec), 0);
    }
    // A member that needs no neighbour.
    std::string BeepEnabled() {
        auto value = testbench::GetWireProperty(bus_.get(), hestortest::kService, hestortest::kPath,
                                                hestortest::kControl, "KeypadBeepEnabled");
        return value ? value->text : "unread";
    }
    std::string CallNeeding(const Hung& c) {
        return hestortest::CallControl(bus_.get(), c.member, c.signature, c.arguments);
    }

    testbench::PrivateBuses buses_;
    Neighbours neighbours_;
    hestortest::SoundStandIns sound_;
    std::unique_ptr<testbench::DaemonRunner> hestor_;
    base::Bus bus_;
};

// Hung before hestor starts: READY=1 all the same, and the service answers and keeps running.
TEST_P(HungNeighbour, BeforeTheStartLeavesItReadyAndServing) {
    const Hung& c = GetParam();
    testbench::SuspendedProcess hung(c.mock(neighbours_).Pid());
    StartHestor();
    EXPECT_NE(BeepEnabled(), "unread") << hestor_->Output();
    EXPECT_EQ(CallNeeding(c), c.first.value_or(c.answer)) << hestor_->Output();
    EXPECT_EQ(CallNeeding(c), c.answer) << hestor_->Output();
    EXPECT_NE(BeepEnabled(), "unread") << hestor_->Output();
    EXPECT_TRUE(hestor_->Running()) << hestor_->Output();
}

// Hung while hestor runs: what needs no neighbour answers, what needs the hung one answers its
// failure, the first time and again.
TEST_P(HungNeighbour, WhileItRunsFailsOnlyTheMembersThatNeedIt) {
    const Hung& c = GetParam();
    StartHestor();
    testbench::SuspendedProcess hung(c.mock(neighbours_).Pid());
    EXPECT_NE(BeepEnabled(), "unread");
    EXPECT_EQ(CallNeeding(c), c.first.value_or(c.answer));
    EXPECT_EQ(CallNeeding(c), c.answer);
    EXPECT_NE(BeepEnabled(), "unread");
    EXPECT_TRUE(hestor_->Running()) << hestor_->Output();
}

INSTANTIATE_TEST_SUITE_P(EachNeighbour, HungNeighbour,
                         ::testing::Values(
                             // The board's power reads as too low when it cannot be asked.
                             Hung{"board",
                                  [](Neighbours& n) -> testbench::DbusMock& { return n.board; },
                                  "VideoRecordStart",
                                  "uuu",
                                  {"1", "2", "3"},
                                  "-2,Power is too low - unable to record",
                                  std::nullopt},
                             Hung{"settings",
                                  [](Neighbours& n) -> testbench::DbusMock& { return n.settings.Mock(); },
                                  "GetTimezoneFromUTC",
                                  "ib",
                                  {"3600", "false"},
                                  "ZUD/Amsterdam",
                                  std::nullopt},
                             Hung{"storage",
                                  [](Neighbours& n) -> testbench::DbusMock& { return n.storage.Mock(); },
                                  "VideoRecordStart",
                                  "uuu",
                                  {"1", "2", "3"},
                                  "-1,Unknown error",
                                  std::nullopt},
                             Hung{"jobs",
                                  [](Neighbours& n) -> testbench::DbusMock& { return n.jobs.Mock(); },
                                  "Snapshot",
                                  "uuu",
                                  {"1", "2", "3"},
                                  ",-4,Unable to create path for recording",
                                  std::nullopt},
                             Hung{"video",
                                  [](Neighbours& n) -> testbench::DbusMock& { return n.video.Mock(); },
                                  "VideoPlaybackPause",
                                  "",
                                  {},
                                  "-1,Unknown error",
                                  std::nullopt},
                             // A sync daemon that cannot be asked counts as syncing nothing.
                             // The first asking takes the method's bound: timedated is not
                             // asked then, and the time is not set.
                             Hung{"sync",
                                  [](Neighbours& n) -> testbench::DbusMock& { return n.sync.Mock(); },
                                  "SetTimeSecs",
                                  "ib",
                                  {"1700000000", "true"},
                                  "",
                                  "error org.freedesktop.DBus.Error.Failed"},
                             Hung{"timedated",
                                  [](Neighbours& n) -> testbench::DbusMock& { return n.timedated.Mock(); },
                                  "SetTimezoneUTC",
                                  "ib",
                                  {"3600", "false"},
                                  "error org.freedesktop.DBus.Error.Failed",
                                  std::nullopt}),
                         [](const auto& info) { return info.param.name; });

// A settings daemon hung at the start is no missing setting: hestor serves without the settings
// and applies them once the settings daemon answers again.
TEST(HungSettings, AreTakenOnceTheSettingsDaemonAnswersAgain) {
    testbench::PrivateBuses buses;
    Neighbours neighbours;
    hestortest::SoundStandIns sound;
    auto hung = std::make_unique<testbench::SuspendedProcess>(neighbours.settings.Mock().Pid());
    testbench::DaemonRunner hestor(hestortest::Hestor(sound));
    ASSERT_TRUE(hestor.WaitReady(testbench::Bound(20000))) << hestor.Output();
    EXPECT_TRUE(Logged(hestor.Output(), "the settings daemon does not answer")) << hestor.Output();
    EXPECT_FALSE(Logged(hestor.Output(), "Failed to start Controller")) << hestor.Output();
    base::Bus bus(testbench::OpenBusAt(buses.UserAddress()));
    const auto beep = [&] {
        auto value = testbench::GetWireProperty(bus.get(), hestortest::kService, hestortest::kPath,
                                                hestortest::kControl, "KeypadBeepEnabled");
        return value ? value->text : "unread";
    };
    EXPECT_EQ(beep(), "false");

    hung.reset();
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(20000), [&] { return beep() == "true"; }))
        << hestor.Output();
    EXPECT_TRUE(Logged(hestor.Output(), "Got default keypad beep setting 1 50 100 1")) << hestor.Output();
    EXPECT_TRUE(sound.Amixer().WaitCalls(1));
    bool volume = false;
    for (const auto& call : sound.Amixer().Calls())
        volume = volume || call == std::vector<std::string>{"set", "HP DAC", "70%"};
    EXPECT_TRUE(volume);
    EXPECT_TRUE(hestor.Running()) << hestor.Output();
}

// No settings daemon at the start is no missing setting either: the settings are taken from the
// first one that comes. While there is none, it is not asked (nor its failure logged) again and
// again.
TEST(GoneSettings, AreTakenFromASettingsDaemonThatComesLater) {
    testbench::PrivateBuses buses;
    hestortest::SoundStandIns sound;
    testbench::DaemonRunner hestor(hestortest::Hestor(sound));
    ASSERT_TRUE(hestor.WaitReady(testbench::Bound(20000))) << hestor.Output();
    EXPECT_TRUE(Logged(hestor.Output(), "the settings daemon does not answer")) << hestor.Output();
    base::Bus bus(testbench::OpenBusAt(buses.UserAddress()));
    const auto beep = [&] {
        auto value = testbench::GetWireProperty(bus.get(), hestortest::kService, hestortest::kPath,
                                                hestortest::kControl, "KeypadBeepEnabled");
        return value ? value->text : "unread";
    };
    EXPECT_EQ(beep(), "false");
    // Three of the watch's looks, each of which once read the settings again.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(testbench::Occurrences(hestor.Output(), "GetProperty micEnabled failed"), 1u)
        << hestor.Output();
    testbench::FakeSettings settings;
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(20000), [&] { return beep() == "true"; }))
        << hestor.Output();
    EXPECT_TRUE(hestor.Running()) << hestor.Output();
}

}  // namespace
