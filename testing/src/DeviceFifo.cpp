/*
 * Stands in for a device node the daemon opens, either a named pipe or a pseudo-terminal linked at
 * the given path, so a test can push bytes in and drain what comes out. Both kinds use WriteAll,
 * which writes non-blocking and polls until a deadline, and ReadAvailable, which reads until
 * nothing is left. DeviceFifo opens its pipe read-write, and HangUp and Reopen close and reopen
 * that descriptor. DevicePty keeps both ends open, makes the slave raw and symlinks the slave's
 * name at path.
 */
#include "testing/DeviceFifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testbench {

namespace {

// Writes all of `bytes` to a non-blocking descriptor, waiting while it is full.
void WriteAll(int fd, const std::string& path, const arm::Bytes& bytes, Bound bound) {
    // The deadline covers the whole buffer, not each write.
    auto deadline = std::chrono::steady_clock::now() + bound;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw std::runtime_error("DeviceFifo: write to " + path + " failed: " + strerror(errno));
        // Each wait polls for writability for at most 100 units or the time left, whichever is
        // less, then retries the write; with 250 left that is 100, 100, then 50.
        auto left = std::chrono::duration_cast<Bound>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) throw std::runtime_error("DeviceFifo: " + path + " stayed full: nobody reads it");
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
}

// Everything a non-blocking descriptor has to read now.
arm::Bytes ReadAvailable(int fd) {
    arm::Bytes out;
    if (fd < 0) return out;
    uint8_t buffer[4096];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // 0, or -1 with EAGAIN once the descriptor is empty, ends the read; any other error also
        // ends it, returning what was read so far.
        if (n <= 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

}  // namespace

DeviceFifo::DeviceFifo(const std::string& path) : path_(path) {
    // Clears a leftover node so mkfifo does not fail on an existing name.
    unlink(path_.c_str());
    if (mkfifo(path_.c_str(), 0660) != 0)
        throw std::runtime_error("DeviceFifo: cannot create " + path_ + ": " + strerror(errno));
    Reopen();
}

DeviceFifo::~DeviceFifo() {
    HangUp();
}

void DeviceFifo::Reopen() {
    // Does nothing when already open, so repeated calls keep the one descriptor.
    if (fd_ >= 0) return;
    // Read-write, so the open returns without waiting for another end, and one descriptor serves
    // both Write and Drain.
    fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("DeviceFifo: cannot open " + path_ + ": " + strerror(errno));
}

void DeviceFifo::HangUp() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void DeviceFifo::Write(const arm::Bytes& bytes, Bound bound) {
    // After HangUp, writes throw until Reopen is called.
    if (fd_ < 0) throw std::runtime_error("DeviceFifo: " + path_ + " is hung up");
    WriteAll(fd_, path_, bytes, bound);
}

arm::Bytes DeviceFifo::Drain() {
    return ReadAvailable(fd_);
}

DevicePty::DevicePty(const std::string& path) : path_(path) {
    // The master is opened, then granted, unlocked and asked for the slave's name, in the order
    // the pseudo-terminal calls require.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128] = {};
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        if (master_ >= 0) close(master_);
        throw std::runtime_error(std::string("DevicePty: no pseudo-terminal: ") + strerror(errno));
    }
    slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios raw{};
    if (slave_ < 0 || tcgetattr(slave_, &raw) != 0) {
        close(master_);
        if (slave_ >= 0) close(slave_);
        throw std::runtime_error(std::string("DevicePty: cannot open ") + name + ": " + strerror(errno));
    }
    // Bytes pass as they are: no echo, no line editing, no translation of line ends.
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    // Clears the path first because symlink fails on an existing name.
    unlink(path_.c_str());
    if (symlink(name, path_.c_str()) != 0) {
        close(master_);
        close(slave_);
        throw std::runtime_error("DevicePty: cannot link " + path_ + ": " + strerror(errno));
    }
}

DevicePty::~DevicePty() {
    close(master_);
    close(slave_);
}

void DevicePty::Write(const arm::Bytes& bytes, Bound bound) {
    // The test writes to the master, so the daemon reads these bytes from the slave through the
    // link at path; Drain reads what the daemon wrote.
    WriteAll(master_, path_, bytes, bound);
}

arm::Bytes DevicePty::Drain() {
    return ReadAvailable(master_);
}

}  // namespace testbench
