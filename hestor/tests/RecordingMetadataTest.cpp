// The metadata of a media item (camera angles from the video daemon, reel distances from the
// board daemon) and the hidden files beside a recording.
#include <gtest/gtest.h>
#include <linux/msdos_fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "NeighbourControl.h"
#include "RecordingMetadata.h"
#include "base/Log.h"
#include "testing/CaseNames.h"
#include "testing/DbusMock.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"

namespace {

using testbench::cases::operator<<;

constexpr const char* kVideoPath = "/com/velmora/common/Video1";
constexpr const char* kVuzazePath = "/com/velmora/common/Vuzaze1";
constexpr const char* kDistancePath = "/com/velmora/common/Vuzaze1/reel/distance";
constexpr const char* kReelPath = "/com/velmora/common/Vuzaze1/reel";

// The video and board daemons' stand-ins, set by each case.
class Metadata : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        buses_ = new testbench::PrivateBuses;
        video_ = new testbench::DbusMock(testbench::BenchStandIn("video"));
        vuzaze_ = new testbench::DbusMock(testbench::BenchStandIn("vuzaze"));
    }
    static void TearDownTestSuite() {
        delete vuzaze_;
        delete video_;
        delete buses_;
    }
    // The JSON maps each property name to a pair of D-Bus signature and value, as in
    // {"CameraPitchAngle": ["i", -30]}; the "s" tells MockControl that one string argument
    // follows.
    static void SetVideo(const std::string& json) {
        hestortest::MockControl(*video_, kVideoPath, "SetValues", "s", json.c_str());
    }
    static void SetBoard(const std::string& path, const std::string& json) {
        hestortest::MockControl(*vuzaze_, kVuzazePath, "SetValues", "ss", path.c_str(), json.c_str());
    }
    // Whether the stand-in was asked for the property since `from` characters of its output.
    static bool Read(const testbench::DbusMock& mock, size_t from, const std::string& name) {
        // Output is searched from `from`, a size taken before the call under test, so only
        // requests made after that point count.
        return mock.Output().find("." + name, from) != std::string::npos;
    }

    // Static inline members so the static suite hooks can set them; they stay null until
    // SetUpTestSuite runs.
    static inline testbench::PrivateBuses* buses_ = nullptr;
    static inline testbench::DbusMock* video_ = nullptr;
    static inline testbench::DbusMock* vuzaze_ = nullptr;
};

struct Camera {
    std::string name;
    bool autoRotate;
    bool orsik;
    JobsManagerD::cameraAngles_t expected;
};

class CameraAngles : public Metadata, public ::testing::WithParamInterface<Camera> {};

TEST_P(CameraAngles, ReadAnAngleOnlyForACameraThatHasIt) {
    const Camera& c = GetParam();
    SetVideo(std::string("{\"AutoRotateCapable\": [\"b\", ") + (c.autoRotate ? "true" : "false") +
             "], \"OrsikCapable\": [\"b\", " + (c.orsik ? "true" : "false") +
             "], \"CameraRollAngleRaw\": [\"i\", 125], \"CameraPitchAngle\": [\"i\", -30]}");
    const size_t from = video_->Output().size();
    // Every field starts as true or 9, so a camera without a capability proves the function writes
    // false and 0 rather than leaving the old values.
    JobsManagerD::cameraAngles_t angles{true, 9, true, 9};
    ControllerDaemon::GetCameraAngles(angles);
    EXPECT_EQ(angles.autoRotateConnected, c.expected.autoRotateConnected);
    EXPECT_EQ(angles.rollAngle, c.expected.rollAngle);
    EXPECT_EQ(angles.orsikConnected, c.expected.orsikConnected);
    EXPECT_EQ(angles.pitchAngle, c.expected.pitchAngle);
    // An angle is read only when its capability flag is set. For example, the "orsik" case must
    // ask for CameraPitchAngle but never for CameraRollAngleRaw.
    EXPECT_EQ(Read(*video_, from, "CameraRollAngleRaw"), c.autoRotate);
    EXPECT_EQ(Read(*video_, from, "CameraPitchAngle"), c.orsik);
}

