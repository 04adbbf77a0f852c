#include "base/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <tuple>

#include "Capture.h"
#include "Spawn.h"
#include "base/EventDeadline.h"
#include "base/FloodLog.h"
#include "base/Log.h"

namespace base {

namespace {

using detail::CapturedStream;
using detail::Descriptor;
using detail::Pipe;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Without a pidfd (a kernel older than 5.3) the child's end is looked for this often.
constexpr milliseconds kLookInterval{10};

class Deadline {
public:
    explicit Deadline(milliseconds bound) : bound_(bound), end_(Clock::now() + bound) {}

    bool Bounded() const { return bound_.count() > 0; }
    bool Passed() const { return Bounded() && Clock::now() >= end_; }
    // For poll(): -1 without a bound, else the time left, at most `cap` when that is not negative.
    int PollTimeout(int cap = -1) const {
        if (!Bounded()) return cap;
        auto left = std::chrono::ceil<milliseconds>(end_ - Clock::now());
        const int ms = static_cast<int>(std::max(left, milliseconds{0}).count());
        return cap < 0 ? ms : std::min(ms, cap);
    }
    long long BoundMs() const { return static_cast<long long>(bound_.count()); }

private:
    milliseconds bound_;
    Clock::time_point end_;
};

// The child, leader of a process group of its own, watched through a pidfd where the kernel has
// them: the pidfd turns readable when the child ends, so its end is seen at once.
class Child {
public:
    Child(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {
        // Through syscall(): glibc 2.36's own wrapper is declared without C linkage.
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) {
            pidfd_.Reset(fd);
        } else {
            Log(LOG_DEBUG, "Looking for the end of %s every %lld ms: no pidfd: %s", name_.c_str(),
                static_cast<long long>(kLookInterval.count()), detail::ErrorText(-errno).c_str());
        }
    }

    // -1 without a pidfd: the caller then looks every kLookInterval.
    int Fd() const { return pidfd_.Get(); }

    // Whether the child has ended, without reaping it: until the reap its pid still names its
    // group. An error counts as an end, which the reap then reports.
    bool HasEnded() {
        for (;;) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
                return info.si_pid == pid_;
            if (errno != EINTR) return true;
        }
    }
    ExitStatus WaitForEnd() { return *Wait(0); }

    // Ends the whole group: a grandchild (a tool's own helper, a `sleep` in a script) would
    // otherwise outlive the run and keep its output pipe open. Only before the reap.
    void KillGroup() { detail::KillGroup(pid_); }

private:
    std::optional<ExitStatus> Wait(int flags) {
        for (;;) {
            int waitStatus = 0;
            const pid_t r = waitpid(pid_, &waitStatus, flags);
            if (r == pid_) return detail::FromWaitStatus(waitStatus);
            if (r == 0) return std::nullopt;
            const int e = errno;
            if (e == EINTR) continue;
            Log(LOG_ERR, "Lost track of %s (pid %d): %s", name_.c_str(), static_cast<int>(pid_),
                detail::ErrorText(-e).c_str());
            return detail::FailedWith(-e);
        }
    }

