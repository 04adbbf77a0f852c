// The capture and playback methods of the video client against the video daemon's stand-in:
// what each sends, that the daemon's answer comes back unchanged, what each logs, and what a
// missing daemon or an unreadable reply gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VideoBench.h"
#include "base/Log.h"
#include "clients/VideoDaemonDbusHandler.h"
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"

namespace {

using testbench::cases::operator<<;
using H = Videod::VideoDaemonDbusHandler;
namespace c = Videod::contract;

// One row per capture or playback wrapper of the client: `call` runs the wrapper with fixed
// arguments and `member` is the daemon method it must reach.
struct MethodCase {
    const char* name;
    std::function<int()> call;
    const char* member;
    std::vector<std::string> sent;  // each argument as "signature:text"
    const char* entry;              // the entry line, or a part of it that is not the signature; null: none
    const char* callFailed;         // how a failed call's line begins; null: a failed call logs nothing
};

// Built once on first use. `entry` is matched as a substring, so the StartPlayback row checks only
// the tail of its line. PauseRecording and ResumeRecording log nothing at all, while the pause and
// resume rows of Druvet and AutoLog log an entry but no failure line. SetMotionDetectionPeriod
// uses 4000000000, above the int32 range, so the period must travel as "u".
const std::vector<MethodCase>& Methods() {
    static const std::vector<MethodCase> cases = {
        {"StartRecord",
         [] { return H::StartRecord("/mnt/usb/v.mp4", "/mnt/usb/.v.rec", "/mnt/usb/v.jpeg", 1280, 720, 80); },
         c::StartRecording.Name(),
         {"s:/mnt/usb/v.mp4", "s:/mnt/usb/.v.rec", "s:/mnt/usb/v.jpeg", "u:1280", "u:720", "u:80"},
         "Videod: VideoDaemonDbusHandler::StartRecord Video /mnt/usb/v.mp4, Recovery /mnt/usb/.v.rec, "
         "Snapshot "
         "/mnt/usb/v.jpeg, Snapshot width 1280, height 720, quality 80",
         "sd_bus_call_method StartRecording failed: "},
        {"StopRecord",
         [] { return H::StopRecord(); },
         c::StopRecording.Name(),
         {},
         "Videod: VideoDaemonDbusHandler::StopRecord",
         "sd_bus_call_method StopRecording failed: "},
        {"PauseRecording",
         [] { return H::PauseRecording(); },
         c::PauseRecording.Name(),
         {},
         nullptr,
         nullptr},
        {"ResumeRecording",
         [] { return H::ResumeRecording(); },
         c::ResumeRecording.Name(),
         {},
         nullptr,
         nullptr},
        {"DruvetStart",
         [] { return H::DruvetStart("/mnt/usb/d.mp4", "/mnt/usb/.d.rec", "/mnt/usb/d.jpeg", 640, 480, 75); },
         c::StartDruvet.Name(),
         {"s:/mnt/usb/d.mp4", "s:/mnt/usb/.d.rec", "s:/mnt/usb/d.jpeg", "u:640", "u:480", "u:75"},
         "Videod: VideoDaemonDbusHandler::DruvetStart Druvet /mnt/usb/d.mp4, Recovery /mnt/usb/.d.rec, "
         "Snapshot "
         "/mnt/usb/d.jpeg, Snapshot width 640, height 480, quality 75",
         "sd_bus_call_method DruvetStart failed: "},
        {"DruvetStop",
         [] { return H::DruvetStop(); },
         c::StopDruvet.Name(),
         {},
         "Videod: VideoDaemonDbusHandler::DruvetStop",
         "sd_bus_call_method DruvetStop failed: "},
        {"PauseDruvet", [] { return H::PauseDruvet(); }, c::PauseDruvet.Name(), {}, "PauseDruvet()", nullptr},
        {"ResumeDruvet",
         [] { return H::ResumeDruvet(); },
         c::ResumeDruvet.Name(),
         {},
         "ResumeDruvet()",
         nullptr},
        {"AutoLogStart",
         [] { return H::AutoLogStart("/mnt/usb/a.mp4", "/mnt/usb/.a.rec", "/mnt/usb/a.jpeg", 320, 240, 60); },
         c::StartAutoLog.Name(),
         {"s:/mnt/usb/a.mp4", "s:/mnt/usb/.a.rec", "s:/mnt/usb/a.jpeg", "u:320", "u:240", "u:60"},
         "Videod: VideoDaemonDbusHandler::AutoLogStart Video /mnt/usb/a.mp4, Recovery /mnt/usb/.a.rec, "
         "Snapshot "
         "/mnt/usb/a.jpeg, Snapshot width 320, height 240, quality 60",
         "sd_bus_call_method AutoLogStart failed: "},
        {"AutoLogStop",
         [] { return H::AutoLogStop(); },
         c::StopAutoLog.Name(),
         {},
         "Videod: VideoDaemonDbusHandler::AutoLogStop",
         "sd_bus_call_method AutoLogStop failed: "},
        {"PauseAutoLog",
         [] { return H::PauseAutoLog(); },
         c::PauseAutoLog.Name(),
         {},
         "PauseAutoLog()",
         nullptr},
        {"ResumeAutoLog",
         [] { return H::ResumeAutoLog(); },
         c::ResumeAutoLog.Name(),
         {},
         "ResumeAutoLog()",
         nullptr},
        {"Snapshot",
         [] { return H::Snapshot("/mnt/usb/s.jpeg", 1920, 1080, 90); },
         c::Snapshot.Name(),
         {"s:/mnt/usb/s.jpeg", "u:1920", "u:1080", "u:90"},
         "Videod: VideoDaemonDbusHandler::Snapshot /mnt/usb/s.jpeg (1920, 1080) 90",
         "sd_bus_call_method Snapshot failed: "},
        {"SetMotionDetectionPeriod",
         [] { return H::SetMotionDetectionPeriod(4000000000u); },
         c::SetMotionDetectionPeriod.Name(),
         {"u:4000000000"},
         "Videod: VideoDaemonDbusHandler::SetMotionDetectionPeriod Period 4000000000",
         "sd_bus_call_method SetMotionDetectionPeriod failed: "},
        {"StartPlayback",
         [] { return H::StartPlayback("/mnt/usb/p.mp4", 1.5); },
         c::StartPlayback.Name(),
         {"s:/mnt/usb/p.mp4", "d:1.500000"},
         ") /mnt/usb/p.mp4 1.500000",
         "sd_bus_call_method StartPlayback failed: "},
        {"StopPlayback",
         [] { return H::StopPlayback(true); },
         c::StopPlayback.Name(),
         {"b:true"},
         "Videod: VideoDaemonDbusHandler::StopPlayback exit=1",
         "sd_bus_call_method StopPlayback failed: "},
        {"PausePlayback",
         [] { return H::PausePlayback(); },
         c::PausePlayback.Name(),
         {},
         "Videod: VideoDaemonDbusHandler::PausePlayback",
         "sd_bus_call_method PausePlayback failed: "},
        {"ResumePlayback",
         [] { return H::ResumePlayback(); },
         c::ResumePlayback.Name(),
         {},
         "Videod: VideoDaemonDbusHandler::ResumePlayback",
         "sd_bus_call_method ResumePlayback failed: "},
        {"SeekPlayback",
         [] { return H::SeekPlayback(-2500); },
         c::SeekPlayback.Name(),
         {"i:-2500"},
         "Videod: VideoDaemonDbusHandler::SeekPlayback -2500",
         "sd_bus_call_method SeekPlayback failed: "},
    };
    return cases;
}

// Keeps only each captured line's text, for comparison and for printing on failure.
std::vector<std::string> Texts(const base::LogCapture& capture) {
    std::vector<std::string> texts;
    for (const auto& line : capture.Lines()) texts.push_back(line.text);
    return texts;
}

class VideoMethodsTest : public ::testing::Test {
protected:
    testbench::PrivateBuses buses_;
};

TEST_F(VideoMethodsTest, EachMethodSendsItsArgumentsAndReturnsTheDaemonsAnswerUnchanged) {
    video_test::StandIn standIn;
    for (const MethodCase& m : Methods()) {
        for (int32_t answer : {0, -3, 7}) {
            SCOPED_TRACE(std::string(m.name) + " answered " + std::to_string(answer));
            standIn.ClearCalls();
            standIn.SetAnswer(m.member, answer);
            base::LogCapture capture;
            EXPECT_EQ(m.call(), answer);
            // Exactly one call, with every argument in its wire type; a row without arguments
            // expects one call with an empty list.
            EXPECT_EQ(standIn.Calls(m.member), std::vector<std::vector<std::string>>{m.sent});
            // The entry line is the only line of a call that went through.
            const std::vector<std::string> lines = Texts(capture);
            // An assertion, so lines[0] is never read when no line was captured.
            ASSERT_EQ(lines.size(), m.entry ? 1u : 0u) << ::testing::PrintToString(lines);
            if (m.entry) {
                EXPECT_NE(lines[0].find(m.entry), std::string::npos) << lines[0];
            }
        }
    }
}

// No StandIn here, so nothing owns the daemon's name and every call fails. The entry line, when a
// row has one, must come first and is removed; what is left is either nothing or one line made of
// the prefix, the bus error and " (r = N)", so a wrapper returning -5 must end its line with " (r
// = -5)".
TEST_F(VideoMethodsTest, WithoutTheDaemonEachMethodFailsAndLogsTheDbusErrorBeforeTheResult) {
    for (const MethodCase& m : Methods()) {
        SCOPED_TRACE(m.name);
        base::LogCapture capture;
        const int r = m.call();
        EXPECT_LT(r, 0);
        std::vector<std::string> lines = Texts(capture);
        if (m.entry) {
            ASSERT_FALSE(lines.empty());
            EXPECT_NE(lines.front().find(m.entry), std::string::npos) << lines.front();
            lines.erase(lines.begin());
        }
        if (!m.callFailed) {
            EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        const std::string& line = lines[0];
        const std::string prefix = m.callFailed;
        const std::string suffix = " (r = " + std::to_string(r) + ")";
        // Strictly longer than prefix and suffix together, so both substr calls stay in range and
        // some error text lies between them.
        ASSERT_GT(line.size(), prefix.size() + suffix.size()) << line;
        EXPECT_EQ(line.substr(0, prefix.size()), prefix) << line;
        EXPECT_EQ(line.substr(line.size() - suffix.size()), suffix) << line;
        // Between them, the bus's own word for the missing daemon.
        EXPECT_NE(line.find(c::kServiceName), std::string::npos) << line;
    }
}

// Each case installs a reply that cannot be read as an int32: none, a string or an unsigned. The
// wrapper must return the negative read result, which the test tells apart from -1, and log it
// once with that same number; PauseRecording's empty reply fails too but logs nothing. `in` and
// `out` are the installed method's D-Bus signatures and `code` the Python that builds its return
// value.
TEST_F(VideoMethodsTest, AReplyWithoutAnInt32GivesTheReadResultNeverThePresetAnswer) {
    struct Case {
        const char* name;
        const char* member;
        const char* in;
        const char* out;
        const char* code;
        std::function<int()> call;
        const char* logged;  // null: nothing is logged
    };
    const std::vector<Case> cases = {
        {"Snapshot with an empty reply", c::Snapshot.Name(), "suuu", "", "",
         [] { return H::Snapshot("/s.jpeg", 1, 2, 3); }, "sd_bus_message_read Snaphot failed (r = "},
        {"StartRecord answered with a text", c::StartRecording.Name(), "sssuuu", "s", "ret = '0'",
         [] { return H::StartRecord("/v.mp4", "/r", "/s", 1, 2, 3); }, "sd_bus_message_read failed (r = "},
        {"SeekPlayback answered with an unsigned", c::SeekPlayback.Name(), "i", "u", "ret = 1",
         [] { return H::SeekPlayback(1); }, "sd_bus_message_read failed (r = "},
        {"PauseRecording with an empty reply", c::PauseRecording.Name(), "", "", "",
         [] { return H::PauseRecording(); }, nullptr},
    };
    video_test::StandIn standIn;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        standIn.Reply(k.member, k.in, k.out, k.code);
        base::LogCapture capture;
        const int r = k.call();
        EXPECT_LT(r, 0);
        EXPECT_NE(r, -1);
        if (k.logged) {
            // The counted line is the logged prefix plus the returned number and a closing
            // parenthesis, e.g. "sd_bus_message_read failed (r = -6)" for r = -6.
            EXPECT_EQ(capture.Count(std::string(k.logged) + std::to_string(r) + ")"), 1u)
                << ::testing::PrintToString(Texts(capture));
        } else {
            EXPECT_TRUE(capture.Lines().empty()) << ::testing::PrintToString(Texts(capture));
        }
    }
}

// The outputs start at values no reply holds (false/true/false, 9.25, -1) so every assignment can
// be seen.
TEST_F(VideoMethodsTest, PlaybackPositionReadsItsSixValuesAndKeepsThemOnAnUnreadableReply) {
    video_test::StandIn standIn;
    bool flags[3] = {false, true, false};
    double value = 9.25;
    int64_t numbers[2] = {-1, -1};
    auto read = [&] {
        return H::GetPlaybackPosition(flags[0], flags[1], flags[2], value, numbers[0], numbers[1]);
    };

    // 5000000000 is past 32 bits, so the last number must arrive as a full int64 ("x").
    standIn.Reply(c::GetPlaybackProgress.Name(), "", "bbbdxx",
                  "ret = (True, False, True, 1.5, 100, 5000000000)");
    EXPECT_GE(read(), 0);
    EXPECT_EQ(std::vector<bool>(flags, flags + 3), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(numbers[0], 100);
    EXPECT_EQ(numbers[1], 5000000000);

    // The flags and the double arrive, the numbers do not: nothing is taken.
    standIn.Reply(c::GetPlaybackProgress.Name(), "", "bbbd", "ret = (False, True, False, 7.0)");
    base::LogCapture capture;
    const int r = read();
    EXPECT_LT(r, 0);
    EXPECT_EQ(capture.Count("sd_bus_message_read failed (r = " + std::to_string(r) + ")"), 1u);
    // All six keep the first reply's values: the test requires the wrapper to write its outputs
    // only once the whole reply has been read.
    EXPECT_EQ(std::vector<bool>(flags, flags + 3), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(numbers[0], 100);
    EXPECT_EQ(numbers[1], 5000000000);

    standIn.Mock().Stop();
    capture.Clear();
    EXPECT_LT(read(), 0);
    EXPECT_EQ(capture.Count("sd_bus_call_method GetPlaybackProgress failed: "), 1u);
    EXPECT_EQ(value, 1.5);
}

TEST_F(VideoMethodsTest, AThousandCallsOfEachKindLeaveNoDescriptorBehind) {
    video_test::StandIn standIn;
    // Warm up whatever the first call sets up once (the sanitizers' own descriptors, say).
    H::PauseDruvet();
    int32_t state = 0;
    H::GetRecordingState(state);
    std::string text, text2;
    int n1 = 0, n2 = 0, n3 = 0;
    H::GetOverlayUserText(text, n1, n2, n3, text2);
    // Taken after the warm-up, so only what the loop opens counts.
    const int before = video_test::OpenDescriptors();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(H::PauseDruvet(), 0) << "call " << i;
        ASSERT_EQ(H::GetRecordingState(state), 0) << "call " << i;
        ASSERT_GE(H::GetOverlayUserText(text, n1, n2, n3, text2), 0) << "call " << i;
    }
    EXPECT_EQ(video_test::OpenDescriptors(), before);
    // Stopping the stand-in closes the bench's own connection to it.
    standIn.Mock().Stop();
    // A fresh baseline, since stopping changed the count; the second loop covers only the failing
    // paths of a method and of a struct read.
    const int withoutDaemon = video_test::OpenDescriptors();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_LT(H::PauseDruvet(), 0) << "call " << i;
        ASSERT_LT(H::GetOverlayUserText(text, n1, n2, n3, text2), 0) << "call " << i;
    }
    EXPECT_EQ(video_test::OpenDescriptors(), withoutDaemon);
}

}  // namespace
