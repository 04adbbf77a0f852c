// The hestor program over private buses: its start-up and readiness, the contract it serves, the
// answers of its capture and playback methods, the playback among its neighbours and how it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "CallTexts.h"
#include "ProgramSupport.h"
#include "base/Handles.h"
#include "testing/ArmFrames.h"
#include "testing/CaseNames.h"
#include "testing/FakeNeighbours.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"
#include "testing/SimBoard.h"
#include "testing/SuspendedProcess.h"
#include "testing/TempDir.h"
#include "testing/Text.h"
#include "testing/TypedValue.h"
#include "testing/Wait.h"
#include "testing/WireValue.h"

namespace hestortest {
inline void PrintTo(const IntrospectedMember& m, std::ostream* os) {
    *os << m.kind << " " << m.name << " " << m.signature << " " << m.access;
    for (const std::string& a : m.annotations) *os << " [" << a << "]";
}
}  // namespace hestortest

namespace {

using testbench::cases::operator<<;
using hestortest::IntrospectedMember;

bool Logged(const std::string& output, const std::string& line) {
    return output.find(line) != std::string::npos;
}

// How often the line `site` happened, by its lines in full and the counts of its summaries ("<n>
// more lines like "<site ...>" in the last second").
size_t Occurrences(const std::string& output, const std::string& site) {
    static const std::string kSummary = " more lines like \"";
    size_t n = 0;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        if (line.find(site) == std::string::npos) continue;
        const size_t summary = line.find(kSummary);
        if (summary == std::string::npos) {
            ++n;
            continue;
        }
        size_t digits = summary;
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1]))) --digits;
        n += std::stoul(line.substr(digits, summary - digits));
    }
    return n;
}

const char* const kUnknown = "-1,Unknown error";
const char* const kUnknownWithPath = ",-1,Unknown error";

bool IsCaptureError(const testbench::RecordedSignal& s) {
    return s.member == "CaptureError";
}
const char* const kStorageRemoved = "CaptureError(-4,Storage was removed - unable to continue recording)";

// One hestor with the settings daemon beside it, for the tests that only call it.
class Serving : public hestortest::ServingHestor {};

// hestor among its neighbours as on the unit: settings, storage, jobs and video daemons, and murrel
// on the simulated board.
class AmongNeighbours : public ::testing::Test {
protected:
    void SetUp() override {
        testbench::DaemonOptions murrel;
        murrel.binary = std::string(VELMORA_BINARY_DIR) + "/murrel/murrel";
        murrel.root = board_.Root();
        murrel_ = std::make_unique<testbench::DaemonRunner>(murrel);
        ASSERT_TRUE(murrel_->WaitReady()) << murrel_->Output();
        hestor_ = std::make_unique<testbench::DaemonRunner>(hestortest::Hestor(sound_));
        ASSERT_TRUE(hestor_->WaitReady()) << hestor_->Output();
        bus_ = testbench::OpenBusAt(buses_.UserAddress());
    }

    // murrel reports insufficient power until the board's first battery message.
    bool PowerForRecording() {
        board_.Events().Write(testbench::arm::BatteryMessage({testbench::arm::BatteryRecord{}}));
        return testbench::WaitUntil(testbench::Bound(10000), [&] {
            base::Message reply;
            int32_t sufficient = 0;
            int r =
                sd_bus_call_method(bus_.get(), "com.velmora.common.Vuzaze1",
                                   "/com/velmora/common/Vuzaze1/power", "com.velmora.common.Vuzaze1.power",
                                   "GetPowerSufficientForAction", nullptr, reply.out(), "i", 0);
            if (r >= 0) r = sd_bus_message_read(reply.get(), "i", &sufficient);
            return r >= 0 && sufficient != 0;
        });
    }
    // A video recording runs.
    void RecordVideo() {
        ASSERT_TRUE(PowerForRecording());
        ASSERT_EQ(hestortest::CallControl(bus_.get(), "VideoRecordStart", "uuu", {"1", "2", "3"}),
                  "0,Ran successfully");
    }
    // Every file below the storage device's mount point.
    std::vector<std::string> StoredFiles() const {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(storage_.MountPoint()))
            if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        return files;
    }
    // The board's count attribute also takes murrel's own commands.
    std::vector<std::string> SondeWrites() const {
        std::vector<std::string> sonde;
        for (const std::string& w : board_.WritesTo("count"))
            if (w.rfind("sonde:", 0) == 0) sonde.push_back(w);
        return sonde;
    }
    // "" once written, else the error's name.
    std::string SetBool(const char* name, bool value) {
        base::Error error;
        const int r =
            sd_bus_set_property(bus_.get(), hestortest::kService, hestortest::kPath, hestortest::kControl,
                                name, error.get(), "b", static_cast<int>(value));
        const std::string answer = r < 0 ? std::string(error.IsSet() ? error.Name() : "?") : "";
        return answer;
    }

    testbench::PrivateBuses buses_;
    testbench::FakeSettings settings_;
    testbench::FakeStorage storage_;
    testbench::FakeJobs jobs_{testbench::FakeStorage::kDeviceId, storage_.MountPoint() + "/job-1"};
    testbench::FakeVideo video_;
    testbench::SimBoard board_;
    hestortest::SoundStandIns sound_;
    std::unique_ptr<testbench::DaemonRunner> murrel_;
    std::unique_ptr<testbench::DaemonRunner> hestor_;
    base::Bus bus_;
};

IntrospectedMember Method(const char* name, const char* signature) {
    return {"method", name, signature, "", {}};
}
IntrospectedMember Signal(const char* name, const char* signature) {
    return {"signal", name, signature, "", {}};
}
IntrospectedMember Property(const char* name, const char* type, const char* access) {
    return {"property", name, type, access, {}};
}

