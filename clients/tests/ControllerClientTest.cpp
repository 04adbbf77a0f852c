// The controller client's own pieces and its wrappers without the controller: the capture file
// names, the date-time record, each wrapper's exchange, the refused seconds, a missing service,
// and the wrappers against the Controller1 stand-in (testing/dbusmock/controller.py).
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CallRecorder.h"
#include "ControllerBench.h"
#include "base/Log.h"
#include "clients/ControllerDaemonDbusHandler.h"
#include "clients/LocalDateTime.h"
#include "clients/MediaFileNames.h"
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"
#include "testing/ReadableMessage.h"
#include "testing/StandIn.h"
#include "testing/WireValue.h"

namespace {

using testbench::cases::operator<<;
using controller_test::Outputs;
using controller_test::Wrapper;
using H = Controllerd::ControllerDaemonDbusHandler;
namespace c = Controllerd::contract;

// ---- file names ----------------------------------------------------------------------------------

struct NameCase {
    // Labels the case.
    const char* name;
    // The input path that all five functions are given.
    std::string path;
    // Expected results in order: the plain thumbnail, the video thumbnail, the hidden
    // recording-active and recovery names, and the xml name.
    std::string thumbnail, videoThumbnail, recActive, recovery, xml;
};

class ControllerFileNames : public ::testing::TestWithParam<NameCase> {};

// Every function gets the same path, so one row pins down all five derivations at once.
TEST_P(ControllerFileNames, EachNameFollowsFromThePath) {
    const NameCase& n = GetParam();
    EXPECT_EQ(Controllerd::GetThumbnailFilename(n.path, false), n.thumbnail);
    // The true flag selects the -video-thumb.jpeg form over -thumb.jpeg.
    EXPECT_EQ(Controllerd::GetThumbnailFilename(n.path, true), n.videoThumbnail);
    EXPECT_EQ(Controllerd::GetRecActiveFilename(n.path), n.recActive);
    EXPECT_EQ(Controllerd::GetRecoveryFilename(n.path), n.recovery);
    EXPECT_EQ(Controllerd::GetXmlFilename(n.path), n.xml);
}

// Traced on the first row, the thumbnail and xml names cut the path at its last "." and add a
// suffix, so "/media/job/clip.mp4" gives "/media/job/clip-thumb.jpeg" and "/media/job/clip.xml".
// The hidden names split at the last "/" and wrap the whole file name, giving
// "/media/job/.clip.mp4-recActive". An empty path gives empty names, and a path with no "." takes
// the suffix on its full length.
INSTANTIATE_TEST_SUITE_P(
    Paths, ControllerFileNames,
    ::testing::Values(NameCase{"Video", "/media/job/clip.mp4", "/media/job/clip-thumb.jpeg",
                               "/media/job/clip-video-thumb.jpeg", "/media/job/.clip.mp4-recActive",
                               "/media/job/.clip.mp4-recovery", "/media/job/clip.xml"},
                      NameCase{"Snapshot", "/mnt/usb/a.b.jpeg", "/mnt/usb/a.b-thumb.jpeg",
                               "/mnt/usb/a.b-video-thumb.jpeg", "/mnt/usb/.a.b.jpeg-recActive",
                               "/mnt/usb/.a.b.jpeg-recovery", "/mnt/usb/a.b.xml"},
                      NameCase{"Empty", "", "", "", "", "", ""},
                      // Cut inside the folder: the last "." of the whole path.
                      NameCase{"NoExtensionDottedFolder", "/a.b/clip", "/a-thumb.jpeg", "/a-video-thumb.jpeg",
                               "/a.b/.clip-recActive", "/a.b/.clip-recovery", "/a.xml"},
                      NameCase{"NoExtension", "/media/clip", "/media/clip-thumb.jpeg",
                               "/media/clip-video-thumb.jpeg", "/media/.clip-recActive",
                               "/media/.clip-recovery", "/media/clip.xml"},
                      // No folder: the hidden names begin with "/.".
                      NameCase{"NoDirectory", "clip.mp4", "clip-thumb.jpeg", "clip-video-thumb.jpeg",
                               "/.clip.mp4-recActive", "/.clip.mp4-recovery", "clip.xml"},
                      // The root folder keeps its own "/": the same file as /.clip.mp4-recActive.
                      NameCase{"AtTheRoot", "/clip.mp4", "/clip-thumb.jpeg", "/clip-video-thumb.jpeg",
                               "//.clip.mp4-recActive", "//.clip.mp4-recovery", "/clip.xml"}));

// ---- the date-time record ------------------------------------------------------------------------

// A message of the test's own, sealed and rewound so that it reads as one received.
class ControllerRecord : public testbench::ReadableMessage {};

// A leap day and second 60 come back as sent, so the reader copies values without rejecting their
// ranges.
TEST_F(ControllerRecord, ReadsTheSevenFieldsInOrderAndLeavesWhatFollows) {
    // Eight values against the record's seven: the final b (0) must still be unread afterwards.
    ASSERT_GE(sd_bus_message_append(m_.get(), "iiiiiibb", 2024, 2, 29, 23, 59, 60, 1, 0), 0);
    Seal();
    Controllerd::LocalDateTime t;
    EXPECT_GE(Controllerd::ReadLocalDateTime(m_.get(), t), 0);
    EXPECT_EQ(t, (Controllerd::LocalDateTime{2024, 2, 29, 23, 59, 60, true}));
    // Preset to 1 so that reading 0 proves a real read took place.
    int local = 1;
    EXPECT_GT(sd_bus_message_read(m_.get(), "b", &local), 0);  // the next value is still there
    EXPECT_EQ(local, 0);
}

TEST_F(ControllerRecord, AMessageThatEndsEarlyFailsWithTheReadsResult) {
    // Only three ints, so the read of the hour fails.
    ASSERT_GE(sd_bus_message_append(m_.get(), "iii", 2024, 7, 14), 0);
    Seal();
    // The year, month and day are overwritten by the three sent values, while 5, 6, 7 and true
    // show which fields the failed read left alone.
    Controllerd::LocalDateTime t{1, 1, 1, 5, 6, 7, true};
    EXPECT_LT(Controllerd::ReadLocalDateTime(m_.get(), t), 0);
    // What was there is read; the rest keeps its value.
    EXPECT_EQ(t, (Controllerd::LocalDateTime{2024, 7, 14, 5, 6, 7, true}));
}

TEST_F(ControllerRecord, AValueOfAnotherTypeFailsTheRead) {
    // The sixth value is a string where the record reads an int for the second.
    ASSERT_GE(sd_bus_message_append(m_.get(), "iiiiisb", 2024, 1, 1, 0, 0, "zero", 1), 0);
    Seal();
    Controllerd::LocalDateTime t;
    EXPECT_LT(Controllerd::ReadLocalDateTime(m_.get(), t), 0);
}

// ---- each wrapper's exchange, without a bus ------------------------------------------------------

class ControllerWrappers : public ::testing::TestWithParam<Wrapper> {};

TEST_P(ControllerWrappers, NamesItsOwnMemberAndKeepsItsOutputsWhenTheExchangeFails) {
    const Wrapper& w = GetParam();
    // The test relies on the recorder recording the exchange and ending it with -EHOSTUNREACH; the
    // wrapper must hand that result back unchanged.
    clients_test::CallRecorder recorder(-EHOSTUNREACH);
    Outputs outputs;
    EXPECT_EQ(w.call(outputs), -EHOSTUNREACH);
    // Exactly one exchange, naming the service, object path, interface and the row's own member
    // and kind.
    const clients_test::Recorded expected{c::kServiceName, c::kPath, c::kInterface, w.member, w.kind, 0};
    EXPECT_EQ(recorder.Calls(), std::vector<clients_test::Recorded>{expected});
    // Outputs compares every field, so any field written on the failure differs from its preset.
    EXPECT_EQ(outputs, Outputs{});
}

// One test per row of the table.
INSTANTIATE_TEST_SUITE_P(Table, ControllerWrappers, ::testing::ValuesIn(controller_test::Wrappers()));

// An exchange that succeeds without a reply (as the observer's do) is an unreadable reply.
TEST(ControllerReadingWrappers, AnExchangeWithoutAReplyWritesNothing) {
    for (const Wrapper& w : controller_test::Wrappers()) {
        // Only Call rows with a formatter read a reply, so Get rows and rows that deliver nothing
        // are skipped.
        if (!w.delivered || w.kind != clients::Kind::Call) continue;
        SCOPED_TRACE(w.name);
        // Result 0 means the exchange succeeds, so the failure must come from reading the reply.
        clients_test::CallRecorder recorder(0);
        Outputs outputs;
        EXPECT_LT(w.call(outputs), 0);
        EXPECT_EQ(outputs, Outputs{});
    }
}

// The wire carries the seconds as an int32: a time_t beyond it is refused before any exchange.
TEST(ControllerSeconds, BeyondTheInt32AreRefusedWithoutACall) {
    // With a 32-bit time_t every value already fits the int32, so there is nothing to refuse.
    if (sizeof(time_t) < 8) GTEST_SKIP() << "a 32-bit time_t always fits";
    // Just above INT32_MAX, just below INT32_MIN, and 2^40 = 1099511627776.
    for (const int64_t seconds : {int64_t{INT32_MAX} + 1, int64_t{INT32_MIN} - 1, int64_t{1} << 40}) {
        SCOPED_TRACE(seconds);
        clients_test::CallRecorder recorder(0);
        base::LogCapture log;
        // The refusal is -ERANGE, with no exchange recorded and a log line naming the value.
        EXPECT_EQ(H::SetTime(static_cast<time_t>(seconds), true), -ERANGE);
        EXPECT_TRUE(recorder.Calls().empty());
        EXPECT_TRUE(
            log.Contains(std::to_string(seconds) + " seconds do not fit the int32 the controller takes"));
    }
    // The limits themselves fit: each gives result 0 and exactly one exchange.
    for (const int64_t seconds : {int64_t{INT32_MAX}, int64_t{INT32_MIN}}) {
        clients_test::CallRecorder recorder(0);
        EXPECT_EQ(H::SetTime(static_cast<time_t>(seconds), false), 0);
        EXPECT_EQ(recorder.Calls().size(), 1u);
    }
}

// ---- no controller on the bus --------------------------------------------------------------------

class ControllerWithoutService : public ::testing::TestWithParam<Wrapper> {
protected:
    static void SetUpTestSuite() { buses_ = new testbench::PrivateBuses; }
    static void TearDownTestSuite() {
        delete buses_;
        buses_ = nullptr;
    }
    static inline testbench::PrivateBuses* buses_ = nullptr;
};

TEST_P(ControllerWithoutService, TheWrapperFailsAndKeepsItsOutputs) {
    Outputs outputs;
    // Only a negative result is required, not a particular error code.
    EXPECT_LT(GetParam().call(outputs), 0);
    EXPECT_EQ(outputs, Outputs{});
}

INSTANTIATE_TEST_SUITE_P(Table, ControllerWithoutService, ::testing::ValuesIn(controller_test::Wrappers()));

// ---- against the stand-in ------------------------------------------------------------------------

// A stand-in of its own for each test: some replace its replies.
class ControllerStandIn : public ::testing::Test {
protected:
    static void SetUpTestSuite() { buses_ = new testbench::PrivateBuses; }
    static void TearDownTestSuite() {
        delete buses_;
        buses_ = nullptr;
    }
    void SetUp() override { standIn_ = new testbench::StandIn("controller", c::kServiceName, c::kPath); }
    void TearDown() override {
        delete standIn_;
        standIn_ = nullptr;
    }