INSTANTIATE_TEST_SUITE_P(VideoValues, CameraAngles,
                         ::testing::Values(Camera{"plain", false, false, {false, 0, false, 0}},
                                           Camera{"auto_rotating", true, false, {true, 125, false, 0}},
                                           Camera{"orsik", false, true, {false, 0, true, -30}},
                                           Camera{"both", true, true, {true, 125, true, -30}}));

// modeRead and relativeRead say whether the Mode and Relative properties must have been asked for,
// and logged is a piece of text that must appear in the captured log.
struct Reel {
    std::string name;
    bool connected;
    int absolute;
    std::string mode;
    JobsManagerD::reelDistance_t expected;
    bool modeRead;
    bool relativeRead;
    std::string logged;
};

class ReelDistances : public Metadata, public ::testing::WithParamInterface<Reel> {};

TEST_P(ReelDistances, AreValidOnlyForAReelThatCounts) {
    const Reel& c = GetParam();
    // Connected goes on the reel path, while Absolute, Mode and Relative go on the distance path.
    // Relative is always 345, so that number shows up in a result only when it was actually read.
    SetBoard(kReelPath, std::string("{\"Connected\": [\"b\", ") + (c.connected ? "true" : "false") + "]}");
    SetBoard(kDistancePath, "{\"Absolute\": [\"i\", " + std::to_string(c.absolute) +
                                "], \"Mode\": [\"s\", \"" + c.mode + "\"], \"Relative\": [\"i\", 345]}");
    const size_t from = vuzaze_->Output().size();
    base::LogCapture log;
    // Starting at valid true with 9 and 9 makes each refused case prove that the function resets
    // the struct to false, 0 and 0.
    JobsManagerD::reelDistance_t distance{true, 9, 9};
    ControllerDaemon::GetReelDistances(distance);
    EXPECT_EQ(distance.valid, c.expected.valid);
    EXPECT_EQ(distance.absCentimetres, c.expected.absCentimetres);
    EXPECT_EQ(distance.relCentimetres, c.expected.relCentimetres);
    EXPECT_EQ(Read(*vuzaze_, from, "Mode"), c.modeRead);
    EXPECT_EQ(Read(*vuzaze_, from, "Relative"), c.relativeRead);
    // The expected text is streamed with the assertion so a failure shows which line was looked
    // for.
    EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
}

// In "absolute", Mode is read but Relative is not, and rel stays 0. In "relative", Relative is
// read as well, giving 345. In "no_reel_distance", Absolute is INT_MAX: the result is invalid and
// Mode is never read, so Absolute is checked before Mode. In "other_mode", the mode "count" is
// read and rejected. In "not_connected", neither Mode nor Relative is read.
INSTANTIATE_TEST_SUITE_P(
    BoardValues, ReelDistances,
    ::testing::Values(
        Reel{"absolute", true, 1234, "absolute", {true, 1234, 0}, true, false, "= [True, 1234, 0]"},
        Reel{"relative",
             true,
             1234,
             "relative",
             {true, 1234, 345},
             true,
             true,
             "GetReelDistanceRelative: 345"},
        Reel{"no_reel_distance",
             true,
             2147483647,
             "absolute",
             {false, 0, 0},
             false,
             false,
             "reported 2147483647.  Assume no reel connected."},
        Reel{"other_mode",
             true,
             1234,
             "count",
             {false, 0, 0},
             true,
             false,
             "GetReelDistanceSoftwareMode reported count.  Assume no reel connected."},
        Reel{"not_connected",
             false,
             1234,
             "absolute",
             {false, 0, 0},
             false,
             false,
             "GetReelConnected reported False"}));

// A vfat of our own: the attribute word of each descriptor, and whether it can be read.
struct FakeFat {
    // readable and writable choose the results of the fake attribute read and write; written keeps
    // the last attribute word set, and calls counts both kinds of call.
    bool readable = true;
    bool writable = true;
    uint32_t written = 0;
    int calls = 0;
    // The two lambdas capture this, so the FakeFat must outlive any use of the returned access.
    // The read always reports ATTR_ARCH, so a successful hide must write ATTR_ARCH | ATTR_HIDDEN.
    // A failed read returns -ENOTTY, which is what an ioctl gives on a file system without these
    // attributes.
    ControllerDaemon::FatAttributeAccess Access() {
        return {[this](int, uint32_t& a) {
                    ++calls;
                    a = ATTR_ARCH;
                    return readable ? 0 : -ENOTTY;
                },
                [this](int, uint32_t a) {
                    ++calls;
                    written = a;
                    return writable ? 0 : -EPERM;
                }};
    }
};

