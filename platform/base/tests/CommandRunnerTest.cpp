/*
 * Tests RunCommand and StartCommand from outside. Each test installs a small shell script as a
 * fake program through the fixture, runs it with chosen RunOptions, and checks the reported
 * ExitStatus, the captured streams and the lines seen by LogCapture. Parameterized suites cover
 * the ways a program ends, the ways a start fails, and output floods against kKeptOutputBytes. The
 * remaining tests check time bounds (explicit, the 3000 ms one a run gets without its own, and
 * what an EventDeadline has left), that background children of the program do not outlive the run,
 * and that the runner waits on a pidfd. Where the runner exposes nothing, the tests read /proc.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramFixture.h"
#include "base/CommandRunner.h"
#include "base/EventDeadline.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "base/ProgramMemory.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"

namespace {

using base::ExitStatus;
using base::Output;
using base::RunCommand;
using base::RunOptions;

// Captures both streams so tests can compare stdout and stderr apart; every other field keeps its
// RunOptions default.
RunOptions CaptureBoth() {
    RunOptions options;
    options.out = Output::Capture;
    options.err = Output::Capture;
    return options;
}

class CommandRunnerTest : public ProgramFixture {};

TEST_F(CommandRunnerTest, ArgumentsReachTheProgramUnchanged) {
    // Prints each argument in brackets on its own line, so an empty argument shows as "[]" and any
    // splitting, globbing or expansion would change the lines.
    InstallFake("velmora-args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
    // Each entry would be split, expanded, redirected or run if it passed through a shell; the
    // empty string checks that an empty argument is kept as one.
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

// A way for a program to end. For Signalled, code is the signal number; for Exited, it is the exit
// status.
struct EndingCase {
    const char* name;
    const char* body;
    ExitStatus::Kind kind;
    int code;
};

// Lets gtest print the case's name in failure messages rather than the struct's raw bytes.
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
    // Succeeded must hold exactly for Exited with code 0, and this is checked against every case.
    EXPECT_EQ(result.status.Succeeded(), GetParam().kind == ExitStatus::Kind::Exited && GetParam().code == 0);
}

// "kill -TERM $$" makes the shell signal itself, so the runner sees a death by signal rather than
// an exit status.
INSTANTIATE_TEST_SUITE_P(
    Endings, EndingTest,
    ::testing::Values(EndingCase{"Success", "exit 0", ExitStatus::Kind::Exited, 0},
                      EndingCase{"Failure", "exit 3", ExitStatus::Kind::Exited, 3},
                      EndingCase{"HighestStatus", "exit 255", ExitStatus::Kind::Exited, 255},
                      EndingCase{"KilledByTerm", "kill -TERM $$", ExitStatus::Kind::Signalled, SIGTERM},
                      EndingCase{"KilledByKill", "kill -KILL $$", ExitStatus::Kind::Signalled, SIGKILL}),
    [](const auto& info) { return std::string(info.param.name); });

// error is a negative errno, expected both in status.code and as StartCommand's return value.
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
    // Mode 0644 puts a file on the search path without execute permission, which gives -EACCES
    // rather than -ENOENT.
    InstallFake("velmora-not-executable", "exit 0", 0644);
    InstallFake("velmora-ok", "exit 0");
    base::LogCapture log;

    auto result = RunCommand(GetParam().argv);

    EXPECT_EQ(result.status.kind, ExitStatus::Kind::Failed);
    EXPECT_EQ(result.status.code, GetParam().error) << result.status.Describe();
    EXPECT_TRUE(log.Contains("Cannot start")) << GetParam().name;

    // StartCommand must report the same error as RunCommand and leave the out-pointer empty.
    std::unique_ptr<base::ChildProcess> child;
    EXPECT_EQ(base::StartCommand(GetParam().argv, child), GetParam().error);
    EXPECT_EQ(child, nullptr);
}

// Every case is refused before anything is run. An empty argv, an empty name, a name with a slash
// that is not absolute, or an argument holding a NUL (kept by the length-3 string) all give
// -EINVAL.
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

// Each stream is larger than the 65536 kept bytes. Dropped is (300000 − 65536) + (340000 − 65536)
// = 234464 + 274464 = 508928, summed into one log line.
TEST_F(CommandRunnerTest, CapturesBothStreamsBeyondAPipeBufferUpToTheKeptBytes) {
    // stderr fills first: a runner that reads stdout to its end before stderr would hang here.
    InstallFake("velmora-chatty",
                "yes 0123456789abcde | head -c 300000 >&2\n"
                "yes fedcba9876543210 | head -c 340000\n");
    base::LogCapture log;
    auto result = RunCommand({"velmora-chatty"}, CaptureBoth());
    EXPECT_TRUE(result.status.Succeeded()) << result.status.Describe();
    ASSERT_EQ(result.err.size(), base::kKeptOutputBytes);
    ASSERT_EQ(result.out.size(), base::kKeptOutputBytes);
    // Each "0123456789abcde\n" line is 16 bytes, so two make 32; each "fedcba9876543210\n" is 17
    // bytes, so two make 34.
    EXPECT_EQ(result.err.substr(0, 32), "0123456789abcde\n0123456789abcde\n");
    EXPECT_EQ(result.out.substr(0, 34), "fedcba9876543210\nfedcba9876543210\n");
    // One line for the run, with what both streams lost.
    EXPECT_EQ(
        log.Count(
            "velmora-chatty printed more than the 65536 bytes kept of its output; dropped 508928 bytes"),
        1u);
}

// bound becomes RunOptions::timeout. kept is the expected size of the captured stdout. cutLine is
// the tail expected after the log's fixed prefix.
struct FloodCase {
    const char* name;
    const char* body;
    std::chrono::milliseconds bound;
    bool timedOut;
    size_t kept;
    const char* cutLine;  // null when nothing is dropped
};

void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << c.name;
}

class FloodTest : public ProgramFixture, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(FloodTest, KeepsTheFirstBytesAndLogsTheCutOnce) {
    InstallFake("velmora-flood", GetParam().body);
    base::LogCapture log;
    RunOptions options;
    options.out = Output::Capture;
    options.timeout = GetParam().bound;

    auto result = RunCommand({"velmora-flood"}, options);

    // A run cut by its bound does not succeed, so success is only checked for the floods that end
    // by themselves.
    EXPECT_EQ(result.status.timedOut, GetParam().timedOut) << result.status.Describe();
    if (!GetParam().timedOut) {
        EXPECT_TRUE(result.status.Succeeded()) << result.status.Describe();
    }
    ASSERT_EQ(result.out.size(), GetParam().kept);
    EXPECT_EQ(result.out.substr(0, 32), "0123456789abcde\n0123456789abcde\n");
    const char* cut = "velmora-flood printed more than the 65536 bytes kept of its output; dropped ";
    EXPECT_EQ(log.Count(cut), GetParam().cutLine ? 1u : 0u);
    if (GetParam().cutLine) {
        EXPECT_TRUE(log.Contains(std::string(cut) + GetParam().cutLine));
    }
}

// A million bytes drops 1000000 − 65536 = 934464. Exactly 65536 bytes drops nothing, so no cut
// line is logged. The endless case uses "" because how much it drops depends on timing.
INSTANTIATE_TEST_SUITE_P(
    Floods, FloodTest,
    ::testing::Values(FloodCase{"WithoutEndUntilItsBound", "exec yes 0123456789abcde",
                                std::chrono::milliseconds(300), true, base::kKeptOutputBytes, ""},
                      FloodCase{"AMegabyteAndItsEnd", "yes 0123456789abcde | head -c 1000000",
                                std::chrono::seconds(60), false, base::kKeptOutputBytes, "934464 bytes"},
                      FloodCase{"ExactlyTheKeptBytes", "yes 0123456789abcde | head -c 65536",
                                std::chrono::seconds(60), false, base::kKeptOutputBytes, nullptr},
                      FloodCase{"ABitLess", "yes 0123456789abcde | head -c 65535", std::chrono::seconds(60),
                                false, 65535, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandRunnerTest, StdinAndDiscardedStreamsAreTheNullDevice) {
    // The shell's own descriptors are read in subshells: a redirection of a command may be set up
    // in the shell itself.
    InstallFake("velmora-fds",
                "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1)\n"
                "echo \"$in\" >&2; echo \"$out\" >&2; echo lost");
    // stdout is discarded and stderr captured, so the script reports both of its descriptors on
    // stderr; its "lost" goes to /dev/null and result.out stays empty.
    RunOptions options;
    options.out = Output::Discard;
    options.err = Output::Capture;
    auto result = RunCommand({"velmora-fds"}, options);
    EXPECT_TRUE(result.status.Succeeded()) << result.status.Describe();
    EXPECT_EQ(result.err, "/dev/null\n/dev/null\n");
    EXPECT_EQ(result.out, "");
}

TEST_F(CommandRunnerTest, AbsoluteProgramIsOpenedUnderTheRoot) {
    // The program exists only under dir_/root. "10 10" is one argument, and the output shows its
    // inner space kept.
    WriteScript(dir_ / "root/usr/bin/velmora-rooted", "echo rooted \"$@\"");
    setenv("VELMORA_ROOT", (dir_ / "root").c_str(), 1);
    auto result = RunCommand({"/usr/bin/velmora-rooted", "10 10", "rand"}, CaptureBoth());
    EXPECT_TRUE(result.status.Succeeded()) << result.status.Describe();
    EXPECT_EQ(result.out, "rooted 10 10 rand\n");

    // Without VELMORA_ROOT, the same absolute path is looked up as it stands, and it is absent
    // there.
    unsetenv("VELMORA_ROOT");
    EXPECT_EQ(RunCommand({"/usr/bin/velmora-rooted"}).status.code, -ENOENT);
}

TEST_F(CommandRunnerTest, TimeBoundKillsAProgramThatHangs) {
    // Both roads: waiting on captured output, and waiting on the process alone.
    InstallFake("velmora-hang", "exec sleep 1000");
    // The same script runs once with captured output and once with discarded output, because the
    // runner waits in two ways.
    for (Output out : {Output::Capture, Output::Discard}) {
        base::LogCapture log;
        RunOptions options;
        options.out = out;
        options.timeout = std::chrono::milliseconds(100);
        auto result = RunCommand({"velmora-hang"}, options);
        EXPECT_EQ(result.status.kind, ExitStatus::Kind::Signalled) << result.status.Describe();
        // A time-out ends the program with SIGKILL. timedOut tells this kill apart from a signal
        // the program met for any other reason.
        EXPECT_EQ(result.status.code, SIGKILL);
        EXPECT_TRUE(result.status.timedOut);
        EXPECT_TRUE(log.Contains("ran past its 100 ms bound"));
    }
}

TEST_F(CommandRunnerTest, RunWithoutABoundOfItsOwnGetsTheLoopsBound) {
    // No timeout is given, and sleep 20 outlasts the 3000 ms bound named in the log line.
    InstallFake("velmora-stuck", "exec sleep 20");
    base::LogCapture log;
    auto result = RunCommand({"velmora-stuck"});
    EXPECT_TRUE(result.status.timedOut) << result.status.Describe();
    EXPECT_TRUE(log.Contains("velmora-stuck ran past its 3000 ms bound"));
}

TEST_F(CommandRunnerTest, TimeBoundLeavesAQuickProgramAlone) {
    InstallFake("velmora-quick", "echo done; exit 4");
    RunOptions options = CaptureBoth();
    // The bound is far longer than the program runs, so its exit code 4 and its output must come
    // back untouched.
    options.timeout = std::chrono::seconds(60);
    auto result = RunCommand({"velmora-quick"}, options);
    EXPECT_EQ(result.status.kind, ExitStatus::Kind::Exited);
    EXPECT_EQ(result.status.code, 4);
    EXPECT_FALSE(result.status.timedOut);
    EXPECT_EQ(result.out, "done\n");
}

// A run on a thread whose event has little time left takes only that, and its time-out then says
// nothing of the program; once the event's time has gone the program is not started at all.
TEST_F(CommandRunnerTest, ARunTakesWhatItsEventHasLeft) {
    const std::string started = dir_ / "started";
    InstallFake("velmora-slow", "touch " + started + "\nexec sleep 1000");
    base::Event loop;
    ASSERT_GE(sd_event_new(loop.out()), 0);
    base::ProgramMemory memory(loop.get(), {"velmora-slow"});
    {
        // The deadline is far shorter than the program's sleep, so the run is cut by the event
        // rather than by a bound of its own, and boundCut marks it.
        base::EventDeadline event(300 * 1000);
        const auto before = std::chrono::steady_clock::now();
        const auto result = RunCommand({"velmora-slow"});
        EXPECT_TRUE(result.status.timedOut) << result.status.Describe();
        EXPECT_TRUE(result.status.boundCut);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2000));
        // ProgramMemory gets the status as a caller would hand it. A boundCut time-out must leave
        // velmora-slow counted as answering.
        memory.Note(result.status);
        EXPECT_TRUE(memory.Answering());
    }
    // A successful unlink proves the first run really started the program. Removing the file lets
    // the second run's access check show it was never started.
    ASSERT_EQ(unlink(started.c_str()), 0);
    {
        base::EventDeadline event(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        base::LogCapture log;
        const auto result = RunCommand({"velmora-slow"});
        EXPECT_EQ(result.status.kind, ExitStatus::Kind::Failed);
        EXPECT_EQ(result.status.code, -ETIME);
        EXPECT_TRUE(log.Contains("velmora-slow is not run: the time of this event has gone"));
        EXPECT_NE(access(started.c_str(), F_OK), 0);
    }
}

// Whether `pid` names a process that still runs: not gone and not a zombie waiting for its reap.
bool Runs(pid_t pid) {
    // The state letter follows the last ") ", because the command name inside the parentheses may
    // itself contain ") ".
    const std::string stat = testbench::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(") ");
    return close != std::string::npos && stat[close + 2] != 'Z';
}

// std::stol skips leading blanks and stops at the first non-digit, so "1234\nstarted\n" gives
// 1234. Text without a number records a failure and returns -1, which makes the caller's ASSERT_GT
// stop the test.
pid_t ReadPid(const std::string& text) {
    try {
        return static_cast<pid_t>(std::stol(text));
    } catch (const std::exception&) {
        ADD_FAILURE() << "no pid in \"" << text << "\"";
        return -1;
    }
}

TEST_F(CommandRunnerTest, TimeBoundEndsWhatTheProgramStarted) {
    // The background sleep holds the output pipe (or /dev/null) and outlives its shell unless the
    // whole group is killed.
    const std::string pidFile = dir_ / "grandchild";
    // The script writes the background sleep's pid to a file, then waits on it, so only the time
    // bound can end the run.
    InstallFake("velmora-parent", "sleep 1000 &\necho $! > " + pidFile + "\nwait");
    for (Output out : {Output::Capture, Output::Discard}) {
        // Clears the pid written by the previous pass, so a stale pid cannot pass for this one.
        unlink(pidFile.c_str());
        RunOptions options;
        options.out = out;
        options.timeout = std::chrono::milliseconds(1000);
        auto result = RunCommand({"velmora-parent"}, options);
        EXPECT_TRUE(result.status.timedOut) << result.status.Describe();
        const pid_t grandchild = ReadPid(testbench::ReadFile(pidFile));
        ASSERT_GT(grandchild, 0);
        EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(5000), [&] { return !Runs(grandchild); }));
        // Kills a survivor so a failed check does not leave a sleep running after the test.
        if (Runs(grandchild)) kill(grandchild, SIGKILL);
    }
}

TEST_F(CommandRunnerTest, RunEndsWithTheProgramAndEndsWhatItStarted) {
    // The background sleep holds the pipe: the run neither waits for it nor leaves it running.
    InstallFake("velmora-forks", "sleep 30 &\necho $!\necho started\nexit 5");
    RunOptions options;
    options.out = Output::Capture;
    options.timeout = std::chrono::milliseconds(0);
    // The shell exits at once while its background sleep still holds the pipe's write end; the run
    // must return at that exit, not at end-of-file.
    auto result = RunCommand({"velmora-forks"}, options);
    const pid_t grandchild = ReadPid(result.out);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(5000), [&] { return !Runs(grandchild); }));
    if (Runs(grandchild)) kill(grandchild, SIGKILL);
    EXPECT_EQ(result.status.kind, ExitStatus::Kind::Exited) << result.status.Describe();
    EXPECT_EQ(result.status.code, 5);
    EXPECT_FALSE(result.status.timedOut);
    // The captured output holds only what the shell wrote before exiting: the pid line and
    // "started".
    EXPECT_EQ(result.out, std::to_string(grandchild) + "\nstarted\n");
}

TEST_F(CommandRunnerTest, WaitsForTheProgramsEndOnItsPidfd) {
    // The program looks into its parent, the runner's process, for a pidfd of its own pid: with it
    // the runner is woken by the program's end rather than looking for it now and then. The runner
    // opens the pidfd once the program is started, so on a busy machine the program may look
    // before it is there: it looks again, for a few seconds at most.
    InstallFake(
        "velmora-pidfd",
        "for try in $(seq 100); do\n"
        "  found=$(for fd in /proc/$PPID/fd/*; do\n"
        "    case \"$(readlink \"$fd\")\" in *pidfd*) grep '^Pid:' \"/proc/$PPID/fdinfo/${fd##*/}\";; esac\n"
        "  done)\n"
        "  case \"$found\" in *\"$(printf 'Pid:\\t%s' $$)\"*) break;; esac\n"
        "  sleep 0.05\n"
        "done\n"
        "echo \"$found\"\n"
        "echo \"me: $$\"");
    // Runs with a timeout of 0 and with kLoopToolBound, so both waiting paths must hold a pidfd of
    // the program.
    for (std::chrono::milliseconds bound : {std::chrono::milliseconds(0), base::kLoopToolBound}) {
        RunOptions options;
        options.out = Output::Capture;
        options.timeout = bound;
        auto result = RunCommand({"velmora-pidfd"}, options);
        ASSERT_TRUE(result.status.Succeeded()) << result.status.Describe();
        const size_t me = result.out.rfind("me: ");
        ASSERT_NE(me, std::string::npos) << result.out;
        // For output ending in "me: 42\n", me + 4 points at "42", and size − me − 5 is 7 − 5 = 2,
        // which drops the newline.
        const std::string pid = result.out.substr(me + 4, result.out.size() - me - 5);
        // The script echoes the fdinfo "Pid:" lines of the pidfds it found in its parent. One must
        // name its own pid.
        EXPECT_NE(result.out.find("Pid:\t" + pid + "\n"), std::string::npos) << result.out;
    }
}

}  // namespace