    // Each argument of every call of `member` as "signature:text".
    static std::vector<std::string> Sent(const std::string& member) {
        // The arguments of all recorded calls, in order, in one flat list: StartRecording's call
        // gives "u:1280", "u:720" and "u:4000000000".
        std::vector<std::string> sent;
        for (const auto& call : standIn_->Calls(c::kPath, member))
            for (const testbench::WireValue& v : call) sent.push_back(v.signature + ":" + v.text);
        return sent;
    }
    static void SetReply(const std::string& member, const std::string& json) {
        standIn_->Control("SetReply", [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "ss", member.c_str(), json.c_str());
        });
    }

    static inline testbench::PrivateBuses* buses_ = nullptr;
    static inline testbench::StandIn* standIn_ = nullptr;
};

// What each wrapper delivers from the stand-in's reply, in the table's form.
std::string Delivered(const Wrapper& w) {
    // A row missing from the map is expected to deliver code 0 with the member's name as its text,
    // the "0," + member default below; only rows with a formatter are looked up.
    static const std::map<std::string, std::string> kReplies = {
        {"GetTime", "2024,3,31,2,30,15,1"},
        {"GetTimeSeconds", "1711848615,0"},
        {"GetTimezoneFromUTC", "Europe/Berlin"},
        {"GetDST", "false"},
        {"GetTimezone", "Europe/London"},
        {"GetTimezoneList", "[\"Europe/London\", \"Europe/London DST\"]"},
        {"GetTimeSourceAvailable", "2"},
        {"GetMicrophoneEnabled", "false"},
        {"GetSpeakerEnabled", "false"},
        {"GetAudioFiles", "[\"beep.wav\", \"chime.wav\"]"},
        {"GetSondeEnabled", "false"},
        {"GetKeypadBeepEnabled", "false"},
        {"GetPlaybackRate", "1.500000"},
        {"TakeSnapshot", "/media/job/snapshot.jpeg,0,Snapshot"},
        {"TakeScreenshot", "/media/shots/screen.png,0,Screenshot"},
    };
    auto found = kReplies.find(w.name);
    return found != kReplies.end() ? found->second : std::string("0,") + w.member;
}

