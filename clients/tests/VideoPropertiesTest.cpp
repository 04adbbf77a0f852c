// The video client's property accessors: each names its own property (against the recorder,
// without a server), reads its value in its own type and refuses another (against the stand-in),
// and the three accessors that read more than a value: the capture pairs, the overlay's struct
// and those that hand the D-Bus error text out.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "CallRecorder.h"
#include "VideoBench.h"
#include "base/Log.h"
#include "clients/VideoDaemonDbusHandler.h"
#include "testing/PrivateBus.h"
#include "testing/WireValue.h"

namespace {

using clients::Kind;
using clients_test::Recorded;
using H = Videod::VideoDaemonDbusHandler;
namespace c = Videod::contract;

// The row the recorder should hold for one property access: the daemon's service, path and
// interface, the property's name, and whether it was a Get or a Set.
Recorded Control(const char* member, Kind kind) {
    return {c::kServiceName, c::kPath, c::kInterface, member, kind};
}

// A call of a wrapper with a value-initialised local for each of its arguments.
template <typename... Args>
std::function<void()> Calling(int (*wrapper)(Args...)) {
    // std::decay_t strips references and const, so a wrapper taking (int32_t&) gets a tuple
    // holding one int32_t set to 0, and a (const std::string&) one gets an empty string.
    // std::apply on the tuple as an lvalue passes each element as an lvalue, which binds to the
    // wrapper's non-const reference parameters; the result is dropped.
    return [wrapper] {
        std::tuple<std::decay_t<Args>...> values{};
        std::apply(wrapper, values);
    };
}

// `wrapper` names the row in the trace, `call` performs the access and `row` is what the recorder
// must hold afterwards.
struct RowCase {
    const char* wrapper;
    std::function<void()> call;
    Recorded row;
};

// One row per property accessor, each Get or Set paired with the property it must name; the
// pairing is the check, so GetCameraRollAngleText goes with CameraRollAngle and GetCameraRollAngle
// with CameraRollAngleRaw. The three GetCaptures rows differ only in kind: 0 is the inactive list,
// 1 the active and 2 the paused.
std::vector<RowCase> Rows() {
    using K = Kind;
    // Returns a callable with the kind fixed, since Calling would set GetCaptures' int argument to
    // 0.
    auto captures = [](int kind) {
        return [kind] {
            std::vector<std::pair<std::string, std::string>> pairs;
            H::GetCaptures(kind, pairs);
        };
    };
    return {
        {"GetOrsikCameraConnected", Calling(&H::GetOrsikCameraConnected),
         Control(c::OrsikCapable.Name(), K::Get)},
        {"GetAutoRotateCameraConnected", Calling(&H::GetAutoRotateCameraConnected),
         Control(c::AutoRotateCapable.Name(), K::Get)},
        {"GetCameraRollAngleText", Calling(&H::GetCameraRollAngleText),
         Control(c::CameraRollAngle.Name(), K::Get)},
        {"GetCameraRollAngle", Calling(&H::GetCameraRollAngle),
         Control(c::CameraRollAngleRaw.Name(), K::Get)},
        {"GetCameraPitchAngle", Calling(&H::GetCameraPitchAngle),
         Control(c::CameraPitchAngle.Name(), K::Get)},
        {"GetRotationOverrideAngle", Calling(&H::GetRotationOverrideAngle),
         Control(c::RotationOverrideAngle.Name(), K::Get)},
        {"SetRotationOverrideAngle", Calling(&H::SetRotationOverrideAngle),
         Control(c::RotationOverrideAngle.Name(), K::Set)},
        {"GetRotationEnabled", Calling(&H::GetRotationEnabled), Control(c::RotationEnabled.Name(), K::Get)},
        {"SetRotationEnabled", Calling(&H::SetRotationEnabled), Control(c::RotationEnabled.Name(), K::Set)},
        {"GetRotationSteps", Calling(&H::GetRotationSteps), Control(c::RotationSteps.Name(), K::Get)},
        {"SetRotationSteps", Calling(&H::SetRotationSteps), Control(c::RotationSteps.Name(), K::Set)},
        {"GetCaptureZoom", Calling(&H::GetCaptureZoom), Control(c::CaptureZoom.Name(), K::Get)},
        {"SetCaptureZoom", Calling(&H::SetCaptureZoom), Control(c::CaptureZoom.Name(), K::Set)},
        {"GetCaptureZoomMin", Calling(&H::GetCaptureZoomMin), Control(c::CaptureZoomMin.Name(), K::Get)},
        {"GetCaptureZoomMax", Calling(&H::GetCaptureZoomMax), Control(c::CaptureZoomMax.Name(), K::Get)},
        {"GetCapturePanX", Calling(&H::GetCapturePanX), Control(c::CapturePanX.Name(), K::Get)},
        {"SetCapturePanX", Calling(&H::SetCapturePanX), Control(c::CapturePanX.Name(), K::Set)},
        {"GetCapturePanXMin", Calling(&H::GetCapturePanXMin), Control(c::CapturePanXMin.Name(), K::Get)},
        {"GetCapturePanXMax", Calling(&H::GetCapturePanXMax), Control(c::CapturePanXMax.Name(), K::Get)},
        {"GetCapturePanY", Calling(&H::GetCapturePanY), Control(c::CapturePanY.Name(), K::Get)},
        {"SetCapturePanY", Calling(&H::SetCapturePanY), Control(c::CapturePanY.Name(), K::Set)},
        {"GetCapturePanYMin", Calling(&H::GetCapturePanYMin), Control(c::CapturePanYMin.Name(), K::Get)},
        {"GetCapturePanYMax", Calling(&H::GetCapturePanYMax), Control(c::CapturePanYMax.Name(), K::Get)},
        {"GetPlaybackRate", Calling(&H::GetPlaybackRate), Control(c::PlaybackRate.Name(), K::Get)},
        {"SetPlaybackRate", Calling(&H::SetPlaybackRate), Control(c::PlaybackRate.Name(), K::Set)},
        {"GetPlaybackDuration", Calling(&H::GetPlaybackDuration),
         Control(c::PlaybackDuration.Name(), K::Get)},
        {"GetPropPlaybackPosition", Calling(&H::GetPropPlaybackPosition),
         Control(c::PlaybackPosition.Name(), K::Get)},
        {"GetRecordingState", Calling(&H::GetRecordingState), Control(c::RecordingState.Name(), K::Get)},
        {"GetPlaybackState", Calling(&H::GetPlaybackState), Control(c::PlaybackState.Name(), K::Get)},
        {"GetDruvetState", Calling(&H::GetDruvetState), Control(c::DruvetState.Name(), K::Get)},
        {"GetAutoLogState", Calling(&H::GetAutoLogState), Control(c::AutoLogState.Name(), K::Get)},
        {"GetRecordingFilename", Calling(&H::GetRecordingFilename),
         Control(c::RecordingFilename.Name(), K::Get)},
        {"GetPlaybackFilename", Calling(&H::GetPlaybackFilename),
         Control(c::PlaybackFilename.Name(), K::Get)},
        {"GetDruvetFilename", Calling(&H::GetDruvetFilename), Control(c::DruvetFilename.Name(), K::Get)},
        {"GetAutoLogFilename", Calling(&H::GetAutoLogFilename), Control(c::AutoLogFilename.Name(), K::Get)},
        {"GetPreviousRecordingFilename", Calling(&H::GetPreviousRecordingFilename),
         Control(c::PreviousRecordingFilename.Name(), K::Get)},
        {"GetPreviousDruvetFilename", Calling(&H::GetPreviousDruvetFilename),
         Control(c::PreviousDruvetFilename.Name(), K::Get)},
        {"GetPreviousAutoLogFilename", Calling(&H::GetPreviousAutoLogFilename),
         Control(c::PreviousAutoLogFilename.Name(), K::Get)},
        {"GetSystemMicMute", Calling(&H::GetSystemMicMute), Control(c::SystemMicMute.Name(), K::Get)},
        {"SetSystemMicMute", Calling(&H::SetSystemMicMute), Control(c::SystemMicMute.Name(), K::Set)},
        {"GetStreamJpegQuality", Calling(&H::GetStreamJpegQuality),
         Control(c::StreamJpegQuality.Name(), K::Get)},
        {"SetStreamJpegQuality", Calling(&H::SetStreamJpegQuality),
         Control(c::StreamJpegQuality.Name(), K::Set)},
        {"GetStreamTcpQueueSize", Calling(&H::GetStreamTcpQueueSize),
         Control(c::StreamTcpQueueSize.Name(), K::Get)},
        {"SetStreamTcpQueueSize", Calling(&H::SetStreamTcpQueueSize),
         Control(c::StreamTcpQueueSize.Name(), K::Set)},
        {"GetTcpLiveStreamEnabled", Calling(&H::GetTcpLiveStreamEnabled),
         Control(c::TcpLiveStreamEnabled.Name(), K::Get)},
        {"SetTcpLiveStreamEnabled", Calling(&H::SetTcpLiveStreamEnabled),
         Control(c::TcpLiveStreamEnabled.Name(), K::Set)},
        {"GetCaptureAutogain", Calling(&H::GetCaptureAutogain), Control(c::CaptureAutogain.Name(), K::Get)},
        {"SetCaptureAutogain", Calling(&H::SetCaptureAutogain), Control(c::CaptureAutogain.Name(), K::Set)},
        {"GetCaptureBrightness", Calling(&H::GetCaptureBrightness),
         Control(c::CaptureBrightness.Name(), K::Get)},
        {"SetCaptureBrightness", Calling(&H::SetCaptureBrightness),
         Control(c::CaptureBrightness.Name(), K::Set)},
        {"GetCaptureContrast", Calling(&H::GetCaptureContrast), Control(c::CaptureContrast.Name(), K::Get)},
        {"SetCaptureContrast", Calling(&H::SetCaptureContrast), Control(c::CaptureContrast.Name(), K::Set)},
        {"GetCaptureHue", Calling(&H::GetCaptureHue), Control(c::CaptureHue.Name(), K::Get)},
        {"SetCaptureHue", Calling(&H::SetCaptureHue), Control(c::CaptureHue.Name(), K::Set)},
        {"GetCaptureSaturation", Calling(&H::GetCaptureSaturation),
         Control(c::CaptureSaturation.Name(), K::Get)},
        {"SetCaptureSaturation", Calling(&H::SetCaptureSaturation),
         Control(c::CaptureSaturation.Name(), K::Set)},
        {"GetDisplayContent", Calling(&H::GetDisplayContent), Control(c::DisplayContent.Name(), K::Get)},
        {"GetCaptures inactive", captures(0), Control(c::InactiveCaptures.Name(), K::Get)},
        {"GetCaptures active", captures(1), Control(c::ActiveCaptures.Name(), K::Get)},
        {"GetCaptures paused", captures(2), Control(c::PausedCaptures.Name(), K::Get)},
    };
}

// A fresh CallRecorder per row, so Calls holds only this accessor's access. Each accessor must
// make exactly one call with the row's service, path, interface, property and kind, and write no
// log line.
TEST(VideoPropertyRowsTest, EveryAccessorNamesItsOwnPropertyAndLogsNothing) {
    for (const RowCase& k : Rows()) {
        SCOPED_TRACE(k.wrapper);
        clients_test::CallRecorder recorder;
        base::LogCapture capture;
        k.call();
        ASSERT_EQ(recorder.Calls().size(), 1u);
        EXPECT_EQ(recorder.Calls().back(), k.row);
        // The streamed message runs only when the expectation fails, so front() is read only when
        // there is a line.
        EXPECT_TRUE(capture.Lines().empty()) << capture.Lines().front().text;
    }
}

// The recorder answers every call with -ETIMEDOUT and the given text; each of the twelve zoom and
// pan accessors, getters and setters alike, must return that code unchanged and copy the text into
// its error argument.
TEST(VideoPropertyRowsTest, ZoomAndPanHandTheDbusErrorTextToTheCaller) {
    using Reporting = std::function<int(std::string&)>;
    double v = 0;
    const std::vector<Reporting> accessors = {
        [&](std::string& e) { return H::GetCaptureZoom(v, e); },
        [&](std::string& e) { return H::SetCaptureZoom(2.0, e); },
        [&](std::string& e) { return H::GetCaptureZoomMin(v, e); },
        [&](std::string& e) { return H::GetCaptureZoomMax(v, e); },
        [&](std::string& e) { return H::GetCapturePanX(v, e); },
        [&](std::string& e) { return H::SetCapturePanX(0.5, e); },
        [&](std::string& e) { return H::GetCapturePanXMin(v, e); },
        [&](std::string& e) { return H::GetCapturePanXMax(v, e); },
        [&](std::string& e) { return H::GetCapturePanY(v, e); },
        [&](std::string& e) { return H::SetCapturePanY(-0.5, e); },
        [&](std::string& e) { return H::GetCapturePanYMin(v, e); },
        [&](std::string& e) { return H::GetCapturePanYMax(v, e); },
    };
    clients_test::CallRecorder recorder(-ETIMEDOUT, "the video daemon did not answer");
    for (size_t i = 0; i < accessors.size(); ++i) {
        // The index names the failing accessor in the order of the list above.
        SCOPED_TRACE(i);
        std::string error;
        EXPECT_EQ(accessors[i](error), -ETIMEDOUT);
        EXPECT_EQ(error, "the video daemon did not answer");
    }
}

// Kinds outside 0 to 2, below and above, return -1 and empty the vector, which starts with one
// pair so the clearing can be seen, and reach no property at all.
TEST(VideoPropertyRowsTest, ACaptureKindOutsideTheThreeIsRefusedWithoutACall) {
    clients_test::CallRecorder recorder;
    for (int kind : {-1, 3, 100}) {
        std::vector<std::pair<std::string, std::string>> pairs = {{"left", "over"}};
        EXPECT_EQ(H::GetCaptures(kind, pairs), -1);
        EXPECT_TRUE(pairs.empty());
    }
    EXPECT_TRUE(recorder.Calls().empty());
}

class VideoPropertiesTest : public ::testing::Test {
protected:
    testbench::PrivateBuses buses_;
};

// "ok <value>" or "fail <value>": what an accessor returned and what its reference holds after.
std::string Result(int r, const std::string& value) {
    // For example r = -6 with a value of "-9" gives "fail -9", and r = 0 with "2" gives "ok 2".
    return (r < 0 ? "fail " : "ok ") + value;
}

// Each read starts its output at a value none of the cases serves (-9, true, "before"), so "fail
// -9" proves a mismatched type was refused without writing. Every wrong case differs from the
// right one only in the signature. std::to_string prints doubles with six decimals, hence
// "2.500000"; the zoom read also marks a non-empty error text with " (error)".
TEST_F(VideoPropertiesTest, EachAccessorReadsItsOwnTypeAndKeepsItsValueOnAnother) {
    struct Case {
        const char* name;
        const char* served;  // {"Name": [signature, value]}
        std::function<std::string()> read;
        std::string expected;
    };
    auto state = [] {
        int32_t v = -9;
        int r = H::GetRecordingState(v);
        return Result(r, std::to_string(v));
    };
    auto duration = [] {
        int64_t v = -9;
        int r = H::GetPlaybackDuration(v);
        return Result(r, std::to_string(v));
    };
    auto zoom = [] {
        double v = -9;
        std::string error;
        int r = H::GetCaptureZoom(v, error);
        return Result(r, std::to_string(v)) + (error.empty() ? "" : " (error)");
    };
    auto mute = [] {
        bool v = true;
        int r = H::GetSystemMicMute(v);
        return Result(r, v ? "true" : "false");
    };
    auto name = [] {
        std::string v = "before";
        int r = H::GetRecordingFilename(v);
        return Result(r, v);
    };
    const std::vector<Case> cases = {
        {"a state", R"({"RecordingState": ["i", 2]})", state, "ok 2"},
        {"a state as a text", R"({"RecordingState": ["s", "2"]})", state, "fail -9"},
        {"a state as an int64", R"({"RecordingState": ["x", 2]})", state, "fail -9"},
        {"a duration past 32 bits", R"({"PlaybackDuration": ["x", 5000000000]})", duration, "ok 5000000000"},
        {"a duration as an int32", R"({"PlaybackDuration": ["i", 5]})", duration, "fail -9"},
        {"a zoom", R"({"CaptureZoom": ["d", 2.5]})", zoom, "ok 2.500000"},
        {"a zoom as an int32, with the error handed out", R"({"CaptureZoom": ["i", 2]})", zoom,
         "fail -9.000000 (error)"},
        {"a flag", R"({"SystemMicMute": ["b", false]})", mute, "ok false"},
        {"a flag as a byte", R"({"SystemMicMute": ["y", 0]})", mute, "fail true"},
        {"a file name", R"({"RecordingFilename": ["s", "/mnt/usb/v.mp4"]})", name, "ok /mnt/usb/v.mp4"},
        {"a file name as an array", R"({"RecordingFilename": ["as", ["/mnt/usb/v.mp4"]]})", name,
         "fail before"},
    };
    video_test::StandIn standIn;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case serves the property it reads before reading it, so the cases do not depend on
        // each other's order.
        standIn.SetValues(k.served);
        EXPECT_EQ(k.read(), k.expected);
    }
}