TEST_F(Serving, IntrospectionShowsTheContractInItsOrder) {
    IntrospectedMember rate = Property("VideoPlaybackRate", "d", "readwrite");
    rate.annotations = {"org.freedesktop.DBus.Property.EmitsChangedSignal=false"};
    const std::vector<IntrospectedMember> contract = {
        Method("Snapshot", "uuu->sis"),
        Method("Screenshot", "s->sis"),
        Method("VideoRecordStart", "uuu->is"),
        Method("VideoRecordStop", "->is"),
        Method("VideoRecordPause", "->is"),
        Method("VideoRecordResume", "->is"),
        Signal("CaptureError", "is"),
        Signal("CaptureSizeLimitReached", "is"),
        Method("VideoPlaybackStart", "sd->is"),
        Method("VideoPlaybackStop", "b->is"),
        Method("VideoPlaybackPause", "->is"),
        Method("VideoPlaybackResume", "->is"),
        Method("VideoPlaybackSeek", "i->is"),
        rate,
        Signal("PlaybackError", "is"),
        Method("DruvetRecordStart", "uuu->is"),
        Method("DruvetRecordStop", "->is"),
        Method("DruvetRecordPause", "->is"),
        Method("DruvetRecordResume", "->is"),
        Method("AutoLogRecordStart", "uuu->is"),
        Method("AutoLogRecordStop", "->is"),
        Method("AutoLogRecordPause", "->is"),
        Method("AutoLogRecordResume", "->is"),
        Property("KeypadBeepEnabled", "b", "readwrite"),
        Property("Sonde", "b", "readwrite"),
        Property("MicEnabled", "b", "readwrite"),
        Property("SpkrEnabled", "b", "readwrite"),
        Property("SpkrVolume", "i", "readwrite"),
        Property("AudioFiles", "as", "read"),
        Method("PlayAudio", "s->"),
        Method("SetTime", "iiiiiibb->"),
        Method("SetTimeSecs", "ib->"),
        Method("GetTime", "b->iiiiiib"),
        Method("GetTimeSecs", "b->ib"),
        Method("SetDst", "b->"),
        Method("SetTimezone", "s->"),
        Method("SetTimeGPS", "->"),
        Method("SetTimezoneGPS", "->"),
        Method("SetTimezoneUTC", "ib->"),
        Method("GetTimezoneFromUTC", "ib->s"),
        Property("GetDst", "b", "read"),
        Property("GetTimezone", "s", "read"),
        Property("GetTimezoneList", "as", "read"),
        Property("GetTimeSourceAvailable", "i", "read"),
        Signal("TimeChanged", "iiiiiib"),
        Signal("TimezoneChanged", "s"),
    };
    EXPECT_EQ(
        hestortest::Introspect(bus_.get(), hestortest::kService, hestortest::kPath, hestortest::kControl),
        contract);
}

struct WrongArguments {
    std::string name;  // the member
    std::string signature;
    std::vector<std::string> arguments;
    std::string reply;
};

class CodeAnswers : public Serving, public ::testing::WithParamInterface<WrongArguments> {};

// sd-bus itself would refuse these with InvalidArgs; the contract answers them with a code.
TEST_P(CodeAnswers, WrongArgumentTypesGetAMethodReturnWithTheUnknownError) {
    const WrongArguments& c = GetParam();
    const size_t before = testbench::Occurrences(hestor_->Output(), " sd_bus_message_read() failed");
    EXPECT_EQ(hestortest::CallControl(bus_.get(), c.name, c.signature, c.arguments), c.reply);
    EXPECT_EQ(testbench::Occurrences(hestor_->Output(), " sd_bus_message_read() failed"), before + 1)
        << hestor_->Output();
}

INSTANTIATE_TEST_SUITE_P(
    EveryCaptureAndPlaybackMethod, CodeAnswers,
    ::testing::Values(WrongArguments{"Snapshot", "sss", {"a", "b", "c"}, kUnknownWithPath},
                      WrongArguments{"Screenshot", "u", {"1"}, kUnknownWithPath},
                      WrongArguments{"VideoRecordStart", "uu", {"1", "2"}, kUnknown},
                      WrongArguments{"VideoRecordStop", "s", {"x"}, kUnknown},
                      WrongArguments{"VideoRecordPause", "i", {"1"}, kUnknown},
                      WrongArguments{"VideoRecordResume", "b", {"true"}, kUnknown},
                      WrongArguments{"VideoPlaybackStart", "ds", {"1.0", "/x.mp4"}, kUnknown},
                      WrongArguments{"VideoPlaybackStop", "s", {"true"}, kUnknown},
                      WrongArguments{"VideoPlaybackPause", "u", {"3"}, kUnknown},
                      WrongArguments{"VideoPlaybackResume", "d", {"1.5"}, kUnknown},
                      WrongArguments{"VideoPlaybackSeek", "x", {"10"}, kUnknown},
                      WrongArguments{"DruvetRecordStart", "iii", {"1", "2", "3"}, kUnknown},
                      WrongArguments{"DruvetRecordStop", "u", {"1"}, kUnknown},
                      WrongArguments{"DruvetRecordPause", "s", {""}, kUnknown},
                      WrongArguments{"DruvetRecordResume", "i", {"0"}, kUnknown},
                      WrongArguments{"AutoLogRecordStart", "uuuu", {"1", "2", "3", "4"}, kUnknown},
                      WrongArguments{"AutoLogRecordStop", "b", {"false"}, kUnknown},
                      WrongArguments{"AutoLogRecordPause", "x", {"1"}, kUnknown},
                      WrongArguments{"AutoLogRecordResume", "s", {"a"}, kUnknown}));

// The guard leaves every other member to sd-bus, which still refuses wrong arguments itself.
TEST_F(Serving, OtherMembersWithWrongArgumentsAreRefusedAsInvalid) {
    EXPECT_EQ(hestortest::CallControl(bus_.get(), "PlayAudio", "u", {"1"}),
              "error org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(hestortest::CallControl(bus_.get(), "GetTime", "", {}),
              "error org.freedesktop.DBus.Error.InvalidArgs");
}