TEST_F(ControllerStandIn, EachWrapperSendsItsArgumentsAndDeliversTheReply) {
    for (const Wrapper& w : controller_test::Wrappers()) {
        SCOPED_TRACE(w.name);
        // Calls are cleared for each row so that Sent sees only this row's exchange.
        standIn_->Mock().ClearCalls(c::kPath);
        Outputs outputs;
        EXPECT_GE(w.call(outputs), 0);
        if (w.delivered) {
            EXPECT_EQ(w.delivered(outputs), Delivered(w));
        }
        if (w.kind != clients::Kind::Call) continue;  // dbusmock does not record property access
        std::vector<std::string> expected;
        // Each signature character is one whole type, so it pairs with the argument at the same
        // index: "sd" with {"/media/job/clip.mp4", "2.000000"} gives "s:/media/job/clip.mp4" and
        // "d:2.000000".
        for (size_t i = 0; i < w.arguments.size(); ++i)
            expected.push_back(std::string(1, w.signature[i]) + ":" + w.arguments[i]);
        EXPECT_EQ(Sent(w.member), expected);
    }
}

TEST_F(ControllerStandIn, AWrittenPropertyIsReadBack) {
    ASSERT_GE(H::SetSondeEnabled(true), 0);
    bool sonde = false;
    ASSERT_GE(H::GetSondeEnabled(sonde), 0);
    EXPECT_TRUE(sonde);
    ASSERT_GE(H::SetPlaybackRate(0.5), 0);
    double rate = 0;
    ASSERT_GE(H::GetPlaybackRate(rate), 0);
    // 0.5 is exact in binary, so exact equality holds.
    EXPECT_EQ(rate, 0.5);
}

