// Durable replacement of a file: a failure at any step leaves the old file whole and no
// temporary file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "FileSizeLimit.h"
#include "base/ReplaceFile.h"
#include "testing/CaseNames.h"
#include "testing/TempDir.h"

namespace {

using testbench::cases::operator<<;
namespace fs = std::filesystem;

// The earlier content that every failure case must leave whole in "info". The success test's open
// reader also expects to keep seeing it.
constexpr const char* kOldText = "serial_number=OLD\n";

// Lists the bare names directly inside a folder. Comparing the set before and after a replace
// catches a leftover temporary under any name.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// One way ReplaceFile can fail: the target it is given, extra setup, an optional size limit, and
// the step and errno it must report.
struct FailureCase {
    std::string name;
    std::string target;  // relative to the test's folder, which holds "info" with the old text
    std::function<void(const std::string& folder)> arrange;
    rlim_t sizeLimit;  // 0: none
    base::ReplaceStep step;
    int error;
};

class ReplaceFileFailure : public ::testing::TestWithParam<FailureCase> {
protected:
    testbench::TempDir dir_{"base-replace"};
};

TEST_P(ReplaceFileFailure, LeavesTheOldFileWholeAndNoTemporary) {
    const FailureCase& c = GetParam();
    testbench::WriteFile(dir_ / "info", kOldText);
    c.arrange(dir_.Path());
    // Taken after arrange, so anything arrange creates counts as expected content rather than as a
    // leftover.
    const std::set<std::string> before = Names(dir_.Path());

    base::ReplaceResult result;
    {
        // The limit object lives only inside this block, so it is gone before the old file is read
        // back and the folder listed.
        std::unique_ptr<basetest::FileSizeLimit> limit;
        if (c.sizeLimit > 0) limit = std::make_unique<basetest::FileSizeLimit>(c.sizeLimit);
        // 4096 bytes is far above the 100-byte limit of TooLargeToWrite. That case is expected to
        // fail at the Write step with EFBIG.
        result = base::ReplaceFile(dir_ / c.target, std::string(4096, 'x'));
    }
    EXPECT_EQ(result.step, c.step);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(testbench::ReadFile(dir_ / "info"), kOldText);
    EXPECT_EQ(Names(dir_.Path()), before);
}

// FolderMissing fails at Create because "missing" does not exist. NameHeldByAFolder makes "held" a
// non-empty folder, so only the rename can fail, with EISDIR.
INSTANTIATE_TEST_SUITE_P(Steps, ReplaceFileFailure,
                         ::testing::Values(FailureCase{"FolderMissing", "missing/info",
                                                       [](const std::string&) {}, 0,
                                                       base::ReplaceStep::Create, ENOENT},
                                           FailureCase{"TooLargeToWrite", "info", [](const std::string&) {},
                                                       100, base::ReplaceStep::Write, EFBIG},
                                           FailureCase{"NameHeldByAFolder", "held",
                                                       [](const std::string& folder) {
                                                           testbench::WriteFile(folder + "/held/inside",
                                                                                "kept");
                                                       },
                                                       0, base::ReplaceStep::Rename, EISDIR}),
                         [](const auto& info) { return info.param.name; });

TEST(ReplaceFile, PutsTheNewTextInPlaceOfTheOldFile) {
    testbench::TempDir dir("base-replace");
    const std::string path = dir / "info";
    testbench::WriteFile(path, kOldText);
    // A reader that opened the old file keeps reading the old text: the file is replaced, not
    // rewritten where it lies.
    std::ifstream reader(path);
    ASSERT_TRUE(reader.is_open());

    const base::ReplaceResult result =
        base::ReplaceFile(path, "serial_number=NEW\n", {0640, base::FileOwner{getuid(), getgid()}});
    EXPECT_TRUE(result.Done());
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(testbench::ReadFile(path), "serial_number=NEW\n");
    std::string seen;
    std::getline(reader, seen);
    EXPECT_EQ(seen, "serial_number=OLD");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits of st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Only "info" remains, so the new content did not leave a temporary beside it.
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"info"});
}

}  // namespace
