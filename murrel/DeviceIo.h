#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>

#include "base/BoundedFile.h"
#include "base/SystemPaths.h"

namespace Vuzazed {

// The board driver's device files (/dev/arm-*) and their ioctls. Everything murrel does with them
// goes through DeviceIo::Current(): the real system calls by default, a fake in unit tests. Paths
// are the unit's paths; the real implementation opens them under base::SystemPath.
class DeviceIo {
public:
    virtual ~DeviceIo() = default;

    // As open(2), read(2), write(2), close(2) and ioctl(2): -1 with errno set on failure. The real
    // Open refuses a node that is neither a character device nor a FIFO (ENODEV, one log line).
    virtual int Open(const std::string& unitPath, int flags) = 0;
    virtual ssize_t Read(int fd, void* buffer, size_t size) = 0;
    virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
    virtual int Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, long argument) = 0;
    // Waits until fd is readable: > 0 readable, 0 timed out, < 0 failed.
    virtual int WaitReadable(int fd, int timeoutMs) = 0;

    static DeviceIo& Current();
    static DeviceIo& System();

private:
    friend class ScopedDeviceIo;
    static DeviceIo* current_;
};

// Runs `sequence`, which opens, uses and closes one device through DeviceIo, off the calling
// thread within the call bound (base/BoundedFile.h): a driver that does not take a write or an
// ioctl costs the loop one bound, and fails the device's next sequences at once until it answers.
// Gives what the sequence gave, or `failed` when it did not run to its end in time. The sequence
// owns what it uses (capture by value): after a time-out it may still run on.
template <typename F, typename R = decltype(std::declval<F&>()())>
R OnDevice(const std::string& unitPath, F sequence, R failed,
           std::chrono::milliseconds bound = base::kFileCallBound) {
    R result = failed;
    if (base::RunBoundedFor(base::SystemPath(unitPath), std::move(sequence), result, bound) !=
        base::Bounded::Done)
        return failed;
    return result;
}

// Puts a fake in place of the real devices for its lifetime.
class ScopedDeviceIo {
public:
    explicit ScopedDeviceIo(DeviceIo& replacement);
    ~ScopedDeviceIo();
    ScopedDeviceIo(const ScopedDeviceIo&) = delete;
    ScopedDeviceIo& operator=(const ScopedDeviceIo&) = delete;

private:
    DeviceIo* previous_;
};

}  // namespace Vuzazed
