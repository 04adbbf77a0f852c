// The three recorders (video, Druvet, automatic log) against the storage, jobs and video daemons'
// stand-ins and the board daemon's, on one loop of the test as in the daemon.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "NeighbourControl.h"
#include "Recorder.h"
#include "base/Log.h"
#include "clients/StorageDaemonDbusHandler.h"
#include "clients/VideoDaemonDbusHandler.h"
#include "testing/CaseNames.h"
#include "testing/DbusMock.h"
#include "testing/FakeNeighbours.h"
#include "testing/ObjectBus.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"
#include "testing/TempDir.h"

namespace {

using testbench::TypedValue;
using testbench::cases::operator<<;
using ControllerDaemon::Recorder;

constexpr const char* kPowerPath = "/com/velmora/common/Vuzaze1/power";
constexpr const char* kPowerInterface = "com.velmora.common.Vuzaze1.power";
constexpr const char* kVideoPath = "/com/velmora/common/Video1";
constexpr const char* kJobsPath = "/com/velmora/common/JobsManagerDaemon1";

// One kind of recording as the tests see it.
struct Kind {
    // Matched by Of: "video" and "druvet" pick their recorder, and any other name picks the
    // automatic log recorder.
    std::string name;
    std::string prefix;     // of the video daemon's methods: StartRecording, StartDruvet, ...
    std::string suffix;     // of the method names ("Recording", "Druvet", "AutoLog")
    std::string state;      // the video daemon's state property
    std::string filename;   // and its file-name property
    // Also forms the jobs method name: "Video" gives AddVideoMedia, "Autolog" gives
    // AddAutologMedia.
    std::string item;       // the jobs stand-in's kind of media item
    // Appended to the stem "media-1", so kDruvet's file is "media-1-druvet.mp4", and the hidden
    // marker ".media-1-druvet.mp4-recActive" is built from it.
    std::string file;       // the media file after the stem
    std::string thumbnail;  // the thumbnail after the stem
    std::string grew;       // the growth signal
    // The first argument of the CaptureSizeLimitReached signal, with sizeLimitText as the second.
    int sizeLimitType;
    std::string sizeLimitText;
    // The index the LED sink receives with each state. Druvet has none, so its tests expect no
    // sink calls at all.
    int led;           // -1: none
    // Seen looks for "<word> record state -> <n>". The log writes "autoLog", with a capital L,
    // where the kind's name is "autolog".
    std::string word;  // of the log lines
};

const Kind kVideo{"video",
                  "",
                  "Recording",
                  "RecordingState",
                  "RecordingFilename",
                  "Video",
                  ".mp4",
                  "-video-thumb.jpeg",
                  "VideoGrew",
                  2,
                  "Video file size limit reached.",
                  2,
                  "video"};
const Kind kDruvet{"druvet",
                   "",
                   "Druvet",
                   "DruvetState",
                   "DruvetFilename",
                   "Druvet",
                   "-druvet.mp4",
                   "-druvet-thumb.jpeg",
                   "DruvetGrew",
                   1,
                   "Druvet file size limit reached.",
                   -1,
                   "druvet"};
const Kind kAutoLog{"autolog",
                    "",
                    "AutoLog",
                    "AutoLogState",
                    "AutoLogFilename",
                    "Autolog",
                    "-autolog.mp4",
                    "-autolog-thumb.jpeg",
                    "AutoLogGrew",
                    0,
                    "Autolog file size limit reached.",
                    1,
                    "autoLog"};

// The daemon's three recorders on the test's loop, in the order the controller makes them, with
// every neighbour a recording start asks.
class Recorders : public ::testing::Test {
public:
    // The recorders are made after every member is built, and the constructor holds only raw
    // pointers to the two handlers. The order here (automatic log, video, Druvet) is the order in
    // which a removal is reported.
    Recorders() {
        video_->ListenSignals({"PropertiesChanged", "VideoGrew", "DruvetGrew", "AutoLogGrew"});
        storage_->ListenSignals({"PropertiesChanged", "InterfacesRemoved"});
        // One sink for all three recorders; it keeps each (led, state) in order, so tests can
        // compare whole sequences.
        auto sink = [this](int led, int state) { leds_.emplace_back(led, state); };
        autoLog_ = std::make_unique<ControllerDaemon::AutoLogCapture>(video_.get(), storage_.get(), sink);
        videoCapture_ = std::make_unique<ControllerDaemon::VideoCapture>(video_.get(), storage_.get(), sink);
        druvet_ = std::make_unique<ControllerDaemon::DruvetCapture>(video_.get(), storage_.get(), sink);
        // Each recorder emits its CaptureError signals on the server side of the object bus, where
        // signals_ records them.
        for (Recorder* r :
             {static_cast<Recorder*>(autoLog_.get()), static_cast<Recorder*>(videoCapture_.get()),
              static_cast<Recorder*>(druvet_.get())})
            r->SetBus(bus_.Server());
    }

