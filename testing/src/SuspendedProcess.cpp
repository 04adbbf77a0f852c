#include "testing/SuspendedProcess.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "testing/Wait.h"

namespace testbench {

namespace {

// The state letter of /proc/<pid>/stat ('T' once stopped), or '?' when it cannot be read. The
// command name before it is in parentheses and may hold spaces, so the state follows the last ')'.
char ProcessState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream text;
    text << in.rdbuf();
    const std::string stat = text.str();
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return '?';
    return stat[close + 2];
}

}  // namespace

SuspendedProcess::SuspendedProcess(pid_t pid) : pid_(pid) {
    if (pid_ <= 0) throw std::invalid_argument("SuspendedProcess: no process");
    if (kill(pid_, SIGSTOP) < 0)
        throw std::runtime_error("SuspendedProcess: SIGSTOP to " + std::to_string(pid_) +
                                 " failed: " + strerror(errno));
    stopped_ = true;
    if (!WaitUntil(Bound(5000), [this] { return ProcessState(pid_) == 'T'; })) {
        Resume();
        throw std::runtime_error("SuspendedProcess: " + std::to_string(pid_) + " did not stop");
    }
}

SuspendedProcess::~SuspendedProcess() {
    Resume();
}

void SuspendedProcess::Resume() {
    if (!stopped_) return;
    kill(pid_, SIGCONT);
    stopped_ = false;
}

}  // namespace testbench
