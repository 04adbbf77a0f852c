// The controller client against the real hestor on private buses: its table of members matches
// what hestor serves, the contract names every member hestor serves, and every wrapper gives what
// a plain call of hestor gives, whatever hestor answers today.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ControllerBench.h"
#include "ProgramSupport.h"
#include "base/Handles.h"
#include "clients/ControllerDaemonDbusHandler.h"
#include "testing/DaemonRunner.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/WireValue.h"

namespace {

using controller_test::Outputs;
using controller_test::Wrapper;
namespace c = Controllerd::contract;
using namespace Controllerd;

// One member as the client uses it: kind, signature ("in->out" for a method) and, for a
// property, whether the client writes it.
struct Used {
    // "method" for rows wrapped by Call and "property" for Read and ReadWrite. On the served side
    // it is the introspected kind, so both sides must use the same words for the maps to compare
    // equal.
    std::string kind;
    // For a method, the input and output signatures joined by "->", so a method taking "s" and
    // returning "i" reads "s->i". For a property, its single value signature.
    std::string signature;
    // True only for entries made by ReadWrite. The served side sets it when the introspected
    // access is "readwrite", so a property hestor lets the client write but the client only reads
    // still counts as a mismatch.
    bool writes = false;
    // EXPECT_EQ on the two maps compares the values through this, so all three fields must agree.
    bool operator==(const Used& o) const {
        return kind == o.kind && signature == o.signature && writes == o.writes;
    }
};

// Keyed by the row's member name, so the entry lines up with introspection, which is keyed by name
// too.
template <typename A, typename R>
std::pair<std::string, Used> Call(const calls::Row<A, R>& row) {
    using Row = calls::Row<A, R>;
    // Methods never carry writes, matching the false that a served member gets unless its access
    // reads "readwrite".
    return {row.member, {"method", std::string(Row::Input()) + "->" + Row::Output(), false}};
}
template <typename T>
std::pair<std::string, Used> Read(const clients::Property<T>& p) {
    // Same as ReadWrite except that writes stays false.
    return {p.name, {"property", clients::Property<T>::Signature(), false}};
}
template <typename T>
std::pair<std::string, Used> ReadWrite(const clients::Property<T>& p) {
    return {p.name, {"property", clients::Property<T>::Signature(), true}};
}

// Every member the client calls, reads or writes, from its rows.
std::map<std::string, Used> ClientMembers() {
    // Built from an initializer list, so a member listed twice keeps only its first entry and the
    // later one is dropped without notice.
    return {
        Call(CONTROLLER_DAEMON_METHOD_SET_TIME),
        Call(CONTROLLER_DAEMON_METHOD_SET_TIME_SECS),
        Call(CONTROLLER_DAEMON_METHOD_SET_TIME_GPS),
        Call(CONTROLLER_DAEMON_METHOD_GET_TIME),
        Call(CONTROLLER_DAEMON_METHOD_GET_TIME_SECS),
        Call(CONTROLLER_DAEMON_METHOD_SET_DST),
        Call(CONTROLLER_DAEMON_METHOD_SET_TIMEZONE),
        Call(CONTROLLER_DAEMON_METHOD_SET_TIMEZONE_UTC),
        Call(CONTROLLER_DAEMON_METHOD_SET_TIMEZONE_GPS),
        Call(CONTROLLER_DAEMON_METHOD_GET_TIMEZONE_FROM_UTC),
        Call(CONTROLLER_DAEMON_METHOD_PLAY_AUDIO),
        Call(CONTROLLER_DAEMON_METHOD_VIDEO_RECORD_START),
        Call(CONTROLLER_DAEMON_METHOD_VIDEO_RECORD_STOP),
        Call(CONTROLLER_DAEMON_METHOD_VIDEO_RECORD_PAUSE),
        Call(CONTROLLER_DAEMON_METHOD_VIDEO_RECORD_RESUME),
        Call(CONTROLLER_DAEMON_METHOD_DRUVET_RECORD_START),
        Call(CONTROLLER_DAEMON_METHOD_DRUVET_RECORD_STOP),
        Call(CONTROLLER_DAEMON_METHOD_DRUVET_RECORD_PAUSE),
        Call(CONTROLLER_DAEMON_METHOD_DRUVET_RECORD_RESUME),
        Call(CONTROLLER_DAEMON_METHOD_AUTO_LOG_RECORD_START),
        Call(CONTROLLER_DAEMON_METHOD_AUTO_LOG_RECORD_STOP),
        Call(CONTROLLER_DAEMON_METHOD_AUTO_LOG_RECORD_PAUSE),
        Call(CONTROLLER_DAEMON_METHOD_AUTO_LOG_RECORD_RESUME),
        Call(CONTROLLER_DAEMON_METHOD_VIDEO_PLAYBACK_START),
        Call(CONTROLLER_DAEMON_METHOD_VIDEO_PLAYBACK_STOP),
        Call(CONTROLLER_DAEMON_METHOD_VIDEO_PLAYBACK_SEEK),
        Call(CONTROLLER_DAEMON_METHOD_VIDEO_PLAYBACK_PAUSE),
        Call(CONTROLLER_DAEMON_METHOD_VIDEO_PLAYBACK_RESUME),
        Call(CONTROLLER_DAEMON_METHOD_SNAPSHOT),
        Call(CONTROLLER_DAEMON_METHOD_SCREENSHOT),
        Read(CONTROLLER_DAEMON_PROP_GET_DST),
        Read(CONTROLLER_DAEMON_PROP_GET_TIMEZONE),
        Read(CONTROLLER_DAEMON_PROP_GET_TIMEZONE_LIST),
        Read(CONTROLLER_DAEMON_PROP_GET_TIME_SOURCE_AVAILABLE),
        ReadWrite(CONTROLLER_DAEMON_PROP_MIC_ENABLED),
        ReadWrite(CONTROLLER_DAEMON_PROP_SPKR_ENABLED),
        Read(CONTROLLER_DAEMON_PROP_AUDIO_FILES),
        ReadWrite(CONTROLLER_DAEMON_PROP_SONDE),
        ReadWrite(CONTROLLER_DAEMON_PROP_KEYPAD_BEEP_ENABLED),
        ReadWrite(CONTROLLER_DAEMON_PROP_VIDEO_PLAYBACK_RATE),
    };
}

// One hestor with the settings daemon beside it.
class ControllerHestor : public hestortest::ServingHestor {};

// Introspects hestor's interface, drops the members the client does not wrap, and requires what
// remains to equal ClientMembers exactly.
TEST_F(ControllerHestor, TheClientsMembersAreThoseHestorServesBesidesWhatItLeavesUnwrapped) {
    std::map<std::string, Used> served;
    for (const hestortest::IntrospectedMember& m :
         hestortest::Introspect(bus_.get(), c::kServiceName, c::kPath, c::kInterface)) {
        // A later member with the same name overwrites an earlier one.
        served[m.name] = Used{m.kind, m.signature, m.access == "readwrite"};
    }
    // Not wrapped: the speaker volume and the signals.
    for (const char* unwrapped :
         {c::SpkrVolume.Name(), c::CaptureError.Name(), c::CaptureSizeLimitReached.Name(),
          c::PlaybackError.Name(), c::TimeChanged.Name(), c::TimezoneChanged.Name()}) {
        // Requiring erase to remove exactly one entry fails the test when hestor stops serving an
        // unwrapped member, instead of letting the final comparison pass without it.
        ASSERT_EQ(served.erase(unwrapped), 1u) << unwrapped;
    }
    // Fails on a member either side has that the other lacks, and on any difference in kind,
    // signature or write access.
    EXPECT_EQ(ClientMembers(), served);
}

TEST_F(ControllerHestor, TheContractNamesEveryMemberHestorServes) {
    // The set collapses duplicates, so a name listed twice neither hides nor adds anything.
    const std::set<std::string> named = {
        c::Snapshot.Name(),
        c::Screenshot.Name(),
        c::VideoRecordStart.Name(),
        c::VideoRecordStop.Name(),
        c::VideoRecordPause.Name(),
        c::VideoRecordResume.Name(),
        c::DruvetRecordStart.Name(),
        c::DruvetRecordStop.Name(),
        c::DruvetRecordPause.Name(),
        c::DruvetRecordResume.Name(),
        c::AutoLogRecordStart.Name(),
        c::AutoLogRecordStop.Name(),
        c::AutoLogRecordPause.Name(),
        c::AutoLogRecordResume.Name(),
        c::CaptureError.Name(),
        c::CaptureSizeLimitReached.Name(),
        c::VideoPlaybackStart.Name(),
        c::VideoPlaybackStop.Name(),
        c::VideoPlaybackPause.Name(),
        c::VideoPlaybackResume.Name(),
        c::VideoPlaybackSeek.Name(),
        c::VideoPlaybackRate.Name(),
        c::PlaybackError.Name(),
        c::KeypadBeepEnabled.Name(),
        c::Sonde.Name(),
        c::MicEnabled.Name(),
        c::SpkrEnabled.Name(),
        c::SpkrVolume.Name(),
        c::AudioFiles.Name(),
        c::PlayAudio.Name(),
        c::SetTime.Name(),
        c::SetTimeSecs.Name(),
        c::GetTime.Name(),
        c::GetTimeSecs.Name(),
        c::SetDst.Name(),
        c::SetTimezone.Name(),
        c::SetTimeGPS.Name(),
        c::SetTimezoneGPS.Name(),
        c::SetTimezoneUTC.Name(),
        c::GetTimezoneFromUTC.Name(),
        c::GetDst.Name(),
        c::GetTimezone.Name(),
        c::GetTimezoneList.Name(),
        c::GetTimeSourceAvailable.Name(),
        c::TimeChanged.Name(),
        c::TimezoneChanged.Name(),
    };
    std::set<std::string> served;
    for (const hestortest::IntrospectedMember& m :
         hestortest::Introspect(bus_.get(), c::kServiceName, c::kPath, c::kInterface))
        served.insert(m.name);
    // Comparing whole sets fails both when hestor serves a name the contract lacks and when the
    // contract names one hestor does not serve. Unlike the test above, kinds and signatures are
    // not checked here.
    EXPECT_EQ(named, served);
}

// What a plain call of hestor answers for the wrapper: its reply as FormatArguments writes it
// (a property: its value as a WireValue's text), or nullopt when hestor refuses it.
std::optional<std::string> Plain(sd_bus* bus, const Wrapper& w) {
    // Chooses the plain call by the wrapper's kind: a property read, a property write, or, for
    // every other kind, a method call through CallControl.
    switch (w.kind) {
        case clients::Kind::Get: {
            auto value = testbench::GetWireProperty(bus, c::kServiceName, c::kPath, c::kInterface, w.member);
            // A property hestor refuses to read gives nullopt, which the caller takes as a refusal
            // the wrapper must also report.
            if (!value) return std::nullopt;
            return value->text;
        }
        case clients::Kind::Set: {
            base::Error error;
            int r = 0;
            // Only "b" is told apart; any other signature is written as a double parsed with
            // std::stod, which throws on text that is not a number. For "b", any argument text but
            // "true" writes false.
            if (w.signature == "b")
                r = sd_bus_set_property(bus, c::kServiceName, c::kPath, c::kInterface, w.member, error.get(),
                                        "b", w.arguments.at(0) == "true");
            else
                r = sd_bus_set_property(bus, c::kServiceName, c::kPath, c::kInterface, w.member, error.get(),
                                        "d", std::stod(w.arguments.at(0)));
            if (r < 0) return std::nullopt;
            // A successful write answers the empty string, so a setter's delivered text must be
            // empty to match.
            return "";
        }
        default: {
            const std::string reply = hestortest::CallControl(bus, w.member, w.signature, w.arguments);
            // A reply beginning with "error " counts as hestor's refusal; rfind from position 0
            // tests only that prefix.
            if (reply.rfind("error ", 0) == 0) return std::nullopt;
            return reply;
        }
    }
}

// The clock's members answer the second of the call, which can turn between the plain call and
// the wrapper's: those are compared once a plain call after the wrapper's agrees with the one before.
bool ReadsTheClock(const Wrapper& w) {
    // Comparing through string_view compares the member name's text rather than its pointer.
    return std::string_view(w.member) == c::GetTime.Name() ||
           std::string_view(w.member) == c::GetTimeSecs.Name();
}

TEST_F(ControllerHestor, EachWrapperGivesWhatAPlainCallGives) {
    for (const Wrapper& w : controller_test::Wrappers()) {
        SCOPED_TRACE(w.name);
        std::optional<std::string> plain;
        Outputs outputs;
        int r = 0;
        // Up to five tries. Other wrappers leave after the first, while a clock wrapper is
        // accepted only when the plain calls before and after it agree, showing the second did not
        // turn in between. After five tries the last one is compared anyway.
        for (int attempt = 0; attempt < 5; ++attempt) {
            plain = Plain(bus_.get(), w);
            // Cleared on each try so a retried wrapper does not carry outputs of the try before.
            outputs = Outputs{};
            r = w.call(outputs);
            if (!ReadsTheClock(w) || Plain(bus_.get(), w) == plain) break;
        }
        // When hestor refuses, the wrapper must fail and leave its outputs at their defaults.
        if (!plain) {
            EXPECT_LT(r, 0);
            EXPECT_EQ(outputs, Outputs{});
            continue;
        }
        EXPECT_GE(r, 0);
        // Wrappers without a delivered function are checked only for success.
        if (w.delivered) {
            EXPECT_EQ(w.delivered(outputs), *plain);
        }
    }
    // Checked after every wrapper has run so that a crash caused by any call shows, with hestor's
    // output in the failure message.
    EXPECT_TRUE(hestor_->Running()) << hestor_->Output();
}

// Today's hestor answers every capture and playback method with its unknown error: the code and
// text reach the caller, and the images' empty path too.
TEST_F(ControllerHestor, CaptureAndPlaybackWrappersDeliverHestorsCodeAndText) {
    int code = 0;
    // The path starts as "kept" so a wrapper that left it untouched would show "kept" in the
    // comparison rather than hestor's path.
    std::string text, path = "kept";
    ASSERT_GE(ControllerDaemonDbusHandler::StartRecording(1280, 720, 80, code, text), 0);
    const std::string plain =
        hestortest::CallControl(bus_.get(), c::VideoRecordStart.Name(), "uuu", {"1280", "720", "80"});
    // The expectation takes CallControl's reply as the reply's values joined by commas, here the
    // code and then the text.
    EXPECT_EQ(std::to_string(code) + "," + text, plain);
    ASSERT_GE(ControllerDaemonDbusHandler::TakeSnapshot(1280, 720, 80, path, code, text), 0);
    // For a snapshot the path comes first, then the code and the text, in the order the reply
    // carries them.
    EXPECT_EQ(path + "," + std::to_string(code) + "," + text,
              hestortest::CallControl(bus_.get(), c::Snapshot.Name(), "uuu", {"1280", "720", "80"}));
}

}  // namespace