    Recorder& Of(const Kind& kind) {
        if (kind.name == "video") return *videoCapture_;
        if (kind.name == "druvet") return *druvet_;
        return *autoLog_;
    }
    std::string Folder() const { return jobs_.Folder(); }
    // Every file in the job's folder, hidden ones too, by name.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Folder(), ec))
            names.insert(entry.path().filename().string());
        return names;
    }
    std::vector<testbench::MockCall> VideoCalls(const std::string& method) {
        return video_fake_.Mock().MethodCalls(kVideoPath, method);
    }
    std::vector<testbench::MockCall> JobsCalls(const std::string& method) {
        return jobs_.Mock().MethodCalls(kJobsPath, method);
    }
    // Runs the loop until the video daemon's state of `kind` reached the recorders.
    bool StateArrived(const Kind& kind, int state) {
        return bus_.RunUntil([&] { return leds_.size() > ledsSeen_ && Seen(kind, state); });
    }
    // Example: Seen(kVideo, 2) looks for "video record state -> 2" anywhere in the captured log.
    bool Seen(const Kind& kind, int state) {
        return log_.Contains(kind.word + " record state -> " + std::to_string(state));
    }
    // Lets everything that is on its way arrive.
    void Settle() {
        // Three round trips flush replies already queued. The predicate is never true, so the loop
        // then runs for the whole bound and delivers late signals too.
        for (int i = 0; i < 3; ++i) bus_.RoundTrip();
        bus_.RunUntil([] { return false; }, testbench::Bound(200));
    }
    static std::string Text(const testbench::WireValue& v) { return v.text; }
    // A second device "sdb1" beside the job's, and a video recording on the job's; the signals
    // so far are taken.
    bool VideoOnTheFirstOfTwoDevices() {
        hestortest::MockControl(storage_fake_.Mock(), testbench::FakeStorage::kRootPath, "AddDevice", "ssas",
                                "sdb1", "{}", 0);
        const bool started = videoCapture_->Start(1, 2, 3) == 0;
        signals_.Collect();
        return started;
    }

    // Members are built in declaration order. jobs_ reads storage_fake_, and the handlers need
    // bus_, so this order must stay. The recorders, declared after the handlers, are destroyed
    // before them.
    testbench::PrivateBuses buses_;
    testbench::FakeStorage storage_fake_;
    testbench::FakeJobs jobs_{testbench::FakeStorage::kDeviceId, storage_fake_.MountPoint() + "/job-1"};
    testbench::FakeVideo video_fake_;
    testbench::DbusMock vuzaze_{testbench::BenchStandIn("vuzaze")};
    testbench::ObjectBus bus_;
    std::unique_ptr<Videod::VideoDaemonDbusHandler> video_ =
        std::make_unique<Videod::VideoDaemonDbusHandler>(bus_.Event());
    std::unique_ptr<Storaged::StorageDaemonDbusHandler> storage_ =
        std::make_unique<Storaged::StorageDaemonDbusHandler>(bus_.Event());
    std::vector<std::pair<int, int>> leds_;
    // The count of LED entries already accounted for. StateArrived waits for more entries than
    // this.
    size_t ledsSeen_ = 0;
    std::unique_ptr<ControllerDaemon::AutoLogCapture> autoLog_;
    std::unique_ptr<ControllerDaemon::VideoCapture> videoCapture_;
    std::unique_ptr<ControllerDaemon::DruvetCapture> druvet_;
    testbench::SignalRecorder signals_{bus_.Server()};
    base::LogCapture log_;
};