// On a tree whose framebuffers are regular files the driver cannot describe them: the picture fails
// with the unknown error, leaves nothing behind, and hestor goes on serving.
// hestor on a tree of the test's own, with a folder for the pictures; the test puts the
// framebuffers in place before it starts hestor.
class Screenshot : public ::testing::Test {
protected:
    void SetUp() override { testbench::MakeDirs(root / "pictures"); }
    void Start() {
        testbench::DaemonOptions options = hestortest::Hestor();
        options.root = root.Path();
        runner = std::make_unique<testbench::DaemonRunner>(options);
        ASSERT_TRUE(runner->WaitReady()) << runner->Output();
        bus = testbench::OpenBusAt(buses.UserAddress());
    }

    testbench::PrivateBuses buses;
    testbench::FakeSettings settings;
    testbench::TempDir root;
    std::unique_ptr<testbench::DaemonRunner> runner;
    base::Bus bus;
};

TEST_F(Screenshot, UndescribableFramebuffersGiveTheUnknownErrorAndNoFile) {
    testbench::WriteFile(root / "dev/fb0", std::string(48, '\x10'));
    testbench::WriteFile(root / "dev/fb1", std::string(64, '\x20'));
    ASSERT_NO_FATAL_FAILURE(Start());
    testbench::DaemonRunner& hestor = *runner;

    // No log folder on this tree: the default is refused as it stands.
    EXPECT_EQ(hestortest::CallControl(bus.get(), "Screenshot", "s", {""}),
              root / "mnt/ccu-data/logs" + ",-1,Bad directory");
    const std::string reply = hestortest::CallControl(bus.get(), "Screenshot", "s", {root / "pictures"});
    const std::string prefix = root / "pictures/screenshot_";
    EXPECT_EQ(reply.rfind(prefix, 0), 0u) << reply;
    EXPECT_EQ(reply.substr(reply.find(".png")), ".png" + std::string(kUnknownWithPath)) << reply;
    EXPECT_TRUE(Logged(hestor.Output(), " ioctl failed")) << hestor.Output();
    EXPECT_TRUE(Logged(hestor.Output(), " Failed to generate screenshot")) << hestor.Output();
    EXPECT_TRUE(std::filesystem::is_empty(root / "pictures"));

    testbench::MakeDirs(root / "mnt/ccu-data/logs");
    const std::string defaulted = hestortest::CallControl(bus.get(), "Screenshot", "s", {""});
    EXPECT_EQ(defaulted.rfind(root / "mnt/ccu-data/logs/screenshot_", 0), 0u) << defaulted;
    EXPECT_TRUE(std::filesystem::is_empty(root / "mnt/ccu-data/logs"));
    EXPECT_TRUE(hestor.Running()) << hestor.Output();
}

// A FIFO where the video plane's device belongs would hold an open that waits for a writer: it is
// opened without waiting and refused, the picture fails at once, and hestor goes on serving.
TEST_F(Screenshot, AFifoInTheFramebuffersPlaceIsRefused) {
    testbench::MakeDirs(root / "dev");
    ASSERT_EQ(mkfifo((root / "dev/fb0").c_str(), 0600), 0);
    ASSERT_NO_FATAL_FAILURE(Start());
    testbench::DaemonRunner& hestor = *runner;

    for (int call = 0; call < 2; ++call) {
        const std::string reply = hestortest::CallControl(bus.get(), "Screenshot", "s", {root / "pictures"});
        EXPECT_EQ(reply.substr(reply.find(".png")), ".png" + std::string(kUnknownWithPath)) << reply;
    }
    EXPECT_TRUE(Logged(hestor.Output(), "The framebuffer is a FIFO, not a character device"))
        << hestor.Output();
    EXPECT_TRUE(std::filesystem::is_empty(root / "pictures"));
    EXPECT_TRUE(hestor.Running()) << hestor.Output();
}

// Signals of the neighbours that cannot be read are logged by the clients and leave the service
// answering.
TEST_F(AmongNeighbours, UnreadableSignalsOfTheirsLeaveItServing) {
    video_.SetValues({{"RecordingState", testbench::TypedValue::String("on")}});
    // A PropertiesChanged whose first argument is no interface name.
    ASSERT_GE(sd_bus_call_method(storage_.Mock().Bus(), testbench::FakeStorage::kBusName,
                                 testbench::FakeStorage::kRootPath, "org.freedesktop.DBus.Mock", "Emit",
                                 nullptr, nullptr, "sssss", testbench::FakeStorage::DevicePath().c_str(),
                                 "org.freedesktop.DBus.Properties", "PropertiesChanged", "i", "[5]"),
              0);
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] {
        return Logged(hestor_->Output(), "RecordingState is not an int32") &&
               Logged(hestor_->Output(), "Failed to read interface");
    })) << hestor_->Output();
    EXPECT_EQ(hestortest::CallControl(bus_.get(), "VideoRecordStop", "i", {"1"}), kUnknown);
    EXPECT_TRUE(hestor_->Running());
}

