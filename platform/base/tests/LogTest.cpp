#include <gtest/gtest.h>

#include <string>

#include "base/Log.h"
#include "base/LogText.h"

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

TEST(Log, ClippedKeepsShortTextsAndSaysTheLengthOfCutOnes) {
    struct Case {
        std::string text;
        std::string logged;
    };
    const std::string euro = "\xE2\x82\xAC";  // three bytes of one character
    const Case cases[] = {
        {"", ""},
        {std::string(256, 'a'), std::string(256, 'a')},
        {std::string(257, 'a'), std::string(256, 'a') + "... (257 bytes)"},
        // A cut never leaves half a character behind.
        {std::string(255, 'a') + euro, std::string(255, 'a') + "... (258 bytes)"},
        {std::string(1 << 20, 'b'), std::string(256, 'b') + "... (1048576 bytes)"},
    };
    for (const Case& c : cases) EXPECT_EQ(base::Clipped(c.text), c.logged) << c.text.size();
    EXPECT_EQ(base::Clipped(static_cast<const char*>(nullptr)), "");
}

}  // namespace
