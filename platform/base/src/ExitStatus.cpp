/*
 * Turns a child's ending into an ExitStatus from one of three sources: a raw wait status, the
 * siginfo_t of a child event, or a negative errno when the program could not be run. Depending on
 * kind, code holds the exit status, the signal number or the negative errno. Describe renders that
 * as text, and LogEnding logs it at debug priority on success and at info priority otherwise.
 */
#include <string.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

#include "Spawn.h"
#include "base/Log.h"

namespace base {

namespace {

std::string SignalName(int signal) {
    // sigabbrev_np gives the name without its "SIG" prefix, or null for a number it does not know,
    // so 9 reads "SIGKILL" and an unknown 99 reads "signal 99".
    const char* abbreviation = sigabbrev_np(signal);
    if (abbreviation == nullptr) return "signal " + std::to_string(signal);
    return std::string("SIG") + abbreviation;
}

}  // namespace

std::string ExitStatus::Describe() const {
    switch (kind) {
        case Kind::Exited:
            return "exited with status " + std::to_string(code);
        case Kind::Signalled:
            if (timedOut) return "ran past its time bound and was killed by " + SignalName(code);
            return "was killed by " + SignalName(code);
        case Kind::Failed:
            break;
    }
    // Failed keeps the errno negated, so ErrorText negates it back: -ENOENT reads "No such file or
    // directory".
    return "could not be run: " + detail::ErrorText(code);
}

namespace detail {

std::string ErrorText(int negativeErrno) {
    return std::error_code(-negativeErrno, std::generic_category()).message();
}

ExitStatus FailedWith(int negativeErrno) {
    ExitStatus status;
    status.kind = ExitStatus::Kind::Failed;
    status.code = negativeErrno;
    return status;
}

ExitStatus FromWaitStatus(int waitStatus) {
    ExitStatus status;
    if (WIFEXITED(waitStatus)) {
        status.kind = ExitStatus::Kind::Exited;
        status.code = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        status.kind = ExitStatus::Kind::Signalled;
        status.code = WTERMSIG(waitStatus);
    } else {
        // A stopped or continued child is neither exited nor signalled, and is reported as a
        // failure with ECHILD.
        status = FailedWith(-ECHILD);
    }
    return status;
}

ExitStatus FromChildInfo(const siginfo_t& info) {
    ExitStatus status;
    switch (info.si_code) {
        case CLD_EXITED:
            status.kind = ExitStatus::Kind::Exited;
            status.code = info.si_status;
            break;
        case CLD_KILLED:
        // A core-dumping death is still a signal death, and si_status carries the signal.
        case CLD_DUMPED:
            status.kind = ExitStatus::Kind::Signalled;
            status.code = info.si_status;
            break;
        default:
            status = FailedWith(-ECHILD);
            break;
    }
    return status;
}

void LogEnding(const std::string& name, const ExitStatus& status) {
    // Whether an ending is a fault is the caller's call; a runner's own failures are logged as errors
    // where they happen.
    Log(status.Succeeded() ? LOG_DEBUG : LOG_INFO, "%s %s", name.c_str(), status.Describe().c_str());
}

}  // namespace detail

}  // namespace base
