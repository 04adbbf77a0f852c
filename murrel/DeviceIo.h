#pragma once

#include <sys/types.h>

#include <string>

namespace Vuzazed {

// The board driver's device files (/dev/arm-*) and their ioctls. Everything murrel does with them
// goes through DeviceIo::Current(): the real system calls by default, a fake in unit tests. Paths
// are the unit's paths; the real implementation opens them under base::SystemPath.
class DeviceIo {
public:
    virtual ~DeviceIo() = default;

    // As open(2), read(2), write(2), close(2) and ioctl(2): -1 with errno set on failure.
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
