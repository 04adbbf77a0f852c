/*
 * Fakes device I/O for tests: each path has a Device record of injected failures, queued read
 * chunks and recorded writes, and each open returns a descriptor that later calls find by fd.
 * Open, Close and Ioctl append a text line to calls so tests can check the sequence. A device
 * marked system passes its calls on to the real System() I/O after the fake's own failure checks,
 * so a real file can sit behind the fake. Opens, Clear and PrintTo help tests read and reset these
 * records.
 */
#include "FakeDeviceIo.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace murreltest {

namespace {

const char* ModeText(int mode) {
    // Any mode other than O_RDWR or O_WRONLY prints as r.
    return mode == O_RDWR ? "rw" : mode == O_WRONLY ? "w" : "r";
}

const std::string kFailed = " failed";

}  // namespace

std::vector<std::string> FakeDeviceIo::Opens() const {
    std::vector<std::string> opens;
    for (const std::string& call : calls) {
        // Only open lines count; a failed open is listed like a good one, with its failed suffix
        // stripped, so each entry reads as path and mode.
        if (call.compare(0, 5, "open ") != 0) continue;
        std::string open = call.substr(5);
        // A string that is nothing but the suffix is left as it is.
        if (open.size() > kFailed.size() &&
            open.compare(open.size() - kFailed.size(), kFailed.size(), kFailed) == 0)
            open.resize(open.size() - kFailed.size());
        opens.push_back(open);
    }
    return opens;
}

void FakeDeviceIo::Clear() {
    // Only the records are cleared; injected failures, counters, queued reads and open descriptors
    // stay.
    calls.clear();
    ioctls.clear();
    for (auto& [path, device] : devices_) device.writes.clear();
}

const FakeDeviceIo::Descriptor* FakeDeviceIo::Find(int fd) const {
    auto it = open_.find(fd);
    return it == open_.end() ? nullptr : &it->second;
}

int FakeDeviceIo::Open(const std::string& unitPath, int flags) {
    // operator[] makes the record on first use, so an unknown path opens as an empty fake device.
    Device& device = devices_[unitPath];
    const int mode = flags & O_ACCMODE;
    std::string call = "open " + unitPath + " " + ModeText(mode);
    // opensSeen advances on every attempt, failed or not, so failOpens names attempts by
    // zero-based index: {1} fails only the second open.
    const bool fails =
        device.failOpens.count(device.opensSeen++) != 0 || device.failOpenModes.count(mode) != 0;
    if (fails) {
        calls.push_back(call + kFailed);
        errno = device.openErrno;
        return -1;
    }
    // Fake descriptors come from nextFd_ and never touch the system.
    const int fd = device.system ? System().Open(unitPath, flags) : nextFd_++;
    if (fd < 0) {
        // errno is saved before push_back, which may change it, so the caller sees the open's own
        // error.
        const int error = errno;
        calls.push_back(call + kFailed);
        errno = error;
        return -1;
    }
    calls.push_back(call);
    open_[fd] = Descriptor{unitPath, mode};
    return fd;
}

ssize_t FakeDeviceIo::Read(int fd, void* buffer, size_t size) {
    const Descriptor* descriptor = Find(fd);
    // An unknown fd and a write-only descriptor both read as EBADF.
    if (!descriptor || descriptor->mode == O_WRONLY) {
        errno = EBADF;
        return -1;
    }
    Device& device = devices_[descriptor->path];
    if (device.failReads != 0) {
        // A positive failReads counts down per failed read; a negative one never reaches 0, so
        // every read fails.
        if (device.failReads > 0) --device.failReads;
        errno = EIO;
        return -1;
    }
    if (device.system) return System().Read(fd, buffer, size);
    // With nothing queued the read gives EAGAIN, as an empty nonblocking device would.
    if (device.reads.empty()) {
        errno = EAGAIN;
        return -1;
    }
    // Each Read consumes a whole chunk: bytes beyond size are dropped, so a 1500-byte chunk read
    // with size 1024 returns 1024 and the other 476 are gone.
    Chunk chunk = std::move(device.reads.front());
    device.reads.pop_front();
    if (chunk.error != 0) {
        errno = chunk.error;
        return -1;
    }
    const size_t n = std::min(size, chunk.bytes.size());
    if (n > 0) std::memcpy(buffer, chunk.bytes.data(), n);
    return static_cast<ssize_t>(n);
}

ssize_t FakeDeviceIo::Write(int fd, const void* data, size_t size) {
    const Descriptor* descriptor = Find(fd);
    if (!descriptor || descriptor->mode == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    Device& device = devices_[descriptor->path];
    // writesSeen advances on every write to a writable descriptor, so failWrites names writes by
    // index as failOpens does opens.
    const bool fails = device.failWrites.count(device.writesSeen++) != 0;
    if (fails || device.failEveryWrite) {
        errno = device.writeErrno;
        return -1;
    }
    // Writes passed to the system are not added to writes.
    if (device.system) return System().Write(fd, data, size);
    const auto* bytes = static_cast<const uint8_t*>(data);
    device.writes.emplace_back(bytes, bytes + size);
    // onWrite gets the write just stored and the device record, which it may change.
    if (device.onWrite) device.onWrite(device.writes.back(), device);
    return static_cast<ssize_t>(size);
}

int FakeDeviceIo::Close(int fd) {
    auto it = open_.find(fd);
    if (it == open_.end()) {
        errno = EBADF;
        return -1;
    }
    // The path is copied first because erase destroys the descriptor holding it.
    const std::string path = it->second.path;
    open_.erase(it);
    calls.push_back("close " + path);
    if (devices_[path].system) return System().Close(fd);
    return 0;
}

int FakeDeviceIo::Ioctl(int fd, unsigned long request, long argument) {
    const Descriptor* descriptor = Find(fd);
    if (!descriptor) {
        errno = EBADF;
        return -1;
    }
    const std::string path = descriptor->path;
    char text[64];
    // Request in hex and argument in decimal, as PrintTo shows them; 64 bytes hold both numbers.
    std::snprintf(text, sizeof text, " 0x%lx %ld", request, argument);
    calls.push_back("ioctl " + path + text);
    // Recorded even for system devices, before the call is passed on.
    ioctls.push_back({path, request, argument});
    Device& device = devices_[path];
    if (device.system) return System().Ioctl(fd, request, argument);
    // errno is set only for a negative ioctlResult, so a fake success leaves it alone.
    if (device.ioctlResult < 0) errno = device.ioctlErrno;
    return device.ioctlResult;
}

int FakeDeviceIo::WaitReadable(int fd, int timeoutMs) {
    const Descriptor* descriptor = Find(fd);
    if (!descriptor) {
        errno = EBADF;
        return -1;
    }
    Device& device = devices_[descriptor->path];
    if (device.system) return System().WaitReadable(fd, timeoutMs);
    // The fake ignores timeoutMs: with nothing queued it returns 0 at once, as a timeout would;
    // otherwise it returns the front chunk's wait, and a negative wait fails with EIO.
    const int wait = device.reads.empty() ? 0 : device.reads.front().wait;
    if (wait < 0) errno = EIO;
    return wait;
}

// Lets gtest print an IoctlCall in failure messages as device, hex request and decimal argument.
void PrintTo(const FakeDeviceIo::IoctlCall& c, std::ostream* out) {
    *out << c.device << std::hex << " 0x" << c.request << std::dec << "(" << c.argument << ")";
}

}  // namespace murreltest
