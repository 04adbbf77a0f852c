/*
 * Dumps whatever arrives on /dev/ttyARM0 in hex, sixteen bytes per line. It polls with a
 * one-second select timeout and pauses a second after each read. Unlike ArmListener's loop it does
 * no message walk: every byte read is printed as it is.
 */
#include "ArmTtyTestTask.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ArmListener.h"
#include "base/SystemPaths.h"

namespace {

constexpr const char* kTtyDevice = "/dev/ttyARM0";
constexpr size_t kBytesPerLine = 16;

}  // namespace

int ArmTtyTestTask::handleRead(const uint8_t* data, ssize_t got) {
    brokenData_ = false;
    if (got < 0) {
        std::perror("Arm-tty read error");
        return 1;
    }
    std::puts("Got some BT TTY data");
    const size_t size = static_cast<size_t>(got);
    for (size_t i = 0; i < size; ++i) {
        std::printf("0x%02X ", data[i]);
        if ((i + 1) % kBytesPerLine == 0) std::printf("\n");
    }
    // Ends a partial last row; a full row already ended with its own line feed.
    if (size % kBytesPerLine != 0) std::printf("\n");
    return 1;
}

int ArmTtyTestTask::run() {
    // Never the tool's controlling terminal: a hang-up on the line must not end the tool.
    fd_ = ::open(base::SystemPath(kTtyDevice).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        std::printf("Failed opening %s\n", kTtyDevice);
        return -1;
    }
    int result = 1;
    while (result != 0) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd_, &readable);
        timeval timeout{1, 0};
        const int ready = ::select(fd_ + 1, &readable, nullptr, nullptr, &timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            std::puts("Timed out waiting for BT TTY data");
            continue;
        }
        uint8_t buffer[ArmListener::kReadSize];
        // A select error other than EINTR is passed on as a failed read, so handleRead prints it
        // with the current errno.
        result = handleRead(buffer, ready < 0 ? -1 : ::read(fd_, buffer, sizeof buffer));
        sleep(1);
    }
    sleep(1);
    ::close(fd_);
    fd_ = -1;
    return 0;
}
