// The hestor program beside neighbours that answer every call late (2.9 s, just within a call's
// bound): its start-up waits one bound in all for them, reports READY=1 and serves, and what it
// could not read or write then reaches it, or them, once they answer promptly again.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "NeighbourControl.h"
#include "ProgramSupport.h"
#include "base/Handles.h"
#include "testing/CaseNames.h"
#include "testing/DbusMock.h"
#include "testing/FakeNeighbours.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/Text.h"
#include "testing/Wait.h"
#include "testing/WireValue.h"

namespace {

using testbench::cases::operator<<;
using Neighbours = hestortest::AllNeighbours;

constexpr int kLateMs = 2900;

// Which neighbours answer late, on which of their objects the mock's controls are.
struct Late {
    std::string name;
    bool settings;
    bool board;
    bool timedated;
};

class SlowNeighbour : public ::testing::TestWithParam<Late> {
protected:
    void SetAll(int ms) {
        const Late& c = GetParam();
        if (c.settings) neighbours_.settings.Mock().AnswerLate(testbench::FakeSettings::kRootPath, ms);
        if (c.board) neighbours_.board.AnswerLate(kBoardPath, ms);
        if (c.timedated) neighbours_.timedated.Mock().AnswerLate(testbench::FakeTimedated::kPath, ms);
    }
    std::string Beep() {
        auto value = testbench::GetWireProperty(bus_.get(), hestortest::kService, hestortest::kPath,
                                                hestortest::kControl, "KeypadBeepEnabled");
        return value ? value->text : "unread";
    }
    // The board's LED calls so far, as "led,state".
    std::vector<std::string> Leds() {
        std::vector<std::string> leds;
        for (const auto& call : neighbours_.board.MethodCalls(kBoardPath, "SetLedState"))
            if (call.args.size() == 2) leds.push_back(call.args[0].text + "," + call.args[1].text);
        return leds;
    }
    bool LedSet(const std::string& led) {
        for (const std::string& l : Leds())
            if (l == led) return true;
        return false;
    }

    static constexpr const char* kBoardPath = "/com/velmora/common/Vuzaze1";
    testbench::PrivateBuses buses_;
    Neighbours neighbours_;
    hestortest::SoundStandIns sound_;
    base::Bus bus_;
};

// READY=1 within the start-up's bound and one call's (asserted with room for a loaded machine),
// the service answers, and once the late neighbours answer promptly what start-up skipped is
// applied: the device settings (the key beep, the speaker's volume), the board's sonde LED, and
// timedated's zone from the settings (the stand-in starts on Paris, the settings want Berlin).
TEST_P(SlowNeighbour, StartUpWaitsOneBoundAndTakesTheRestLater) {
    SetAll(kLateMs);
    const auto started = std::chrono::steady_clock::now();
    testbench::DaemonRunner hestor(hestortest::Hestor(sound_));
    ASSERT_TRUE(hestor.WaitReady(testbench::Bound(20000))) << hestor.Output();
    const auto ready = std::chrono::steady_clock::now() - started;
    EXPECT_LT(ready, std::chrono::seconds(12)) << hestor.Output();
    bus_ = testbench::OpenBusAt(buses_.UserAddress());
    EXPECT_NE(Beep(), "unread") << hestor.Output();

    SetAll(0);
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(30000), [&] { return Beep() == "true"; }))
        << hestor.Output();
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(30000), [&] {
        for (const auto& call : sound_.Amixer().Calls())
            if (call == std::vector<std::string>{"set", "HP DAC", "70%"}) return true;
        return false;
    })) << hestor.Output();
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(30000), [&] { return LedSet("3,0"); }))
        << hestor.Output();
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(30000), [&] {
        return neighbours_.timedated.Zone() == "ZUD/Berlin";
    })) << hestor.Output();
    EXPECT_EQ(neighbours_.timedated.Calls("SetNTP").empty(), false);
    // However often a late neighbour was asked again, each state is logged once.
    EXPECT_LE(testbench::Occurrences(hestor.Output(), "Failed to get default time settings"), 1u)
        << hestor.Output();
    EXPECT_LE(testbench::Occurrences(hestor.Output(), "the settings daemon does not answer"), 1u)
        << hestor.Output();
    EXPECT_TRUE(hestor.Running()) << hestor.Output();
}

INSTANTIATE_TEST_SUITE_P(EachNeighbour, SlowNeighbour,
                         ::testing::Values(Late{"settings", true, false, false},
                                           Late{"board", false, true, false},
                                           Late{"timedated", false, false, true},
                                           Late{"all", true, true, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