// A refused start: the code, the calls it made and the files it leaves.
struct Refusal {
    std::string name;
    void (*arrange)(Recorders& t);
    int code;
    bool asksJobs;                // GetNewMediaPathComponents was called
    std::set<std::string> files;  // in the job's folder afterwards ("-" for no folder)
    std::string logged;
};

class StartRefusals : public Recorders, public ::testing::WithParamInterface<Refusal> {
public:
    static void Recording(Recorders& t) {
        // A video state of 1 is not OFF, so the start ends at once with -8, before the jobs daemon
        // is asked for a path.
        t.video_fake_.SetValues({{"RecordingState", TypedValue::Int32(1)}});
    }
    static void StateNotAnInt(Recorders& t) {
        t.video_fake_.SetValues({{"RecordingState", TypedValue::String("off")}});
    }
    static void NoJob(Recorders& t) { t.jobs_.Refuse("GetNewMediaPathComponents", 7); }
    static void NoDevice(Recorders& t) {
        // Moving the device's mount point makes the lookup of the media path fail; the table
        // expects -1.
        t.storage_fake_.SetValues(testbench::FakeStorage::DevicePath(),
                                  {{"MountPoint", TypedValue::String("/nowhere")}});
    }
    static void LowStorage(Recorders& t) {
        t.storage_fake_.SetValues(testbench::FakeStorage::DevicePath(),
                                  {{"StorageIsBelowMinimumLevel", TypedValue::Bool(true)}});
    }
    static void LevelUnreadable(Recorders& t) {
        // A string where a boolean is expected makes the storage-level read fail, which the table
        // expects as -1 instead of -3.
        t.storage_fake_.SetValues(testbench::FakeStorage::DevicePath(),
                                  {{"StorageIsBelowMinimumLevel", TypedValue::String("low")}});
    }
    static void LowPower(Recorders& t) {
        t.vuzaze_.AddMethod(kPowerPath, kPowerInterface, "GetPowerSufficientForAction", "i", "i", "ret = 0");
    }
    static void NoBoard(Recorders& t) { t.vuzaze_.Stop(); }
    static void ItemRefused(Recorders& t) { t.jobs_.Refuse("AddVideoMedia", 3); }
    // A thumbnail the video daemon left at the recording's name goes with the refusal too.
    static void StartRefused(Recorders& t) {
        t.video_fake_.SetAnswer("StartRecording", 5);
        testbench::WriteFile(t.Folder() + "/media-1-video-thumb.jpeg", "x");
    }
};

TEST_P(StartRefusals, AnswerTheirCodeAndLeaveNoMarker) {
    const Refusal& c = GetParam();
    c.arrange(*this);
    Settle();
    // Only the video recorder is tried; the numbers matter only for reaching the video daemon.
    EXPECT_EQ(videoCapture_->Start(640, 480, 90), c.code);
    EXPECT_EQ(!JobsCalls("GetNewMediaPathComponents").empty(), c.asksJobs);
    if (c.files.count("-")) {
        EXPECT_FALSE(std::filesystem::exists(Folder()));
    } else {
        EXPECT_EQ(Files(), c.files);
    }
    // Whatever the refusal, no media item remains in the job.
    EXPECT_EQ(jobs_.MediaItems(), "[]");
    const auto deleted = JobsCalls("DeleteMediaItem");
    // Only the video daemon's own refusal comes after the item was added, so only that case
    // deletes exactly one item. Its three arguments joined give "item-2".
    ASSERT_EQ(deleted.size(), c.name == "video_daemon_refuses" ? 1u : 0u);
    for (const auto& call : deleted) {
        EXPECT_EQ(Text(call.args[0]) + Text(call.args[1]) + Text(call.args[2]), "item-2")
            << "the current job's";
    }
    EXPECT_TRUE(log_.Contains(c.logged)) << c.logged;
    // StartRecording is reached only by the cases that answer -1. Every other code stops before
    // the video daemon is called.
    EXPECT_TRUE(VideoCalls("StartRecording").empty() || c.code == -1);
}