// The seconds come as an int32 and are widened with their sign; the reply line gives them whole.
TEST_F(ControllerStandIn, TheSecondsOfTheReplyAreWidenedWithTheirSign) {
    // Both int32 limits and -1: a value widened without its sign would turn -1 into 4294967295.
    for (const int32_t sent : {INT32_MIN, -1, 0, INT32_MAX}) {
        SCOPED_TRACE(sent);
        SetReply(c::GetTimeSecs.Name(), "[" + std::to_string(sent) + ", true]");
        // The presets differ from every reply, so both writes are seen.
        time_t seconds = 4242;
        bool dst = false;
        base::LogCapture log;
        ASSERT_GE(H::GetTime(seconds, dst, false), 0);
        EXPECT_EQ(static_cast<int64_t>(seconds), sent);
        EXPECT_TRUE(dst);
        // The line gives the widened value and dst as 1, with two spaces before dst.
        EXPECT_TRUE(log.Contains("Controllerd: ControllerDaemonDbusHandler::GetTime: Reply: time: " +
                                 std::to_string(sent) + "  dst:1\n"));
    }
}

struct OtherReply {
    const char* name;    // the wrapper of the table
    const char* out;     // the signature the stand-in answers instead
    const char* code;    // its Python reply
    const char* logged;  // the wrapper's line for an unreadable reply; null: it logs none
};

