#include "testing/DeviceFifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testbench {

DeviceFifo::DeviceFifo(const std::string& path) : path_(path) {
    unlink(path_.c_str());
    if (mkfifo(path_.c_str(), 0660) != 0)
        throw std::runtime_error("DeviceFifo: cannot create " + path_ + ": " + strerror(errno));
    Reopen();
}

DeviceFifo::~DeviceFifo() {
    HangUp();
}

void DeviceFifo::Reopen() {
    if (fd_ >= 0) return;
    fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("DeviceFifo: cannot open " + path_ + ": " + strerror(errno));
}

void DeviceFifo::HangUp() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void DeviceFifo::Write(const arm::Bytes& bytes, Bound bound) {
    if (fd_ < 0) throw std::runtime_error("DeviceFifo: " + path_ + " is hung up");
    auto deadline = std::chrono::steady_clock::now() + bound;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw std::runtime_error("DeviceFifo: write to " + path_ + " failed: " + strerror(errno));
        auto left = std::chrono::duration_cast<Bound>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) throw std::runtime_error("DeviceFifo: " + path_ + " stayed full: nobody reads it");
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
}

arm::Bytes DeviceFifo::Drain() {
    arm::Bytes out;
    if (fd_ < 0) return out;
    uint8_t buffer[4096];
    while (true) {
        ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

}  // namespace testbench
