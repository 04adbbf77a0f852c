#pragma once

#include <string>
#include <vector>

namespace testbench {

// A system log that takes datagrams at <root>/dev/log and reads none of them until the test takes
// them: the short queue of a journal that is stuck. Throws std::runtime_error when the socket
// cannot be made.
class UnreadSystemLog {
public:
    explicit UnreadSystemLog(const std::string& root);
    ~UnreadSystemLog();
    UnreadSystemLog(const UnreadSystemLog&) = delete;
    UnreadSystemLog& operator=(const UnreadSystemLog&) = delete;

    // Every datagram queued now, in order.
    std::vector<std::string> Take();

private:
    int fd_ = -1;
};

}  // namespace testbench