// The three kinds of recording, started and stopped through the service, each into the current
// job with its media item.
TEST_F(AmongNeighbours, EachKindRecordsIntoTheCurrentJob) {
    ASSERT_TRUE(PowerForRecording());
    const std::string ok = "0,Ran successfully";
    for (const char* kind : {"VideoRecord", "DruvetRecord", "AutoLogRecord"}) {
        EXPECT_EQ(
            hestortest::CallControl(bus_.get(), std::string(kind) + "Start", "uuu", {"640", "480", "90"}), ok)
            << kind;
        EXPECT_EQ(hestortest::CallControl(bus_.get(), std::string(kind) + "Pause", ""), ok) << kind;
        EXPECT_EQ(hestortest::CallControl(bus_.get(), std::string(kind) + "Resume", ""), ok) << kind;
    }
    const std::string folder = jobs_.Folder();
    EXPECT_EQ(jobs_.MediaItems(), "[[\"Video\", \"" + folder +
                                      "/media-1.mp4\", \"item-2\"], [\"Druvet\", \"" + folder +
                                      "/media-3-druvet.mp4\", \"item-4\"], [\"Autolog\", \"" + folder +
                                      "/media-5-autolog.mp4\", \"item-6\"]]");
    for (const char* kind : {"VideoRecord", "DruvetRecord", "AutoLogRecord"})
        EXPECT_EQ(hestortest::CallControl(bus_.get(), std::string(kind) + "Stop", ""), ok) << kind;
    // The markers went with the stops; the recoveries and thumbnails stay beside the recordings.
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] { return StoredFiles().size() == 9; }))
        << testing::PrintToString(StoredFiles());
    EXPECT_EQ(StoredFiles(),
              (std::vector<std::string>{".media-1.mp4-recovery", ".media-3-druvet.mp4-recovery",
                                        ".media-5-autolog.mp4-recovery", "media-1-video-thumb.jpeg",
                                        "media-1.mp4", "media-3-druvet-thumb.jpeg", "media-3-druvet.mp4",
                                        "media-5-autolog-thumb.jpeg", "media-5-autolog.mp4"}));
}

// Before the board has reported its batteries murrel has no power for a recording.
TEST_F(AmongNeighbours, NoRecordingWithoutPower) {
    EXPECT_EQ(hestortest::CallControl(bus_.get(), "VideoRecordStart", "uuu", {"1", "2", "3"}),
              "-2,Power is too low - unable to record");
    EXPECT_EQ(jobs_.MediaItems(), "[]");
    EXPECT_EQ(StoredFiles(), std::vector<std::string>{});
}

// A neighbour that is gone gives the start's failure code, leaves no file, and hestor serves on.
TEST_F(AmongNeighbours, AMissingNeighbourRefusesTheStart) {
    ASSERT_TRUE(PowerForRecording());
    jobs_.Mock().Stop();
    EXPECT_EQ(hestortest::CallControl(bus_.get(), "DruvetRecordStart", "uuu", {"1", "2", "3"}),
              "-4,Unable to create path for recording");
    storage_.Mock().Stop();
    video_.Mock().Stop();
    EXPECT_EQ(hestortest::CallControl(bus_.get(), "AutoLogRecordStart", "uuu", {"1", "2", "3"}),
              "-8,Not in correct state to perform record action");
    EXPECT_EQ(StoredFiles(), std::vector<std::string>{});
    EXPECT_TRUE(hestor_->Running()) << hestor_->Output();
}

// One removal of a storage device reaches all three recorders: three CaptureError -4.
TEST_F(AmongNeighbours, AStorageRemovalIsReportedByEachRecorder) {
    testbench::SignalRecorder signals(hestortest::kService, IsCaptureError);
    ASSERT_NO_FATAL_FAILURE(RecordVideo());
    storage_.RemoveDevice();
    const std::string removed = kStorageRemoved;
    EXPECT_EQ(signals.Until([&, n = 0](const testbench::RecordedSignal&) mutable { return ++n == 3; }),
              std::vector<std::string>(3, removed));
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000),
                                     [&] { return video_.Read("RecordingState").text == "0"; }));
}

std::vector<std::string> VideoCalls(testbench::FakeVideo& video) {
    return hestortest::CallTexts(video.Mock(), testbench::FakeVideo::kPath);
}

// The recorders stop on every storage removal too, recording or not; only the player's calls
// tell whether the playback was stopped.
std::vector<std::string> PlaybackCalls(testbench::FakeVideo& video) {
    std::vector<std::string> calls;
    for (const std::string& call : VideoCalls(video))
        if (call.find("Playback") != std::string::npos) calls.push_back(call);
    return calls;
}

bool IsPlaybackSignal(const testbench::RecordedSignal& s) {
    return s.member == "PlaybackError" || s.member == "PropertiesChanged";
}

const char* const kFileMissing = "-2,Playback file doesn't exist";

size_t CallsOf(testbench::FakeVideo& video, const std::string& method) {
    size_t n = 0;
    for (const std::string& call : VideoCalls(video)) n += call.rfind(method + "(", 0) == 0;
    return n;
}

// How long a late video daemon holds a call: past hestor's bound, so the call is answered as
// failed before the video daemon acts on it.
constexpr double kLate = 4.5;

// A start that the video daemon carries out after hestor answered it as failed: the recording,
// which has no media item, is stopped once the video daemon answers again, and its files go.
TEST_F(AmongNeighbours, ARecordingStartedAfterItsFailedStartIsStopped) {
    ASSERT_TRUE(PowerForRecording());
    video_.SetDelay("StartRecording", kLate);
    EXPECT_EQ(hestortest::CallControl(bus_.get(), "VideoRecordStart", "uuu", {"1", "2", "3"}), kUnknown);
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(20000),
                                     [&] {
                                         return CallsOf(video_, "StopRecording") == 1 &&
                                                video_.Read("RecordingState").text == "0" &&
                                                StoredFiles().empty();
                                     }))
        << hestor_->Output() << testing::PrintToString(StoredFiles());
    EXPECT_EQ(jobs_.MediaItems(), "[]") << hestor_->Output();
    EXPECT_TRUE(Logged(hestor_->Output(), "started after its start was answered as failed"))
        << hestor_->Output();
    // The next start is the video daemon's answer as usual.
    video_.SetDelay("StartRecording", 0);
    EXPECT_EQ(hestortest::CallControl(bus_.get(), "VideoRecordStart", "uuu", {"1", "2", "3"}),
              "0,Ran successfully");
    EXPECT_EQ(CallsOf(video_, "StopRecording"), 1u);
}