// The table also fixes the order of the checks. Recording state comes first (no jobs call, no
// folder), then the job (asked, still no folder), then the device, storage, power and media item
// (folder made and left empty), and last the video daemon.
INSTANTIATE_TEST_SUITE_P(
    Video, StartRefusals,
    ::testing::Values(
        Refusal{"recording", StartRefusals::Recording, -8, false, {"-"}, "video record state is not OFF"},
        Refusal{
            "state_unreadable", StartRefusals::StateNotAnInt, -8, false, {"-"}, "record state is not OFF"},
        Refusal{"no_current_job", StartRefusals::NoJob, -7, true, {"-"}, "failed to start recording"},
        Refusal{"no_device",
                StartRefusals::NoDevice,
                -1,
                true,
                {},
                "GetPathFromFilename() failed for videoFilepath"},
        // The folder made for the refused recording stays.
        Refusal{
            "low_storage", StartRefusals::LowStorage, -3, true, {}, "is true - failed to start recording"},
        Refusal{"level_unreadable",
                StartRefusals::LevelUnreadable,
                -1,
                true,
                {},
                "GetStorageSpaceBelowMinimumThreshold() failed"},
        Refusal{"low_power", StartRefusals::LowPower, -2, true, {}, "Power is insufficient for recording"},
        Refusal{"no_board_daemon", StartRefusals::NoBoard, -2, true, {}, "reported insufficient power"},
        Refusal{"media_item_refused",
                StartRefusals::ItemRefused,
                -10,
                true,
                {},
                "Failed to add video media item. Error: "},
        // The video daemon of the bench writes nothing when it refuses.
        Refusal{
            "video_daemon_refuses", StartRefusals::StartRefused, -1, true, {}, "Failed to start recording"}));

// The table of the three kinds.
class EachKind : public Recorders, public ::testing::WithParamInterface<Kind> {
protected:
    std::string Stem() const { return Folder() + "/media-1"; }
};

