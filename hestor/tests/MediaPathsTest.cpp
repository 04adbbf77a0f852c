// The media paths of new captures: what the jobs daemon answers for a new media item, and the
// folder and path the controller makes of it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "NeighbourControl.h"
#include "StorageManager.h"
#include "base/Log.h"
#include "clients/JobsManagerDaemonDbusHandler.h"
#include "testing/CaseNames.h"
#include "testing/DbusMock.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"

namespace {

using testbench::cases::operator<<;

constexpr const char* kJobsPath = "/com/velmora/common/JobsManagerDaemon1";
// A sentinel that seeds the path before a call: if the path still equals it afterwards, the call
// left the path unchanged. Case rows use it in their path column to mean exactly that.
constexpr const char* kUntouched = "untouched";

// The jobs daemon's stand-in answering GetNewMediaPathComponents as each case sets it.
class MediaPaths : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        buses_ = new testbench::PrivateBuses;
        jobs_ = new testbench::DbusMock(testbench::BenchStandIn("jobs"));
    }
    static void TearDownTestSuite() {
        delete jobs_;
        delete buses_;
    }

    // The next GetNewMediaPathComponents answers (code, folder, stem).
    static void Answer(int code, const std::string& folder, const std::string& stem) {
        // Folder and stem go into the JSON unescaped, so no case may hold a quote or backslash.
        // For example, Answer(0, "/tmp/d/job", "x") sends [0, "/tmp/d/job", "x"].
        const std::string json = "[" + std::to_string(code) + ", \"" + folder + "\", \"" + stem + "\"]";
        hestortest::MockControl(*jobs_, kJobsPath, "SetReply", "ss", "GetNewMediaPathComponents",
                                json.c_str());
    }

    static inline testbench::PrivateBuses* buses_ = nullptr;
    static inline testbench::DbusMock* jobs_ = nullptr;
    // A fresh temporary folder for each test; every expected path in the case rows is taken below
    // it.
    testbench::TempDir dir_{"velmora-media"};
};

struct Components {
    std::string name;
    int code;            // the jobs daemon's code
    std::string folder;  // below the test's folder unless it starts with "/" or is "relative"
    std::string stem;
    int result;
    std::string path;    // below the test's folder; kUntouched when the path stays as it was
    std::string logged;  // a line that tells the branch
};

class PathAnswers : public MediaPaths, public ::testing::WithParamInterface<Components> {};

TEST_P(PathAnswers, GiveTheirCodeAndAPathOnlyInsideTheJob) {
    const Components& c = GetParam();
    // A regular file, so that folder_is_a_file and folder_under_a_file have something to collide
    // with.
    testbench::WriteFile(dir_ / "plain-file", "x");
    // rfind with position 0 is a prefix test. Relative folders are sent as written so the answer
    // is not absolute; all others are joined below dir_, e.g. "job/a/b" becomes dir_/job/a/b.
    const bool relative = c.folder.rfind("relative", 0) == 0;
    const std::string folder = relative ? c.folder : dir_ / c.folder;
    Answer(c.code, folder, c.stem);

    base::LogCapture log;
    std::string path = kUntouched;
    EXPECT_EQ(StorageManager::GetNextVideoRecordingPath(path), c.result);
    EXPECT_EQ(path, c.path == kUntouched ? kUntouched : dir_ / c.path);
    EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
    // Code 0 is success and code 7 has its own "No current job." line, so only the other codes are
    // expected to log ReturnCodeToString's text.
    if (c.code != 0 && c.code != 7) {
        EXPECT_TRUE(
            log.Contains("error: " + JobsManagerD::JobsManagerDaemonDbusHandler::ReturnCodeToString(c.code)));
    }
    if (c.result != 0) {
        EXPECT_TRUE(log.Contains("GetNextVideoRecordingPath: Failed to get new video file path"));
        // Nothing was made outside the test's folder, and no folder for a refused answer.
        EXPECT_FALSE(std::filesystem::exists(dir_ / "job")) << c.name;
        EXPECT_FALSE(std::filesystem::exists("relative"));
    } else {
        // On success, the folder and any missing parents exist as directories.
        EXPECT_TRUE(std::filesystem::is_directory(folder));
    }
}

