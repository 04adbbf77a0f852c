#include <gtest/gtest.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/Handles.h"
#include "base/LogThrottle.h"

namespace {

using base::LogThrottle;

// A throttle on a clock the test moves, recording every count it reports.
class LogThrottleTest : public ::testing::Test {
protected:
    std::unique_ptr<LogThrottle> Make(sd_event* event = nullptr,
                                      int64_t windowMs = LogThrottle::kDefaultWindowMs, unsigned burst = 1) {
        return std::make_unique<LogThrottle>([this](unsigned held) { reports_.push_back(held); }, event,
                                             windowMs, [this] { return now_; }, burst);
    }

    int64_t now_ = 5000;
    std::vector<unsigned> reports_;
};

TEST_F(LogThrottleTest, FirstIsLoggedTheRestCountedAndReportedAfterTheWindow) {
    auto throttle = Make();
    EXPECT_TRUE(throttle->Allow());
    now_ += 10;
    EXPECT_FALSE(throttle->Allow());
    now_ += 989;
    EXPECT_FALSE(throttle->Allow());
    throttle->Poll();
    EXPECT_TRUE(reports_.empty()) << "reported before its window passed";
    EXPECT_EQ(throttle->Held(), 2u);

    // The burst goes on past the window: the count goes out and this one starts the next count.
    now_ += 1;
    EXPECT_FALSE(throttle->Allow());
    EXPECT_EQ(reports_, std::vector<unsigned>{2});
    now_ += 1000;
    throttle->Poll();
    EXPECT_EQ(reports_, (std::vector<unsigned>{2, 1}));

    // A window with nothing counted ends the burst: the next one is logged in full again.
    now_ += 1000;
    EXPECT_TRUE(throttle->Allow());
    throttle.reset();
    EXPECT_EQ(reports_, (std::vector<unsigned>{2, 1}));
}

// Without a loop a count goes out only with the next occurrence. Within the window after the
// count's own it is a flood still, and that occurrence is counted; once that window has passed in
// silence, it starts a burst of its own and is logged in full.
TEST_F(LogThrottleTest, ACountReportedLateEndsTheFloodWhenAWindowPassedInSilence) {
    for (const auto& [afterMs, logged] :
         {std::pair{1999, false}, std::pair{2000, true}, std::pair{60000, true}}) {
        reports_.clear();
        now_ = 5000;
        auto throttle = Make();
        EXPECT_TRUE(throttle->Allow());
        EXPECT_FALSE(throttle->Allow());
        now_ += afterMs;
        EXPECT_EQ(throttle->Allow(), logged) << afterMs;
        EXPECT_EQ(reports_, std::vector<unsigned>{1}) << afterMs;
        EXPECT_EQ(throttle->Held(), logged ? 0u : 1u) << afterMs;
    }
}

TEST_F(LogThrottleTest, WhatIsHeldIsReportedByFlushAndAtTheEnd) {
    auto throttle = Make();
    EXPECT_TRUE(throttle->Allow());
    EXPECT_FALSE(throttle->Allow());
    throttle->Flush();
    EXPECT_EQ(reports_, std::vector<unsigned>{1});
    // Flush opens a window of its own: what follows within it is counted.
    EXPECT_FALSE(throttle->Allow());
    EXPECT_FALSE(throttle->Allow());
    throttle.reset();
    EXPECT_EQ(reports_, (std::vector<unsigned>{1, 2}));
}

// Occurrences every `stepMs` for `spanMs`, through a throttle that logs `burst` a window in full:
// none is lost; at most `burst` a window come faster than that is a flood, which logs its first
// `burst` in full and then only one summary per window, whatever the rate. The window is fixed by
// its first occurrence: exactly `burst` a window are all logged.
TEST_F(LogThrottleTest, FloodsGiveOneLinePerWindowAndLoseNothing) {
    for (unsigned burst : {1u, 10u}) {
        for (int64_t stepMs : {1, 7, 100, 333, 999, 1000, 1001, 2500}) {
            reports_.clear();
            now_ = 5000;
            const int64_t spanMs = 10000;
            unsigned occurrences = 0;
            unsigned logged = 0;
            {
                auto throttle = Make(nullptr, LogThrottle::kDefaultWindowMs, burst);
                for (int64_t t = 0; t < spanMs; t += stepMs) {
                    now_ = 5000 + t;
                    ++occurrences;
                    if (throttle->Allow()) ++logged;
                    throttle->Poll();
                }
            }
            unsigned reported = 0;
            for (unsigned held : reports_) {
                EXPECT_GT(held, 0u) << "step " << stepMs << ", burst " << burst;
                reported += held;
            }
            EXPECT_EQ(logged + reported, occurrences) << "step " << stepMs << ", burst " << burst;
            const bool flood = stepMs * burst < LogThrottle::kDefaultWindowMs;
            EXPECT_EQ(logged, flood ? burst : occurrences) << "step " << stepMs << ", burst " << burst;
            const size_t windows = static_cast<size_t>(spanMs / LogThrottle::kDefaultWindowMs) + 1;
            EXPECT_LE(reports_.size(), windows) << "step " << stepMs << ", burst " << burst;
        }
    }
}

TEST_F(LogThrottleTest, TheLoopReportsAWindowThatEndsInSilence) {
    base::Event event;
    ASSERT_GE(sd_event_new(event.out()), 0);
    {
        // A short window, so the loop does not wait long for it.
        const int64_t windowMs = 20;
        auto throttle = Make(event.get(), windowMs);
        EXPECT_TRUE(throttle->Allow());
        EXPECT_FALSE(throttle->Allow());
        EXPECT_FALSE(throttle->Allow());
        // Nothing else comes; the timer reports the count once the window has passed.
        now_ += windowMs;
        for (int i = 0; i < 100 && reports_.empty(); ++i) ASSERT_GE(sd_event_run(event.get(), 100000), 0);
        EXPECT_EQ(reports_, std::vector<unsigned>{2});
        EXPECT_EQ(throttle->Held(), 0u);
        // Nothing is left to report, so nothing wakes the loop again.
        EXPECT_EQ(sd_event_run(event.get(), 0), 0);
    }
    EXPECT_EQ(reports_, std::vector<unsigned>{2});
}

}  // namespace