// lstat describes a link itself rather than its target, and only the permission bits (07777) are
// compared.
mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(HiddenFiles, AreMadeWriteOnlyAndHiddenWhereTheFileSystemCan) {
    testbench::TempDir dir;
    FakeFat fat;
    const std::string marker = dir / ".x.mp4-recActive";
    testbench::WriteFile(marker, "old content");
    const mode_t before = Mode(marker);
    // An existing marker is truncated to zero bytes but keeps the mode it already had.
    EXPECT_TRUE(ControllerDaemon::CreateHiddenFile(marker, true, fat.Access()));
    EXPECT_EQ(Mode(marker), before) << "an existing file keeps its mode";
    EXPECT_EQ(std::filesystem::file_size(marker), 0u);
    EXPECT_EQ(fat.written, uint32_t(ATTR_ARCH | ATTR_HIDDEN));

    const std::string fresh = dir / ".x.mp4-recovery";
    EXPECT_TRUE(ControllerDaemon::CreateHiddenFile(fresh, true, fat.Access()));
    // A new file made with the flag set gets mode 0300; without the flag it gets 0200.
    EXPECT_EQ(Mode(fresh), 0300u);
    EXPECT_TRUE(ControllerDaemon::CreateHiddenFile(dir / "unflagged", false, fat.Access()));
    EXPECT_EQ(Mode(dir / "unflagged"), 0200u);

    fat.writable = false;
    // A failed attribute write makes the call return false, but the file already created stays in
    // place.
    EXPECT_FALSE(ControllerDaemon::CreateHiddenFile(dir / "unwritable", true, fat.Access()));
    EXPECT_TRUE(std::filesystem::exists(dir / "unwritable"));
    fat.readable = false;
    fat.calls = 0;
    EXPECT_FALSE(ControllerDaemon::CreateHiddenFile(dir / "unreadable", true, fat.Access()));
    // calls is reset to 0 first, so the count of 1 is the failed read alone.
    EXPECT_EQ(fat.calls, 1) << "no write after a failed read";

    // The real ioctls on a file system without FAT attributes: made, not hidden.
    EXPECT_FALSE(ControllerDaemon::CreateHiddenFile(dir / "real", true));
    EXPECT_EQ(Mode(dir / "real"), 0300u);
    // A missing parent folder means the file cannot be made at all.
    EXPECT_FALSE(ControllerDaemon::CreateHiddenFile(dir / "no-folder/x", true));
}

TEST(HiddenFiles, ALinkAtTheNameIsNotFollowed) {
    testbench::TempDir dir;
    FakeFat fat;
    testbench::WriteFile(dir / "target", "keep me");
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / ".x.mp4-recActive").c_str()), 0);
    // The link is refused before any attribute call (calls stays 0), and the target's content is
    // untouched.
    EXPECT_FALSE(ControllerDaemon::CreateHiddenFile(dir / ".x.mp4-recActive", true, fat.Access()));
    EXPECT_EQ(testbench::ReadFile(dir / "target"), "keep me");
    EXPECT_EQ(fat.calls, 0);
    // A dangling link creates nothing at its target either.
    ASSERT_EQ(symlink((dir / "made").c_str(), (dir / "dangling").c_str()), 0);
    // The call fails, and "made" is still absent, so the open never follows a link to create the
    // file it points at.
    EXPECT_FALSE(ControllerDaemon::CreateHiddenFile(dir / "dangling", true, fat.Access()));
    EXPECT_FALSE(std::filesystem::exists(dir / "made"));
}

