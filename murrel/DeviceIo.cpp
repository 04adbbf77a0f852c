#include "DeviceIo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "base/SystemPaths.h"

namespace Vuzazed {

namespace {

class SystemDeviceIo final : public DeviceIo {
public:
    int Open(const std::string& unitPath, int flags) override {
        return ::open(base::SystemPath(unitPath).c_str(), flags | O_CLOEXEC);
    }
    ssize_t Read(int fd, void* buffer, size_t size) override { return ::read(fd, buffer, size); }
    ssize_t Write(int fd, const void* data, size_t size) override { return ::write(fd, data, size); }
    int Close(int fd) override { return ::close(fd); }
    int Ioctl(int fd, unsigned long request, long argument) override {
        return ::ioctl(fd, request, argument);
    }
    int WaitReadable(int fd, int timeoutMs) override {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs);
    }
};

}  // namespace

DeviceIo* DeviceIo::current_ = nullptr;

DeviceIo& DeviceIo::System() {
    static SystemDeviceIo system;
    return system;
}

DeviceIo& DeviceIo::Current() {
    return current_ != nullptr ? *current_ : System();
}

ScopedDeviceIo::ScopedDeviceIo(DeviceIo& replacement) : previous_(DeviceIo::current_) {
    DeviceIo::current_ = &replacement;
}

ScopedDeviceIo::~ScopedDeviceIo() {
    DeviceIo::current_ = previous_;
}

}  // namespace Vuzazed
