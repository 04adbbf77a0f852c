/*
 * Starts a child process with a composed environment and redirected output, and tracks how it
 * ended. BuildEnvironment copies the current environment, drops names that are overridden or
 * unset, and appends the overrides; the constructor hands this to Spawn and keeps the pid. Status
 * polls waitpid without blocking and caches the first result in status_, which Running, Signal,
 * WaitExit and Terminate all go through. The destructor kills the child's whole process group and
 * reaps the child if no status was cached.
 */
#include "testing/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Spawn.h"

namespace testbench {

namespace {

// Example: with set {A=1} and unset {B}, inherited A=0, B=2, C=3 become C=3 followed by A=1.
std::vector<std::string> BuildEnvironment(const Environment& environment) {
    std::vector<std::string> entries;
    for (const auto& entry : CurrentEnvironment()) {
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = environment.set.count(name) != 0;
        bool removed =
            std::find(environment.unset.begin(), environment.unset.end(), name) != environment.unset.end();
        if (!replaced && !removed) entries.push_back(entry);
    }
    for (const auto& [name, value] : environment.set) entries.push_back(name + "=" + value);
    return entries;
}

// If neither branch applies, exited stays false and signal 0, which Describe reports as still
// running.
ExitStatus FromWaitStatus(int status) {
    ExitStatus s;
    if (WIFEXITED(status)) {
        s.exited = true;
        s.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        s.signal = WTERMSIG(status);
    }
    return s;
}

}  // namespace

std::string ExitStatus::Describe() const {
    if (exited) return "exit status " + std::to_string(code);
    if (signal != 0) return std::string("killed by signal ") + strsignal(signal);
    return "still running";
}

// Same precedence as BuildEnvironment: an unset name hides everything, a set value beats the
// inherited one.
std::optional<std::string> Environment::Get(const std::string& name) const {
    if (std::find(unset.begin(), unset.end(), name) != unset.end()) return std::nullopt;
    auto it = set.find(name);
    if (it != set.end()) return it->second;
    if (const char* v = getenv(name.c_str())) return std::string(v);
    return std::nullopt;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Environment& environment,
                           const std::string& outputPath)
    : ChildProcess(argv, environment, ChildOutput{outputPath, "", -1}) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Environment& environment,
                           const ChildOutput& output) {
    SpawnRequest request;
    request.argv = argv;
    request.environment = BuildEnvironment(environment);
    request.outputPath = output.output;
    request.errorPath = output.errors;
    request.fileSizeLimit = output.fileSizeLimit;
    pid_ = Spawn(request);
}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0) return;
    // The whole group: a daemon's own children (scripts it started) go with it.
    kill(-pid_, SIGKILL);
    // Reaps only when Status has not already done so, retrying a wait interrupted by a signal.
    if (!status_) {
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::optional<ExitStatus> ChildProcess::Status() {
    if (!status_ && pid_ > 0) {
        int status;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        // waitpid returns 0 while the child runs, so only a real exit is cached.
        if (r == pid_) status_ = FromWaitStatus(status);
    }
    return status_;
}

bool ChildProcess::Running() {
    return !Status().has_value();
}

void ChildProcess::Signal(int signal) {
    if (Running()) kill(pid_, signal);
}

std::optional<ExitStatus> ChildProcess::WaitExit(Bound bound) {
    WaitUntil(bound, [this] { return Status().has_value(); });
    return status_;
}

// SIGTERM goes to the child alone; only if it outlives bound does SIGKILL hit the whole group,
// followed by a blocking reap so a status is always returned.
ExitStatus ChildProcess::Terminate(Bound bound) {
    Signal(SIGTERM);
    if (auto s = WaitExit(bound)) return *s;
    kill(-pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = FromWaitStatus(status);
    return *status_;
}

}  // namespace testbench
