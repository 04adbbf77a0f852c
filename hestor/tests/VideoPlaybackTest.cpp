// The player among the video and storage stand-ins: which files a start offers the video daemon,
// the reset after a failed start, the forwarding workers, the rate, and when the two slots stop a
// playback and say so.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "CallTexts.h"
#include "VideoPlayback.h"
#include "base/Log.h"
#include "clients/StorageDaemonDbusHandler.h"
#include "clients/VideoDaemonDbusHandler.h"
#include "testing/CaseNames.h"
#include "testing/FakeNeighbours.h"
#include "testing/ObjectBus.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"
#include "testing/TempDir.h"
#include "testing/TypedValue.h"

namespace {

using ControllerDaemon::VideoPlayback;
using testbench::FakeStorage;
using testbench::FakeVideo;
using testbench::TypedValue;
using testbench::cases::operator<<;

// Filter for SignalRecorder, so that only PlaybackError emissions are collected.
bool IsPlaybackError(const testbench::RecordedSignal& s) {
    return s.member == "PlaybackError";
}

// The player as the controller builds it, on the loop of a served connection, with the video and
// storage daemons beside it.
class Playback : public ::testing::Test {
protected:
    // VideoPlayback's members are static and reach the bus set here. The clients subscribe to the
    // video daemon's PropertiesChanged and the storage daemon's InterfacesRemoved, which are the
    // signals that drive the slots the Slots cases exercise.
    Playback() {
        VideoPlayback::SetBus(bus_.Server());
        EXPECT_GE(videoClient_.ListenSignals({"PropertiesChanged"}), 0);
        EXPECT_GE(storageClient_.ListenSignals({"InterfacesRemoved"}), 0);
    }
    // Clears the static bus so that no later test reaches this fixture's connection after bus_ is
    // destroyed.
    ~Playback() override { VideoPlayback::SetBus(nullptr); }

    // Calls recorded on the fake video object, as text such as "StartPlayback(/path,1.500000)".
    std::vector<std::string> VideoCalls() { return hestortest::CallTexts(video_.Mock(), FakeVideo::kPath); }

    // A file of some bytes on the storage device.
    std::string PlayableFile(const std::string& name = "clip.mp4") const {
        // The file is placed under the fake storage device's mount point, so it counts as on
        // mounted storage.
        const std::string file = storage_.MountPoint() + "/" + name;
        testbench::WriteFile(file, "velmora-clip");
        return file;
    }

    // Another device, mounted at `mountPoint`.
    void AddDevice(const std::string& id, const std::string& mountPoint) {
        // TypedValue::String(...).Json() quotes the path inside the JSON property set. The mock's
        // AddDevice takes "ssas", and the string array is passed empty with a count of 0.
        const std::string description =
            "{\"set\": {\"MountPoint\": " + TypedValue::String(mountPoint).Json() + "}}";
        ASSERT_GE(sd_bus_call_method(storage_.Mock().Bus(), FakeStorage::kBusName, FakeStorage::kRootPath,
                                     "org.freedesktop.DBus.Mock", "AddDevice", nullptr, nullptr, "ssas",
                                     id.c_str(), description.c_str(), 0),
                  0);
    }