TEST_P(EachKind, StartsWithItsFilesAndItemAndStops) {
    const Kind& k = GetParam();
    // The snapshot numbers reach the video daemon as they came, over the whole range of their type.
    EXPECT_EQ(Of(k).Start(0, 4294967295u, 100), 0);
    const std::string path = Stem() + k.file;
    const std::string recovery = Folder() + "/.media-1" + k.file + "-recovery";
    const std::string marker = Folder() + "/.media-1" + k.file + "-recActive";
    // Four files exist after a start: the media file, its thumbnail, the hidden recovery file and
    // the hidden "-recActive" marker.
    EXPECT_EQ(Files(),
              (std::set<std::string>{"media-1" + k.file, "media-1" + k.thumbnail,
                                     ".media-1" + k.file + "-recovery", ".media-1" + k.file + "-recActive"}));
    struct stat st {};
    ASSERT_EQ(stat(marker.c_str(), &st), 0);
    // 0300 gives the owner write and search rights only; nothing else may read the marker.
    EXPECT_EQ(st.st_mode & 0777, 0300u);
    EXPECT_EQ(jobs_.MediaItems(), "[[\"" + k.item + "\", \"" + path + "\", \"item-2\"]]");
    const auto added = JobsCalls("Add" + k.item + "Media");
    ASSERT_EQ(added.size(), 1u);
    // Argument 1 is not checked. The recovery path goes as argument 2 and the thumbnail as
    // argument 3, and argument 4 is empty.
    EXPECT_EQ(Text(added[0].args[0]), k.name + " recording");
    EXPECT_EQ(Text(added[0].args[2]), recovery);
    EXPECT_EQ(Text(added[0].args[3]), Stem() + k.thumbnail);
    EXPECT_EQ(Text(added[0].args[4]), "");
    const auto started = VideoCalls("Start" + k.suffix);
    ASSERT_EQ(started.size(), 1u);
    std::vector<std::string> args;
    for (const auto& a : started[0].args) args.push_back(a.text);
    EXPECT_EQ(args,
              (std::vector<std::string>{path, recovery, Stem() + k.thumbnail, "0", "4294967295", "100"}));

    // Stopping removes the marker but keeps the recovery file. It also asks the jobs daemon to
    // update the sizes of the media path.
    EXPECT_EQ(Of(k).Stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(std::filesystem::exists(recovery));
    ASSERT_FALSE(JobsCalls("UpdateMediaFileSizes").empty());
    EXPECT_EQ(Text(JobsCalls("UpdateMediaFileSizes")[0].args[0]), path);
}

TEST_P(EachKind, StartsWhileAnotherKindRecords) {
    const Kind& k = GetParam();
    // The other kind is the automatic log for video and video for the other two, so every pair
    // includes a different recorder.
    const Kind& other = k.name == "video" ? kAutoLog : kVideo;
    ASSERT_EQ(Of(other).Start(1, 2, 3), 0);
    EXPECT_EQ(Of(k).Start(1, 2, 3), 0);
    EXPECT_EQ(Of(k).Start(1, 2, 3), -8) << "its own kind records now";
}

TEST_P(EachKind, StateChangesReachItsLedOnly) {
    const Kind& k = GetParam();
    ASSERT_EQ(Of(k).Start(1, 2, 3), 0);
    // Each wait makes sure the state has arrived before the next call. Without them the LED
    // sequence could be compared before it is complete.
    ASSERT_TRUE(bus_.RunUntil([&] { return Seen(k, 1); }));
    EXPECT_EQ(Of(k).Pause(), 0);
    ASSERT_TRUE(bus_.RunUntil([&] { return Seen(k, 2); }));
    EXPECT_EQ(Of(k).Resume(), 0);
    EXPECT_EQ(Of(k).Stop(), 0);
    ASSERT_TRUE(bus_.RunUntil([&] { return Seen(k, 0); }));
    Settle();
    const std::vector<std::pair<int, int>> expected =
        k.led < 0 ? std::vector<std::pair<int, int>>{}
                  : std::vector<std::pair<int, int>>{{k.led, 1}, {k.led, 2}, {k.led, 1}, {k.led, 0}};
    EXPECT_EQ(leds_, expected);
    // The conditional yields k.name either way, so this checks "Paused video record", "Paused
    // druvet record" or "Paused autolog record".
    EXPECT_TRUE(log_.Contains("Paused " + std::string(k.name == "autolog" ? "autolog" : k.name) + " record"));
}

TEST_P(EachKind, AFailedRecordingIsCancelledAndReported) {
    const Kind& k = GetParam();
    ASSERT_EQ(Of(k).Start(1, 2, 3), 0);
    ASSERT_TRUE(bus_.RunUntil([&] { return Seen(k, 1); }));
    signals_.Collect();
    // A state of -1 set from the video daemon's side must make the recorder cancel the recording
    // and report the failure.
    video_fake_.SetValues({{k.state, TypedValue::Int32(-1)}});
    ASSERT_TRUE(bus_.RunUntil([&] { return Seen(k, -1); }));
    // Exactly one error signal is expected, with code -1 and the generic text.
    EXPECT_EQ(signals_.Collect(), std::vector<std::string>{"CaptureError(-1,Unknown runtime error)"});
    EXPECT_EQ(VideoCalls("Stop" + k.suffix).size(), 1u) << "cancelled";
    if (k.led >= 0) {
        ASSERT_FALSE(leds_.empty());
        EXPECT_EQ(leds_.back(), std::make_pair(k.led, -1));
    }
    // Still on mounted storage: its item was brought up to date.
    EXPECT_FALSE(JobsCalls("UpdateMediaFileSizes").empty());
}

TEST_P(EachKind, GrowthNearTheLimitIsAnnouncedBeforeTheStop) {
    const Kind& k = GetParam();
    ASSERT_EQ(Of(k).Start(1, 2, 3), 0);
    const std::string path = Stem() + k.file;
    signals_.Collect();
    // A growth signal without the limit flag only updates the media item and must not stop the
    // recording.
    video_fake_.Grow(k.grew, path, false);
    ASSERT_TRUE(bus_.RunUntil([&] { return log_.Contains("size changed.  Updating media item."); }));
    EXPECT_EQ(VideoCalls("Stop" + k.suffix).size(), 0u);
    // With the flag set, the size-limit signal goes out. For kVideo it reads
    // "CaptureSizeLimitReached(2,Video file size limit reached.)", and the kind's stop is called
    // once.
    video_fake_.Grow(k.grew, path, true);
    ASSERT_TRUE(bus_.RunUntil([&] { return log_.Contains("approaching size limit."); }));
    EXPECT_EQ(signals_.Collect(),
              std::vector<std::string>{"CaptureSizeLimitReached(" + std::to_string(k.sizeLimitType) + "," +
                                       k.sizeLimitText + ")"});
    EXPECT_EQ(VideoCalls("Stop" + k.suffix).size(), 1u);
    const auto lines = log_.Lines();
    const auto announced = std::find_if(lines.begin(), lines.end(), [](const base::LogCapture::Line& l) {
        return l.text.find("[CaptureError::EmitSizeLimitReached]") != std::string::npos;
    });
    const auto stopped = std::find_if(lines.begin(), lines.end(), [](const base::LogCapture::Line& l) {
        return l.text.find(" Stopped ") != std::string::npos;
    });
    // Compares positions in the log, so the announcement's line must come before the first line
    // with " Stopped ".
    EXPECT_LT(announced - lines.begin(), stopped - lines.begin());
}

INSTANTIATE_TEST_SUITE_P(Kinds, EachKind, ::testing::Values(kVideo, kDruvet, kAutoLog));

// Every removal stops all three kinds and is reported three times, in the order the recorders
// were made, also when nothing records.
TEST_F(Recorders, AnyRemovalWhileIdleIsReportedByEachRecorder) {
    signals_.Collect();
    storage_fake_.RemoveDevice();
    ASSERT_TRUE(bus_.RunUntil([&] { return log_.Count("[CaptureError::EmitError]") == 3; }));
    const std::string removed = "CaptureError(-4,Storage was removed - unable to continue recording)";
    EXPECT_EQ(signals_.Collect(), std::vector<std::string>(3, removed));
    std::vector<std::string> order;
    for (const auto& line : log_.Lines())
        for (const char* word : {"autolog", "video", "druvet"})
            if (line.text.find(std::string("Failed to get ") + word + " state from video-daemon") !=
                std::string::npos)
                order.push_back(word);
    // The failures appear in construction order: automatic log, video, Druvet.
    EXPECT_EQ(order, (std::vector<std::string>{"autolog", "video", "druvet"}));
    for (const char* stop : {"StopRecording", "StopDruvet", "StopAutoLog"})
        EXPECT_EQ(VideoCalls(stop).size(), 1u);
}

// Low storage on "sdb1" is checked, and the Druvet recorder logs that nothing records. The video
// recording on the job's device is left alone and no signal is sent.
TEST_F(Recorders, LowStorageStopsOnlyTheRecordingOnThatDevice) {
    ASSERT_TRUE(VideoOnTheFirstOfTwoDevices());
    storage_fake_.SetValues(testbench::FakeStorage::DevicePath("sdb1"),
                            {{"StorageIsBelowMinimumLevel", TypedValue::Bool(true)}});
    ASSERT_TRUE(bus_.RunUntil([&] { return log_.Contains("no druvet recording in progress"); }));
    Settle();
    EXPECT_TRUE(VideoCalls("StopRecording").empty());
    EXPECT_EQ(signals_.Collect(), std::vector<std::string>{});

    // Only when the job's own device goes low is the video recording stopped, with one -3 signal.
    storage_fake_.SetValues(testbench::FakeStorage::DevicePath(),
                            {{"StorageIsBelowMinimumLevel", TypedValue::Bool(true)}});
    ASSERT_TRUE(bus_.RunUntil([&] { return !VideoCalls("StopRecording").empty(); }));
    EXPECT_EQ(signals_.Collect(),
              std::vector<std::string>{"CaptureError(-3,Storage is too low - unable to continue recording)"});
    EXPECT_TRUE(log_.Contains("Stopped video recording"));
}

// Read-only storage on "sdb1" still stops the video recording on the other device. It is reported
// as a removal (-4), while the idle Druvet and automatic log recorders call no stop.
TEST_F(Recorders, ReadOnlyStorageCancelsWhatRecordsOnAnyDevice) {
    ASSERT_TRUE(VideoOnTheFirstOfTwoDevices());
    storage_fake_.SetValues(testbench::FakeStorage::DevicePath("sdb1"),
                            {{"ReadOnly", TypedValue::Bool(true)}});
    ASSERT_TRUE(bus_.RunUntil([&] { return !VideoCalls("StopRecording").empty(); }));
    Settle();
    EXPECT_EQ(signals_.Collect(), std::vector<std::string>{
                                      "CaptureError(-4,Storage was removed - unable to continue recording)"});
    EXPECT_TRUE(log_.Contains("no druvet recording in progress"));
    EXPECT_TRUE(log_.Contains("no autoLog recording in progress"));
    EXPECT_TRUE(VideoCalls("StopDruvet").empty());
    EXPECT_TRUE(VideoCalls("StopAutoLog").empty());
}

TEST_F(Recorders, StorageValuesThatAreNotBooleansAreSkipped) {
    ASSERT_EQ(videoCapture_->Start(1, 2, 3), 0);
    storage_fake_.SetValues(
        testbench::FakeStorage::DevicePath(),
        {{"ReadOnly", TypedValue::Int32(1)}, {"StorageIsBelowMinimumLevel", TypedValue::String("yes")}});
    // Six skips: two non-boolean values, seen by each of the three recorders. None of them may
    // stop the recording.
    ASSERT_TRUE(bus_.RunUntil([&] { return log_.Count("is not a boolean: skipped") == 6; }));
    Settle();
    EXPECT_TRUE(VideoCalls("StopRecording").empty());
}

// A recording the video daemon ended itself loses its marker and gets its sizes when the state
// goes to 0.
TEST_F(Recorders, AStopOfTheVideoDaemonsOwnRemovesTheMarker) {
    ASSERT_EQ(videoCapture_->Start(1, 2, 3), 0);
    const std::string path = Folder() + "/media-1.mp4";
    ASSERT_TRUE(std::filesystem::exists(Folder() + "/.media-1.mp4-recActive"));
    video_fake_.SetValues({{"PreviousRecordingFilename", TypedValue::String(path)},
                           {"RecordingFilename", TypedValue::String("")},
                           {"RecordingState", TypedValue::Int32(0)}});
    ASSERT_TRUE(bus_.RunUntil([&] { return Seen(kVideo, 0); }));
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/.media-1.mp4-recActive"));
    ASSERT_EQ(JobsCalls("UpdateMediaFileSizes").size(), 1u);
    EXPECT_EQ(Text(JobsCalls("UpdateMediaFileSizes")[0].args[0]), path);
    // The video LED (index 2) ends at state 0.
    EXPECT_EQ(leds_.back(), std::make_pair(2, 0));
}

// A media path the video daemon reports for a stopped recording is only trusted inside the job's
// own naming: one that climbs out removes no marker.
TEST_F(Recorders, AStoppedRecordingElsewhereRemovesNoMarker) {
    // A marker placed in a temporary folder outside the job's folder must survive.
    testbench::TempDir outside;
    testbench::WriteFile(outside / ".x.mp4-recActive", "");
    // substr(1) drops the leading "/" of the temporary path, so it is appended after the ".."
    // steps that climb out of the job's folder.
    video_fake_.SetValues({{"PreviousRecordingFilename",
                            TypedValue::String(Folder() + "/../../" + outside.Path().substr(1) + "/x.mp4")},
                           {"RecordingState", TypedValue::Int32(0)}});
    ASSERT_TRUE(bus_.RunUntil([&] { return Seen(kVideo, 0); }));
    EXPECT_TRUE(std::filesystem::exists(outside / ".x.mp4-recActive"));
    // The recorder logs that it refuses to remove the marker; the file itself is checked just
    // above.
    EXPECT_TRUE(log_.Contains("Refusing to remove the recActive file"));
}

}  // namespace
