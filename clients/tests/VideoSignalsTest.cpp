// The video client's instance against the video daemon's stand-in: which of its signals the
// daemon's PropertiesChanged and growth signals fire, in which order, and what an unreadable
// signal or an owner that subscribed only some members gets.
#include <gtest/gtest.h>

#include <any>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "VideoBench.h"
#include "base/Log.h"
#include "clients/VideoDaemonDbusHandler.h"
#include "testing/PrivateBus.h"
#include "testing/TypedValue.h"

namespace {

using testbench::TypedValue;
using Videod::VideoDaemonDbusHandler;
namespace c = Videod::contract;

constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// Fixture members are built in declaration order (buses_, then standIn_, then loop_) and destroyed
// in reverse, and every test uses this one set.
class VideoSignalsTest : public ::testing::Test {
protected:
    // Sends a marker growth signal after whatever the test sent and runs the loop until `log` has
    // it: everything before it has been handled then. The marker is taken out of the log.
    void Settle(video_test::SignalLog& log, const char* member = c::AutoLogGrew.Name()) {
        // The label must match the prefix SignalLog writes for the marker's member. With the
        // default AutoLogGrew the wait is for "autolog-grew:/marker,1"; passing VideoGrew waits
        // for "video-grew:/marker,1".
        const std::string label = member == std::string(c::VideoGrew.Name()) ? "video-grew" : "autolog-grew";
        standIn_.Grow(member, "/marker", true);
        // ASSERT_TRUE in a void helper returns only from Settle, so on a timeout the calling test
        // goes on and compares whatever the log holds.
        ASSERT_TRUE(loop_.RunUntil([&] { return log.Has(label + ":/marker,1"); }));
        // The marker was sent last and is handled after everything before it, so it is the newest
        // event and pop_back removes exactly it.
        log.events.pop_back();
    }

