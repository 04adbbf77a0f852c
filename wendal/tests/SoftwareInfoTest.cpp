// The information files, the session counters, the running partition, the fallback read through
// a stand-in of the kernel's mount and the keypad board's version from its tool.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SoftwareInfo.h"
#include "TestRoot.h"
#include "base/CommandRunner.h"
#include "base/Log.h"
#include "testing/CaseNames.h"
#include "testing/FakeProgram.h"
#include "testing/TempDir.h"

namespace {

using testbench::cases::operator<<;
namespace fs = std::filesystem;

// What may stand at a file's place instead of a file: a FIFO nobody writes to, a link to
// /dev/zero (absolute: in a mounted partition it names the running system's) and a file past the
// reader's bound with a good entry at its start.
struct PlantedCase {
    std::string name;
    // Puts the planted object at the given path, making the parent folders itself.
    std::function<void(const std::string& path)> place;
};

std::vector<PlantedCase> Planted() {
    return {
        {"Fifo",
         [](const std::string& p) {
             testbench::MakeDirs(fs::path(p).parent_path());
             // An ASSERT inside the lambda only returns from the lambda; gtest still records the
             // failure for the test.
             ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
         }},
        {"LinkToZeroes",
         [](const std::string& p) {
             testbench::MakeDirs(fs::path(p).parent_path());
             // The link target is absolute, so it names /dev/zero wherever the link is read.
             fs::create_symlink("/dev/zero", p);
         }},
        {"PastTheBound",
         [](const std::string& p) {
             // A good first entry followed by a 64 KiB value: the whole file is refused, not read
             // up to its first entry.
             testbench::WriteFile(p, "software_version=3.0\nbuild_tag=" + std::string(64 * 1024, 'x') + "\n");
         }},
    };
}

struct LineCase {
    std::string name;
    std::string line;
    // nullopt when the line must be refused.
    std::optional<std::pair<std::string, std::string>> entry;
};

class InformationLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(InformationLine, IsAnEntryOnlyWithoutBlanksAndTextOnBothSides) {
    const LineCase& c = GetParam();
    std::string key, value;
    // key and value are output parameters, compared only when the parse succeeds.
    const bool parsed = ParseSoftwareLine(c.line, key, value);
    ASSERT_EQ(parsed, c.entry.has_value());
    if (parsed) {
        EXPECT_EQ(std::make_pair(key, value), *c.entry);
    }
}

// A value may itself contain '=', a leading '#' is an ordinary key character, and any blank, tab,
// carriage return or empty side refuses the line.
INSTANTIATE_TEST_SUITE_P(
    Lines, InformationLine,
    ::testing::Values(LineCase{"ValueWithEquals", "a=b=c", std::make_pair("a", "b=c")},
                      LineCase{"Blanks", "a = b", std::nullopt}, LineCase{"NoValue", "a=", std::nullopt},
                      LineCase{"NoKey", "=b", std::nullopt},
                      LineCase{"CarriageReturn", "a=b\r", std::nullopt},
                      LineCase{"Tab", "a=\tb", std::nullopt}, LineCase{"NoEquals", "ab", std::nullopt},
                      LineCase{"Empty", "", std::nullopt},
                      LineCase{"HashIsAnyKey", "#key=value", std::make_pair("#key", "value")}),
    [](const auto& info) { return info.param.name; });

class InformationFile : public ::testing::Test {
protected:
    testbench::TempDir dir_{"wendal-info"};
    // The fixture does not create the file; each test writes it or leaves it missing.
    const std::string path_ = dir_ / "system_version";
};

TEST_F(InformationFile, FirstOccurrenceWinsAndEarlierEntriesStay) {
    // The bad line is skipped and a=2 is ignored because the first a wins, while the b already in
    // entries keeps its value over b=3.
    testbench::WriteFile(path_, "a=1\nbad line\na=2\nb=3\n");
    SoftwareEntries entries{{"b", "kept"}};
    ASSERT_TRUE(ReadSoftwareInfo(path_, entries));
    EXPECT_EQ(entries, (SoftwareEntries{{"a", "1"}, {"b", "kept"}}));
}

TEST_F(InformationFile, MissingFileIsLoggedAndNotCreatedByAWrite) {
    base::LogCapture log;
    SoftwareEntries entries;
    EXPECT_FALSE(ReadSoftwareInfo(path_, entries));
    EXPECT_TRUE(log.Contains("File " + path_ + " does not exist"));
    // The write refuses a missing file instead of creating it.
    EXPECT_FALSE(WriteSoftwareInfo(path_, {{"a", "1"}}));
    EXPECT_TRUE(log.Contains("write: File " + path_ + " does not exist"));
    EXPECT_FALSE(fs::exists(path_));
}

class PlantedInformationFile : public InformationFile, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedInformationFile, IsNoInformationAndTheReadComesBack) {
    // Planted before the log capture starts, so only the read's own messages are captured.
    GetParam().place(path_);
    base::LogCapture log;
    SoftwareEntries entries;
    EXPECT_FALSE(ReadSoftwareInfo(path_, entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(log.Contains("Failed to open " + path_));
    // Nor is it taken for the kernel's command line.
    EXPECT_EQ(RunningPartitionId(path_), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Planted, PlantedInformationFile, ::testing::ValuesIn(Planted()),
                         [](const auto& info) { return info.param.name; });

TEST_F(InformationFile, WriteKeepsModeAndLeavesNoTemporaryFile) {
    testbench::WriteFile(path_, "old=1\n");
    // A mode other than the default, so the check below can show that the write keeps it.
    chmod(path_.c_str(), 0640);
    // The entries are given out of order and come out sorted by key, replacing the old text
    // instead of merging with it.
    ASSERT_TRUE(WriteSoftwareInfo(path_, {{"b", "2"}, {"a", "1"}}));
    EXPECT_EQ(testbench::ReadFile(path_), "a=1\nb=2\n");
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Only the file itself is left in the folder: no temporary file remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 1);
}

// The new text cannot be written whole (the file-size limit stops it half-way): the old text
// stays and no temporary file is left behind.
TEST_F(InformationFile, FailedWriteKeepsTheOldText) {
    testbench::WriteFile(path_, "old=1\n");
    // Forked so the file-size limit applies to the child alone and not to the test process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ turns going past the limit into a failed write instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // A 4-byte limit, which the 100-character value cannot fit in.
        struct rlimit limit {
            4, 4
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        // The exit status is inverted: 0 means the write reported failure, which is what the
        // parent expects.
        _exit(WriteSoftwareInfo(path_, {{"long_key", std::string(100, 'x')}}) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write claimed success";
    EXPECT_EQ(testbench::ReadFile(path_), "old=1\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 1);
}

struct CounterCase {
    std::string name;
    std::string before;
    std::string after;  // "" for: not rewritten
    std::string log;
};

class SessionCounters : public InformationFile, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(SessionCounters, CountOneSessionWhenRequestsWereMade) {
    const CounterCase& c = GetParam();
    testbench::WriteFile(path_, c.before);
    base::LogCapture log;
    SoftwareEntries entries;
    ASSERT_TRUE(ReadSoftwareInfo(path_, entries));
    // CountUserSession rewrites the file from the entries read above, and only when it changes
    // something.
    CountUserSession(path_, entries);
    EXPECT_EQ(testbench::ReadFile(path_), c.after.empty() ? c.before : c.after);
    if (!c.log.empty()) {
        EXPECT_TRUE(log.Contains(c.log)) << c.log;
    }
}

// With requests made the count rises by one (7 to 8), the requests go back to 0, the bad line is
// dropped and the keys come out sorted; at 2147483647, the largest int, the count stays as it is
// and only the requests are reset.
INSTANTIATE_TEST_SUITE_P(
    Counters, SessionCounters,
    ::testing::Values(
        CounterCase{"RequestsMade",
                    "zeta=1\nrequests_this_session=3\nbad line\nuser_session_count=7\nalpha=2\n",
                    "alpha=2\nrequests_this_session=0\nuser_session_count=8\nzeta=1\n", ""},
        CounterCase{"NoRequests", "requests_this_session=0\nuser_session_count=7\nbad line\n", "", ""},
        CounterCase{"RequestsMissing", "user_session_count=7\nbad line\n", "", ""},
        CounterCase{"RequestsNotANumber", "requests_this_session=x\nuser_session_count=7\n", "",
                    "Failed to parse running requests this session"},
        // The count cannot be raised, the requests are reset all the same.
        CounterCase{"CountNotANumber", "requests_this_session=2\nuser_session_count=abc\n",
                    "requests_this_session=0\nuser_session_count=abc\n",
                    "increment_session_count_file: Failed to parse running user session count"},
        CounterCase{"CountMissing", "requests_this_session=2\n", "requests_this_session=0\n",
                    "increment_session_count_file:Failed, user session count is empty string"},
        CounterCase{"CountAtTheTop", "requests_this_session=1\nuser_session_count=2147483647\n",
                    "requests_this_session=0\nuser_session_count=2147483647\n", ""}),
    [](const auto& info) { return info.param.name; });

TEST(SoftwareNumber, ParsesAsTheFilesHoldNumbers) {
    // Leading blanks and trailing text are skipped, and a sign is accepted.
    EXPECT_EQ(ParseSoftwareNumber(" 12abc"), 12);
    EXPECT_EQ(ParseSoftwareNumber("-3"), -3);
    EXPECT_EQ(ParseSoftwareNumber("abc"), std::nullopt);
    EXPECT_EQ(ParseSoftwareNumber(""), std::nullopt);
    // One past the int range gives nothing rather than a wrapped value.
    EXPECT_EQ(ParseSoftwareNumber("2147483648"), std::nullopt);
}

struct CmdlineCase {
    std::string name;
    std::string cmdline;
    std::optional<std::string> id;
};

class Cmdline : public ::testing::TestWithParam<CmdlineCase> {};

TEST_P(Cmdline, NamesTheRunningPartition) {
    const CmdlineCase& c = GetParam();
    testbench::TempDir dir;
    testbench::WriteFile(dir / "cmdline", c.cmdline);
    EXPECT_EQ(RunningPartitionId(dir / "cmdline"), c.id);
}

// Only the first line is searched and only a root word counts; mmcblk1p12 gives nothing rather
// than a partition taken from its first digit, and /dev/nfs gives "1".
INSTANTIATE_TEST_SUITE_P(
    Roots, Cmdline,
    ::testing::Values(CmdlineCase{"Block1Part2", "console=ttyS0 root=/dev/mmcblk1p2 rw\n", "2"},
                      CmdlineCase{"Block0Part1", "root=/dev/mmcblk0p1", "1"},
                      CmdlineCase{"Uuid", "console=ttyS0 root=UUID=1234-abcd rw\n", std::nullopt},
                      CmdlineCase{"NotTheWholeWord", "root=/dev/mmcblk1p12 rw\n", std::nullopt},
                      CmdlineCase{"OnlyTheFirstLine", "rw\nroot=/dev/mmcblk1p2\n", std::nullopt},
                      CmdlineCase{"Nfs", "root=/dev/nfs nfsroot=10.0.0.1:/srv/ccu rw\n", "1"}),
    [](const auto& info) { return info.param.name; });

// The kernel's mount as the fallback read sees it: what it was asked, and a mounted partition
// that is the fixture folder's copy.
class FakeMounter : public Mounter {
public:
    struct Call {
        // The arguments of one Mount call, recorded so the tests can check device, type and flags.
        std::string device, target, type;
        unsigned long flags;
    };
    int Mount(const std::string& device, const std::string& target, const std::string& type,
              unsigned long flags) override {
        // Recorded before the failure, so a failed mount still counts as one call.
        mounts.push_back({device, target, type, flags});
        // Failure is reported as a negative errno value.
        if (failMount) return -ENODEV;
        // Copying the fixture folder into the target stands in for mounting it; copy_symlinks
        // keeps links as links, so the tests can plant one in the partition.
        fs::copy(partition.Path(), target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        if (onMount) onMount(fs::read_symlink(target).string());
        return 0;
    }
    int Detach(const std::string& target) override {
        detached.push_back(target);
        // Emptying the mount point stands in for detaching, and is done even when the detach is
        // then reported as failed.
        for (const auto& entry : fs::directory_iterator(target)) fs::remove_all(entry.path());
        return failDetach ? -EINVAL : 0;
    }

    testbench::TempDir partition{"wendal-partition"};
    // Puts into the mounted tree what a copy cannot bring (a FIFO).
    std::function<void(const std::string& mounted)> onMount;
    bool failMount = false;
    bool failDetach = false;
    std::vector<Call> mounts;
    std::vector<std::string> detached;
};

class Fallback : public ::testing::Test {
public:
    // The running root is partition 2, so the fallback read must mount partition 1.
    void SetUp() override { testbench::WriteFile(root_ / "proc/cmdline", "root=/dev/mmcblk1p2 rw\n"); }

    wendaltest::TestRoot root_;
    // The runtime folder under which the fallback mount point is created.
    const std::string runtime_ = root_ / "run/wendal";
    FakeMounter mounter_;
};

TEST_F(Fallback, ReadsTheOtherPartitionReadOnlyAndDetachesIt) {
    testbench::WriteFile(mounter_.partition / "etc/system_version", "software_version=3.0\nbuild_tag=v3\n");
    const SoftwareEntries entries = ReadFallbackInfo(mounter_, runtime_);
    // Entries come from the other partition's etc/system_version and compare sorted by key.
    EXPECT_EQ(entries, (SoftwareEntries{{"build_tag", "v3"}, {"software_version", "3.0"}}));
    ASSERT_EQ(mounter_.mounts.size(), 1u);
    // The device path lies under the test root, not under the real /dev.
    EXPECT_EQ(mounter_.mounts[0].device, root_ / "dev/mmcblk1p1");
    EXPECT_EQ(mounter_.mounts[0].type, "ext4");
    // Mounted read-only and without setuid, device files or execution.
    EXPECT_EQ(mounter_.mounts[0].flags,
              static_cast<unsigned long>(MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC));
    EXPECT_EQ(mounter_.detached, std::vector<std::string>{runtime_ + "/fallback"});
    struct stat st {};
    // lstat so that a link does not pass: the mount point is a real directory with mode 0700.
    ASSERT_EQ(lstat((runtime_ + "/fallback").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(Fallback, LegacyFileGivesVersionAndTag) {
    // With only the legacy file, firmware-ver gives both software_version and build_tag, and its
    // other keys are kept as they are.
    testbench::WriteFile(mounter_.partition / "etc/ccu.conf", "firmware-ver=2.1\nbuild_type=release\n");
    EXPECT_EQ(
        ReadFallbackInfo(mounter_, runtime_),
        (SoftwareEntries{{"build_tag", "2.1"}, {"build_type", "release"}, {"software_version", "2.1"}}));
}

TEST_F(Fallback, LegacyFileWithoutVersionIsLoggedAndEmpty) {
    base::LogCapture log;
    testbench::WriteFile(mounter_.partition / "etc/ccu.conf", "build_type=release\n");
    ReadFallbackInfo(mounter_, runtime_);
    EXPECT_TRUE(log.Contains("GetLegacyInfo: Could not find 'firmware-ver' key"));
    // The partition is detached even when the legacy file gives no version.
    EXPECT_EQ(mounter_.detached.size(), 1u);
}

TEST_F(Fallback, RunningBlock0Part1MakesPartition2TheFallback) {
    // The cmdline is rewritten before the read so it takes effect for this call.
    testbench::WriteFile(root_ / "proc/cmdline", "root=/dev/mmcblk0p1\n");
    ReadFallbackInfo(mounter_, runtime_);
    ASSERT_EQ(mounter_.mounts.size(), 1u);
    EXPECT_EQ(mounter_.mounts[0].device, root_ / "dev/mmcblk1p2");
}

class PlantedFallbackFile : public Fallback, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedFallbackFile, IsNoInformationAndThePartitionIsDetached) {
    // The object is planted in place of etc/system_version after the copy, while the legacy file
    // stays readable.
    mounter_.onMount = [&](const std::string& mounted) { GetParam().place(mounted + "/etc/system_version"); };
    testbench::WriteFile(mounter_.partition / "etc/ccu.conf", "firmware-ver=2.1\n");
    base::LogCapture log;
    // The planted file makes the whole result empty; the legacy file is not used in its place.
    EXPECT_TRUE(ReadFallbackInfo(mounter_, runtime_).empty());
    EXPECT_EQ(mounter_.detached, std::vector<std::string>{runtime_ + "/fallback"});
    EXPECT_TRUE(log.Contains("FallbackSoftwareInterface: Failed to read software info:" + runtime_ +
                             "/fallback/etc/system_version"));
}

INSTANTIATE_TEST_SUITE_P(Planted, PlantedFallbackFile, ::testing::ValuesIn(Planted()),
                         [](const auto& info) { return info.param.name; });

// An absolute link in the partition resolves in the running system: the running system's
// information is not the fallback's.
TEST_F(Fallback, AFolderOnTheWayThatIsALinkIsNotFollowed) {
    // The running system's own file, which would be read if the linked folder were followed.
    testbench::WriteFile(root_ / "etc/system_version", "software_version=4.0\n");
    // The partition's etc is a link into the running system.
    fs::create_directory_symlink(root_ / "etc", mounter_.partition / "etc");
    EXPECT_TRUE(ReadFallbackInfo(mounter_, runtime_).empty());
    EXPECT_EQ(mounter_.detached.size(), 1u);
}

struct FailureCase {
    std::string name;
    // May change the fixture's root, the mounter or the runtime folder before the read.
    std::function<void(Fallback&, FakeMounter&, const std::string& runtime)> prepare;
    bool mounted;
    std::string log;
};

class FallbackFailure : public Fallback, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FallbackFailure, IsLoggedAndWendalGoesOn) {
    const FailureCase& c = GetParam();
    testbench::WriteFile(mounter_.partition / "etc/system_version", "software_version=3.0\n");
    c.prepare(*this, mounter_, runtime_);
    base::LogCapture log;
    const SoftwareEntries entries = ReadFallbackInfo(mounter_, runtime_);
    // A detach that fails comes after the read: the values are in.
    EXPECT_EQ(entries.empty(), c.name != "DetachFails");
    // Cases that fail before the mount show no Mount call at all.
    EXPECT_EQ(mounter_.mounts.size(), c.mounted ? 1u : 0u);
    EXPECT_TRUE(log.Contains(c.log)) << c.log;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FallbackFailure,
    ::testing::Values(
        FailureCase{"MountFails", [](Fallback&, FakeMounter& m, const std::string&) { m.failMount = true; },
                    true, "FallbackSoftwareInterface:Failed to mount fallback partition"},
        FailureCase{"DetachFails", [](Fallback&, FakeMounter& m, const std::string&) { m.failDetach = true; },
                    true, "FallbackSoftwareInterface:Failed to un-mount fallback partition"},
        FailureCase{"NoRootWord",
                    [](Fallback& f, FakeMounter&, const std::string&) {
                        // A cmdline with no root word gives no partition id, so nothing is
                        // mounted.
                        testbench::WriteFile(f.root_ / "proc/cmdline", "console=ttyS0 rw\n");
                    },
                    false, "Failed to read fallback partition id"},
        FailureCase{
            "NoCmdline",
            [](Fallback& f, FakeMounter&, const std::string&) { fs::remove(f.root_ / "proc/cmdline"); },
            false, "Failed to read fallback partition id"},
        // Planted in place of the mount point: the partition would land wherever it points.
        FailureCase{"LinkAtTheMountPoint",
                    [](Fallback& f, FakeMounter&, const std::string& runtime) {
                        testbench::MakeDirs(runtime);
                        testbench::MakeDirs(f.root_ / "etc/elsewhere");
                        // A link planted where the mount point goes is refused, so nothing is
                        // mounted through it.
                        fs::create_directory_symlink(f.root_ / "etc/elsewhere", runtime + "/fallback");
                    },
                    false, "Failed to create fallback mountpoint"},
        FailureCase{"FileAtTheMountPoint",
                    [](Fallback&, FakeMounter&, const std::string& runtime) {
                        testbench::WriteFile(runtime + "/fallback", "");
                    },
                    false, "Failed to create fallback mountpoint"},
        FailureCase{"OtherOwnersDirectory",
                    [](Fallback&, FakeMounter&, const std::string& runtime) {
                        testbench::MakeDirs(runtime + "/fallback");
                        // Handing the folder to another owner needs the privilege to change
                        // owners; without it this case fails at the ASSERT.
                        ASSERT_EQ(chown((runtime + "/fallback").c_str(), 12345, 12345), 0);
                    },
                    false, "Failed to create fallback mountpoint"}),
    [](const auto& info) { return info.param.name; });

// kpd-query on this process's PATH.
class UibTool : public ::testing::Test {
protected:
    // bin_ is put first on PATH so the fake tool is found before any real one.
    void SetUp() override {
        const char* path = getenv("PATH");
        oldPath_ = path ? path : "";
        setenv("PATH", (bin_.Path() + ":" + oldPath_).c_str(), 1);
    }
    // The old PATH is put back so later tests do not find the fake tool.
    void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

    testbench::TempDir bin_{"wendal-bin"};
    testbench::FakeProgram tool_{bin_ / "kpd-query"};
    std::string oldPath_;
};

TEST_F(UibTool, FirstGoodLineWithItsLineEndAfterFailures) {
    // By default every call exits 0; the calls set below override it.
    tool_.ExitsWith(0);
    tool_.Prints("", 1);  // no line at all does not count, even with status 0
    // Calls 2 to 4 print a good line but exit 1, so each counts as a failure.
    for (int call = 2; call <= 4; ++call) tool_.Prints("4.1\n", call).ExitsWith(1, call);
    // Only the first line of call 5 is kept, with its line end.
    tool_.Prints("4.2\nmore\n", 5);
    tool_.ExitsWith(0, 5);
    EXPECT_EQ(ReadUibVersion(), std::optional<std::string>("4.2\n"));
    ASSERT_EQ(tool_.Calls().size(), 5u);
    // The tool is called with the single argument -version.
    EXPECT_EQ(tool_.Calls()[0], (std::vector<std::string>{"-version"}));
}

TEST_F(UibTool, FiveFailuresGiveNothing) {
    // Every call fails, so five attempts are made and nothing is returned.
    tool_.Prints("4.2\n").ExitsWith(3);
    EXPECT_EQ(ReadUibVersion(), std::nullopt);
    EXPECT_EQ(tool_.Calls().size(), 5u);
}

// A tool that prints far more than a version: the line read is the runner's kept output at most.
TEST_F(UibTool, AHugeLineIsCutAtTheKeptOutput) {
    // A one-mebibyte line: only the runner's kept output comes back, with no line end.
    tool_.Prints(std::string(1024 * 1024, '4') + "\n").ExitsWith(0);
    const auto version = ReadUibVersion();
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(*version, std::string(base::kKeptOutputBytes, '4'));
}

TEST_F(UibTool, HungAttemptIsKilledAndCountsAsFailed) {
    // The first call sleeps past the runner's limit and is killed; the second call gives the
    // version.
    tool_.Sleeps(testbench::Bound(60000), 1);
    tool_.Prints("4.2\n", 2).ExitsWith(0, 2);
    EXPECT_EQ(ReadUibVersion(), std::optional<std::string>("4.2\n"));
    EXPECT_EQ(tool_.Calls().size(), 2u);
}

}  // namespace
