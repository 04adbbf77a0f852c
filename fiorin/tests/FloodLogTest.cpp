// The throttled log sites: a thread's FloodLog keeps each site apart, lets the first line of a
// burst through and sums up the others on its loop; a thread without one logs every line.
#include <gtest/gtest.h>
#include <systemd/sd-event.h>

#include <thread>

#include "FloodLog.h"
#include "Neighbours.h"
#include "base/Log.h"

namespace {

void Burst(int count) {
    for (int i = 0; i < count; ++i) {
        FLOOD_LOG(LOG_INFO, "first site %d", i);
        FLOOD_LOG(LOG_ERR, "second site %d", i);
    }
}

TEST(FloodLogTest, EachSiteLetsTheFirstLineThroughAndCountsTheRest) {
    sd_event* loop = nullptr;
    ASSERT_GE(sd_event_new(&loop), 0);
    base::LogCapture log;
    {
        FloodLog flood(loop);
        FloodLog::Scope scope(flood);
        Burst(500);
        EXPECT_EQ(log.Count("first site"), 1u);
        EXPECT_EQ(log.Count("second site"), 1u);
        // The loop's timer sums each site's burst up once its second has passed.
        EXPECT_TRUE(fiorin_test::RunUntil(loop, [&] { return log.Count("499 more lines like") == 2; }));
        EXPECT_TRUE(log.Contains("499 more lines like \"first site %d\" in the last second"));
        EXPECT_TRUE(log.Contains("499 more lines like \"second site %d\" in the last second"));
        for (const auto& line : log.Lines()) {
            if (line.text.find("second site") != std::string::npos) {
                EXPECT_EQ(line.priority, LOG_ERR);
            }
        }

        // Another thread has no FloodLog of its own: every one of its lines is logged.
        log.Clear();
        std::thread other([] { Burst(3); });
        other.join();
        EXPECT_EQ(log.Count("first site"), 3u);
    }
    sd_event_unref(loop);
}

TEST(FloodLogTest, WithoutAFloodLogEveryLineIsLogged) {
    base::LogCapture log;
    Burst(5);
    EXPECT_EQ(log.Count("first site"), 5u);
    EXPECT_EQ(log.Count("more lines like"), 0u);
}

}  // namespace
