#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "ProgramFixture.h"
#include "base/CommandRunner.h"
#include "base/Handles.h"
#include "testing/Wait.h"

namespace {

using base::ChildProcess;
using base::ExitStatus;

// One hexadecimal signal-mask line ("SigBlk:", "SigIgn:") of /proc/<pid>/status.
uint64_t SignalMask(pid_t pid, const std::string& key) {
    std::istringstream status(testbench::ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()), nullptr, 16);
    }
    ADD_FAILURE() << key << " not found for pid " << pid;
    return ~0ull;
}

uint64_t Bit(int signal) {
    return 1ull << (signal - 1);
}

std::set<int> OpenDescriptors(pid_t pid) {
    std::set<int> fds;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            if (entry->d_name[0] != '.') fds.insert(std::stoi(entry->d_name));
        }
        closedir(d);
    }
    return fds;
}

// Waits (bounded) until the child runs `program`: before its exec the child still holds the
// descriptor on which the spawn reports a failed exec, so what it holds is only final after.
bool WaitForExec(pid_t pid, const std::string& program) {
    const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    return testbench::WaitUntil(testbench::Bound(5000),
                                [&] { return testbench::ReadFile(comm) == program + "\n"; });
}

// The descriptors the child settles on: a program opens files of its own while it starts (sleep
// reads the locale), so a leaked descriptor is one that is still there once the bound has passed.
std::set<int> SettledDescriptors(pid_t pid, const std::set<int>& expected) {
    std::set<int> seen;
    testbench::WaitUntil(testbench::Bound(5000), [&] { return (seen = OpenDescriptors(pid)) == expected; });
    return seen;
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 when there is no such process.
char ProcessState(pid_t pid) {
    const std::string stat = testbench::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(") ");
    return close == std::string::npos ? 0 : stat[close + 2];
}

bool ProcessExists(pid_t pid) {
    struct stat st;
    return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

// The state a daemon runs in: SIGTERM and SIGINT blocked for its signal sources, SIGPIPE and
// SIGTERM ignored, and a descriptor opened without O_CLOEXEC. Restored afterwards.
class DaemonLikeParent {
public:
    explicit DaemonLikeParent(const std::string& file) {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGTERM);
        sigaddset(&block, SIGINT);
        pthread_sigmask(SIG_BLOCK, &block, &savedMask_);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &savedPipe_);
        sigaction(SIGTERM, &ignore, &savedTerm_);
        leakyFd_ = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    }
    ~DaemonLikeParent() {
        close(leakyFd_);
        sigaction(SIGTERM, &savedTerm_, nullptr);
        sigaction(SIGPIPE, &savedPipe_, nullptr);
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    }
    int LeakyFd() const { return leakyFd_; }

private:
    sigset_t savedMask_;
    struct sigaction savedPipe_ = {};
    struct sigaction savedTerm_ = {};
    int leakyFd_ = -1;
};

class ChildProcessTest : public ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        pthread_sigmask(SIG_SETMASK, nullptr, &savedMask_);  // Watch blocks SIGCHLD
        ASSERT_GE(sd_event_new(event_.out()), 0);
    }
    void TearDown() override {
        if (child_ && child_->Running() && child_->Signal(SIGKILL) == 0) WaitForEnd(*child_);
        child_.reset();
        event_.reset();
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
        ProgramFixture::TearDown();
    }

    // Runs the loop until `done` holds; the bound only keeps a broken watch from hanging the test.
    template <typename Done>
    bool RunLoopUntil(Done done) {
        for (int i = 0; i < 600 && !done(); ++i) sd_event_run(event_.get(), 50000);
        return done();
    }

    base::Event event_;
    std::unique_ptr<ChildProcess> child_;

private:
    sigset_t savedMask_;
};

TEST_F(ChildProcessTest, StartsWithCleanSignalsAndDescriptorsAndEndsBySigterm) {
    {
        DaemonLikeParent parent(dir_ / "leaky");
        ASSERT_GE(parent.LeakyFd(), 3);
        ASSERT_EQ(base::StartCommand({"sleep", "1000"}, child_), 0);
    }
    const pid_t pid = child_->Pid();
    ASSERT_TRUE(WaitForExec(pid, "sleep"));
    EXPECT_EQ(SignalMask(pid, "SigBlk:"), 0u);
    EXPECT_EQ(SignalMask(pid, "SigIgn:") & (Bit(SIGTERM) | Bit(SIGINT) | Bit(SIGPIPE) | Bit(SIGCHLD)), 0u);
    EXPECT_EQ(SettledDescriptors(pid, {0, 1, 2}), (std::set<int>{0, 1, 2}));
    EXPECT_TRUE(child_->Running());

    ASSERT_EQ(child_->Signal(SIGTERM), 0);
    ASSERT_TRUE(WaitForEnd(*child_));
    ASSERT_TRUE(child_->Status().has_value());
    EXPECT_EQ(child_->Status()->kind, ExitStatus::Kind::Signalled);
    EXPECT_EQ(child_->Status()->code, SIGTERM);
    // Reaped: the pid may be someone else's now.
    EXPECT_EQ(child_->Signal(SIGKILL), -ESRCH);
    EXPECT_EQ(child_->Watch(event_.get(), {}), -ECHILD);
}

TEST_F(ChildProcessTest, ChildThatEndedBeforeItsWatchIsReportedAndMayBeDroppedInItsHandler) {
    InstallFake("velmora-short", "exit 7");
    ASSERT_EQ(base::StartCommand({"velmora-short"}, child_), 0);
    const pid_t pid = child_->Pid();
    // The child has ended before the watch is added: the loop must still report it.
    for (int i = 0; i < 3000 && ProcessState(pid) != 'Z'; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ProcessState(pid), 'Z');
    std::optional<ExitStatus> seen;
    ASSERT_EQ(child_->Watch(event_.get(),
                            [&](const ExitStatus& status) {
                                seen = status;
                                child_.reset();
                            }),
              0);
    EXPECT_EQ(child_->Watch(event_.get(), {}), -EBUSY);

    ASSERT_TRUE(RunLoopUntil([&] { return seen.has_value(); }));
    EXPECT_EQ(seen->kind, ExitStatus::Kind::Exited);
    EXPECT_EQ(seen->code, 7);
    EXPECT_EQ(child_, nullptr);
    EXPECT_FALSE(ProcessExists(pid)) << "no zombie left behind";
}

TEST_F(ChildProcessTest, ChildLetGoWhileRunningIsStillReapedByTheLoop) {
    ASSERT_EQ(base::StartCommand({"sleep", "1000"}, child_), 0);
    bool called = false;
    ASSERT_EQ(child_->Watch(event_.get(), [&](const ExitStatus&) { called = true; }), 0);
    const pid_t pid = child_->Pid();
    child_.reset();

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // A zombie keeps its /proc entry: the entry goes only once the loop has reaped it.
    EXPECT_TRUE(RunLoopUntil([&] { return !ProcessExists(pid); }));
    EXPECT_FALSE(called);
}

}  // namespace
