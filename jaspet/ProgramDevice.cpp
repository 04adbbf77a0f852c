#include "ProgramDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int64_t nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// A device that went away rather than one that refused a packet.
bool isGone(int error) {
    return error == EPIPE || error == ENODEV || error == ENXIO || error == ENOTCONN;
}

void printFailure(uint32_t packet) {
    std::printf("Failed writing to dev node at packet: %i\n", static_cast<int>(packet));
}

}  // namespace

ProgramDevice::~ProgramDevice() {
    if (fd_ < 0) return;
    ::close(fd_);
    sigaction(SIGPIPE, &pipeAction_, nullptr);
}

ProgramDevice::OpenResult ProgramDevice::open(const std::string& path) {
    // Non-blocking: neither the open nor a write may wait on the driver without a bound.
    fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) return OpenResult::Failed;
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        return error == EWOULDBLOCK ? OpenResult::Busy : OpenResult::Failed;
    }
    // A device gone from under a write is an EPIPE to report, not a death without a word. Only
    // while the device is held: elsewhere a closed stdout still ends a listener as it always has.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &pipeAction_);
    return OpenResult::Opened;
}

bool ProgramDevice::waitWritable(uint32_t packet, int64_t deadline) {
    int ready = 0;
    for (int64_t left = deadline - nowMs(); left > 0; left = deadline - nowMs()) {
        pollfd device{fd_, POLLOUT, 0};
        ready = ::poll(&device, 1, static_cast<int>(left));
        // Writable, or an error that the write itself reports.
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) break;
        ready = 0;
    }
    if (ready < 0) {
        const int error = errno;
        std::printf("Error %i: %s\n", error, std::strerror(error));
    } else {
        std::printf("Programming device took no data for %i s\n", kPacketTimeoutMs / 1000);
    }
    printFailure(packet);
    return false;
}

bool ProgramDevice::writePacket(uint32_t packet, const uint8_t* bytes, size_t size) {
    // One bound for the packet however often the driver says it is ready and then is not.
    const int64_t deadline = nowMs() + kPacketTimeoutMs;
    ssize_t written = -1;
    do {
        if (!waitWritable(packet, deadline)) return false;
        written = ::write(fd_, bytes, size);
    } while (written < 0 && (errno == EAGAIN || errno == EINTR));
    if (written != static_cast<ssize_t>(size)) {
        if (written < 0) {
            const int error = errno;
            std::printf("Error %i: %s\n", error, std::strerror(error));
            if (isGone(error)) std::puts("Programming device went away");
        } else if (written == 0) {
            std::puts("No bytes written!");
        }
        printFailure(packet);
        return false;
    }
    // The driver takes the packet whole before the next one is read.
    ::fsync(fd_);
    return true;
}