// A playback that starts after hestor answered its start as failed gets the hard reset the
// failure owes, once the video daemon answers again.
TEST_F(AmongNeighbours, APlaybackStartedAfterItsFailedStartGetsTheHardReset) {
    const std::string clip = storage_.MountPoint() + "/clip.mp4";
    testbench::WriteFile(clip, "a clip");
    video_.SetDelay("StartPlayback", kLate);
    video_.Mock().ClearCalls(testbench::FakeVideo::kPath);
    EXPECT_EQ(hestortest::CallControl(bus_.get(), "VideoPlaybackStart", "sd", {clip, "1.0"}), kUnknown);
    EXPECT_TRUE(testbench::WaitUntil(
        testbench::Bound(20000),
        [&] {
            return PlaybackCalls(video_) == std::vector<std::string>{"StartPlayback(" + clip + ",1.000000)",
                                                                     "StopPlayback(true)"} &&
                   video_.Read("PlaybackState").text == "0";
        }))
        << hestor_->Output() << testing::PrintToString(PlaybackCalls(video_));
}

// A picture that the video daemon writes after hestor answered the snapshot as failed does not
// stay in the job without its media item.
TEST_F(AmongNeighbours, ASnapshotWrittenAfterItsFailedCallIsRemoved) {
    video_.SetDelay("Snapshot", kLate);
    const std::string reply = hestortest::CallControl(bus_.get(), "Snapshot", "uuu", {"640", "480", "85"});
    const std::string path = reply.substr(0, reply.find(','));
    EXPECT_EQ(reply.substr(path.size()), kUnknownWithPath);
    // Read only once the video daemon has written the picture.
    EXPECT_EQ(video_.Read("RecordingState").text, "0");
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(20000), [&] { return !std::filesystem::exists(path); }))
        << path << hestor_->Output();
    EXPECT_EQ(StoredFiles(), std::vector<std::string>{});
    EXPECT_EQ(jobs_.MediaItems(), "[]");
}

// A storage removal while the video daemon is stopped: the removal is told once, and the running
// recording is stopped once the video daemon answers again; the kinds that did not record are not.
TEST_F(AmongNeighbours, ARemovalWhileTheVideoDaemonIsStoppedStopsTheRecordingWhenItAnswers) {
    testbench::SignalRecorder signals(hestortest::kService, IsCaptureError);
    ASSERT_NO_FATAL_FAILURE(RecordVideo());
    const std::string removed = kStorageRemoved;
    {
        testbench::SuspendedProcess stopped(video_.Mock().Pid());
        storage_.RemoveDevice();
        EXPECT_EQ(signals.Until(removed, testbench::Bound(20000)), std::vector<std::string>{removed});
    }
    EXPECT_TRUE(testbench::WaitUntil(
        testbench::Bound(20000),
        [&] { return CallsOf(video_, "StopRecording") == 1 && video_.Read("RecordingState").text == "0"; }))
        << hestor_->Output() << testing::PrintToString(VideoCalls(video_));
    EXPECT_EQ(CallsOf(video_, "StopDruvet") + CallsOf(video_, "StopAutoLog"), 0u);
    // Any other CaptureError would have gone out before the stop.
    EXPECT_EQ(signals.Take().size(), 0u);
    EXPECT_TRUE(hestor_->Running()) << hestor_->Output();
}

// Only a file that can be played reaches the video daemon; a start it refuses puts the live
// picture back, a call that could not be read does not.
TEST_F(AmongNeighbours, PlaybackStartsOfferTheVideoDaemonOnlyPlayableFiles) {
    const std::string clip = storage_.MountPoint() + "/clip.mp4";
    const std::string empty = storage_.MountPoint() + "/empty.mp4";
    testbench::WriteFile(clip, "velmora-clip");
    testbench::WriteFile(empty, "");
    const std::filesystem::path cwd =
        std::filesystem::read_symlink("/proc/" + std::to_string(hestor_->Pid()) + "/cwd");
    const std::string relative = std::filesystem::relative(clip, cwd).string();
    ASSERT_NE(relative.rfind("/", 0), 0u) << relative;

    struct Start {
        std::string name;
        std::string signature;
        std::vector<std::string> arguments;
        int32_t answer;  // the video daemon's to StartPlayback
        std::string reply;
        std::vector<std::string> calls;
    };
    for (const Start& c : {
             Start{"relative", "sd", {relative, "1.0"}, 0, kFileMissing, {}},
             Start{"empty", "sd", {empty, "1.0"}, 0, kFileMissing, {}},
             Start{"missing", "sd", {clip + ".gone", "1.0"}, 0, kFileMissing, {}},
             Start{"unreadable arguments", "ds", {"1.0", clip}, 0, kUnknown, {}},
             Start{"refused",
                   "sd",
                   {clip, "2.0"},
                   -3,
                   kUnknown,
                   {"StartPlayback(" + clip + ",2.000000)", "StopPlayback(true)"}},
             Start{"played",
                   "sd",
                   {clip, "0.5"},
                   0,
                   "0,Ran successfully",
                   {"StartPlayback(" + clip + ",0.500000)"}},
         }) {
        video_.SetAnswer("StartPlayback", c.answer);
        video_.Mock().ClearCalls(testbench::FakeVideo::kPath);
        EXPECT_EQ(hestortest::CallControl(bus_.get(), "VideoPlaybackStart", c.signature, c.arguments),
                  c.reply)
            << c.name;
        EXPECT_EQ(VideoCalls(video_), c.calls) << c.name;
    }
    EXPECT_TRUE(Logged(hestor_->Output(), "isn't absolute")) << hestor_->Output();
    EXPECT_TRUE(Logged(hestor_->Output(), "VideoPlaybackStart sd_bus_message_read() failed"))
        << hestor_->Output();
}