    pid_t pid_;
    std::string name_;
    Descriptor pidfd_;
};

// Waits for the child's end or the deadline, reading every captured stream as data comes, so that
// a child blocked on a full stderr pipe cannot keep us waiting on its stdout.
ExitStatus Follow(Child& child, std::vector<CapturedStream>& streams, const Deadline& deadline,
                  const std::string& name, bool& timedOut) {
    std::vector<pollfd> fds;
    for (;;) {
        if (deadline.Passed()) {
            Log(LOG_WARNING, "%s ran past its %lld ms bound; killing it", name.c_str(), deadline.BoundMs());
            child.KillGroup();
            timedOut = true;
            return child.WaitForEnd();
        }
        fds.clear();
        fds.push_back({child.Fd(), POLLIN, 0});  // poll skips a negative descriptor
        for (const CapturedStream& s : streams)
            if (s.Open()) fds.push_back({s.Fd(), POLLIN, 0});
        const int ready =
            poll(fds.data(), fds.size(),
                 deadline.PollTimeout(child.Fd() < 0 ? static_cast<int>(kLookInterval.count()) : -1));
        if (ready < 0) {
            const int e = errno;
            if (e == EINTR) continue;
            Log(LOG_ERR, "Lost track of %s: %s", name.c_str(), detail::ErrorText(-e).c_str());
            child.KillGroup();
            (void)child.WaitForEnd();
            return detail::FailedWith(-e);
        }
        size_t i = 1;
        for (CapturedStream& s : streams) {
            if (!s.Open()) continue;
            if (fds[i++].revents != 0) s.ReadSome(name);
        }
        if (child.Fd() >= 0 && fds[0].revents == 0) continue;
        if (child.HasEnded()) {
            // What the program started ends with it, and what the program wrote is all in the pipes.
            child.KillGroup();
            for (CapturedStream& s : streams)
                if (s.Open()) s.ReadRest(name);
            return child.WaitForEnd();
        }
    }
}

}  // namespace

namespace detail {

void ReportOutput(const std::string& name, uint64_t dropped, Output out, const std::string& outText,
                  Output err, const std::string& errText) {
    if (dropped > 0) {
        Log(LOG_WARNING, "%s printed more than the %zu bytes kept of its output; dropped %llu bytes",
            name.c_str(), kKeptOutput, static_cast<unsigned long long>(dropped));
    }
    if (out == Output::Log) LogOutput(name, outText);
    if (err == Output::Log) LogOutput(name, errText);
}

}  // namespace detail

CommandResult RunCommand(const std::vector<std::string>& argv, const RunOptions& options) {
    CommandResult result;
    const std::string name = detail::ProgramName(argv);
    // One event waits at most one bound in all, for programs as for every other wait.
    const milliseconds bound = options.timeout.count() > 0 ? LeftOf(options.timeout) : options.timeout;
    if (options.timeout.count() > 0 && bound.count() == 0) {
        FLOOD_LOG(LOG_WARNING, "%s is not run: the time of this event has gone", name.c_str());
        result.status = detail::FailedWith(-ETIME);
        return result;
    }
    const bool boundCut = bound < options.timeout / 2;

    Pipe outPipe;
    Pipe errPipe;
    std::vector<CapturedStream> captured;
    for (auto [output, pipe, text] : {std::make_tuple(options.out, &outPipe, &result.out),
                                      std::make_tuple(options.err, &errPipe, &result.err)}) {
        if (!detail::Captured(output)) continue;
        if (int r = pipe->Open(); r < 0) {
            Log(LOG_ERR, "Cannot start %s: no pipe for its output: %s", name.c_str(),
                detail::ErrorText(r).c_str());
            result.status = detail::FailedWith(r);
            return result;
        }
        captured.emplace_back(&pipe->read, text);
    }

    pid_t pid = -1;
    int r = detail::SpawnProgram(argv, {options.out, outPipe.write.Get()}, {options.err, errPipe.write.Get()},
                                 detail::ProcessGroup::Own, pid);
    // Only the child may hold the write ends, or the reads below would never see the end of output.
    outPipe.write.Close();
    errPipe.write.Close();
    if (r < 0) {
        result.status = detail::FailedWith(r);
        return result;
    }

    Child child(pid, name);
    bool timedOut = false;
    result.status = Follow(child, captured, Deadline(bound), name, timedOut);
    result.status.boundCut = boundCut;
    result.status.timedOut =
        timedOut && result.status.kind == ExitStatus::Kind::Signalled && result.status.code == SIGKILL;
    uint64_t dropped = 0;
    for (const CapturedStream& s : captured) dropped += s.Dropped();
    detail::ReportOutput(name, dropped, options.out, result.out, options.err, result.err);
    detail::LogEnding(name, result.status);
    return result;
}

}  // namespace base
