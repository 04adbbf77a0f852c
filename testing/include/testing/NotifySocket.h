#pragma once

#include <functional>
#include <string>
#include <vector>

#include "testing/TempDir.h"
#include "testing/Wait.h"

namespace testbench {

// The socket a daemon's sd_notify writes to: a Unix datagram socket in a temporary folder, for
// NOTIFY_SOCKET. Keeps every datagram it receives.
class NotifySocket {
public:
    NotifySocket();
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& Path() const { return path_; }

    // True once some datagram holds `line` as one of its lines (sd_notify sends "READY=1", or
    // several assignments separated by newlines). Gives up after `bound`, or as soon as
    // `keepWaiting` says false.
    bool WaitFor(const std::string& line, Bound bound, const std::function<bool()>& keepWaiting = nullptr);

    // Every datagram received so far, in order.
    std::vector<std::string> Messages();

private:
    // Takes whatever is queued; with timeoutMs > 0 first waits that long for something.
    void Receive(int timeoutMs);
    bool Holds(const std::string& line) const;

    TempDir dir_;
    std::string path_;
    int fd_ = -1;
    std::vector<std::string> messages_;
};

}  // namespace testbench
