#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "base/CommandRunner.h"

// Pieces shared by the waiting and the background runner.
namespace base::detail {

// Where one of the child's output streams goes: /dev/null, or a descriptor.
struct StreamTarget {
    Output output = Output::Discard;
    int fd = -1;  // the write end, with Output::Capture and Output::Log
};

// Whether the child stays in the daemon's process group or leads one of its own, so that everything
// it starts can be ended with it.
enum class ProcessGroup {
    Daemon,
    Own,
};

// The program's name for log lines: argv[0] only, never the arguments.
std::string ProgramName(const std::vector<std::string>& argv);

// Spawns argv as described in CommandRunner.h. 0 and `pid`, or a negative errno, logged. With
// ProcessGroup::Own the group's id is the child's pid.
int SpawnProgram(const std::vector<std::string>& argv, StreamTarget out, StreamTarget err, ProcessGroup group,
                 pid_t& pid);

ExitStatus FromWaitStatus(int waitStatus);
ExitStatus FromChildInfo(const siginfo_t& info);
ExitStatus FailedWith(int negativeErrno);

// Logs how a child ended: debug for success, info otherwise.
void LogEnding(const std::string& name, const ExitStatus& status);

std::string ErrorText(int negativeErrno);

// Whether a stream's output is read into the result.
inline bool Captured(Output output) {
    return output != Output::Discard;
}

// For Output::Log: the first kLoggedOutputLines lines of `text`, each clipped.
void LogOutput(const std::string& name, const std::string& text);

// Ends the group that `pid` leads. Called before the leader is reaped, while its pid still names
// the group and cannot have gone to another process.
void KillGroup(pid_t pid);

// sd-event's child sources want SIGCHLD blocked: blocks it in the calling thread when it is not.
void BlockChildSignal();

}  // namespace base::detail
