// Named throttled sites: each site is throttled apart from the others and summed up in its
// owner's words with its first line's priority; a thread without a FloodLog logs every line.
#include <gtest/gtest.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <string>
#include <thread>

#include "base/FloodLog.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "testing/Wait.h"

namespace {

using base::FloodLog;

void Burst(int count) {
    for (int i = 0; i < count; ++i) {
        FLOOD_LOG(LOG_INFO, "first site %d", i);
        FLOOD_LOG_OF("void A::B()", LOG_ERR, "%s second site %d", i);
    }
}

void Words(int priority, const std::string& site, unsigned held) {
    Log(priority, "%s: %u more", site.c_str(), held);
}

TEST(FloodLogTest, EachSiteLogsItsFirstLineAndSumsUpTheRestInItsOwnersWords) {
    int64_t now = 1000000;
    base::LogCapture log;
    {
        FloodLog flood(nullptr, Words);
        flood.SetClock([&now] { return now; });
        FloodLog::Scope scope(flood);
        Burst(300);
        EXPECT_EQ(log.Count("first site"), 1u);
        EXPECT_EQ(log.Count("second site"), 1u);
        EXPECT_TRUE(log.Contains("void A::B() second site 0"));

        // The next line after the second reports the count, and is itself the next one counted.
        now += 1000;
        Burst(1);
        EXPECT_TRUE(log.Contains("first site %d: 299 more"));
        EXPECT_TRUE(log.Contains("void A::B() second site %d: 299 more"));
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
        log.Clear();
    }
    // What was still held goes out when the FloodLog goes.
    EXPECT_TRUE(log.Contains("first site %d: 1 more"));
}

// On a loop, the loop's timer sums each site's burst up once its second has passed, in the stock
// words unless the owner has its own.
TEST(FloodLogTest, OnALoopTheTimerSumsUpEachSite) {
    base::Event loop;
    ASSERT_GE(sd_event_new(loop.out()), 0);
    base::LogCapture log;
    {
        FloodLog flood(loop.get());
        FloodLog::Scope scope(flood);
        Burst(500);
        EXPECT_EQ(log.Count("first site"), 1u);
        EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] {
            sd_event_run(loop.get(), 10 * 1000);
            return log.Count("499 more lines like") == 2;
        }));
        EXPECT_TRUE(log.Contains("499 more lines like \"first site %d\" in the last second"));
        EXPECT_TRUE(log.Contains("499 more lines like \"void A::B() second site %d\" in the last second"));
    }
}

// A window opened on one clock says nothing on another, where its times may lie far ahead: a new
// clock sums up what was held and lets each site's next line through.
TEST(FloodLogTest, ANewClockSumsUpAndStartsEverySiteAfresh) {
    int64_t now = 1000000;
    base::LogCapture log;
    FloodLog flood(nullptr, Words);
    FloodLog::Scope scope(flood);
    flood.SetClock([&now] { return now; });
    Burst(3);
    flood.SetClock([] { return int64_t{5}; });
    EXPECT_TRUE(log.Contains("first site %d: 2 more"));
    Burst(1);
    EXPECT_EQ(log.Count("first site 0"), 2u);
}

TEST(FloodLogTest, WithoutAFloodLogEveryLineIsLogged) {
    base::LogCapture log;
    Burst(5);
    EXPECT_EQ(log.Count("first site"), 5u);
    EXPECT_EQ(log.Count("more lines like"), 0u);
}

TEST(SiteName, PutsTheSignatureInPlaceOfTheFirstString) {
    struct Case {
        const char* format;
        const char* first;
        std::string name;
    };
    for (const Case& c : {
             Case{"%s leave", "void A::B()", "void A::B() leave"},
             Case{"%s %s record state -> %d", "void A::C(int)", "void A::C(int) %s record state -> %d"},
             Case{"no string here %d", "x", "no string here %d"},
         })
        EXPECT_EQ(base::SiteName(c.format, c.first), c.name) << c.format;
}

}  // namespace