TEST_F(VideoPropertiesTest, SettersWriteTheirPropertyInItsType) {
    video_test::StandIn standIn;
    std::string error;
    std::string steps = "45";
    ASSERT_EQ(H::SetCaptureBrightness(70), 0);
    ASSERT_EQ(H::SetRotationSteps(steps), 0);
    ASSERT_EQ(H::SetCapturePanY(-0.25, error), 0);
    ASSERT_EQ(H::SetSystemMicMute(true), 0);
    sd_bus* bus = standIn.Mock().Bus();
    auto stored = [&](const char* property) {
        auto value = testbench::GetWireProperty(bus, c::kServiceName, c::kPath, c::kInterface, property);
        return value ? value->signature + ":" + value->text : std::string("missing");
    };
    EXPECT_EQ(stored(c::CaptureBrightness.Name()), "i:70");
    EXPECT_EQ(stored(c::RotationSteps.Name()), "s:45");
    EXPECT_EQ(stored(c::CapturePanY.Name()), "d:-0.250000");
    EXPECT_EQ(stored(c::SystemMicMute.Name()), "b:true");
}

// Texts are taken two at a time as (first, second); an odd count drops the last, so five texts
// give two pairs without "c" and one text gives none. Every case starts with a leftover pair, and
// the expected vectors show it is cleared in all of them, including the string served with "s",
// which returns -ENXIO.
TEST_F(VideoPropertiesTest, CapturesComeInPairsAndALastTextWithoutAPartnerIsDropped) {
    struct Case {
        const char* name;
        int kind;
        const char* served;
        int result;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    const std::vector<Case> cases = {
        {"five active texts",
         1,
         R"({"ActiveCaptures": ["as", ["a", "A", "b", "B", "c"]]})",
         0,
         {{"a", "A"}, {"b", "B"}}},
        {"one active text", 1, R"({"ActiveCaptures": ["as", ["a"]]})", 0, {}},
        {"no inactive text", 0, R"({"InactiveCaptures": ["as", []]})", 0, {}},
        {"two paused texts", 2, R"({"PausedCaptures": ["as", ["p", "P"]]})", 0, {{"p", "P"}}},
        {"inactive captures of another type", 0, R"({"InactiveCaptures": ["s", "a"]})", -ENXIO, {}},
    };
    video_test::StandIn standIn;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        standIn.SetValues(k.served);
        std::vector<std::pair<std::string, std::string>> pairs = {{"left", "over"}};
        EXPECT_EQ(H::GetCaptures(k.kind, pairs), k.result);
        EXPECT_EQ(pairs, k.expected);
    }
}

