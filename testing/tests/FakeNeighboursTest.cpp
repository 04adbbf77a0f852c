// The storage, jobs and video stand-ins acting as their daemons do, as a client sees them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/Handles.h"
#include "testing/CaseNames.h"
#include "testing/FakeNeighbours.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"
#include "testing/WireValue.h"

namespace {

using testbench::cases::operator<<;
using testbench::FakeJobs;
using testbench::FakeStorage;
using testbench::FakeVideo;

// What the stand-ins send as the daemons would, without dbusmock's own MethodCalled.
bool FromTheDaemon(const testbench::RecordedSignal& s) {
    return s.interface != "org.freedesktop.DBus.Mock";
}

// True only for an existing regular file of at least one byte, so an empty placeholder does not
// count as written media.
bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// A call of `member` with the arguments appended by `append`; the reply as FormatArguments writes it.
template <typename... Args>
std::string Call(sd_bus* bus, const char* service, const char* path, const char* interface,
                 const char* member, const char* signature, Args... args) {
    // Turns any call into one string. A failure gives "error " and the bus error name; a success
    // gives the reply flattened by FormatArguments, e.g. "(0,<folder>,media-1)" for a struct.
    base::Message reply;
    base::Error error;
    int r = sd_bus_call_method(bus, service, path, interface, member, error.get(), reply.out(), signature,
                               args...);
    std::string text = r < 0 ? std::string("error ") + error.Name() : testbench::FormatArguments(reply.get());
    return text;
}

class Neighbours : public ::testing::Test {
protected:
    // Each test opens a fresh client connection on the user bus of buses_. buses_ is declared
    // before bus_, so the connection is destroyed before the buses.
    void SetUp() override { bus_ = testbench::OpenBusAt(buses_.UserAddress()); }

    // The form without arguments, chosen for Pause, Resume and Stop calls that pass only a member
    // name.
    std::string Video(const char* member, const char* signature = "") {
        return Call(bus_.get(), FakeVideo::kBusName, FakeVideo::kPath, FakeVideo::kInterface, member,
                    signature);
    }
    template <typename... Args>
    std::string Video(const char* member, const char* signature, Args... args) {
        return Call(bus_.get(), FakeVideo::kBusName, FakeVideo::kPath, FakeVideo::kInterface, member,
                    signature, args...);
    }
    template <typename... Args>
    std::string Jobs(const char* member, const char* signature, Args... args) {
        // The service name is also passed as the interface, so Jobs calls use one string for both.
        return Call(bus_.get(), FakeJobs::kBusName, FakeJobs::kPath, FakeJobs::kBusName, member, signature,
                    args...);
    }