// Of the devices that go, only the one the playing file lies on stops the playback; a failed
// playback state stops it only when its file has gone too.
TEST_F(AmongNeighbours, PlaybackStopsWhenItsFileGoesWithItsDevice) {
    const std::string clip = storage_.MountPoint() + "/clip.mp4";
    testbench::WriteFile(clip, "velmora-clip");
    testbench::TempDir other("velmora-other-device");
    const std::string description =
        "{\"set\": {\"MountPoint\": " + testbench::TypedValue::String(other.Path()).Json() + "}}";
    ASSERT_GE(sd_bus_call_method(storage_.Mock().Bus(), testbench::FakeStorage::kBusName,
                                 testbench::FakeStorage::kRootPath, "org.freedesktop.DBus.Mock", "AddDevice",
                                 nullptr, nullptr, "ssas", "sdb1", description.c_str(), 0),
              0);
    testbench::SignalRecorder signals(hestortest::kService, IsPlaybackSignal);
    ASSERT_EQ(hestortest::CallControl(bus_.get(), "VideoPlaybackStart", "sd", {clip, "1.0"}),
              "0,Ran successfully");

    // Each check of the playing file ends with its "leave" line, logged or counted; the recorders'
    // checks of the same removal end with one too, so only the player's count.
    const auto checked = [&](size_t n) {
        return testbench::WaitUntil(testbench::Bound(10000), [&] {
            return Occurrences(hestor_->Output(), "StopAndCancelInvalidPlaybacks() leave") >= n;
        });
    };
    video_.Mock().ClearCalls(testbench::FakeVideo::kPath);
    storage_.RemoveDevice("sdb1");
    ASSERT_TRUE(checked(1)) << hestor_->Output();
    video_.SetValues({{"PlaybackState", testbench::TypedValue::Int32(-1)}});
    ASSERT_TRUE(checked(2)) << hestor_->Output();
    EXPECT_EQ(PlaybackCalls(video_), std::vector<std::string>{});

    storage_.RemoveDevice();
    EXPECT_EQ(
        signals.Until("PlaybackError(-3,Storage was removed - unable to continue playback)"),
        std::vector<std::string>{"PlaybackError(-3,Storage was removed - unable to continue playback)"});
    EXPECT_EQ(PlaybackCalls(video_), std::vector<std::string>{"StopPlayback(true)"});
    EXPECT_TRUE(hestor_->Running());
}

// A flood of one signal of the video daemon is logged as its first lines and a count a second, not
// as a line a signal; each signal is still handled.
TEST_F(AmongNeighbours, AFloodOfPlaybackStatesIsLoggedOnceAndCounted) {
    constexpr size_t kSignals = 200;
    for (size_t i = 0; i < kSignals; ++i)
        video_.SetValues({{"PlaybackState", testbench::TypedValue::Int32(1 + int(i % 2))}});
    const std::string site = "video playback state -> ";
    ASSERT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] {
        return Occurrences(hestor_->Output(), site) >= kSignals;
    })) << Occurrences(hestor_->Output(), site);
    EXPECT_EQ(Occurrences(hestor_->Output(), site), kSignals);
    // The first lines of its first second in full and a summary for each second the flood lasted.
    EXPECT_LT(testbench::Occurrences(hestor_->Output(), site), kSignals / 10);
    EXPECT_TRUE(Logged(hestor_->Output(), "video playback state -> 1"));
    EXPECT_TRUE(hestor_->Running());
}

// A client that sends starts without end while a recording runs gets each one refused, and the
// log gets the refusal's first lines and its counts, not a few lines a call.
TEST_F(AmongNeighbours, AFloodOfRefusedStartsIsLoggedOnceAndCounted) {
    ASSERT_TRUE(PowerForRecording());
    ASSERT_EQ(hestortest::CallControl(bus_.get(), "VideoRecordStart", "uuu", {"1", "2", "3"}),
              "0,Ran successfully");
    constexpr size_t kCalls = 200;
    for (size_t i = 0; i < kCalls; ++i)
        ASSERT_EQ(hestortest::CallControl(bus_.get(), "VideoRecordStart", "uuu", {"1", "2", "3"}),
                  "-8,Not in correct state to perform record action");
    const std::string site = "record state is not OFF";
    ASSERT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] {
        return Occurrences(hestor_->Output(), site) >= kCalls;
    })) << Occurrences(hestor_->Output(), site);
    EXPECT_EQ(Occurrences(hestor_->Output(), site), kCalls);
    EXPECT_LT(testbench::Occurrences(hestor_->Output(), site), kCalls / 10);
    EXPECT_TRUE(hestor_->Running());
}

// One removal of a storage device reaches the automatic-log recorder, the video recorder, the
// player and the Druvet recorder in that order, each answering with its own signal.
TEST_F(AmongNeighbours, OneRemovalReachesTheRecordersAndThePlayerInTheirOrder) {
    const std::string clip = storage_.MountPoint() + "/clip.mp4";
    testbench::WriteFile(clip, "velmora-clip");
    testbench::SignalRecorder signals(hestortest::kService, [](const testbench::RecordedSignal& s) {
        return s.member == "CaptureError" || s.member == "PlaybackError";
    });
    ASSERT_EQ(hestortest::CallControl(bus_.get(), "VideoPlaybackStart", "sd", {clip, "1.0"}),
              "0,Ran successfully");

    storage_.RemoveDevice();
    const std::string capture = "CaptureError(-4,Storage was removed - unable to continue recording)";
    const std::string playback = "PlaybackError(-3,Storage was removed - unable to continue playback)";
    EXPECT_EQ(signals.Until([&, n = 0](const testbench::RecordedSignal&) mutable { return ++n == 4; }),
              (std::vector<std::string>{capture, capture, playback, capture}));
    EXPECT_TRUE(hestor_->Running());
}

