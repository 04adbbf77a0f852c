// Named throttled sites: each site is throttled apart from the others, logs the first lines of a
// second in full and sums the rest up in its owner's words with its first line's priority; a
// thread without a FloodLog logs every line.
#include <gtest/gtest.h>
#include <systemd/sd-event.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

// The thread's FloodLog, without a loop, on a clock the test moves.
struct ClockedFloodLog {
    explicit ClockedFloodLog(FloodLog::Summary summary = FloodLog::LinesLike) : flood(nullptr, summary) {
        flood.SetClock([this] { return now; });
    }

    int64_t now = 1000000;
    FloodLog flood;
    FloodLog::Scope scope{flood};
};

TEST(FloodLogTest, EachSiteLogsItsFirstLinesAndSumsUpTheRestInItsOwnersWords) {
    base::LogCapture log;
    {
        ClockedFloodLog clocked(Words);
        int64_t& now = clocked.now;
        Burst(300);
        EXPECT_EQ(log.Count("first site"), FloodLog::kBurst);
        EXPECT_EQ(log.Count("second site"), FloodLog::kBurst);
        EXPECT_TRUE(log.Contains("void A::B() second site 0"));
        EXPECT_TRUE(log.Contains("void A::B() second site 9"));
        EXPECT_FALSE(log.Contains("void A::B() second site 10"));

        // The next line after the second reports the count, and is itself the next one counted.
        now += 1000;
        Burst(1);
        EXPECT_TRUE(log.Contains("first site %d: 290 more"));
        EXPECT_TRUE(log.Contains("void A::B() second site %d: 290 more"));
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

// Lines of one site at a steady pace, each carrying an outside text of the longest a line may
// carry: a few a second (a start-up's empty serial and six bad writes) are all logged in full,
// also at exactly kBurst a second, as the second is counted from its first line and not moved by
// the others; faster is a flood, which logs its first kBurst lines and then one count a second.
// Nothing is lost, and no pace writes more than the 10 KB of log a second a daemon may write.
TEST(FloodLogTest, AFewLinesASecondAreLoggedWholeAndAFloodIsBoundedAndCounted) {
    struct Case {
        const char* name;
        int64_t stepMs;
        unsigned lines;
        unsigned full;
    };
    for (const Case& c : {
             Case{"seven in a second", 150, 7, 7},
             Case{"ten a second", 100, 30, 30},
             Case{"eleven a second", 90, 110, FloodLog::kBurst},
             Case{"a thousand a second", 1, 10000, FloodLog::kBurst},
         }) {
        base::LogCapture log;
        {
            ClockedFloodLog clocked;
            for (unsigned i = 0; i < c.lines; ++i, clocked.now += c.stepMs) {
                const std::string serial = std::to_string(i) + std::string(256, '1');
                FLOOD_LOG(LOG_WARNING, "Invalid serial number: %s", serial.c_str());
            }
        }
        unsigned full = 0;
        unsigned counted = 0;
        size_t bytes = 0;
        for (const auto& line : log.Lines()) {
            EXPECT_EQ(line.priority, LOG_WARNING) << c.name;
            bytes += line.text.size() + 1;
            const size_t words = line.text.find(" more lines like \"Invalid serial number: %s\"");
            if (words == std::string::npos)
                ++full;
            else
                counted += static_cast<unsigned>(std::stoul(line.text.substr(0, words)));
        }
        EXPECT_EQ(full, c.full) << c.name;
        EXPECT_EQ(full + counted, c.lines) << c.name;
        const double seconds = static_cast<double>(c.lines) * static_cast<double>(c.stepMs) / 1000.0;
        const double perSecond = static_cast<double>(bytes) / std::max(1.0, seconds);
        EXPECT_LT(perSecond, 10.0 * 1024) << c.name;
        // For bench/README.md: what one site writes at this pace, not a bound.
        std::printf("%s: %u lines in %.1f s, %u in full, %zu bytes of log (%.1f KB/s)\n", c.name, c.lines,
                    seconds, full, bytes, perSecond / 1024);
    }
}

// After a flood, a second without a line of the site ends it: its next lines are whole again,
// also without a loop, where the flood's last count only goes out with the next line.
TEST(FloodLogTest, AQuietSecondEndsAFlood) {
    base::LogCapture log;
    ClockedFloodLog clocked(Words);
    int64_t& now = clocked.now;
    for (int i = 0; i < 100; ++i, now += 20) FLOOD_LOG(LOG_INFO, "first site %d", i);
    EXPECT_EQ(log.Count("first site %d: 40 more"), 1u);
    EXPECT_EQ(log.Count("first site"), FloodLog::kBurst + 1);
    // The flood's second ran to 2000 ms after its first count; nothing came in the one after it.
    now += 1000;
    log.Clear();
    for (int i = 100; i < 106; ++i) FLOOD_LOG(LOG_INFO, "first site %d", i);
    EXPECT_TRUE(log.Contains("first site %d: 50 more"));
    for (int i = 100; i < 106; ++i) EXPECT_TRUE(log.Contains("first site " + std::to_string(i))) << i;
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
        EXPECT_EQ(log.Count("first site"), FloodLog::kBurst);
        EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] {
            sd_event_run(loop.get(), 10 * 1000);
            return log.Count("490 more lines like") == 2;
        }));
        EXPECT_TRUE(log.Contains("490 more lines like \"first site %d\" in the last second"));
        EXPECT_TRUE(log.Contains("490 more lines like \"void A::B() second site %d\" in the last second"));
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
    Burst(FloodLog::kBurst + 2);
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