    testbench::PrivateBuses buses_;
    base::Bus bus_;
};

// One recording kind. `name` is appended to Start, Pause, Resume and Stop to form the method
// names; the other three fields are the property names for its state, current file and previous
// file.
struct RecordingKind {
    std::string name;  // the methods' part
    std::string state, filename, previous;
};

class Recordings : public Neighbours, public ::testing::WithParamInterface<RecordingKind> {};

TEST_P(Recordings, StartPauseResumeStopChangeStateAndFileNames) {
    const RecordingKind& c = GetParam();
    FakeStorage storage;
    FakeVideo video;
    // The recorder is created before Start, so the PropertiesChanged sent on starting is captured.
    testbench::SignalRecorder changes(FakeVideo::kBusName, FromTheDaemon);
    const std::string file = storage.MountPoint() + "/media-1.mp4";
    const std::string thumb = storage.MountPoint() + "/media-1-video-thumb.jpeg";

    EXPECT_EQ(Video(("Start" + c.name).c_str(), "sssuuu", file.c_str(), "", thumb.c_str(), 640u, 480u, 80u),
              "0");
    EXPECT_TRUE(IsFile(file));
    EXPECT_TRUE(IsFile(thumb));
    // Until waits for this exact rendered signal: state 1 and the filename arrive together in one
    // PropertiesChanged. Pause then sets state 2, and Resume sets it back to 1.
    changes.Until("PropertiesChanged(com.velmora.common.Video1.Control,[" + c.state + "=1," + c.filename +
                  "=" + file + "],[])");
    EXPECT_EQ(Video(("Pause" + c.name).c_str()), "0");
    changes.Until("PropertiesChanged(com.velmora.common.Video1.Control,[" + c.state + "=2],[])");
    EXPECT_EQ(Video(("Resume" + c.name).c_str()), "0");
    changes.Until("PropertiesChanged(com.velmora.common.Video1.Control,[" + c.state + "=1],[])");
    EXPECT_EQ(Video(("Stop" + c.name).c_str()), "0");
    // After Stop, the state is 0, the current filename is empty and the file has moved to the
    // previous-filename property.
    EXPECT_EQ(video.Read(c.state).text, "0");
    EXPECT_EQ(video.Read(c.filename).text, "");
    EXPECT_EQ(video.Read(c.previous).text, file);

    // A refused start changes nothing.
    video.SetAnswer("Start" + c.name, -1);
    // SetAnswer makes Start return -1, and the state staying at 0 shows the refused start did
    // nothing.
    EXPECT_EQ(Video(("Start" + c.name).c_str(), "sssuuu", file.c_str(), "", "", 1u, 2u, 3u), "-1");
    EXPECT_EQ(video.Read(c.state).text, "0");
}

// Every kind runs the same test; only the method suffix and the property names differ.
INSTANTIATE_TEST_SUITE_P(Kinds, Recordings,
                         ::testing::Values(RecordingKind{"Recording", "RecordingState", "RecordingFilename",
                                                         "PreviousRecordingFilename"},
                                           RecordingKind{"Druvet", "DruvetState", "DruvetFilename",
                                                         "PreviousDruvetFilename"},
                                           RecordingKind{"AutoLog", "AutoLogState", "AutoLogFilename",
                                                         "PreviousAutoLogFilename"}));

TEST_F(Neighbours, VideoPlaybackAndSnapshotActAndControlsReachClients) {
    FakeStorage storage;
    FakeVideo video;
    const std::string file = storage.MountPoint() + "/clip.mp4";
    // "sd" takes the file and the rate 2.0. The rate reads back as a double printed with six
    // decimals.
    EXPECT_EQ(Video("StartPlayback", "sd", file.c_str(), 2.0), "0");
    EXPECT_EQ(video.Read("PlaybackState").text, "1");
    EXPECT_EQ(video.Read("PlaybackFilename").text, file);
    EXPECT_EQ(video.Read("PlaybackRate").text, "2.000000");
    // StopPlayback takes one boolean, passed here as 1.
    EXPECT_EQ(Video("StopPlayback", "b", 1), "0");
    EXPECT_EQ(video.Read("PlaybackState").text, "0");

    const std::string picture = storage.MountPoint() + "/media-2.jpeg";
    EXPECT_EQ(Video("Snapshot", "suuu", picture.c_str(), 640u, 480u, 80u), "0");
    EXPECT_TRUE(IsFile(picture));

    // Created after the playback steps, so only the signals that follow are recorded.
    testbench::SignalRecorder signals(FakeVideo::kBusName, FromTheDaemon);
    video.SetValues({{"RecordingState", testbench::TypedValue::Int32(-1)}});
    video.Grow("VideoGrew", file, true);
    // Until returns every signal recorded up to and including the awaited one: the property change
    // from SetValues, then VideoGrew with the file and true printed as 1.
    EXPECT_EQ(signals.Until("VideoGrew(" + file + ",1)"),
              (std::vector<std::string>{
                  "PropertiesChanged(com.velmora.common.Video1.Control,[RecordingState=-1],[])",
                  "VideoGrew(" + file + ",1)"}));
}

TEST_F(Neighbours, JobsHandsOutStemsInTheJobFolderAndKeepsMediaItems) {
    FakeStorage storage;
    // The job folder lies under the mount point. Each request hands out the next stem: media-1,
    // then media-2.
    FakeJobs jobs(FakeStorage::kDeviceId, storage.MountPoint() + "/job-1");
    const std::string folder = storage.MountPoint() + "/job-1";
    EXPECT_EQ(Jobs("GetNewMediaPathComponents", ""), "(0," + folder + ",media-1)");
    EXPECT_EQ(Jobs("GetNewMediaPathComponents", ""), "(0," + folder + ",media-2)");

    const std::string file = folder + "/media-2.mp4";
    EXPECT_EQ(Jobs("AddVideoMedia", "sssssbibibii", "video recording", file.c_str(), "", "", "", 1, 125, 0, 0,
                   1, 300, 0),
              "0");
    EXPECT_EQ(jobs.MediaItems(), "[[\"Video\", \"" + file + "\", \"item-3\"]]");
    EXPECT_EQ(Jobs("GetMediaID", "s", file.c_str()), "(0,item-3)");
    EXPECT_EQ(Jobs("UpdateMediaFileSizes", "s", file.c_str()), "0");
    EXPECT_EQ(Jobs("DeleteMediaItem", "sss", "", "", "item-3"), "0");
    EXPECT_EQ(jobs.MediaItems(), "[]");
    // Once the item is deleted the lookup fails: status 1 with an empty id.
    EXPECT_EQ(Jobs("GetMediaID", "s", file.c_str()), "(1,)");

    // On request: no current job, and a refused item that is not kept.
    jobs.Refuse("GetNewMediaPathComponents", 7);
    // The refusal status comes back with both path parts empty.
    EXPECT_EQ(Jobs("GetNewMediaPathComponents", ""), "(7,,)");
    jobs.Refuse("AddSnapshotMedia", 3);
    // A refused AddSnapshotMedia returns 3, and no item is added.
    EXPECT_EQ(Jobs("AddSnapshotMedia", "ssbibibii", "snapshot", file.c_str(), 0, 0, 0, 0, 0, 0, 0), "3");
    EXPECT_EQ(jobs.MediaItems(), "[]");
}

TEST_F(Neighbours, StorageMountsItsDeviceAtAFolderAndAnnouncesItsRemoval) {
    FakeStorage storage;
    struct stat st;
    // FakeStorage creates its mount point as a real directory on disk.
    ASSERT_EQ(stat(storage.MountPoint().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    std::string error;
    // `error` receives the bus error text if the read fails, and it is printed when the assertion
    // fails.
    auto mount = testbench::GetWireProperty(bus_.get(), FakeStorage::kBusName, FakeStorage::DevicePath(),
                                            FakeStorage::kDeviceInterface, "MountPoint", &error);
    ASSERT_TRUE(mount.has_value()) << error;
    EXPECT_EQ(mount->text, storage.MountPoint());

    testbench::SignalRecorder signals(FakeStorage::kBusName, FromTheDaemon);
    storage.SetValues(FakeStorage::DevicePath(), {{"ReadOnly", testbench::TypedValue::Bool(true)}});
    storage.RemoveDevice();
    // The property change is awaited first. Until takes signals in arrival order, so the removal
    // must come after it.
    signals.Until("PropertiesChanged(com.velmora.common.StorageDaemon1.Device,[ReadOnly=1],[])");
    const auto removed = signals.Until(
        "InterfacesRemoved(/com/velmora/common/StorageDaemon1/"
        "sda1,[com.velmora.common.StorageDaemon1.Device])");
    // Only the removal lay between the two waits, so it was announced once and nothing else came
    // between.
    EXPECT_EQ(removed.size(), 1u);
}

}  // namespace