    testbench::PrivateBuses buses_;
    video_test::StandIn standIn_;
    video_test::Loop loop_;
};

// State keys are matched by the state name they contain and fire in the map's key order, not in
// the order the daemon wrote them. A value that is not an int32 fires nothing and logs one
// warning.
TEST_F(VideoSignalsTest, PropertiesChangedFiresTheStateSignalsOfItsStateKeysInKeyOrder) {
    struct Case {
        const char* name;
        const char* values;  // what the daemon announces, {"Name": [signature, value]}
        std::vector<std::string> expected;
        const char* warned;  // a warning that must be logged, or null: none
    };
    const std::vector<Case> cases = {
        {"a recording state with its file name",
         R"({"RecordingState": ["i", 1], "RecordingFilename": ["s", "/mnt/usb/v.mp4"]})",
         {"recording:1"},
         nullptr},
        {"two states, sent in the other order",
         R"({"PlaybackState": ["i", 3], "DruvetState": ["i", 2]})",
         {"druvet:2", "playback:3"},
         nullptr},
        {"the auto-log state", R"({"AutoLogState": ["i", -4]})", {"autolog:-4"}, nullptr},
        {"a key that holds a state's name inside it",
         R"({"PreviousRecordingStateCode": ["i", 7]})",
         {"recording:7"},
         nullptr},
        {"a state of another type is skipped and the next key still counts",
         R"({"RecordingState": ["s", "1"], "DruvetState": ["i", 2]})",
         {"druvet:2"},
         "RecordingState is not an int32"},
        {"a state as an unsigned", R"({"PlaybackState": ["u", 3]})", {}, "PlaybackState is not an int32"},
        {"no state at all", R"({"CaptureZoom": ["d", 2.0], "DisplayContent": ["s", "live"]})", {}, nullptr},
    };
    // One client serves every case; each case clears the log first, so only its own events are
    // compared.
    VideoDaemonDbusHandler client(loop_.get());
    video_test::SignalLog log(client);
    ASSERT_EQ(client.Listen(), 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh capture per case keeps the warning counts from adding up across cases.
        base::LogCapture capture;
        log.events.clear();
        // SetValues makes the daemon announce a PropertiesChanged. Settle then guarantees it has
        // been handled before the log is read.
        standIn_.SetValues(k.values);
        Settle(log);
        EXPECT_EQ(log.events, k.expected);
        // Exactly one warning when the case names one, none otherwise. The skipped
        // "RecordingState" case still yields "druvet:2", so one bad key does not stop the rest.
        EXPECT_EQ(capture.Count("is not an int32"), k.warned ? 1u : 0u);
        if (k.warned) {
            EXPECT_TRUE(capture.Contains(k.warned));
        }
        // Each type warning has to be logged at warning priority, not only counted.
        for (const auto& line : capture.Lines())
            if (line.text.find("is not an int32") != std::string::npos) {
                EXPECT_EQ(line.priority, LOG_WARNING);
            }
    }
}

// A growth signal arrives as "<label>:<path>,<flag>" with the flag as 1 or 0. Growth signals with
// the wrong signature are dropped silently, while a malformed PropertiesChanged logs which read
// failed.
TEST_F(VideoSignalsTest, GrowthSignalsPassThePathAndTheFlagAndUnreadableSignalsPassNothing) {
    struct Case {
        const char* name;
        std::function<void(video_test::StandIn&)> send;
        std::vector<std::string> expected;
        // The substring that must appear exactly once among the captured lines.
        const char* logged;  // null: nothing is logged
    };
    const std::vector<Case> cases = {
        {"a video nearing its limit",
         [](auto& s) { s.Grow(c::VideoGrew.Name(), "/mnt/usb/v.mp4", true); },
         {"video-grew:/mnt/usb/v.mp4,1"},
         nullptr},
        {"a Druvet recording far from it",
         [](auto& s) { s.Grow(c::DruvetGrew.Name(), "/mnt/usb/d.mp4", false); },
         {"druvet-grew:/mnt/usb/d.mp4,0"},
         nullptr},
        {"an automatic log",
         [](auto& s) { s.Grow(c::AutoLogGrew.Name(), "/mnt/usb/a.mp4", false); },
         {"autolog-grew:/mnt/usb/a.mp4,0"},
         nullptr},
        {"a growth signal without its flag",
         [](auto& s) {
             // Signature "s" lacks the boolean, so the client must not fire VideoGrew with a
             // guessed flag.
             s.Emit(c::kInterface, c::VideoGrew.Name(), "s", {TypedValue::String("/mnt/usb/v.mp4")});
         },
         {},
         nullptr},
        {"a growth signal with a number for the path",
         [](auto& s) {
             // "ib" puts an int32 where the path string belongs.
             s.Emit(c::kInterface, c::DruvetGrew.Name(), "ib",
                    {TypedValue::Int32(5), TypedValue::Bool(true)});
         },
         {},
         nullptr},
        {"a PropertiesChanged without an interface name",
         [](auto& s) { s.Emit(kProperties, "PropertiesChanged", "i", {TypedValue::Int32(5)}); },
         {},
         "sd_bus_message_read failed (r = "},
        {"a PropertiesChanged without its changes",
         [](auto& s) {
             // The interface name reads fine, but an int32 stands where the a{sv} of changes is
             // expected, so the failure surfaces in ParseProperties rather than in the first read.
             s.Emit(kProperties, "PropertiesChanged", "si",
                    {TypedValue::String(c::kInterface), TypedValue::Int32(5)});
         },
         {},
         "ParseProperties failed (r = "},
    };
    VideoDaemonDbusHandler client(loop_.get());
    video_test::SignalLog log(client);
    ASSERT_EQ(client.Listen(), 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        base::LogCapture capture;
        log.events.clear();
        k.send(standIn_);
        Settle(log);
        EXPECT_EQ(log.events, k.expected);
        if (k.logged) {
            EXPECT_EQ(capture.Count(k.logged), 1u);
        } else {
            // gtest evaluates the streamed text only when the expectation fails, so front() is
            // reached only when the list is non-empty.
            EXPECT_TRUE(capture.Lines().empty()) << capture.Lines().front().text;
        }
    }
}

// Three instances on one loop: one subscribed to all members, one to VideoGrew only, and one never
// subscribed. Together they show that subscriptions are per instance.
TEST_F(VideoSignalsTest, AnOwnerHearsOnlyTheMembersItSubscribed) {
    VideoDaemonDbusHandler everything(loop_.get());
    VideoDaemonDbusHandler growthOnly(loop_.get());
    VideoDaemonDbusHandler never(loop_.get());  // as the device manager keeps its instance
    video_test::SignalLog all(everything);
    video_test::SignalLog grown(growthOnly);
    video_test::SignalLog none(never);
    ASSERT_EQ(everything.Listen(), 0);
    ASSERT_EQ(growthOnly.ListenSignals({c::VideoGrew.Name()}), 0);

    standIn_.SetValues(R"({"RecordingState": ["i", 1], "PlaybackState": ["i", 2]})");
    standIn_.Grow(c::DruvetGrew.Name(), "/mnt/usb/d.mp4", true);
    standIn_.Grow(c::AutoLogGrew.Name(), "/mnt/usb/a.mp4", false);
    standIn_.Grow(c::VideoGrew.Name(), "/mnt/usb/v.mp4", true);
    // VideoGrew is sent last, and both listening instances hear it, so waiting for it on both
    // means every earlier signal has been handled. The unsubscribed instance has no event to wait
    // for.
    ASSERT_TRUE(loop_.RunUntil(
        [&] { return all.Has("video-grew:/mnt/usb/v.mp4,1") && grown.Has("video-grew:/mnt/usb/v.mp4,1"); }));

    // The states come first and in key order (PlaybackState sorts before RecordingState), followed
    // by the growth signals in the order they were sent.
    EXPECT_EQ(all.events,
              (std::vector<std::string>{"playback:2", "recording:1", "druvet-grew:/mnt/usb/d.mp4,1",
                                        "autolog-grew:/mnt/usb/a.mp4,0", "video-grew:/mnt/usb/v.mp4,1"}));
    EXPECT_EQ(grown.events, std::vector<std::string>{"video-grew:/mnt/usb/v.mp4,1"});
    EXPECT_TRUE(none.events.empty());
    // An instance that never called Listen or ListenSignals holds no connection.
    EXPECT_FALSE(never.IsConnected());
    // A member once per instance; a name the client does not know is refused.
    EXPECT_EQ(growthOnly.ListenSignals({c::VideoGrew.Name()}), -EALREADY);
    EXPECT_EQ(growthOnly.ListenSignals({"RecordingStateChanged"}), -ENOENT);
}

// EmitPropertiesChanged is called directly, with no Listen and no bus traffic. Each non-int32
// value (an int64, an empty std::any, a string) is skipped with its own warning, and the call
// still returns 0.
TEST_F(VideoSignalsTest, StatesThatAreNoInt32AreSkippedOneByOneWhateverTheyHold) {
    VideoDaemonDbusHandler client(loop_.get());
    video_test::SignalLog log(client);
    base::LogCapture capture;
    // std::map iterates in sorted key order, so the one int32 entry, PlaybackState, is the only
    // event.
    const std::map<std::string, std::any> changes = {
        {"AutoLogState", std::any(int64_t{3})},
        {"DruvetState", std::any()},
        {"PlaybackState", std::any(int32_t{5})},
        {"RecordingState", std::any(std::string("1"))},
    };
    EXPECT_EQ(client.EmitPropertiesChanged(changes), 0);
    EXPECT_EQ(log.events, std::vector<std::string>{"playback:5"});
    EXPECT_EQ(capture.Count("is not an int32"), 3u);
}

}  // namespace
