/*
 * Turns each read of a board device into calls of the subclass's handleMessage. runDeviceLoop
 * opens the device and waits on select, readOnce reads up to kReadSize bytes into a stack buffer,
 * and handleRead checks the size, walks the messages and dumps the raw bytes when the walk ends
 * truncated. fd_ is shared by the loop and readOnce, and is -1 again once the loop closes it.
 */
#include "ArmListener.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/SystemPaths.h"

namespace {

constexpr size_t kDumpBytesPerLine = 8;
constexpr useconds_t kSettleUs = 100000;

// Prints the byte count, then the bytes as hex, eight per line.
void dump(const uint8_t* data, size_t size) {
    std::printf("****************Maybe broken?: %i\n", static_cast<int>(size));
    for (size_t i = 0; i < size; ++i) {
        std::printf("%02x ", data[i]);
        if ((i + 1) % kDumpBytesPerLine == 0) std::printf("\n");
    }
    std::puts("\n*****************************************");
}

}  // namespace

int ArmListener::handleRead(const uint8_t* data, ssize_t got) {
    // Cleared first so brokenData() describes only this read.
    brokenData_ = false;
    if (got < 0) {
        std::perror(readErrorText());
        return 1;
    }
    const size_t size = static_cast<size_t>(got);
    // A read no longer than one message header is rejected without a walk; a read of exactly the
    // header size counts as too short as well.
    if (size <= ArmMessage::kHeaderSize) {
        std::printf("Did not read enough bytes, only: %i\n", static_cast<int>(got));
        return 1;
    }
    // Only whole messages inside the read reach a handler; one that runs past it ends the walk
    // and shows up in the dump.
    const ArmWalkResult walk =
        WalkArmMessages(data, size, [this](const ArmMessageView& m) { handleMessage(m); });
    if (walk.end == ArmWalkEnd::Truncated) brokenData_ = true;
    if (brokenData_) dump(data, size);
    return 1;
}

int ArmListener::readOnce() {
    if (fd_ < 0) return 0;
    uint8_t buffer[kReadSize];
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    return handleRead(buffer, got);
}

int ArmListener::runDeviceLoop(const char* unitPath) {
    fd_ = ::open(base::SystemPath(unitPath).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        std::printf("Failed openinig %s\n", unitPath);
        return -1;
    }
    beforeLoop();
    int result = 0;
    while (true) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd_, &readable);
        const int ready = ::select(fd_ + 1, &readable, nullptr, nullptr, nullptr);
        if (ready < 0) {
            // A signal that interrupts the wait is not an error; the loop simply waits again.
            if (errno == EINTR) continue;
            std::perror("select");
            result = -1;
            break;
        }
        if (ready == 0) {
            std::puts("Select timed out");
            continue;
        }
        usleep(kSettleUs);
        if (readOnce() == 0) break;
    }
    ::close(fd_);
    fd_ = -1;
    return result;
}
