/*
 * Receives datagrams on a Unix socket bound inside a fresh directory and lets a test wait for a
 * given line among them. Receive drains everything pending into the message list, and Holds checks
 * each message line by line. WaitFor alternates the two until the line appears, the deadline
 * passes or the caller's predicate says to stop.
 */
#include "testing/NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace testbench {

NotifySocket::NotifySocket() : dir_("velmora-notify"), path_(dir_ / "notify") {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, hence the >= test.
    if (path_.size() >= sizeof address.sun_path)
        throw std::runtime_error("NotifySocket: path too long: " + path_);
    memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd_ >= 0) close(fd_);
        throw std::runtime_error("NotifySocket: cannot bind " + path_);
    }
}

NotifySocket::~NotifySocket() {
    if (fd_ >= 0) close(fd_);
}

void NotifySocket::Receive(int timeoutMs) {
    if (timeoutMs > 0) {
        pollfd p{fd_, POLLIN, 0};
        // The poll result is ignored; the non-blocking recv loop below finds out whether anything
        // came.
        poll(&p, 1, timeoutMs);
    }
    char buffer[4096];
    while (true) {
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        // The socket is non-blocking, so recv fails once the queue is empty, and that failure ends
        // the drain.
        if (n < 0) return;
        messages_.emplace_back(buffer, static_cast<size_t>(n));
    }
}

bool NotifySocket::Holds(const std::string& line) const {
    for (const auto& message : messages_) {
        std::istringstream lines(message);
        std::string l;
        while (std::getline(lines, l))
            if (l == line) return true;
    }
    return false;
}

bool NotifySocket::WaitFor(const std::string& line, Bound bound, const std::function<bool()>& keepWaiting) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        Receive(0);
        if (Holds(line)) return true;
        if ((keepWaiting && !keepWaiting()) || std::chrono::steady_clock::now() >= deadline) {
            // A final drain after giving up lets a line that arrived during the last wait still
            // count.
            Receive(0);
            return Holds(line);
        }
        Receive(20);
    }
}

std::vector<std::string> NotifySocket::Messages() {
    Receive(0);
    return messages_;
}

}  // namespace testbench