TEST_F(VideoPropertiesTest, TheOverlayTextTravelsAsItsStructBothWays) {
    video_test::StandIn standIn;
    // Arguments go in as (text, n1, n2, n3, text2) but travel as the struct (iisis), that is n1,
    // n2, text, n3, text2, so "A", 1, 2, 3, "B" is stored as (1, 2, "A", 3, "B").
    ASSERT_GE(H::SetOverlayUserText("A", 1, 2, 3, "B"), 0);
    auto stored = testbench::GetWireProperty(standIn.Mock().Bus(), c::kServiceName, c::kPath, c::kInterface,
                                             c::OverlayUserText.Name());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->signature, "(iisis)");
    EXPECT_EQ(stored->text, R"((1, 2, "A", 3, "B"))");

    std::string text, text2;
    int n1 = 0, n2 = 0, n3 = 0;
    // Reading back puts the struct's fields into the same five outputs in the setter's order.
    ASSERT_GE(H::GetOverlayUserText(text, n1, n2, n3, text2), 0);
    EXPECT_EQ(std::make_tuple(text, n1, n2, n3, text2), std::make_tuple("A", 1, 2, 3, "B"));

    // Served as another struct: refused at the read, everything kept.
    standIn.SetValues(R"j({"OverlayUserText": ["(iis)", [7, 8, "C"]]})j");
    base::LogCapture capture;
    EXPECT_LT(H::GetOverlayUserText(text, n1, n2, n3, text2), 0);
    EXPECT_EQ(capture.Count("sd_bus_get_property OverlayUserText failed "), 1u);
    EXPECT_EQ(std::make_tuple(text, n1, n2, n3, text2), std::make_tuple("A", 1, 2, 3, "B"));
}

