#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/Wait.h"

namespace testbench {

// How a child ended: an exit code, or the signal that ended it.
struct ExitStatus {
    bool exited = false;
    int code = -1;
    int signal = 0;

    bool ExitedWith(int wanted) const { return exited && code == wanted; }
    std::string Describe() const;
};

// The environment of the test process with some variables replaced or removed, for a child.
struct Environment {
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;

    // The value the child will see, or nullopt when it will not have the variable.
    std::optional<std::string> Get(const std::string& name) const;
};

// Where a child's output goes and what it may write.
struct ChildOutput {
    std::string output;        // stdout (and stderr, unless `errors` is set) appended to this file
    std::string errors;        // stderr appended to this file instead
    off_t fileSizeLimit = -1;  // bytes any file of the child may grow to, a write past them failing
                               // with EFBIG as on a full disk (the child is not stopped by SIGXFSZ);
                               // -1: no limit
};

// One program started by the bench (fork and exec): stdin from /dev/null, stdout and stderr
// appended to one file, signals unblocked and at their defaults, in a process group of its own,
// killed when the test process dies. Every wait is bounded, and whatever is left of the group is
// killed when the object goes, so a broken program fails a test instead of hanging it.
class ChildProcess {
public:
    // argv[0] without a "/" is looked up on PATH. Throws std::runtime_error when it cannot start.
    ChildProcess(const std::vector<std::string>& argv, const Environment& environment,
                 const std::string& outputPath);
    ChildProcess(const std::vector<std::string>& argv, const Environment& environment,
                 const ChildOutput& output);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    // The status once the child has ended (and has been reaped), else nullopt.
    std::optional<ExitStatus> Status();
    void Signal(int signal);
    // Waits for the child to end by itself.
    std::optional<ExitStatus> WaitExit(Bound bound);
    // SIGTERM, then SIGKILL when the child is still there after `bound`.
    ExitStatus Terminate(Bound bound);

private:
    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
};

}  // namespace testbench
