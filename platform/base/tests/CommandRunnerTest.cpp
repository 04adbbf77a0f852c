#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "base/CommandRunner.h"
#include "base/Log.h"

namespace {

using base::ExitStatus;
using base::Output;
using base::RunCommand;
using base::RunOptions;

RunOptions CaptureBoth() {
    RunOptions options;
    options.out = Output::Capture;
    options.err = Output::Capture;
    return options;
}

class CommandRunnerTest : public ProgramFixture {};

TEST_F(CommandRunnerTest, ArgumentsReachTheProgramUnchanged) {
    InstallFake("velmora-args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
    const std::vector<std::string> args = {
        "two words", "it's", "\"quoted\"",       "$HOME", "a;b", "; rm -rf /", "$(id)", "`id`", "back\\slash",
        "",          "*",    "> /dev/null 2>&1", "x | y", "&"};
    std::vector<std::string> argv = {"velmora-args"};
    argv.insert(argv.end(), args.begin(), args.end());

    auto result = RunCommand(argv, CaptureBoth());

    std::string expected;
    for (const auto& a : args) expected += "[" + a + "]\n";
    EXPECT_TRUE(result.status.Succeeded()) << result.status.Describe();
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
}

struct EndingCase {
    const char* name;
    const char* body;
    ExitStatus::Kind kind;
    int code;
};

void PrintTo(const EndingCase& c, std::ostream* os) {
    *os << c.name;
}

class EndingTest : public ProgramFixture, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingTest, ReportsHowTheProgramEnded) {
    InstallFake("velmora-end", GetParam().body);
    auto result = RunCommand({"velmora-end"});
    EXPECT_EQ(result.status.kind, GetParam().kind) << result.status.Describe();
    EXPECT_EQ(result.status.code, GetParam().code);
    EXPECT_FALSE(result.status.timedOut);
    EXPECT_EQ(result.status.Succeeded(), GetParam().kind == ExitStatus::Kind::Exited && GetParam().code == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, EndingTest,
    ::testing::Values(EndingCase{"Success", "exit 0", ExitStatus::Kind::Exited, 0},
                      EndingCase{"Failure", "exit 3", ExitStatus::Kind::Exited, 3},
                      EndingCase{"HighestStatus", "exit 255", ExitStatus::Kind::Exited, 255},
                      EndingCase{"KilledByTerm", "kill -TERM $$", ExitStatus::Kind::Signalled, SIGTERM},
                      EndingCase{"KilledByKill", "kill -KILL $$", ExitStatus::Kind::Signalled, SIGKILL}),
    [](const auto& info) { return std::string(info.param.name); });

struct StartFailureCase {
    const char* name;
    std::vector<std::string> argv;
    int error;
};

void PrintTo(const StartFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class StartFailureTest : public ProgramFixture, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailureTest, ReportsANegativeErrnoAndLogsIt) {
    InstallFake("velmora-not-executable", "exit 0", 0644);
    InstallFake("velmora-ok", "exit 0");
    base::LogCapture log;

    auto result = RunCommand(GetParam().argv);

    EXPECT_EQ(result.status.kind, ExitStatus::Kind::Failed);
    EXPECT_EQ(result.status.code, GetParam().error) << result.status.Describe();
    EXPECT_TRUE(log.Contains("Cannot start")) << GetParam().name;

    std::unique_ptr<base::ChildProcess> child;
    EXPECT_EQ(base::StartCommand(GetParam().argv, child), GetParam().error);
    EXPECT_EQ(child, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartFailureTest,
    ::testing::Values(StartFailureCase{"NotOnPath", {"velmora-no-such-program"}, -ENOENT},
                      StartFailureCase{"AbsoluteAndAbsent", {"/usr/bin/velmora-no-such-program"}, -ENOENT},
                      StartFailureCase{"NotExecutable", {"velmora-not-executable"}, -EACCES},
                      StartFailureCase{"EmptyCommandLine", {}, -EINVAL},
                      StartFailureCase{"EmptyProgramName", {""}, -EINVAL},
                      StartFailureCase{"RelativePath", {"bin/velmora-ok"}, -EINVAL},
                      StartFailureCase{"NulInAnArgument", {"velmora-ok", std::string("a\0b", 3)}, -EINVAL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandRunnerTest, CapturesBothStreamsBeyondAPipeBuffer) {
    // stderr fills first: a runner that reads stdout to its end before stderr would hang here.
    InstallFake("velmora-chatty",
                "yes 0123456789abcde | head -c 300000 >&2\n"
                "yes fedcba9876543210 | head -c 340000\n");
    auto result = RunCommand({"velmora-chatty"}, CaptureBoth());
    EXPECT_TRUE(result.status.Succeeded()) << result.status.Describe();
    ASSERT_EQ(result.err.size(), 300000u);
    ASSERT_EQ(result.out.size(), 340000u);
    EXPECT_EQ(result.err.substr(0, 32), "0123456789abcde\n0123456789abcde\n");
    EXPECT_EQ(result.out.substr(result.out.size() - 17), "fedcba9876543210\n");
}

TEST_F(CommandRunnerTest, StdinAndDiscardedStreamsAreTheNullDevice) {
    // The shell's own descriptors are read in subshells: a redirection of a command may be set up
    // in the shell itself.
    InstallFake("velmora-fds",
                "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1)\n"
                "echo \"$in\" >&2; echo \"$out\" >&2; echo lost");
    RunOptions options;
    options.out = Output::Discard;
    options.err = Output::Capture;
    auto result = RunCommand({"velmora-fds"}, options);
    EXPECT_TRUE(result.status.Succeeded()) << result.status.Describe();
    EXPECT_EQ(result.err, "/dev/null\n/dev/null\n");
    EXPECT_EQ(result.out, "");
}

TEST_F(CommandRunnerTest, AbsoluteProgramIsOpenedUnderTheRoot) {
    WriteScript(dir_ / "root/usr/bin/velmora-rooted", "echo rooted \"$@\"");
    setenv("VELMORA_ROOT", (dir_ / "root").c_str(), 1);
    auto result = RunCommand({"/usr/bin/velmora-rooted", "10 10", "rand"}, CaptureBoth());
    EXPECT_TRUE(result.status.Succeeded()) << result.status.Describe();
    EXPECT_EQ(result.out, "rooted 10 10 rand\n");

    unsetenv("VELMORA_ROOT");
    EXPECT_EQ(RunCommand({"/usr/bin/velmora-rooted"}).status.code, -ENOENT);
}

TEST_F(CommandRunnerTest, TimeBoundKillsAProgramThatHangs) {
    // Both roads: waiting on captured output, and waiting on the process alone.
    InstallFake("velmora-hang", "exec sleep 1000");
    for (Output out : {Output::Capture, Output::Inherit}) {
        base::LogCapture log;
        RunOptions options;
        options.out = out;
        options.timeout = std::chrono::milliseconds(100);
        auto result = RunCommand({"velmora-hang"}, options);
        EXPECT_EQ(result.status.kind, ExitStatus::Kind::Signalled) << result.status.Describe();
        EXPECT_EQ(result.status.code, SIGKILL);
        EXPECT_TRUE(result.status.timedOut);
        EXPECT_TRUE(log.Contains("ran past its 100 ms bound"));
    }
}

TEST_F(CommandRunnerTest, TimeBoundLeavesAQuickProgramAlone) {
    InstallFake("velmora-quick", "echo done; exit 4");
    RunOptions options = CaptureBoth();
    options.timeout = std::chrono::seconds(60);
    auto result = RunCommand({"velmora-quick"}, options);
    EXPECT_EQ(result.status.kind, ExitStatus::Kind::Exited);
    EXPECT_EQ(result.status.code, 4);
    EXPECT_FALSE(result.status.timedOut);
    EXPECT_EQ(result.out, "done\n");
}

}  // namespace