// The rate is the video daemon's, read when asked: a write reaches it and announces nothing, and
// without the video daemon the rate reads as a start's default.
TEST_F(AmongNeighbours, PlaybackRateIsTheVideoDaemonsAndAWriteAnnouncesNothing) {
    testbench::SignalRecorder signals(hestortest::kService, IsPlaybackSignal);
    base::Error error;
    ASSERT_GE(sd_bus_set_property(bus_.get(), hestortest::kService, hestortest::kPath, hestortest::kControl,
                                  "VideoPlaybackRate", error.get(), "d", 0.5),
              0)
        << error.Message();
    EXPECT_EQ(video_.Read("PlaybackRate").text, "0.500000");
    const auto rate = [&] {
        auto value = testbench::GetWireProperty(bus_.get(), hestortest::kService, hestortest::kPath,
                                                hestortest::kControl, "VideoPlaybackRate");
        return value ? value->text : "unread";
    };
    EXPECT_EQ(rate(), "0.500000");

    // A playback whose file is on no device fails: its error is the first thing hestor announces.
    const testbench::TempDir offStorage;
    testbench::WriteFile(offStorage / "clip.mp4", "velmora-clip");
    ASSERT_EQ(
        hestortest::CallControl(bus_.get(), "VideoPlaybackStart", "sd", {offStorage / "clip.mp4", "1.0"}),
        "0,Ran successfully");
    video_.SetValues({{"PlaybackState", testbench::TypedValue::Int32(-1)}});
    EXPECT_EQ(signals.Until("PlaybackError(-1,Unknown runtime error)"),
              std::vector<std::string>{"PlaybackError(-1,Unknown runtime error)"});

    video_.Mock().Stop();
    EXPECT_EQ(rate(), "1.000000");
    EXPECT_TRUE(Logged(hestor_->Output(), "Video::GetPlaybackRate failed")) << hestor_->Output();
    EXPECT_LT(sd_bus_set_property(bus_.get(), hestortest::kService, hestortest::kPath, hestortest::kControl,
                                  "VideoPlaybackRate", error.get(), "d", 2.0),
              0);
    EXPECT_EQ(hestortest::CallControl(bus_.get(), "VideoPlaybackPause", ""), kUnknown);
    EXPECT_TRUE(hestor_->Running());
}

// A snapshot answers the file formed in the current job: taken while a video records, kept when
// the jobs daemon refuses its media item, and removed when the video daemon fails half-way.
TEST_F(AmongNeighbours, SnapshotsAnswerTheirFileInTheJob) {
    const auto take = [&] {
        const std::string reply =
            hestortest::CallControl(bus_.get(), "Snapshot", "uuu", {"640", "480", "85"});
        const size_t comma = reply.find(',');
        return std::make_pair(reply.substr(0, comma), reply.substr(comma + 1));
    };
    const std::string folder = jobs_.Folder() + "/";

    video_.SetValues({{"RecordingState", testbench::TypedValue::Int32(1)}});
    auto [recorded, answer] = take();
    EXPECT_EQ(answer, "0,Ran successfully");
    EXPECT_EQ(recorded.rfind(folder, 0), 0u) << recorded;
    EXPECT_FALSE(testbench::ReadFile(recorded).empty()) << recorded;

    jobs_.Refuse("AddSnapshotMedia", 3);
    auto [unlisted, kept] = take();
    EXPECT_EQ(kept, "0,Ran successfully");
    EXPECT_FALSE(testbench::ReadFile(unlisted).empty()) << unlisted;
    EXPECT_TRUE(Logged(hestor_->Output(), "Failed to add snapshot media item. Error: ")) << hestor_->Output();

    video_.Mock().AddMethod(testbench::FakeVideo::kPath, testbench::FakeVideo::kInterface, "Snapshot", "suuu",
                            "i", "open(args[0], 'wb').write(b'half a picture')\nret = -1");
    auto [refused, failed] = take();
    EXPECT_EQ(failed, "-1,Unknown error");
    EXPECT_EQ(refused.rfind(folder, 0), 0u) << refused;
    EXPECT_FALSE(std::filesystem::exists(refused)) << refused;

    jobs_.Refuse("GetNewMediaPathComponents", 7);
    EXPECT_EQ(hestortest::CallControl(bus_.get(), "Snapshot", "uuu", {"1", "2", "3"}),
              ",-7,No current job - unable to record");
    EXPECT_TRUE(hestor_->Running());
}

// This machine has no audio chip: the mixer is still set up, the microphone cannot be switched and
// its LED stays as it was, while the sonde reaches the board and lights LED 3.
TEST_F(AmongNeighbours, WithoutTheChipAMicWriteTouchesNoLedAndTheSondeReachesTheBoard) {
    EXPECT_TRUE(Logged(hestor_->Output(), "Failed to open GPIO chip")) << hestor_->Output();
    const auto mixer = sound_.Amixer().Calls();
    ASSERT_GE(mixer.size(), 2u);
    EXPECT_EQ(mixer[0], (std::vector<std::string>{"set", "PGA", "3"}));
    EXPECT_EQ(mixer[1], (std::vector<std::string>{"set", "HP DAC", "70%"}));  // audio/speakerVolume
    // Start-up sent the sonde setting (off) and its LED.
    EXPECT_EQ(SondeWrites(), std::vector<std::string>{"sonde:0"});
    EXPECT_EQ(board_.WritesTo("leds"), std::vector<std::string>{"30\n"});

    EXPECT_NE(SetBool("MicEnabled", false), "");
    EXPECT_EQ(board_.WritesTo("leds"), std::vector<std::string>{"30\n"});
    EXPECT_EQ(video_.Read("SystemMicMute").text, "false");

    EXPECT_EQ(SetBool("Sonde", true), "");
    EXPECT_EQ(SondeWrites(), (std::vector<std::string>{"sonde:0", "sonde:1"}));
    EXPECT_EQ(board_.WritesTo("leds"), (std::vector<std::string>{"30\n", "31\n"}));
    EXPECT_EQ(hestortest::CallControl(bus_.get(), "PlayAudio", "s", {"beep.wav"}),
              "error org.freedesktop.DBus.Error.Failed");
    EXPECT_TRUE(sound_.Aplay().Calls().empty());
    EXPECT_TRUE(hestor_->Running());
}