INSTANTIATE_TEST_SUITE_P(
    JobsAnswers, PathAnswers,
    ::testing::Values(
        Components{"found", 0, "job", "x", 0, "job/x.mp4", "Video file "},
        Components{"missing_parents_made", 0, "job/a/b", "x", 0, "job/a/b/x.mp4", "Video file "},
        Components{"folder_ending_in_slash", 0, "job/", "x", 0, "job//x.mp4", "Video file "},
        Components{"no_current_job", 7, "job", "x", -7, kUntouched,
                   "GetNewMediaPathComponents - No current job."},
        Components{"jobs_error", 1, "job", "x", -4, kUntouched, "GetNewMediaPathComponents error: "},
        Components{"empty_stem", 0, "job", "", -4, kUntouched, "returned empty filenameStem"},
        Components{"dot_stem", 0, "job", ".", -4, kUntouched, "filenameStem that is no file name: ."},
        Components{"dotdot_stem", 0, "job", "..", -4, kUntouched, "filenameStem that is no file name: .."},
        Components{"stem_with_slash", 0, "job", "../../x", -4, kUntouched, "no file name: ../../x"},
        Components{"folder_is_a_file", 0, "plain-file", "x", -4, kUntouched,
                   "Path beneath media item exists, but is not a folder"},
        Components{"folder_under_a_file", 0, "plain-file/job", "x", -4, kUntouched,
                   "Path beneath media item could not be created"},
        Components{"relative_folder", 0, "relative/job", "x", -4, kUntouched, "is not an absolute folder"},
        Components{"folder_climbing_out", 0, "job/../../elsewhere", "x", -4, kUntouched,
                   "is not an absolute folder"}));

TEST_F(MediaPaths, EachKindAddsItsSuffixToTheStem) {
    struct Kind {
        int (*next)(std::string&);
        std::string suffix;
    };
    const std::vector<Kind> kinds = {{StorageManager::GetNextSnapshotPath, "x.jpeg"},
                                     {StorageManager::GetNextVideoRecordingPath, "x.mp4"},
                                     {StorageManager::GetNextDruvetPath, "x-druvet.mp4"},
                                     {StorageManager::GetNextAutoLogPath, "x-autolog.mp4"}};
    Answer(0, dir_ / "job", "x");
    for (const Kind& kind : kinds) {
        std::string path;
        EXPECT_EQ(kind.next(path), 0);
        EXPECT_EQ(path, dir_ / "job/" + kind.suffix);
    }
}

// A jobs daemon that is not there is a path problem.
TEST_F(MediaPaths, AMissingJobsDaemonGivesThePathFailure) {
    testbench::PrivateBuses own;
    base::LogCapture log;
    std::string path = kUntouched;
    EXPECT_EQ(StorageManager::GetNextSnapshotPath(path), -4);
    EXPECT_EQ(path, kUntouched);
    EXPECT_TRUE(log.Contains("JobsManager.GetNewMediaPathComponents() failed"));
    EXPECT_TRUE(log.Contains("GetNextSnapshotPath: Failed to get new snapshot file path"));
}

TEST(MediaPathChecks, StemsAndFolders) {
    EXPECT_TRUE(StorageManager::IsPlainFileName("media-1"));
    // Only the exact names "." and ".." are refused; a name that merely starts with dots is plain.
    // An embedded NUL makes a name not plain.
    EXPECT_TRUE(StorageManager::IsPlainFileName("..x"));
    EXPECT_FALSE(StorageManager::IsPlainFileName(std::string("a\0b", 3)));
    EXPECT_TRUE(StorageManager::IsAbsoluteWithoutParent("/media/job/"));
    EXPECT_TRUE(StorageManager::IsAbsoluteWithoutParent("/media/job/..x"));
    // An empty path is not absolute. A ".." component is refused, but "..x" is an ordinary
    // component and passes.
    EXPECT_FALSE(StorageManager::IsAbsoluteWithoutParent(""));
    EXPECT_FALSE(StorageManager::IsAbsoluteWithoutParent("/media/.."));
}

}  // namespace
