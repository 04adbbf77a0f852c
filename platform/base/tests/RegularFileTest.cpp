// The bounded reader of files that someone else may have put in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/RegularFile.h"
#include "testing/CaseNames.h"
#include "testing/TempDir.h"

namespace {

using testbench::cases::operator<<;
namespace fs = std::filesystem;

// The bound is small, so a file of 16 or 17 bytes can test both sides of it.
constexpr size_t kBound = 16;

struct FileCase {
    std::string name;
    // Puts something at `path` (its folder exists).
    std::function<void(const std::string& path)> place;
    base::FileStatus status;
    std::string text;
};

class RegularFileRead : public ::testing::TestWithParam<FileCase> {
protected:
    testbench::TempDir dir_{"base-file"};
};

TEST_P(RegularFileRead, ReadsOnlyRegularFilesUpToTheBound) {
    const FileCase& c = GetParam();
    const std::string path = dir_ / "etc/info";
    testbench::MakeDirs(dir_ / "etc");
    c.place(path);
    // Each case is read both by path and beneath an opened folder, and both ways must give the
    // same status and text.
    const base::FileText direct = base::ReadRegularFile(path, kBound);
    // Refusal explains the status when the assertion fails.
    EXPECT_EQ(direct.status, c.status) << direct.Refusal(kBound);
    EXPECT_EQ(direct.text, c.text);

    // O_PATH gives a handle only for looking up names beneath it, which is all
    // ReadRegularFileBeneath needs.
    const int folder = open(dir_.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const base::FileText beneath = base::ReadRegularFileBeneath(folder, "etc/info", kBound);
    close(folder);
    EXPECT_EQ(beneath.status, c.status) << beneath.Refusal(kBound);
    EXPECT_EQ(beneath.text, c.text);
}

// OneBytePast writes 17 bytes. It is refused as TooLarge, yet still returns its first 16. Both
// links are refused as Link with no text, even the one whose target is a regular file.
INSTANTIATE_TEST_SUITE_P(
    Base, RegularFileRead,
    ::testing::Values(
        FileCase{"Regular", [](const std::string& p) { testbench::WriteFile(p, "a=1\n"); },
                 base::FileStatus::Read, "a=1\n"},
        FileCase{"Empty", [](const std::string& p) { testbench::WriteFile(p, ""); }, base::FileStatus::Read,
                 ""},
        FileCase{"JustTheBound",
                 [](const std::string& p) { testbench::WriteFile(p, std::string(kBound, 'x')); },
                 base::FileStatus::Read, std::string(kBound, 'x')},
        FileCase{"OneBytePast",
                 [](const std::string& p) { testbench::WriteFile(p, std::string(kBound, 'x') + "y"); },
                 base::FileStatus::TooLarge, std::string(kBound, 'x')},
        FileCase{"Missing", [](const std::string&) {}, base::FileStatus::Missing, ""},
        // Nobody writes to it: a blocking open would never come back.
        FileCase{"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
                 base::FileStatus::NotRegular, ""},
        FileCase{"LinkToZeroes", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
                 base::FileStatus::Link, ""},
        FileCase{"LinkToARegularFile",
                 [](const std::string& p) {
                     // The real file sits beside the link, so the only reason to refuse it is the
                     // link itself.
                     testbench::WriteFile(p + ".real", "a=1\n");
                     fs::create_symlink(p + ".real", p);
                 },
                 base::FileStatus::Link, ""},
        FileCase{"Folder", [](const std::string& p) { testbench::MakeDirs(p); }, base::FileStatus::NotRegular,
                 ""}),
    [](const auto& info) { return info.param.name; });

// A file of /proc says its size is 0: the reader reads what is there all the same.
TEST(RegularFile, ReadsAProcFileWhoseSizeIsZero) {
    // No bound is given here, so the reader's default is used.
    const base::FileText file = base::ReadRegularFile("/proc/self/cmdline");
    EXPECT_TRUE(file.Whole()) << file.Refusal();
    EXPECT_FALSE(file.text.empty());
}

// Beneath a mounted tree no name on the way may be a link: an absolute one would resolve in the
// running system.
TEST(RegularFile, BeneathAFolderNoNameOnTheWayIsFollowed) {
    testbench::TempDir outside{"base-outside"};
    testbench::WriteFile(outside / "info", "a=1\n");
    testbench::TempDir tree{"base-tree"};
    // Here the folder on the way is the link, not the file at the end.
    fs::create_directory_symlink(outside.Path(), tree / "etc");
    const int folder = open(tree.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(base::ReadRegularFileBeneath(folder, "etc/info").status, base::FileStatus::Link);
    testbench::MakeDirs(tree / "inner");
    // A path that climbs out with .., an absolute path, a path that passes through .. even inside
    // the tree, and an empty path each fail with EINVAL instead of being resolved.
    for (const char* relative : {"../base-outside/info", "/etc/info", "inner/../etc/info", ""}) {
        const base::FileText file = base::ReadRegularFileBeneath(folder, relative);
        EXPECT_EQ(file.status, base::FileStatus::Failed) << relative;
        EXPECT_EQ(file.error, EINVAL) << relative;
    }
    close(folder);
}

}  // namespace