// What stands at the name and is not a marker of its own is refused and left as it is: a hard
// link would empty the file it shares, a FIFO would hold the open.
TEST(HiddenFiles, AHardLinkOrAFifoAtTheNameIsLeftAlone) {
    testbench::TempDir dir;
    FakeFat fat;
    testbench::WriteFile(dir / "media-1.mp4", "recorded video");
    // The hard link shares the recording's inode, so truncating it would erase the video; the
    // recording must still read the same afterwards.
    ASSERT_EQ(link((dir / "media-1.mp4").c_str(), (dir / ".media-1.mp4-recovery").c_str()), 0);
    EXPECT_FALSE(ControllerDaemon::CreateHiddenFile(dir / ".media-1.mp4-recovery", true, fat.Access()));
    EXPECT_EQ(testbench::ReadFile(dir / "media-1.mp4"), "recorded video");
    ASSERT_EQ(mkfifo((dir / ".media-1.mp4-recActive").c_str(), 0600), 0);
    // A FIFO is refused without blocking on its open, and no attribute call is made for either
    // name.
    EXPECT_FALSE(ControllerDaemon::CreateHiddenFile(dir / ".media-1.mp4-recActive", true, fat.Access()));
    EXPECT_EQ(fat.calls, 0);
}

TEST(HiddenFiles, TheMarkerGoesOnlyBesideAnAbsoluteMediaPath) {
    testbench::TempDir dir;
    base::LogCapture log;
    testbench::WriteFile(dir / ".x.mp4-recActive", "");
    // The marker name is the media file's name with a leading dot and "-recActive" appended in the
    // same folder: dir/x.mp4 gives dir/.x.mp4-recActive.
    EXPECT_EQ(ControllerDaemon::RemoveRecActiveFile(dir / "x.mp4"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / ".x.mp4-recActive"));
    // A marker that is already gone, or an empty media path, still returns 0, and none of these
    // calls writes a log line mentioning recActive.
    EXPECT_EQ(ControllerDaemon::RemoveRecActiveFile(dir / "x.mp4"), 0) << "already gone";
    EXPECT_EQ(ControllerDaemon::RemoveRecActiveFile(""), 0);
    EXPECT_EQ(log.Count("recActive"), 0u);

    testbench::WriteFile(dir / "sub/.x.mp4-recActive", "");
    // A path containing ".." and a relative path are both refused with EINVAL, and the existing
    // marker in sub is left in place.
    EXPECT_EQ(ControllerDaemon::RemoveRecActiveFile(dir / "other/../sub/x.mp4"), EINVAL);
    EXPECT_EQ(ControllerDaemon::RemoveRecActiveFile("sub/x.mp4"), EINVAL);
    EXPECT_TRUE(std::filesystem::exists(dir / "sub/.x.mp4-recActive"));

    // A folder at the marker's name cannot be removed as a file.
    testbench::WriteFile(dir / "d/.y.mp4-recActive/inside", "");
    // The folder holds a file, so the removal fails with ENOTEMPTY, and the failure is logged with
    // the marker's full path.
    EXPECT_EQ(ControllerDaemon::RemoveRecActiveFile(dir / "d/y.mp4"), ENOTEMPTY);
    EXPECT_TRUE(
        log.Contains("Filesystem error attempting to remove recActive file " + dir / "d/.y.mp4-recActive"));
}

TEST(FileHelpers, FatCheckHidingAndExistence) {
    testbench::TempDir dir;
    testbench::WriteFile(dir / "f", "");
    // The temporary folder is not FAT, and a missing path also answers false rather than failing.
    EXPECT_FALSE(ControllerDaemon::IsFatFilesystem(dir.Path()));
    EXPECT_FALSE(ControllerDaemon::IsFatFilesystem(dir / "missing"));

    FakeFat fat;
    base::LogCapture log;
    EXPECT_TRUE(ControllerDaemon::MakeHidden(dir / "f", fat.Access()));
    // A missing file fails at the open step, before any attribute call, and logs that step.
    EXPECT_FALSE(ControllerDaemon::MakeHidden(dir / "missing", fat.Access()));
    EXPECT_TRUE(log.Contains("MakeHidden: Failed to open file"));
    // The real ioctls on a non-FAT file system fail at the attribute read.
    EXPECT_FALSE(ControllerDaemon::MakeHidden(dir / "f"));
    EXPECT_TRUE(log.Contains("MakeHidden: Failed to read FAT attributes"));

    // error starts as true so the checks can show that TryFsExists clears it for both a present
    // and an absent path.
    bool error = true;
    EXPECT_TRUE(ControllerDaemon::TryFsExists(dir / "f", error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(ControllerDaemon::TryFsExists(dir / "missing", error));
    EXPECT_FALSE(error);
}

}  // namespace
