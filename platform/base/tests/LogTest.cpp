#include <gtest/gtest.h>

#include <string>

#include "base/Log.h"

namespace {

TEST(Log, CaptureKeepsFormattedLinesWithPriority) {
    base::LogCapture capture;
    Log(LOG_ERR, "%s: Failed to emit signal, error code: %d", "fn", -5);
    std::string big(3000, 'x');
    Log(LOG_INFO, "long %s", big.c_str());
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].priority, LOG_ERR);
    EXPECT_EQ(lines[0].text, "fn: Failed to emit signal, error code: -5");
    EXPECT_EQ(lines[1].text.size(), 3005u);
    EXPECT_TRUE(capture.Contains("error code: -5"));
    EXPECT_EQ(capture.Count("Failed"), 1u);
}

TEST(Log, NothingKeptWithoutCapture) {
    Log(LOG_DEBUG, "before");
    base::LogCapture capture;
    EXPECT_FALSE(capture.Contains("before"));
}

}  // namespace