// No StandIn, so the daemon is absent. Scalar, string and setter accessors fail quietly and keep
// their outputs; the zoom read hands out the bus's error text; GetCaptures clears its pairs even
// on failure; and only the overlay accessors write a log line, one each.
TEST_F(VideoPropertiesTest, WithoutTheDaemonAccessorsFailKeepTheirValuesAndHandOutTheError) {
    base::LogCapture capture;
    int32_t state = 4;
    EXPECT_LT(H::GetRecordingState(state), 0);
    EXPECT_EQ(state, 4);
    std::string file = "kept";
    EXPECT_LT(H::GetPlaybackFilename(file), 0);
    EXPECT_EQ(file, "kept");
    EXPECT_LT(H::SetSystemMicMute(true), 0);
    // No accessor has a line of its own.
    EXPECT_TRUE(capture.Lines().empty()) << capture.Lines().front().text;

    double zoom = 1.25;
    std::string error;
    EXPECT_LT(H::GetCaptureZoom(zoom, error), 0);
    EXPECT_EQ(zoom, 1.25);
    // The error text must carry the service name, so it is the bus's own message for the missing
    // daemon.
    EXPECT_NE(error.find(c::kServiceName), std::string::npos) << error;

    std::vector<std::pair<std::string, std::string>> pairs = {{"left", "over"}};
    EXPECT_LT(H::GetCaptures(1, pairs), 0);
    EXPECT_TRUE(pairs.empty());

    std::string text = "T", text2 = "U";
    int n1 = 1, n2 = 2, n3 = 3;
    EXPECT_LT(H::SetOverlayUserText("A", 4, 5, 6, "B"), 0);
    // Count is checked right after each overlay call, so the setter's line and the getter's line
    // are told apart.
    EXPECT_EQ(capture.Count(": Failed to set property:"), 1u);
    EXPECT_LT(H::GetOverlayUserText(text, n1, n2, n3, text2), 0);
    EXPECT_EQ(capture.Count("sd_bus_get_property OverlayUserText failed "), 1u);
    // The starting values differ from those the setter tried to send, so nothing reached the
    // daemon or came back from it.
    EXPECT_EQ(std::make_tuple(text, n1, n2, n3, text2), std::make_tuple("T", 1, 2, 3, "U"));
}

}  // namespace