// A reply of another signature: the read fails, nothing is written, the row's line says so.
TEST_F(ControllerStandIn, AReplyOfAnotherSignatureIsAReadFailure) {
    // Each row's out signature differs from what the wrapper reads; a row with a null line must
    // log no LOG_ERR line at all.
    const std::vector<OtherReply> cases = {
        {"GetTime", "iii", "ret = (2024, 1, 2)",
         "Controllerd: ControllerDaemonDbusHandler::GetTime: Failed to read reply CODE: -6\n"},
        {"GetTimeSeconds", "s", "ret = 'noon'",
         "Controllerd: ControllerDaemonDbusHandler::GetTime: Failed to read reply\n"},
        {"GetTimezoneFromUTC", "i", "ret = 1", nullptr},
        {"StartRecording", "si", "ret = ('x', 0)", nullptr},
        {"StopPlayback", "i", "ret = 0", ": sd_bus_message_read failed"},
        {"SeekPlayback", "s", "ret = 'x'", ": sd_bus_message_read failed"},
        {"TakeSnapshot", "is", "ret = (0, 'x')", nullptr},
        {"TakeScreenshot", "s", "ret = '/media/shots/a.png'", nullptr},
    };
    for (const OtherReply& o : cases) {
        SCOPED_TRACE(o.name);
        const Wrapper* w = nullptr;
        for (const Wrapper& candidate : controller_test::Wrappers())
            if (std::string(candidate.name) == o.name) w = &candidate;
        ASSERT_NE(w, nullptr);
        // Replaces the member's reply, with the row's own signature as input, o.out as output and
        // o.code as the Python body.
        standIn_->Reply(c::kPath, c::kInterface, w->member, w->signature, o.out, o.code);
        Outputs outputs;
        base::LogCapture log;
        EXPECT_LT(w->call(outputs), 0);
        EXPECT_EQ(outputs, Outputs{});
        if (o.logged) {
            EXPECT_TRUE(log.Contains(o.logged)) << o.logged;
        }
        size_t errors = 0;
        // A bool adds as 0 or 1, so this counts the LOG_ERR lines: exactly one when a line is
        // given, none otherwise.
        for (const auto& line : log.Lines()) errors += line.priority == LOG_ERR;
        EXPECT_EQ(errors, o.logged ? 1u : 0u);
    }
}

struct RefusedCall {
    const char* name;
    const char* logged;  // the call-failure line, error text included
};

