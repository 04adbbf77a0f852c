#include "TestSupport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace murreltest {

BoardTree::BoardTree() : root_("velmora-murrel") {
    testbench::MakeDirs(root_ / "sys/arm0");
    testbench::MakeDirs(root_ / "dev");
    setenv("VELMORA_ROOT", root_.Path().c_str(), 1);
}

BoardTree::~BoardTree() {
    unsetenv("VELMORA_ROOT");
}

void BoardTree::Set(const std::string& name, const std::string& text) {
    testbench::WriteFile(root_ / ("sys/arm0/" + name), text);
}

std::string BoardTree::Get(const std::string& name) const {
    return testbench::ReadFile(root_ / ("sys/arm0/" + name));
}

bool BoardTree::Has(const std::string& name) const {
    struct stat st {};
    return stat((root_ / ("sys/arm0/" + name)).c_str(), &st) == 0;
}

int FakeArmComms::Open(const std::string& unitPath, int flags) {
    if (unitPath != "/dev/arm-comms") {
        errno = ENOENT;
        return -1;
    }
    const bool forRequests = (flags & O_ACCMODE) == O_RDWR;
    if ((forRequests && failRequestOpen) || (!forRequests && failAnswerOpen)) {
        errno = EACCES;
        return -1;
    }
    const int fd = forRequests ? nextRequestFd_++ : kAnswerFd;
    open_.push_back(fd);
    return fd;
}

ssize_t FakeArmComms::Read(int fd, void* buffer, size_t size) {
    if (fd != kAnswerFd || pending_.fail) {
        errno = EIO;
        return -1;
    }
    const size_t n = std::min(size, pending_.bytes.size());
    std::memcpy(buffer, pending_.bytes.data(), n);
    pending_ = Answer{0, false, {}};
    return static_cast<ssize_t>(n);
}

ssize_t FakeArmComms::Write(int fd, const void* data, size_t size) {
    if (fd == kAnswerFd || failWrite) {
        errno = EIO;
        return -1;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    requests.emplace_back(bytes, bytes + size);
    // "gps", command, length: the answer to that command is what arrives next.
    if (size >= 4) {
        auto it = answers.find(bytes[3]);
        pending_ = it != answers.end() ? it->second : Answer{0, false, {}};
    }
    return static_cast<ssize_t>(size);
}

int FakeArmComms::Close(int fd) {
    auto it = std::find(open_.begin(), open_.end(), fd);
    if (it == open_.end()) {
        errno = EBADF;
        return -1;
    }
    open_.erase(it);
    return 0;
}

int FakeArmComms::Ioctl(int, unsigned long, long) {
    errno = ENOTTY;
    return -1;
}

int FakeArmComms::WaitReadable(int fd, int) {
    if (fd != kAnswerFd) {
        errno = EBADF;
        return -1;
    }
    return pending_.wait;
}

}  // namespace murreltest
