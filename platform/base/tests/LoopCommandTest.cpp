/*
 * Tests LoopCommand and ProgramMemory on an sd-event loop. LoopCommand starts a program and
 * reports its CommandResult through a callback. ProgramMemory stops running a program that timed
 * out until a probe of it ends in time. Each test installs fake shell scripts in the fixture's
 * PATH folder, starts them on the fixture's loop, and turns that loop until the callback has fired
 * or a condition holds. The fixture saves the thread's signal mask before each test and restores
 * it after, because starting a command blocks SIGCHLD.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramFixture.h"
#include "base/CommandRunner.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "base/ProgramMemory.h"
#include "testing/StandIn.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"

namespace {

using base::CommandResult;
using base::ExitStatus;
using base::LoopCommand;
using base::Output;
using base::RunOptions;
using std::chrono::milliseconds;

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 when there is no such process.
char ProcessState(pid_t pid) {
    // Searching from the end skips any ") " inside the process name, which the kernel shows
    // between parentheses. The state letter follows two characters later.
    const std::string stat = testbench::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(") ");
    return close == std::string::npos ? 0 : stat[close + 2];
}

pid_t ReadPid(const std::string& text) {
    try {
        // stol skips leading whitespace and stops at the newline that echo writes. Text with no
        // number, such as a pid file not yet written, throws and gives -1.
        return static_cast<pid_t>(std::stol(text));
    } catch (const std::exception&) {
        return -1;
    }
}

class LoopCommandTest : public ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        // The current mask is saved here and put back in TearDown, so a SIGCHLD blocked by Start
        // does not carry into later tests.
        pthread_sigmask(SIG_SETMASK, nullptr, &savedMask_);  // Start blocks SIGCHLD
        ASSERT_GE(sd_event_new(event_.out()), 0);
        // The ticks are built on the new loop, so TearDown destroys them before the loop itself.
        ticks_.emplace(event_.get());
    }
    void TearDown() override {
        ticks_.reset();
        event_.reset();
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
        ProgramFixture::TearDown();
    }
    // Runs the loop until `done` holds; the bound only keeps a broken runner from hanging the test.
    template <typename Done>
    bool RunLoopUntil(Done done) {
        // sd_event_run takes its timeout in microseconds, so each turn waits at most 50 ms and
        // `done` is checked at least that often, for up to 30 s.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < end) sd_event_run(event_.get(), 50000);
        return done();
    }

    // Starts argv and runs the loop until it has ended.
    std::optional<CommandResult> Run(const std::vector<std::string>& argv, const RunOptions& options) {
        std::optional<CommandResult> result;
        std::unique_ptr<LoopCommand> command;
        const int r = LoopCommand::Start(
            event_.get(), argv, options, [&](const CommandResult& got) { result = got; }, command);
        // A failed Start leaves `result` empty, so the test fails on the missing result rather
        // than waiting for a callback that never comes.
        EXPECT_EQ(r, 0);
        if (r < 0) return result;
        EXPECT_FALSE(result) << "called from within Start";
        ticks_->Reset();
        RunLoopUntil([&] { return result.has_value(); });
        return result;
    }

    base::Event event_;
    std::optional<testbench::LoopTicks> ticks_;
    sigset_t savedMask_;
};

// `bound` becomes the run's timeout. `kind`, `code` and `timedOut` are the expected status, where
// `code` is the exit status or the signal.
struct LoopCase {
    const char* name;
    const char* body;
    milliseconds bound;
    ExitStatus::Kind kind;
    int code;
    bool timedOut;
    size_t kept;         // bytes of stdout kept
    const char* logged;  // a line that tells the case apart
};

// gtest prints a failing parameter with this, so a failure names the case instead of dumping the
// struct's bytes.
void PrintTo(const LoopCase& c, std::ostream* os) {
    *os << c.name;
}

class LoopCommandCase : public LoopCommandTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopCommandCase, EndsAtTheProgramsEndOrItsBoundWhileTheLoopServes) {
    const LoopCase& c = GetParam();
    InstallFake("velmora-loop", c.body);
    base::LogCapture log;
    RunOptions options;
    options.out = Output::Capture;
    options.err = Output::Capture;
    options.timeout = c.bound;
    auto result = Run({"velmora-loop"}, options);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status.kind, c.kind) << result->status.Describe();
    EXPECT_EQ(result->status.code, c.code);
    EXPECT_EQ(result->status.timedOut, c.timedOut);
    EXPECT_EQ(result->out.size(), c.kept);
    EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
    // A timed-out case waited at least its bound, and the loop must have kept turning during that
    // wait.
    if (c.timedOut) {
        EXPECT_GT(ticks_->Count(), 0);
    }
}

// EndsWithItsStatus keeps 4 bytes, "out\n", because standard error is captured apart.
// PrintsForEver keeps only kKeptOutputBytes and is still killed with timedOut set. The two Hangs
// cases print nothing and are killed at 200 ms, the second with its output sent to /dev/null.
INSTANTIATE_TEST_SUITE_P(
    Loop, LoopCommandCase,
    ::testing::Values(LoopCase{"EndsWithItsStatus", "echo out; echo err >&2; exit 3", milliseconds(60000),
                               ExitStatus::Kind::Exited, 3, false, 4, "velmora-loop exited with status 3"},
                      // Long enough for a loaded machine to start the shell and yes; yes fills the kept
                      // bytes within microseconds once it runs.
                      LoopCase{"PrintsForEver", "exec yes 0123456789abcde", milliseconds(2000),
                               ExitStatus::Kind::Signalled, SIGKILL, true, base::kKeptOutputBytes,
                               "velmora-loop printed more than the 65536 bytes kept"},
                      LoopCase{"Hangs", "exec sleep 1000", milliseconds(200), ExitStatus::Kind::Signalled,
                               SIGKILL, true, 0, "velmora-loop ran past its 200 ms bound; killing it"},
                      LoopCase{"HangsWithoutOutput", "exec sleep 1000 >/dev/null 2>&1", milliseconds(200),
                               ExitStatus::Kind::Signalled, SIGKILL, true, 0,
                               "velmora-loop ran past its 200 ms bound"}),
    [](const auto& info) { return std::string(info.param.name); });

// A program started late in a long event (after a 3 s call, say) keeps its whole bound: a bound
// counted from the loop's wake-up would have passed before the program ran.
TEST_F(LoopCommandTest, ABoundCountsFromTheProgramsStartNotFromTheEventsWakeUp) {
    InstallFake("velmora-late", "exec sleep 0.3");
    RunOptions options;
    options.timeout = milliseconds(2000);
    std::optional<CommandResult> result;
    std::unique_ptr<LoopCommand> command;
    // The deferred event sleeps 2.5 s, longer than the 2 s bound, before it starts a 0.3 s
    // program. The program must still succeed without timedOut.
    std::function<void()> longEvent = [&] {
        std::this_thread::sleep_for(milliseconds(2500));
        EXPECT_EQ(LoopCommand::Start(
                      event_.get(), {"velmora-late"}, options,
                      [&](const CommandResult& got) { result = got; }, command),
                  0);
    };
    base::EventSource late;
    ASSERT_GE(sd_event_add_defer(
                  event_.get(), late.out(),
                  [](sd_event_source* source, void* data) {
                      // The source is turned off first, so the loop does not run this deferred
                      // event again on each turn.
                      sd_event_source_set_enabled(source, SD_EVENT_OFF);
                      (*static_cast<std::function<void()>*>(data))();
                      return 0;
                  },
                  &longEvent),
              0);
    ASSERT_TRUE(RunLoopUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->status.Succeeded()) << result->status.Describe();
    EXPECT_FALSE(result->status.timedOut);
}

TEST_F(LoopCommandTest, WhatTheProgramStartedEndsWithIt) {
    // The script leaves a sleep running in the background, prints its pid and exits 0.
    InstallFake("velmora-forks", "sleep 1000 &\necho $!\nexit 0");
    RunOptions options;
    options.out = Output::Capture;
    auto result = Run({"velmora-forks"}, options);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->status.Succeeded()) << result->status.Describe();
    const pid_t grandchild = ReadPid(result->out);
    ASSERT_GT(grandchild, 0) << result->out;
    // Killed before the leader was reaped; it is a zombie of init's at most.
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(5000), [&] {
        // 0 means the process is gone. 'Z' means it has died and waits only to be reaped.
        const char state = ProcessState(grandchild);
        return state == 0 || state == 'Z';
    }));
}

TEST_F(LoopCommandTest, DroppedWhileRunningKillsTheGroupAndCallsNobody) {
    const std::string pidFile = dir_ / "pid";
    // The shell writes its own pid and then execs, so the pid in the file is the pid of the
    // sleeping process.
    InstallFake("velmora-hang", "echo $$ > " + pidFile + "\nexec sleep 1000");
    bool called = false;
    std::unique_ptr<LoopCommand> command;
    ASSERT_EQ(LoopCommand::Start(
                  event_.get(), {"velmora-hang"}, RunOptions{}, [&](const CommandResult&) { called = true; },
                  command),
              0);
    const pid_t pid = command->Pid();
    // Waiting for the pid file ensures the script has run before the command is dropped.
    ASSERT_TRUE(RunLoopUntil([&] { return ReadPid(testbench::ReadFile(pidFile)) == pid; }));
    command.reset();
    // The loop reaps it: no zombie is left behind.
    EXPECT_TRUE(RunLoopUntil([&] { return ProcessState(pid) == 0; }));
    EXPECT_FALSE(called);
}

TEST_F(LoopCommandTest, LoggedOutputIsClippedAndBounded) {
    // Forty short lines go to standard output, then 1000 x's with no newline go to standard error.
    InstallFake("velmora-talks",
                "for i in $(seq 40); do echo line$i; done; head -c 1000 /dev/zero | tr '\\0' x >&2");
    base::LogCapture log;
    RunOptions options;
    options.out = Output::Log;
    options.err = Output::Log;
    auto result = Run({"velmora-talks"}, options);
    ASSERT_TRUE(result);
    // With Output::Log the output is still returned in the result, as well as logged.
    EXPECT_EQ(result->out.substr(0, 12), "line1\nline2\n");
    // Only the first 16 lines are logged: line16 appears and line17 does not.
    EXPECT_TRUE(log.Contains("velmora-talks: line16"));
    EXPECT_FALSE(log.Contains("velmora-talks: line17"));
    // Standard error is logged clipped: 256 x's, then its full length of 1000 bytes.
    EXPECT_TRUE(log.Contains("velmora-talks: " + std::string(256, 'x') + "... (1000 bytes)"));
}

TEST_F(LoopCommandTest, AProgramThatCannotStartIsReportedAtOnce) {
    base::LogCapture log;
    bool called = false;
    std::unique_ptr<LoopCommand> command;
    // The failure comes back from Start as -ENOENT with `command` left null. The callback is never
    // made, not even after a turn of the loop.
    EXPECT_EQ(LoopCommand::Start(
                  event_.get(), {"velmora-absent"}, RunOptions{},
                  [&](const CommandResult&) { called = true; }, command),
              -ENOENT);
    EXPECT_EQ(command, nullptr);
    sd_event_run(event_.get(), 0);
    EXPECT_FALSE(called);
    EXPECT_TRUE(log.Contains("Cannot start velmora-absent"));
}

TEST_F(LoopCommandTest, MemoryHoldsATimedOutProgramUntilAProbeEndsInTime) {
    // The probe hangs while the flag file is there.
    const std::string flag = dir_ / "hang";
    testbench::WriteFile(flag, "");
    InstallFake("velmora-probe", "while [ -e " + flag + " ]; do sleep 0.05; done");
    base::LogCapture log;
    // The probe is velmora-probe with a 200 ms bound. It hangs while the flag file exists.
    base::ProgramMemory memory(event_.get(), {"velmora-probe"}, milliseconds(200));
    EXPECT_TRUE(memory.Answering());
    // A plain failed exit keeps the program answering. The timed-out kill below is what stops it.
    memory.Note(base::ExitStatus{ExitStatus::Kind::Exited, 1, false});
    EXPECT_TRUE(memory.Answering());

    memory.Note(base::ExitStatus{ExitStatus::Kind::Signalled, SIGKILL, true});
    EXPECT_FALSE(memory.Answering());
    EXPECT_TRUE(log.Contains("velmora-probe does not answer; it is not run again until it does"));
    // Probes that run out their bound keep it silent, one at a time.
    ASSERT_TRUE(RunLoopUntil([&] { return log.Count("velmora-probe ran past its 200 ms bound") >= 2; }));
    EXPECT_FALSE(memory.Answering());

    // With the flag gone, the next probe ends in time and the memory answers again.
    unlink(flag.c_str());
    EXPECT_TRUE(RunLoopUntil([&] { return memory.Answering(); }));
    EXPECT_TRUE(log.Contains("velmora-probe answers again"));
}

}  // namespace
