// The result codes' reply texts, the signals' texts and how each emitter's signal reaches a
// client.
#include <gtest/gtest.h>
#include <syslog.h>

#include <climits>
#include <string>
#include <vector>

#include "CaptureError.h"
#include "PlaybackError.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "testing/CaseNames.h"
#include "testing/ObjectBus.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"
#include "testing/WireValue.h"

namespace {

using testbench::cases::operator<<;

struct ReplyText {
    std::string name;
    std::string (*reason)(int);
    int code;
    std::string text;
};

class ReplyTexts : public ::testing::TestWithParam<ReplyText> {};

// Each case calls the reason function directly with the code and compares its whole returned text,
// so a changed word in any message fails only that case.
TEST_P(ReplyTexts, CodeGivesItsText) {
    const ReplyText& c = GetParam();
    EXPECT_EQ(c.reason(c.code), c.text);
}

// The capture table runs from 0 down to -10 and the playback table from 0 down to -3. The cases
// just outside each range (1, and -11 or -4) and INT32_MIN check that any code outside the table
// gets the fallback "Invalid ..." text.
INSTANTIATE_TEST_SUITE_P(
    Codes, ReplyTexts,
    ::testing::Values(
        ReplyText{"CaptureSuccess", CaptureError::ErrorReason, 0, "Ran successfully"},
        ReplyText{"CaptureUnknown", CaptureError::ErrorReason, -1, "Unknown error"},
        ReplyText{"CapturePower", CaptureError::ErrorReason, -2, "Power is too low - unable to record"},
        ReplyText{"CaptureStorage", CaptureError::ErrorReason, -3, "Storage is too low - unable to record"},
        ReplyText{"CapturePath", CaptureError::ErrorReason, -4, "Unable to create path for recording"},
        ReplyText{"CaptureExists", CaptureError::ErrorReason, -5,
                  "Recording file already exists - unable to overwrite"},
        ReplyText{"CaptureOverwrite", CaptureError::ErrorReason, -6,
                  "Recording file already exists - overwrite existing file?"},
        ReplyText{"CaptureNoJob", CaptureError::ErrorReason, -7, "No current job - unable to record"},
        ReplyText{"CaptureState", CaptureError::ErrorReason, -8,
                  "Not in correct state to perform record action"},
        ReplyText{"CaptureNoStorage", CaptureError::ErrorReason, -9, "No storage available"},
        ReplyText{"CaptureAddMedia", CaptureError::ErrorReason, -10, "Failed to add media item to job"},
        ReplyText{"CapturePositive", CaptureError::ErrorReason, 1, "Invalid capture error"},
        ReplyText{"CaptureBelowTable", CaptureError::ErrorReason, -11, "Invalid capture error"},
        ReplyText{"CaptureLowestInt", CaptureError::ErrorReason, INT32_MIN, "Invalid capture error"},
        ReplyText{"PlaybackSuccess", PlaybackError::ErrorReason, 0, "Ran successfully"},
        ReplyText{"PlaybackUnknown", PlaybackError::ErrorReason, -1, "Unknown error"},
        ReplyText{"PlaybackMissing", PlaybackError::ErrorReason, -2, "Playback file doesn't exist"},
        ReplyText{"PlaybackState", PlaybackError::ErrorReason, -3,
                  "Not in correct state to perform playback action"},
        ReplyText{"PlaybackPositive", PlaybackError::ErrorReason, 1, "Invalid playback error"},
        ReplyText{"PlaybackBelowTable", PlaybackError::ErrorReason, -4, "Invalid playback error"}));

// Success is information; anything else is an error in the log.
TEST(ReplyLogLevel, SuccessIsInfoEveryOtherCodeAnError) {
    struct Case {
        std::string (*reason)(int);
        const char* prefix;
    };
    // The loop runs every code against both reason functions: 0 is success, -1 is in the table and
    // 1 is outside it.
    for (const Case& c : {Case{CaptureError::ErrorReason, "[CaptureError::ErrorReason] "},
                          Case{PlaybackError::ErrorReason, "[PlaybackError::ErrorReason] "}}) {
        for (int code : {0, -1, 1}) {
            // A new capture for each code, so the line counted belongs to this one call alone.
            base::LogCapture log;
            const std::string text = c.reason(code);
            // Each call writes exactly one line. Checking the count before indexing keeps a call
            // that logs nothing from reading past the end.
            ASSERT_EQ(log.Lines().size(), 1u);
            // The logged line is the function's tag followed by the same text it returns. For
            // example, capture code -1 logs "[CaptureError::ErrorReason] Unknown error".
            EXPECT_EQ(log.Lines()[0].text, c.prefix + text);
            // Only code 0 is logged at LOG_INFO. Both -1 and the out-of-range 1 go to LOG_ERR.
            EXPECT_EQ(log.Lines()[0].priority, code == 0 ? LOG_INFO : LOG_ERR) << c.prefix << code;
        }
    }
}

// One emitter call: the function, the number it is given, the signal a client should receive and a
// piece of the log line.
struct Emission {
    std::string name;
    // The emitter takes the connection to send on. The tests pass either a live server connection
    // or one that has already been closed.
    void (*emit)(sd_bus*, int);
    int number;
    // The signal's member name, then its int and string arguments joined by a comma. For example,
    // EmitError(-2) gives CaptureError(-2,Power is too low - unable to continue recording).
    std::string signal;  // as the client sees it: Member(number,text)
    // This is matched as a substring of a captured log line, so a prefix of the message is enough.
    std::string log;
};

// The fixture holds the private buses for the whole test. The closed-bus case connects to their
// user address.
class Emitters : public ::testing::TestWithParam<Emission> {
protected:
    testbench::PrivateBuses buses_;
};

// From the controller's object and interface, "is", sent by the connection it is given (the
// recorder hears that sender only).
TEST_P(Emitters, SignalReachesAClientFromTheServersConnection) {
    const Emission& c = GetParam();
    testbench::ObjectBus bus;
    std::vector<testbench::RecordedSignal> seen;
    // The filter stores every signal in full and accepts all of them. Collect then gives the
    // texts, while seen keeps the path, interface and signature.
    testbench::SignalRecorder recorder(bus.Server(), [&](const testbench::RecordedSignal& s) {
        seen.push_back(s);
        return true;
    });
    base::LogCapture log;
    c.emit(bus.Server(), c.number);
    // ASSERT makes sure exactly one signal arrived before seen[0] is read below.
    ASSERT_EQ(recorder.Collect(), std::vector<std::string>{c.signal});
    EXPECT_EQ(seen[0].path, "/com/velmora/common/Controller1");
    EXPECT_EQ(seen[0].interface, "com.velmora.common.Controller1.Control");
    EXPECT_EQ(seen[0].signature, "is");
    EXPECT_TRUE(log.Contains(c.log)) << c.log;
}

TEST_P(Emitters, SignalOnAClosedBusIsLoggedAndDropped) {
    const Emission& c = GetParam();
    // A real connection to the private user bus is opened and then closed, so the emitter's send
    // fails instead of being skipped.
    base::Bus closed(testbench::OpenBusAt(buses_.UserAddress()));
    sd_bus_close(closed.get());
    base::LogCapture log;
    c.emit(closed.get(), c.number);
    // The emitter is expected to return normally and log the send's result code. It does not throw
    // or retry, and no client receives anything.
    EXPECT_TRUE(log.Contains("Failed to emit signal, error code: -107")) << c.name;
}

// Each emitter has its own valid range. Capture runtime errors are -1 to -4, so -7 falls outside.
// Size-limit types are 0 to 2, so 3 is outside. Playback runtime errors are -1 to -3, so 0 counts
// as invalid here even though it is the success code for the reply texts.
INSTANTIATE_TEST_SUITE_P(
    Signals, Emitters,
    ::testing::Values(
        Emission{"CaptureRuntime", CaptureError::EmitError, -1, "CaptureError(-1,Unknown runtime error)",
                 "[CaptureError::EmitError] Unknown runtime error"},
        Emission{"CapturePower", CaptureError::EmitError, -2,
                 "CaptureError(-2,Power is too low - unable to continue recording)",
                 "[CaptureError::EmitError] Power is too low"},
        Emission{"CaptureStorageLow", CaptureError::EmitError, -3,
                 "CaptureError(-3,Storage is too low - unable to continue recording)",
                 "[CaptureError::EmitError] Storage is too low"},
        Emission{"CaptureRemoved", CaptureError::EmitError, -4,
                 "CaptureError(-4,Storage was removed - unable to continue recording)",
                 "[CaptureError::EmitError] Storage was removed"},
        Emission{"CaptureOutsideTable", CaptureError::EmitError, -7,
                 "CaptureError(-7,Invalid capture runtime error)", "[CaptureError::EmitError] Invalid"},
        Emission{"SizeLimitAutolog", CaptureError::EmitSizeLimitReached, 0,
                 "CaptureSizeLimitReached(0,Autolog file size limit reached.)",
                 "[CaptureError::EmitSizeLimitReached] Autolog"},
        Emission{"SizeLimitDruvet", CaptureError::EmitSizeLimitReached, 1,
                 "CaptureSizeLimitReached(1,Druvet file size limit reached.)",
                 "[CaptureError::EmitSizeLimitReached] Druvet"},
        Emission{"SizeLimitVideo", CaptureError::EmitSizeLimitReached, 2,
                 "CaptureSizeLimitReached(2,Video file size limit reached.)",
                 "[CaptureError::EmitSizeLimitReached] Video"},
        Emission{"SizeLimitOtherType", CaptureError::EmitSizeLimitReached, 3,
                 "CaptureSizeLimitReached(3,Invalid capture type)",
                 "[CaptureError::EmitSizeLimitReached] Invalid capture type"},
        Emission{"PlaybackRuntime", PlaybackError::EmitError, -1, "PlaybackError(-1,Unknown runtime error)",
                 "[Playback::EmitError] Unknown runtime error"},
        Emission{"PlaybackPower", PlaybackError::EmitError, -2,
                 "PlaybackError(-2,Power is too low - unable to continue playback)",
                 "[Playback::EmitError] Power"},
        // Not the reply text of -3.
        Emission{"PlaybackRemoved", PlaybackError::EmitError, -3,
                 "PlaybackError(-3,Storage was removed - unable to continue playback)",
                 "[Playback::EmitError] Storage was removed"},
        Emission{"PlaybackOutsideTable", PlaybackError::EmitError, 0,
                 "PlaybackError(0,Invalid playback runtime error)", "[Playback::EmitError] Invalid"}));

}  // namespace