// A refused call logs the row's line with the service's error text.
TEST_F(ControllerStandIn, ARefusedCallLogsItsLineWithTheErrorText) {
    // Rows whose line starts with the wrapper's arguments give only the line's end; the
    // GetTimezoneFromUTC row has a space after the colon where the others have none.
    const std::vector<RefusedCall> cases = {
        {"SetTime",
         "Controllerd: ControllerDaemonDbusHandler::SetTime: Failed to call method:refused here\n"},
        {"SetTimezoneUTC", "): Failed to call method:refused here\n"},
        {"GetTimezoneFromUTC", "): Failed to call method: refused here"},
        {"StartRecording",
         "Controllerd: ControllerDaemonDbusHandler::StartRecording(1280, 720) 4000000000: Failed to call "
         "method:refused here\n"},
        {"TakeSnapshot",
         "Controllerd: ControllerDaemonDbusHandler::TakeSnapshot(1920, 1080) 90: Failed to call "
         "method:refused "
         "here\n"},
        {"PausePlayback", "): Failed to call method:refused here\n"},
    };
    for (const RefusedCall& r : cases) {
        SCOPED_TRACE(r.name);
        const Wrapper* w = nullptr;
        for (const Wrapper& candidate : controller_test::Wrappers())
            if (std::string(candidate.name) == r.name) w = &candidate;
        ASSERT_NE(w, nullptr);
        // No out signature: the Python body raises a D-Bus error with the text "refused here", so
        // the call itself fails.
        standIn_->Reply(c::kPath, c::kInterface, w->member, w->signature, "",
                        "raise dbus.exceptions.DBusException('refused here', "
                        "name='org.freedesktop.DBus.Error.Failed')");
        Outputs outputs;
        base::LogCapture log;
        EXPECT_LT(w->call(outputs), 0);
        EXPECT_EQ(outputs, Outputs{});
        EXPECT_TRUE(log.Contains(r.logged)) << r.logged;
    }
}

// The entry lines tell the wrappers that log on entry apart.
TEST_F(ControllerStandIn, TheEntryLinesComeFirst) {
    struct Entry {
        const char* name;
        int priority;
        const char* ends;  // how the first line ends
    };
    // PauseDruvet's first line is at debug level, and the others' first lines are at info.
    const std::vector<Entry> entries = {
        {"PauseRecording", LOG_INFO, ") called"},
        {"PauseDruvet", LOG_DEBUG, ")"},
        {"ResumePlayback", LOG_INFO, ") called"},
        {"TakeScreenshot", LOG_INFO, ") called dirpath = /media/shots"},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        for (const Wrapper& w : controller_test::Wrappers()) {
            if (std::string(w.name) != e.name) continue;
            base::LogCapture log;
            Outputs outputs;
            // The result is ignored; only the first logged line matters here.
            w.call(outputs);
            const auto lines = log.Lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front().priority, e.priority);
            const std::string& text = lines.front().text;
            const std::string ends = e.ends;
            // The size check comes first so that the offset text.size() - ends.size() can't wrap
            // below zero.
            EXPECT_TRUE(text.size() >= ends.size() &&
                        text.compare(text.size() - ends.size(), ends.size(), ends) == 0)
                << text;
        }
    }
}

// Every exchange opens and releases its own connection.
TEST_F(ControllerStandIn, AThousandCallsLeaveTheDescriptorCountUnchanged) {
    const auto& table = controller_test::Wrappers();
    Outputs outputs;
    table.front().call(outputs);  // anything opened once and kept (the log) is there before counting
    const int before = controller_test::OpenDescriptors();
    // 1000 calls, taking row i % size each time, so the loop cycles through every row.
    for (int i = 0; i < 1000; ++i) {
        Outputs o;
        table[static_cast<size_t>(i) % table.size()].call(o);
    }
    // Any descriptor an exchange kept open would raise this count.
    EXPECT_EQ(controller_test::OpenDescriptors(), before);
}

}  // namespace