    // Members are built in declaration order. The clients need bus_.Event(), and playback_ takes
    // the clients' addresses, so this order must hold, and teardown runs in reverse.
    testbench::PrivateBuses buses_;
    FakeStorage storage_;
    FakeVideo video_;
    testbench::ObjectBus bus_;
    Videod::VideoDaemonDbusHandler videoClient_{bus_.Event()};
    Storaged::StorageDaemonDbusHandler storageClient_{bus_.Event()};
    VideoPlayback playback_{&videoClient_, &storageClient_};
    base::LogCapture log_;
};

// A caller's path of a megabyte reaches the log cut to a bound, with its length.
TEST_F(Playback, AHugePathIsLoggedCut) {
    // One slash plus 1<<20 letters is 1048577 bytes, which is the count the log must report.
    const std::string file = "/" + std::string(1 << 20, 'p');
    EXPECT_EQ(VideoPlayback::VideoPlaybackStartAnswer(file, 1.0), -2);
    size_t bytes = 0;
    for (const base::LogCapture::Line& line : log_.Lines()) bytes += line.text.size();
    EXPECT_LT(bytes, 4096u);
    EXPECT_TRUE(log_.Contains("... (1048577 bytes)"));
}

enum class FileKind { Playable, Empty, Missing, Relative, Unreadable };

// One start attempt: what file is offered, how the fake daemon answers, the expected result code,
// the calls made and a log fragment.
struct StartCase {
    std::string name;
    FileKind file;
    int32_t startAnswer;  // the video daemon's answer to StartPlayback
    int32_t stopAnswer;   // and to StopPlayback
    int32_t code;
    std::vector<std::string> calls;  // FILE stands for the file offered
    std::string logged;
};

class Starts : public Playback, public ::testing::WithParamInterface<StartCase> {};

// Going by the rows: 0 is an accepted start. -1 means the daemon refused, and a StopPlayback(true)
// reset follows. -2 means the file was rejected before any call to the daemon.
TEST_P(Starts, OfferOnlyPlayableFilesAndResetAfterAFailedStart) {
    const StartCase& c = GetParam();
    testbench::TempDir elsewhere;
    std::string file;
    switch (c.file) {
        case FileKind::Playable:
            file = PlayableFile();
            break;
        case FileKind::Empty:
            file = storage_.MountPoint() + "/empty.mp4";
            testbench::WriteFile(file, "");
            break;
        case FileKind::Missing:
            file = storage_.MountPoint() + "/missing.mp4";
            break;
        case FileKind::Relative:
            // The path is made relative to the working directory, and the asserts guard that it
            // really lacks a leading slash.
            file = std::filesystem::relative(PlayableFile(), std::filesystem::current_path()).string();
            ASSERT_FALSE(file.empty());
            ASSERT_NE(file[0], '/');
            break;
        case FileKind::Unreadable:
            // Its status cannot be determined at all: the name is longer than any file system allows.
            file = "/" + std::string(300, 'n') + ".mp4";
            break;
    }
    // The answers are set before the start, because the reset's StopPlayback happens inside the
    // same call.
    video_.SetAnswer("StartPlayback", c.startAnswer);
    video_.SetAnswer("StopPlayback", c.stopAnswer);

    EXPECT_EQ(VideoPlayback::VideoPlaybackStartAnswer(file, 1.5), c.code);
    std::vector<std::string> calls;
    // Only the first "FILE" in each expected call is replaced by the path actually offered.
    for (std::string call : c.calls) {
        const size_t at = call.find("FILE");
        if (at != std::string::npos) call.replace(at, 4, file);
        calls.push_back(call);
    }
    EXPECT_EQ(VideoCalls(), calls);
    EXPECT_TRUE(log_.Contains(c.logged)) << c.logged;
}

// When the reset after a refusal also fails, the result stays -1. The failure reaches the log as
// "Hard reset - VideoPlaybackStop failed - Unknown error".
INSTANTIATE_TEST_SUITE_P(
    Files, Starts,
    ::testing::Values(
        StartCase{
            "Playable", FileKind::Playable, 0, 0, 0, {"StartPlayback(FILE,1.500000)"}, "Started playback"},
        StartCase{"Refused",
                  FileKind::Playable,
                  -3,
                  0,
                  -1,
                  {"StartPlayback(FILE,1.500000)", "StopPlayback(true)"},
                  "Failed to start playback"},
        StartCase{"RefusedAndTheResetFails",
                  FileKind::Playable,
                  -3,
                  -1,
                  -1,
                  {"StartPlayback(FILE,1.500000)", "StopPlayback(true)"},
                  "Hard reset - VideoPlaybackStop failed - Unknown error"},
        StartCase{"Empty", FileKind::Empty, 0, 0, -2, {}, "file is zero length"},
        StartCase{"Missing", FileKind::Missing, 0, 0, -2, {}, "doesn't exist"},
        StartCase{"Relative", FileKind::Relative, 0, 0, -2, {}, "isn't absolute"},
        StartCase{"Unreadable", FileKind::Unreadable, 0, 0, -2, {}, "existence check failed: "}));

// One forwarding worker: the daemon method whose answer is changed, a call that runs the worker,
// its expected call text, and its failure and success log fragments.
struct ForwardCase {
    std::string name;
    std::string method;  // of the video daemon
    std::function<int32_t()> work;
    std::string call;
    std::string failed;
    std::string done;
};

class Forwarding : public Playback, public ::testing::WithParamInterface<ForwardCase> {};

// The first run uses the fake's default answer and must give 0. After SetAnswer -2 the same run
// must give -1, and both runs must appear as identical calls.
TEST_P(Forwarding, AnswerZeroWhenTheVideoDaemonAcceptsAndMinusOneWhenItRefuses) {
    const ForwardCase& c = GetParam();
    EXPECT_EQ(c.work(), 0);
    EXPECT_TRUE(log_.Contains(c.done)) << c.done;
    video_.SetAnswer(c.method, -2);
    EXPECT_EQ(c.work(), -1);
    EXPECT_TRUE(log_.Contains(c.failed)) << c.failed;
    EXPECT_EQ(VideoCalls(), (std::vector<std::string>{c.call, c.call}));
}

// The seek position reaches the daemon unchanged, even at INT32_MIN.
INSTANTIATE_TEST_SUITE_P(
    Workers, Forwarding,
    ::testing::Values(
        ForwardCase{"Stop", "StopPlayback", [] { return VideoPlayback::VideoPlaybackStopAnswer(false); },
                    "StopPlayback(false)", "VideoPlaybackStop failed", "Stopped playback"},
        ForwardCase{"Pause", "PausePlayback", VideoPlayback::VideoPlaybackPause, "PausePlayback()",
                    "Failed to pause playback", "Paused playback"},
        ForwardCase{"Resume", "ResumePlayback", VideoPlayback::VideoPlaybackResume, "ResumePlayback()",
                    "Failed to resume playback", "Resumed playback"},
        ForwardCase{"Seek", "SeekPlayback", [] { return VideoPlayback::VideoPlaybackSeek(INT32_MIN); },
                    "SeekPlayback(-2147483648)", "Failed to seek playback", "seek playback ok"}));

// A PlaybackRate value that is not a double cannot be read, so the result falls back to 1.0 and
// the failure is logged.
TEST_F(Playback, RateIsTheVideoDaemonsOrOneWhenItCannotBeRead) {
    video_.SetValues({{"PlaybackRate", TypedValue::Double(2.5)}});
    EXPECT_EQ(VideoPlayback::GetVideoPlaybackRate(), 2.5);
    EXPECT_FALSE(log_.Contains("Video::GetPlaybackRate failed"));
    video_.SetValues({{"PlaybackRate", TypedValue::String("fast")}});
    EXPECT_EQ(VideoPlayback::GetVideoPlaybackRate(), 1.0);
    EXPECT_TRUE(log_.Contains("Video::GetPlaybackRate failed"));
}

// Whatever the caller writes reaches the video daemon as it is; judging it is the video daemon's.
TEST_F(Playback, RateWritesPassEveryDoubleOn) {
    // Zero, a negative, a huge value, the smallest denormal, both infinities and NaN must all pass
    // through unchanged.
    for (double rate : {0.0, -4.0, 0.25, 1e300, std::numeric_limits<double>::denorm_min(),
                        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(VideoPlayback::SetVideoPlaybackRate(rate), 0) << rate;
        double stored = 0;
        // The value is read back through the client's own getter, which does not go through
        // VideoPlayback.
        ASSERT_GE(Videod::VideoDaemonDbusHandler::GetPlaybackRate(stored), 0);
        // NaN never equals itself, so it is checked with isnan.
        if (std::isnan(rate))
            EXPECT_TRUE(std::isnan(stored));
        else
            EXPECT_EQ(stored, rate);
    }
    EXPECT_TRUE(log_.Contains("SetVideoPlaybackRate playback_rate = 0.250000"));
}

// Mock().Stop() takes the video daemon away. Even a playable file then gets -1, and the reset that
// follows fails too.
TEST_F(Playback, WithoutTheVideoDaemonEveryMemberFailsAndTheRateReadsOne) {
    const std::string file = PlayableFile();
    video_.Mock().Stop();
    EXPECT_EQ(VideoPlayback::VideoPlaybackStartAnswer(file, 1.0), -1);
    EXPECT_TRUE(log_.Contains("Hard reset - VideoPlaybackStop failed"));
    // The unary + turns each captureless lambda into a function pointer, so the braced list has
    // one element type. The int32_t casts give all four the same return type.
    for (auto work : {+[] { return int32_t(VideoPlayback::VideoPlaybackStopAnswer(true)); },
                      +[] { return int32_t(VideoPlayback::VideoPlaybackPause()); },
                      +[] { return int32_t(VideoPlayback::VideoPlaybackResume()); },
                      +[] { return int32_t(VideoPlayback::VideoPlaybackSeek(0)); }})
        EXPECT_EQ(work(), -1);
    EXPECT_EQ(VideoPlayback::GetVideoPlaybackRate(), 1.0);
    // Writes report failure with a negative result, while reads fall back to 1.0.
    EXPECT_LT(VideoPlayback::SetVideoPlaybackRate(2.0), 0);
    EXPECT_TRUE(log_.Contains("Video::SetPlaybackRate failed"));
    // Nothing is playing that the slots could find, and they say so.
    EXPECT_FALSE(VideoPlayback::StopAndCancelInvalidPlaybacks());
    EXPECT_TRUE(log_.Contains("Failed to get video playback filename"));
}

// Where the playing file lives, and which event the storage or video fake sends.
enum class Playing { OnDevice, OnOtherDevice, OffStorage, Nothing };
enum class Event { RemoveDevice, RemoveOtherDevice, StateFailed, StatePaused };

// One slot scenario. storageGone stops the storage daemon before the event, and signal is the
// PlaybackError expected, or empty when the playback must be left alone.
struct SlotCase {
    std::string name;
    Playing playing;
    Event event;
    bool storageGone;    // the storage daemon stops before the event
    std::string signal;  // the PlaybackError sent, if any; it comes with a stop that restarts live
};

class Slots : public Playback, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(Slots, StopAndReportOnlyAPlaybackWhoseFileIsGone) {
    const SlotCase& c = GetParam();
    // A second device, mounted at its own temporary folder, so that a file can live on a device
    // other than the default one.
    testbench::TempDir other("velmora-other-device");
    testbench::TempDir offStorage;
    AddDevice("sdb1", other.Path());
    std::string file;
    if (c.playing == Playing::OnDevice) file = PlayableFile();
    if (c.playing == Playing::OnOtherDevice) file = other / "clip.mp4";
    if (c.playing == Playing::OffStorage) file = offStorage / "clip.mp4";
    // With Playing::Nothing, the filename property is the empty string.
    video_.SetValues({{"PlaybackFilename", TypedValue::String(file)}});
    testbench::SignalRecorder errors(bus_.Server(), IsPlaybackError);
    // Earlier calls are cleared, so that only what the slot does is compared below.
    video_.Mock().ClearCalls(FakeVideo::kPath);

    if (c.storageGone) storage_.Mock().Stop();
    switch (c.event) {
        case Event::RemoveDevice:
            storage_.RemoveDevice();
            break;
        case Event::RemoveOtherDevice:
            storage_.RemoveDevice("sdb1");
            break;
        case Event::StateFailed:
            video_.SetValues({{"PlaybackState", TypedValue::Int32(-1)}});
            break;
        case Event::StatePaused:
            video_.SetValues({{"PlaybackState", TypedValue::Int32(2)}});
            break;
    }
    // A slot runs whole within one turn of the loop: once a line of it is in, it has finished.
    const bool removal = c.event == Event::RemoveDevice || c.event == Event::RemoveOtherDevice;
    ASSERT_TRUE(
        bus_.RunUntil([&] { return log_.Contains(removal ? " leave" : "video playback state -> "); }));

    // An expected signal always comes with exactly one StopPlayback(true), and no signal means no
    // call at all.
    const bool stops = !c.signal.empty();
    EXPECT_EQ(VideoCalls(),
              stops ? std::vector<std::string>{"StopPlayback(true)"} : std::vector<std::string>{});
    EXPECT_EQ(errors.Collect(), stops ? std::vector<std::string>{c.signal} : std::vector<std::string>{});
}

// Expected signal texts: code -3 when the file's device is removed, and -1 for a failed playback
// state whose file is gone.
const char* const kRemoved = "PlaybackError(-3,Storage was removed - unable to continue playback)";
const char* const kFailed = "PlaybackError(-1,Unknown runtime error)";

// Removing a device stops playback only when the playing file lies on that device. A failed state
// stops playback only when the file is off mounted storage, and a paused state never does.
INSTANTIATE_TEST_SUITE_P(
    Events, Slots,
    ::testing::Values(
        SlotCase{"RemovingThePlayingFilesDevice", Playing::OnDevice, Event::RemoveDevice, false, kRemoved},
        SlotCase{"RemovingTheOtherDeviceItPlaysFrom", Playing::OnOtherDevice, Event::RemoveOtherDevice, false,
                 kRemoved},
        SlotCase{"RemovingAnotherDevice", Playing::OnDevice, Event::RemoveOtherDevice, false, ""},
        SlotCase{"RemovingWhileNothingPlays", Playing::Nothing, Event::RemoveDevice, false, ""},
        SlotCase{"FailedStateWithTheFileStillMounted", Playing::OnDevice, Event::StateFailed, false, ""},
        SlotCase{"FailedStateWithTheFileOffStorage", Playing::OffStorage, Event::StateFailed, false, kFailed},
        SlotCase{"OtherStateWithTheFileOffStorage", Playing::OffStorage, Event::StatePaused, false, ""},
        // A storage daemon that cannot answer counts as the file being gone.
        SlotCase{"FailedStateWithoutTheStorageDaemon", Playing::OnDevice, Event::StateFailed, true,
                 kFailed}));

}  // namespace
