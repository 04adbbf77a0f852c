// What the repairs of late effects keep: one per key, a repair that went unanswered again for the
// next answer, those an event has no room for for a later one, and no more than their bound however
// many calls fail.
#include <gtest/gtest.h>
#include <systemd/sd-event.h>

#include <string>

#include "LateRepairs.h"
#include "base/EventDeadline.h"
#include "base/Handles.h"

namespace {

using ControllerDaemon::LateRepairs;

class Repairs : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(sd_event_new(loop_.out()), 0); }

    base::Event loop_;
};

TEST_F(Repairs, AKeyAddedAgainReplacesTheWaitingRepair) {
    LateRepairs repairs(nullptr, loop_.get(), "com.velmora.test");
    std::string ran;
    const auto saying = [&](const char* word) {
        return [&ran, word] {
            ran += word;
            return true;
        };
    };
    repairs.Add("start/Video", saying("first"));
    repairs.Add("start/Video", saying("second"));
    repairs.Add("removal/Video", saying("+removal"));
    EXPECT_TRUE(repairs.Pending("removal/Video"));
    repairs.Heard();
    EXPECT_EQ(ran, "second+removal");
    EXPECT_TRUE(repairs.Empty());
}

TEST_F(Repairs, OneUnansweredWaitsForTheNextAnswer) {
    LateRepairs repairs(nullptr, loop_.get(), "com.velmora.test");
    int tries = 0;
    repairs.Add("hard reset", [&] { return ++tries == 2; });
    repairs.Heard();
    EXPECT_TRUE(repairs.Pending("hard reset"));
    repairs.Heard();
    EXPECT_EQ(tries, 2);
    EXPECT_TRUE(repairs.Empty());
    repairs.Heard();
    EXPECT_EQ(tries, 2);
}

// A neighbour that answers each call late leaves an event room for one repair: the others are not
// sent to be dropped, they wait for a later answer; one done since is dropped.
TEST_F(Repairs, AnEventWithoutRoomKeepsThemForTheNextAnswer) {
    LateRepairs repairs(nullptr, loop_.get(), "com.velmora.test");
    std::string ran;
    repairs.Add("led 0", [&] {
        ran += "led0";
        return true;
    });
    repairs.Add("led 3", [&] {
        ran += "led3";
        return true;
    });
    repairs.Add("sonde", [&] {
        ran += "sonde";
        return true;
    });
    {
        base::EventDeadline late(1000 * 1000);
        repairs.Heard();
    }
    EXPECT_EQ(ran, "");
    EXPECT_TRUE(repairs.Pending("led 0"));
    repairs.Drop("led 3");
    repairs.Heard();
    EXPECT_EQ(ran, "led0sonde");
    EXPECT_TRUE(repairs.Empty());
}

// Calls that fail at once while the neighbour is silent add theirs as often as a client calls:
// the first ones are kept, the rest dropped.
TEST_F(Repairs, AFloodKeepsTheFirstUpToTheBound) {
    LateRepairs repairs(nullptr, loop_.get(), "com.velmora.test");
    std::string first;
    size_t ran = 0;
    for (size_t i = 0; i < 3 * LateRepairs::kMaxPending; ++i)
        repairs.Add("snapshot/" + std::to_string(i), [&, i] {
            if (ran++ == 0) first = std::to_string(i);
            return true;
        });
    repairs.Heard();
    EXPECT_EQ(ran, LateRepairs::kMaxPending);
    EXPECT_EQ(first, "0");
}

}  // namespace
