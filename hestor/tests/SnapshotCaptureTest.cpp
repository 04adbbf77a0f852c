// The snapshot among the storage, jobs and video stand-ins: where the picture goes, what is left
// when the video daemon or the jobs daemon refuses, and the media item it is kept as.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CallTexts.h"
#include "SnapshotCapture.h"
#include "base/Log.h"
#include "testing/CaseNames.h"
#include "testing/FakeNeighbours.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"
#include "testing/TypedValue.h"

namespace {

using ControllerDaemon::SnapshotCapture;
using testbench::FakeJobs;
using testbench::FakeVideo;
using testbench::cases::operator<<;

enum class Before {
    Nothing,
    VideoRecords,
    VideoFailsAfterWriting,
    NoVideoDaemon,
    NoCurrentJob,
    NoPath,
    ItemRefused
};

struct SnapshotCase {
    std::string name;
    Before before;
    int32_t code;
    bool pathFormed;
    bool pictureLeft;
    bool itemKept;
    std::string logged;
};

class Snapshots : public ::testing::TestWithParam<SnapshotCase> {
protected:
    testbench::PrivateBuses buses_;
    testbench::FakeStorage storage_;
    FakeJobs jobs_{testbench::FakeStorage::kDeviceId, storage_.MountPoint() + "/job-1"};
    FakeVideo video_;
    base::LogCapture log_;
};

TEST_P(Snapshots, TakeThePictureIntoTheJobAndKeepItAsAMediaItem) {
    const SnapshotCase& c = GetParam();
    switch (c.before) {
        case Before::Nothing:
            break;
        case Before::VideoRecords:
            video_.SetValues({{"RecordingState", testbench::TypedValue::Int32(1)}});
            break;
        case Before::VideoFailsAfterWriting:
            // Replaces Snapshot with a body that writes part of a picture to the given path and
            // then returns -1; pictureLeft false in its case asserts that no non-empty file stays
            // behind.
            video_.Mock().AddMethod(FakeVideo::kPath, FakeVideo::kInterface, "Snapshot", "suuu", "i",
                                    "open(args[0], 'wb').write(b'half a picture')\nret = -1");
            break;
        case Before::NoVideoDaemon:
            video_.Mock().Stop();
            break;
        case Before::NoCurrentJob:
            // Per the case table, a refusal with 7 makes Snapshot return -7, while a refusal with
            // 1 (NoPath) returns -4.
            jobs_.Refuse("GetNewMediaPathComponents", 7);
            break;
        case Before::NoPath:
            jobs_.Refuse("GetNewMediaPathComponents", 1);
            break;
        case Before::ItemRefused:
            jobs_.Refuse("AddSnapshotMedia", 3);
            break;
    }

    std::string path;
    // The three numbers come back in the video call text as "Snapshot(path,640,480,85)".
    EXPECT_EQ(SnapshotCapture::Snapshot(640, 480, 85, path), c.code);
    EXPECT_TRUE(log_.Contains(c.logged)) << c.logged;
    if (c.pathFormed) {
        // rfind with position 0 matches only at the start, so this is a starts-with check.
        EXPECT_EQ(path.rfind(jobs_.Folder() + "/", 0), 0u) << path;
        EXPECT_EQ(path.substr(path.size() - 5), ".jpeg") << path;
        EXPECT_EQ(!testbench::ReadFile(path).empty(), c.pictureLeft) << path;
    } else {
        EXPECT_EQ(path, "");
    }
    // The video call record is only compared while the video mock still runs.
    if (c.before != Before::NoVideoDaemon) {
        EXPECT_EQ(hestortest::CallTexts(video_.Mock(), FakeVideo::kPath),
                  c.pathFormed ? std::vector<std::string>{"Snapshot(" + path + ",640,480,85)"}
                               : std::vector<std::string>{});
    }
    const std::string items = jobs_.MediaItems();
    EXPECT_EQ(items.find("\"Snapshot\"") != std::string::npos, c.itemKept) << items;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Snapshots,
    ::testing::Values(
        SnapshotCase{"Taken", Before::Nothing, 0, true, true, true, "Stopped snapshot"},
        // Nothing here looks at the recording state.
        SnapshotCase{"WhileAVideoRecords", Before::VideoRecords, 0, true, true, true, "Stopped snapshot"},
        SnapshotCase{"RefusedAfterWritingPartOfIt", Before::VideoFailsAfterWriting, -1, true, false, false,
                     "Failed to generate snapshot"},
        SnapshotCase{"WithoutTheVideoDaemon", Before::NoVideoDaemon, -1, true, false, false,
                     "Failed to generate snapshot"},
        SnapshotCase{"NoCurrentJob", Before::NoCurrentJob, -7, false, false, false,
                     "Failed to get snapshot filepath"},
        SnapshotCase{"NoPath", Before::NoPath, -4, false, false, false, "Failed to get snapshot filepath"},
        // The picture exists: the refusal is only logged.
        SnapshotCase{"MediaItemRefused", Before::ItemRefused, 0, true, true, false,
                     "Failed to add snapshot media item. Error: "}));

// The media item carries the label, the file and the records of the moment: here a camera that
// auto-rotates and no reel (no board daemon runs).
TEST(SnapshotMediaItem, CarriesTheAnglesAndDistancesOfTheMoment) {
    testbench::PrivateBuses buses;
    testbench::FakeStorage storage;
    FakeJobs jobs{testbench::FakeStorage::kDeviceId, storage.MountPoint() + "/job-1"};
    FakeVideo video;
    std::string path;
    // The size and quality values only have to be accepted; the test looks at the media item, not
    // the picture.
    ASSERT_EQ(SnapshotCapture::Snapshot(1, 2, 3, path), 0);
    const std::vector<std::string> added = hestortest::CallTexts(jobs.Mock(), FakeJobs::kPath);
    EXPECT_EQ(added.back(), "AddSnapshotMedia(snapshot," + path + ",true,125,false,0,false,0,0)");
}

}  // namespace
