#include "base/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <tuple>

#include "Spawn.h"
#include "base/Log.h"

namespace base {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a bounded wait sleeps between looks at a child that closed its output but still runs.
constexpr milliseconds kReapInterval{10};

class Deadline {
public:
    explicit Deadline(milliseconds bound) : bound_(bound), end_(Clock::now() + bound) {}

    bool Bounded() const { return bound_.count() > 0; }
    bool Passed() const { return Bounded() && Clock::now() >= end_; }
    milliseconds Left() const {
        auto left = std::chrono::ceil<milliseconds>(end_ - Clock::now());
        return std::max(left, milliseconds{0});
    }
    // For poll(): -1 without a bound.
    int PollTimeout() const { return Bounded() ? static_cast<int>(Left().count()) : -1; }
    long long BoundMs() const { return static_cast<long long>(bound_.count()); }

private:
    milliseconds bound_;
    Clock::time_point end_;
};

class Descriptor {
public:
    Descriptor() = default;
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    void Reset(int fd) {
        Close();
        fd_ = fd;
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int Get() const { return fd_; }

private:
    int fd_ = -1;
};

struct Pipe {
    Descriptor read;
    Descriptor write;

    // Both ends close on exec: the child gets the write end only through its dup2 file action.
    int Open() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
        read.Reset(fds[0]);
        write.Reset(fds[1]);
        return 0;
    }
};

struct CapturedStream {
    Descriptor* fd;
    std::string* text;
};

// Reads every captured stream as data comes, so that a child blocked on a full stderr pipe cannot
// keep us waiting on its stdout. Returns false when the deadline passed first.
bool DrainStreams(std::vector<CapturedStream> streams, const Deadline& deadline, const std::string& name) {
    char buffer[65536];
    while (!streams.empty()) {
        std::vector<pollfd> fds;
        for (const CapturedStream& s : streams) fds.push_back({s.fd->Get(), POLLIN, 0});
        if (deadline.Passed()) return false;
        int ready = poll(fds.data(), fds.size(), deadline.PollTimeout());
        if (ready < 0) {
            const int e = errno;
            if (e == EINTR) continue;
            Log(LOG_ERR, "Lost the output of %s: %s", name.c_str(), detail::ErrorText(-e).c_str());
            return true;
        }
        if (ready == 0) continue;  // the deadline check above ends it
        for (size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            const int e = errno;
            if (n > 0) {
                streams[i].text->append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && (e == EINTR || e == EAGAIN)) continue;
            if (n < 0) Log(LOG_ERR, "Lost the output of %s: %s", name.c_str(), detail::ErrorText(-e).c_str());
            streams[i].fd->Close();
            streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return true;
}

void KillForTimeout(pid_t pid, const Deadline& deadline, const std::string& name) {
    Log(LOG_WARNING, "%s ran past its %lld ms bound; killing it", name.c_str(), deadline.BoundMs());
    kill(pid, SIGKILL);
}

ExitStatus Reap(pid_t pid, const Deadline& deadline, bool& timedOut, const std::string& name) {
    for (;;) {
        int waitStatus = 0;
        const bool look = deadline.Bounded() && !timedOut;
        pid_t r = waitpid(pid, &waitStatus, look ? WNOHANG : 0);
        if (r == pid) return detail::FromWaitStatus(waitStatus);
        if (r < 0) {
            const int e = errno;
            if (e == EINTR) continue;
            Log(LOG_ERR, "Lost track of %s (pid %d): %s", name.c_str(), static_cast<int>(pid),
                detail::ErrorText(-e).c_str());
            return detail::FailedWith(-e);
        }
        if (deadline.Passed()) {
            KillForTimeout(pid, deadline, name);
            timedOut = true;
            continue;
        }
        std::this_thread::sleep_for(std::min(deadline.Left(), kReapInterval));
    }
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const RunOptions& options) {
    CommandResult result;
    const std::string name = detail::ProgramName(argv);

    Pipe outPipe;
    Pipe errPipe;
    std::vector<CapturedStream> captured;
    for (auto [output, pipe, text] : {std::make_tuple(options.out, &outPipe, &result.out),
                                      std::make_tuple(options.err, &errPipe, &result.err)}) {
        if (output != Output::Capture) continue;
        if (int r = pipe->Open(); r < 0) {
            Log(LOG_ERR, "Cannot start %s: no pipe for its output: %s", name.c_str(),
                detail::ErrorText(r).c_str());
            result.status = detail::FailedWith(r);
            return result;
        }
        captured.push_back({&pipe->read, text});
    }

    pid_t pid = -1;
    int r = detail::SpawnProgram(argv, {options.out, outPipe.write.Get()}, {options.err, errPipe.write.Get()},
                                 pid);
    // Only the child may hold the write ends, or the reads below would never see the end of output.
    outPipe.write.Close();
    errPipe.write.Close();
    if (r < 0) {
        result.status = detail::FailedWith(r);
        return result;
    }

    const Deadline deadline(options.timeout);
    bool timedOut = false;
    if (!DrainStreams(captured, deadline, name)) {
        KillForTimeout(pid, deadline, name);
        timedOut = true;
    }
    result.status = Reap(pid, deadline, timedOut, name);
    result.status.timedOut =
        timedOut && result.status.kind == ExitStatus::Kind::Signalled && result.status.code == SIGKILL;
    detail::LogEnding(name, result.status);
    return result;
}

}  // namespace base
