/*
 * Binds a Unix datagram socket at <root>/dev/log, so that anything logging to that path lands in a
 * queue the test drains with Take. Take returns every waiting datagram without blocking, and the
 * destructor closes the socket.
 */
#include "testing/UnreadSystemLog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "testing/TempDir.h"

namespace testbench {

UnreadSystemLog::UnreadSystemLog(const std::string& root) {
    MakeDirs(root + "/dev");
    const std::string path = root + "/dev/log";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path also needs room for the terminating NUL that the memcpy below copies, so a path
    // exactly as long as sun_path is refused.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd_ >= 0) close(fd_);
        throw std::runtime_error("no datagram socket at " + path);
    }
}

UnreadSystemLog::~UnreadSystemLog() {
    close(fd_);
}

std::vector<std::string> UnreadSystemLog::Take() {
    std::vector<std::string> got;
    char buffer[65536];
    for (;;) {
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) return got;
        got.emplace_back(buffer, static_cast<size_t>(n));
    }
}

}  // namespace testbench