// A key-beep setting that cannot be read stops start-up: status 1 without READY=1, with the audio
// and sonde settings already applied.
TEST(Startup, AMissingBeepPeriodExitsWithOneWithoutReady) {
    testbench::PrivateBuses buses;
    testbench::FakeSettings settings(testbench::SettingsOverrides().Remove("keyBeep", "period"));
    hestortest::SoundStandIns sound;
    testbench::DaemonRunner hestor(hestortest::Hestor(sound));
    EXPECT_FALSE(hestor.WaitReady()) << hestor.Output();
    const auto status = hestor.WaitExit();
    ASSERT_TRUE(status.has_value()) << hestor.Output();
    EXPECT_TRUE(status->ExitedWith(1)) << status->Describe();
    for (const char* line : {"Got default Speaker volume: 70", "Got default Sonde state: 0",
                             "Failed to get default beep settings for keyBeep", "Failed to start Controller"})
        EXPECT_TRUE(Logged(hestor.Output(), line)) << line << "\n" << hestor.Output();
    EXPECT_FALSE(Logged(hestor.Output(), "Got default keypad beep setting")) << hestor.Output();
    ASSERT_FALSE(sound.Amixer().Calls().empty());
    EXPECT_EQ(sound.Amixer().Calls()[0], (std::vector<std::string>{"set", "PGA", "3"}));
}

// Readiness comes only once the service can be reached: the name is already owned when READY=1
// arrives, and SIGTERM (hestor has no handler of its own) ends it.
TEST(Startup, ReadyOnlyOnceTheNameIsOwned) {
    testbench::PrivateBuses buses;
    testbench::FakeSettings settings;
    testbench::DaemonRunner hestor(hestortest::Hestor());
    ASSERT_TRUE(hestor.WaitReady()) << hestor.Output();
    base::Bus bus(testbench::OpenBusAt(buses.UserAddress()));
    EXPECT_TRUE(testbench::NameHasOwner(bus.get(), hestortest::kService));
    EXPECT_TRUE(Logged(hestor.Output(), "syslog controller daemon started")) << hestor.Output();
    EXPECT_TRUE(Logged(hestor.Output(), "The controller is enabled")) << hestor.Output();
    const testbench::ExitStatus status = hestor.Stop();
    EXPECT_EQ(status.signal, SIGTERM) << status.Describe();
}

// A service that cannot start serves nothing: status 1 at once and no READY=1, so the service
// manager's start fails and it starts the daemon again.
struct ServicelessCase {
    const char* name;
    // The user bus to give hestor, or empty for the test's own; whether a rival holds the name.
    const char* userBus;
    bool rival;
    std::vector<const char*> lines;
};

class Serviceless : public ::testing::TestWithParam<ServicelessCase> {};

TEST_P(Serviceless, ExitsWithOneWithoutReady) {
    const ServicelessCase& c = GetParam();
    testbench::PrivateBuses buses;
    testbench::FakeSettings settings;
    base::Bus rival(testbench::OpenBusAt(buses.UserAddress()));
    if (c.rival) {
        ASSERT_GE(sd_bus_request_name(rival.get(), hestortest::kService, 0), 0);
    }
    testbench::DaemonOptions options = hestortest::Hestor();
    if (*c.userBus) options.environment.set["DBUS_SESSION_BUS_ADDRESS"] = c.userBus;
    testbench::DaemonRunner hestor(options);
    EXPECT_FALSE(hestor.WaitReady()) << hestor.Output();
    const auto status = hestor.WaitExit();
    ASSERT_TRUE(status.has_value()) << hestor.Output();
    EXPECT_TRUE(status->ExitedWith(1)) << status->Describe();
    for (const char* line : c.lines)
        EXPECT_TRUE(Logged(hestor.Output(), line)) << line << "\n" << hestor.Output();
    EXPECT_FALSE(Logged(hestor.Output(), "Failed to start main event loop")) << hestor.Output();
    if (!c.rival) return;
    // The name stays with the rival.
    base::Bus bus(testbench::OpenBusAt(buses.UserAddress()));
    const char* rivalName = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(rival.get(), &rivalName), 0);
    base::Message reply;
    const char* owner = nullptr;
    ASSERT_GE(
        sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", nullptr, reply.out(), "s", hestortest::kService),
        0);
    ASSERT_GE(sd_bus_message_read(reply.get(), "s", &owner), 0);
    EXPECT_STREQ(owner, rivalName);
}

INSTANTIATE_TEST_SUITE_P(
    Startup, Serviceless,
    ::testing::Values(
        // Neither the listener nor any client can connect.
        ServicelessCase{"WithoutAUserBus",
                        "unix:path=/nonexistent/velmora-no-bus",
                        false,
                        {"Failed to start listener", "Failed to register SettingsDaemon d-bus listener",
                         "Failed to register VideoDaemon d-bus listener",
                         "Failed to register StorageDaemon d-bus listener", "Failed to DbusServer::Start();",
                         "The controller does not serve com.velmora.common.Controller1, exiting"}},
        ServicelessCase{"WithTheNameTaken",
                        "",
                        true,
                        {"Failed to DbusServer::Start();",
                         "The controller does not serve com.velmora.common.Controller1, exiting"}}),
    [](const ::testing::TestParamInfo<ServicelessCase>& info) { return std::string(info.param.name); });

// A bus that goes away ends the loop with a failure, so systemd restarts the daemon.
TEST(Startup, ALostBusEndsWithOne) {
    testbench::PrivateBuses buses;
    testbench::FakeSettings settings;
    testbench::DaemonRunner hestor(hestortest::Hestor());
    ASSERT_TRUE(hestor.WaitReady()) << hestor.Output();
    buses.User().Stop();
    const auto status = hestor.WaitExit();
    ASSERT_TRUE(status.has_value()) << hestor.Output();
    EXPECT_TRUE(status->ExitedWith(1)) << status->Describe();
    EXPECT_TRUE(Logged(hestor.Output(), "Failed to start main event loop")) << hestor.Output();
}

}  // namespace
