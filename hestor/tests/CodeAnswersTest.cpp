// A capture or playback answer whose work throws: still a code and its text, never an exception
// into sd-bus.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "CodeAnswers.h"
#include "base/Log.h"

namespace {

// A thrown std::exception gives code -1 with "Unknown error" and logs its what() after the method
// name.
TEST(CodeAnswers, WorkThatThrowsAnswersTheUnknownError) {
    base::LogCapture log;
    int32_t code = 0;
    std::string text;
    ControllerDaemon::CaptureAnswer("VideoRecordStart", code, text,
                                    []() -> int32_t { throw std::runtime_error("no such device"); });
    EXPECT_EQ(code, -1);
    EXPECT_EQ(text, "Unknown error");
    EXPECT_TRUE(log.Contains("VideoRecordStart threw: no such device"));

    code = 0;
    // A thrown value that is no std::exception takes the same code and text, logged as an unknown
    // exception.
    ControllerDaemon::PlaybackAnswer("VideoPlaybackSeek", code, text, []() -> int32_t { throw 42; });
    EXPECT_EQ(code, -1);
    EXPECT_EQ(text, "Unknown error");
    EXPECT_TRUE(log.Contains("VideoPlaybackSeek threw an unknown exception"));
}

// A work that returns passes its code through with that code's own text: -7 for a capture, -2 for
// a playback.
TEST(CodeAnswers, WorkThatReturnsGivesItsCodeAndText) {
    int32_t code = 0;
    std::string text;
    ControllerDaemon::CaptureAnswer("Snapshot", code, text, [] { return int32_t{-7}; });
    EXPECT_EQ(code, -7);
    EXPECT_EQ(text, "No current job - unable to record");
    ControllerDaemon::PlaybackAnswer("VideoPlaybackStart", code, text, [] { return int32_t{-2}; });
    EXPECT_EQ(code, -2);
    EXPECT_EQ(text, "Playback file doesn't exist");
}

}  // namespace
