// A staged file: the target holds its earlier content or the whole new one, a link at either name
// is never written through, and nothing is left beside the target unless it was committed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "FileSizeLimit.h"
#include "base/StagedFile.h"
#include "testing/CaseNames.h"
#include "testing/TempDir.h"

namespace {

using testbench::cases::operator<<;
namespace fs = std::filesystem;

// Placed at names before a staged file is made; the checks then show whether it survived where it
// must.
constexpr const char* kOldText = "the earlier content\n";
// 4096 bytes, well over the 100-byte limits of the drop cases, so those writes are refused.
const std::string kNewText(4096, 'n');

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Uses lstat rather than stat, so the link itself is examined, not what it points at. Gives false
// when nothing stands at the path.
bool IsLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The two ways a writer fills the file.
enum class Writer { kWrite, kStream };

// The stream path fwrites into the FILE* and reports failure when Stream() gives null or fewer
// bytes are written than asked. Nothing is flushed here, so a refusal can first show at the
// commit.
bool Fill(base::StagedFile& file, Writer writer, const std::string& text) {
    if (writer == Writer::kWrite) return file.Write(text);
    FILE* stream = file.Stream();
    return stream != nullptr && std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

// What stands at a name before the staged file is made.
enum class AtName { kNothing, kOldFile, kLinkToVictim, kDanglingLink };

// The dangling link points at the victim's path plus ".missing", which nothing creates. An ASSERT
// failure inside this void helper returns only from the helper, not from the test.
void Put(AtName what, const std::string& path, const std::string& victim) {
    switch (what) {
        case AtName::kNothing:
            break;
        case AtName::kOldFile:
            testbench::WriteFile(path, kOldText);
            break;
        case AtName::kLinkToVictim:
            ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
            break;
        case AtName::kDanglingLink:
            ASSERT_EQ(symlink((victim + ".missing").c_str(), path.c_str()), 0);
            break;
    }
}

// Two separate folders, so a link from the target's folder leads out of it. Any write through the
// link shows as a changed victim or a new file in elsewhere_.
class StagedFileFolder {
protected:
    testbench::TempDir dir_{"base-staged"};
    testbench::TempDir elsewhere_{"base-staged-victim"};
    const std::string target_ = dir_ / "image.bin";
    const std::string victim_ = elsewhere_ / "victim";
};

struct CommitCase {
    std::string name;
    Writer writer;
    AtName atTarget;
};

class StagedFileCommit : public StagedFileFolder, public ::testing::TestWithParam<CommitCase> {};

TEST_P(StagedFileCommit, PutsTheWholeFileInPlaceOfWhatStoodAtTheName) {
    const CommitCase& c = GetParam();
    testbench::WriteFile(victim_, kOldText);
    Put(c.atTarget, target_, victim_);
    const std::string seenBefore = testbench::ReadFile(target_);
    {
        // Options give mode 0640 and the ".image-" prefix that the next check looks for.
        base::StagedFile file(target_, {0640, std::nullopt, ".image-", ".tmp"});
        ASSERT_TRUE(file.Good()) << file.Error();
        // rfind with position 0 gives 0 only when the name starts with the prefix. That places the
        // staged file in the target's own folder.
        EXPECT_EQ(file.StagedName().rfind(dir_ / ".image-", 0), 0u) << file.StagedName();
        ASSERT_TRUE(Fill(file, c.writer, kNewText));
        // Until the commit the name holds what it held.
        EXPECT_EQ(testbench::ReadFile(target_), seenBefore);
        ASSERT_TRUE(file.Commit());
        EXPECT_EQ(file.Step(), base::StagedStep::Done);
    }
    // A regular file stands at the name even where a link stood before: the link was replaced, not
    // written through.
    EXPECT_FALSE(IsLink(target_));
    EXPECT_EQ(testbench::ReadFile(target_), kNewText);
    struct stat st {};
    ASSERT_EQ(stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Only the target remains; no staged file is left beside it.
    EXPECT_EQ(Names(dir_.Path()), std::set<std::string>{"image.bin"});
    EXPECT_EQ(testbench::ReadFile(victim_), kOldText) << "a link's target was written";
    EXPECT_EQ(Names(elsewhere_.Path()), std::set<std::string>{"victim"});
}

// Covers both writers and each thing that can stand at the target. Following the dangling link
// would create the ".missing" file, which the elsewhere_ listing would catch.
INSTANTIATE_TEST_SUITE_P(
    Writers, StagedFileCommit,
    ::testing::Values(CommitCase{"WrittenIntoAnEmptyName", Writer::kWrite, AtName::kNothing},
                      CommitCase{"StreamedOverAnEarlierFile", Writer::kStream, AtName::kOldFile},
                      CommitCase{"WrittenOverALink", Writer::kWrite, AtName::kLinkToVictim},
                      CommitCase{"StreamedOverADanglingLink", Writer::kStream, AtName::kDanglingLink}),
    [](const auto& info) { return info.param.name; });

// One way a staged file ends without replacing "info": its target, setup, writer, optional size
// limit, whether Commit is tried, and the step and errno it must report.
struct DropCase {
    std::string name;
    std::string target;  // relative to the folder, which holds "info" with the earlier content
    std::function<void(const std::string& folder)> arrange;
    Writer writer;
    rlim_t sizeLimit;  // 0: none
    bool commit;
    base::StagedStep step;
    int error;
};

class StagedFileDrop : public ::testing::TestWithParam<DropCase> {
protected:
    testbench::TempDir dir_{"base-staged"};
};

TEST_P(StagedFileDrop, LeavesTheEarlierFileAndNothingBesideIt) {
    const DropCase& c = GetParam();
    testbench::WriteFile(dir_ / "info", kOldText);
    c.arrange(dir_.Path());
    // Taken after arrange, so the "held" folder counts as expected content.
    const std::set<std::string> before = Names(dir_.Path());
    {
        std::unique_ptr<basetest::FileSizeLimit> limit;
        if (c.sizeLimit > 0) limit = std::make_unique<basetest::FileSizeLimit>(c.sizeLimit);
        base::StagedFile file(dir_ / c.target);
        // Filling is skipped when creation failed, and its result is ignored. The failure is
        // checked through Step and Error once any commit has been tried.
        if (file.Good()) Fill(file, c.writer, kNewText);
        if (c.commit) {
            // Only failing cases set commit, so Commit must report false.
            EXPECT_FALSE(file.Commit());
        }
        EXPECT_EQ(file.Step(), c.step);
        EXPECT_EQ(file.Error(), c.error);
    }
    EXPECT_EQ(testbench::ReadFile(dir_ / "info"), kOldText);
    EXPECT_EQ(Names(dir_.Path()), before);
}

const auto kNothing = [](const std::string&) {};

// NotCommitted fills the file and drops it without Commit, expecting step Done and error 0. The
// listing then shows the staged file was removed.
INSTANTIATE_TEST_SUITE_P(
    Steps, StagedFileDrop,
    ::testing::Values(
        DropCase{"NotCommitted", "info", kNothing, Writer::kStream, 0, false, base::StagedStep::Done, 0},
        DropCase{"FolderMissing", "missing/info", kNothing, Writer::kWrite, 0, true, base::StagedStep::Create,
                 ENOENT},
        DropCase{"WriteRefused", "info", kNothing, Writer::kWrite, 100, true, base::StagedStep::Write, EFBIG},
        // Whether the stream's write or its flush meets the refusal, the commit sees it.
        DropCase{"StreamRefusedAtTheSync", "info", kNothing, Writer::kStream, 100, true,
                 base::StagedStep::Write, EFBIG},
        DropCase{"NameHeldByAFolder", "held",
                 [](const std::string& folder) { testbench::WriteFile(folder + "/held/inside", "kept"); },
                 Writer::kWrite, 0, true, base::StagedStep::Rename, EISDIR}),
    [](const auto& info) { return info.param.name; });

struct TakenCase {
    std::string name;
    AtName atStagedName;
    int takenDraws;  // draws that give the taken name before a free one
};

class TakenStagedName : public StagedFileFolder, public ::testing::TestWithParam<TakenCase> {};

TEST_P(TakenStagedName, IsLeftAsItIsAndAnotherNameDrawn) {
    const TakenCase& c = GetParam();
    testbench::WriteFile(victim_, kOldText);
    // The staged name is the target's path, a dot, then the drawn text (see the StagedName check),
    // so a draw of "taken" gives this name.
    const std::string taken = dir_ / "image.bin.taken";
    Put(c.atStagedName, taken, victim_);
    int draws = 0;
    // Gives "taken" for the first takenDraws calls, then "free" plus the call count. With
    // takenDraws 3, the fourth call gives "free4".
    const auto draw = [&] {
        return ++draws <= c.takenDraws ? std::string("taken") : "free" + std::to_string(draws);
    };
    // The test expects EveryDraw's 100 taken draws to leave no free name, so creation must fail.
    const bool mayCommit = c.takenDraws < 100;
    {
        // Default options, with the draw function supplying each staged name so the test controls
        // collisions.
        base::StagedFile file(target_, {}, draw);
        EXPECT_EQ(file.Good(), mayCommit);
        if (mayCommit) {
            // With takenDraws 1, the second call's "free2" is the name used.
            EXPECT_EQ(file.StagedName(), dir_ / "image.bin.free" + std::to_string(c.takenDraws + 1));
            ASSERT_TRUE(file.Write(kNewText));
            ASSERT_TRUE(file.Commit());
        } else {
            EXPECT_EQ(file.Step(), base::StagedStep::Create);
            EXPECT_EQ(file.Error(), EEXIST);
        }
    }
    // Without a commit nothing reached the target, and the test expects reading the absent target
    // to give an empty string.
    EXPECT_EQ(testbench::ReadFile(target_), mayCommit ? kNewText : "");
    EXPECT_EQ(testbench::ReadFile(victim_), kOldText) << "a link at the staged name was followed";
    EXPECT_EQ(Names(elsewhere_.Path()), std::set<std::string>{"victim"});
    // The taken name is left as it stood: an old file keeps its text and a link stays a link.
    if (c.atStagedName == AtName::kOldFile) {
        EXPECT_EQ(testbench::ReadFile(taken), kOldText);
    } else {
        EXPECT_TRUE(IsLink(taken));
    }
    // Beside the untouched taken name, only the target may exist, and only after a commit.
    std::set<std::string> expected{"image.bin.taken"};
    if (mayCommit) expected.insert("image.bin");
    EXPECT_EQ(Names(dir_.Path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    AtTheName, TakenStagedName,
    ::testing::Values(
        TakenCase{"AFile", AtName::kOldFile, 1}, TakenCase{"ALink", AtName::kLinkToVictim, 3},
        TakenCase{"ADanglingLink", AtName::kDanglingLink, 1},
        // Someone who takes every name drawn gets no file made, and nothing of theirs is touched.
        TakenCase{"EveryDraw", AtName::kLinkToVictim, 100}),
    [](const auto& info) { return info.param.name; });

}  // namespace
