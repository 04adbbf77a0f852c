/*
 * Implements DeviceIo with the real system calls and chooses at run time between that
 * implementation and a fake. Current() gives the installed replacement if there is one, else the
 * System() singleton. ScopedDeviceIo installs a replacement and puts the previous one back when it
 * is destroyed.
 */
#include "DeviceIo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/BoundedFile.h"
#include "base/FloodLog.h"
#include "base/SystemPaths.h"

namespace Vuzazed {

namespace {

class SystemDeviceIo final : public DeviceIo {
public:
    int Open(const std::string& unitPath, int flags) override {
        const std::string path = base::SystemPath(unitPath);
        // O_CLOEXEC keeps the descriptor out of child processes, and O_NOCTTY keeps a terminal
        // node from becoming the controlling terminal.
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return fd;
        struct stat st {};
        // A node that fstat cannot describe is refused in the same way as a node of the wrong
        // kind.
        if (fstat(fd, &st) == 0 && base::IsKind(st.st_mode, base::NodeKind::Device)) return fd;
        // A file, folder or socket put where the driver's node belongs is nothing to talk to.
        FLOOD_LOG(LOG_ERR, "%s is %s, not a device; it is not used", path.c_str(),
                  base::FileTypeName(st.st_mode));
        ::close(fd);
        // errno is set after close, so close's own errno cannot replace it; callers see the same
        // -1 and errno form as a failed open.
        errno = ENODEV;
        return -1;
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
    // A function-local static: it is built on first use and lives until the program exits.
    static SystemDeviceIo system;
    return system;
}

DeviceIo& DeviceIo::Current() {
    return current_ != nullptr ? *current_ : System();
}

// Saving the previous pointer lets nested scopes restore in reverse order.
ScopedDeviceIo::ScopedDeviceIo(DeviceIo& replacement) : previous_(DeviceIo::current_) {
    DeviceIo::current_ = &replacement;
}

ScopedDeviceIo::~ScopedDeviceIo() {
    DeviceIo::current_ = previous_;
}

}  // namespace Vuzazed
