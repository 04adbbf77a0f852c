#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "Spawn.h"
#include "base/CommandRunner.h"
#include "base/Log.h"

// The read side of captured output, shared by the waiting and the loop runner.
namespace base::detail {

// The rest of a captured stream is still read, so the program does not stall on a full pipe, but
// dropped: a tool that prints without end must not fill the daemon's memory.
constexpr size_t kKeptOutput = kKeptOutputBytes;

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
    // `nonBlockingRead`: for a loop, whose reads must never wait.
    int Open(bool nonBlockingRead = false) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
        read.Reset(fds[0]);
        write.Reset(fds[1]);
        if (nonBlockingRead && fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) return -errno;
        return 0;
    }
};

// The read end of one captured stream: keeps the first kKeptOutput bytes and counts the rest.
class CapturedStream {
public:
    CapturedStream(Descriptor* fd, std::string* text) : fd_(fd), text_(text) {}

    int Fd() const { return fd_->Get(); }
    bool Open() const { return fd_->Get() >= 0; }
    uint64_t Dropped() const { return dropped_; }

    // One read of what poll said is there; closes the stream at its end or on an error.
    void ReadSome(const std::string& name) {
        char buffer[65536];
        const ssize_t n = read(Fd(), buffer, sizeof buffer);
        const int e = errno;
        if (n > 0) {
            Keep(buffer, static_cast<size_t>(n));
            return;
        }
        if (n < 0 && (e == EINTR || e == EAGAIN)) return;
        if (n < 0) Log(LOG_ERR, "Lost the output of %s: %s", name.c_str(), ErrorText(-e).c_str());
        fd_->Close();
    }

    // Once the child has ended: takes what the pipe holds now, which is all the child wrote, and
    // closes the stream. A grandchild may hold the write end for as long as it likes; what it
    // writes later is not this run's output.
    void ReadRest(const std::string& name) {
        int pending = 0;
        if (ioctl(Fd(), FIONREAD, &pending) != 0) pending = 0;
        char buffer[65536];
        while (pending > 0) {
            const ssize_t n = read(Fd(), buffer, std::min(sizeof buffer, static_cast<size_t>(pending)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) Log(LOG_ERR, "Lost the output of %s: %s", name.c_str(), ErrorText(-errno).c_str());
            if (n <= 0) break;
            Keep(buffer, static_cast<size_t>(n));
            pending -= static_cast<int>(n);
        }
        fd_->Close();
    }

private:
    void Keep(const char* data, size_t size) {
        const size_t room = kKeptOutput - std::min(kKeptOutput, text_->size());
        const size_t kept = std::min(room, size);
        text_->append(data, kept);
        dropped_ += size - kept;
    }

    Descriptor* fd_;
    std::string* text_;
    uint64_t dropped_ = 0;
};

// Logs what a run's captured streams dropped and, for Output::Log, what they hold.
void ReportOutput(const std::string& name, uint64_t dropped, Output out, const std::string& outText,
                  Output err, const std::string& errText);

}  // namespace base::detail
