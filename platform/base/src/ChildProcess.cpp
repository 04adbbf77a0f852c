#include <pthread.h>
#include <sys/wait.h>

#include <cerrno>
#include <exception>

#include "Spawn.h"
#include "base/CommandRunner.h"
#include "base/Log.h"

namespace base {

ChildProcess::ChildProcess(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}

ChildProcess::~ChildProcess() {
    if (source_) {
        if (!ended_) {
            // Leave the source to the loop, which then reaps the child; it must not call back into us.
            sd_event_source_set_userdata(source_.get(), nullptr);
            int r = sd_event_source_set_floating(source_.get(), 1);
            if (r < 0) {
                Log(LOG_WARNING, "%s (pid %d) is no longer watched and will not be reaped: %s", name_.c_str(),
                    static_cast<int>(pid_), detail::ErrorText(r).c_str());
            }
        }
        return;
    }
    if (Running())
        Log(LOG_DEBUG, "%s (pid %d) keeps running on its own", name_.c_str(), static_cast<int>(pid_));
}

bool ChildProcess::Running() {
    if (ended_ || source_) return !ended_;
    for (;;) {
        int waitStatus = 0;
        pid_t r = waitpid(pid_, &waitStatus, WNOHANG);
        if (r == 0) return true;
        if (r == pid_) {
            ExitStatus status = detail::FromWaitStatus(waitStatus);
            detail::LogEnding(name_, status);
            Ended(status);
            return false;
        }
        int e = errno;
        if (e == EINTR) continue;
        // Something else in the process reaped it; how it ended is unknown.
        Log(LOG_WARNING, "Lost track of %s (pid %d): %s", name_.c_str(), static_cast<int>(pid_),
            detail::ErrorText(-e).c_str());
        ended_ = true;
        return false;
    }
}

int ChildProcess::Signal(int signal) {
    // Until the reap the pid stays ours (a zombie takes a signal harmlessly); after it, the pid is
    // free for reuse and must never be signalled.
    if (ended_) return -ESRCH;
    if (kill(pid_, signal) != 0) {
        int e = errno;
        Log(LOG_WARNING, "Cannot send signal %d to %s (pid %d): %s", signal, name_.c_str(),
            static_cast<int>(pid_), detail::ErrorText(-e).c_str());
        return -e;
    }
    return 0;
}

int ChildProcess::Watch(sd_event* event, ExitHandler onExit) {
    if (event == nullptr) return -EINVAL;
    if (source_) return -EBUSY;
    // A child that has ended but is not yet reaped is still ours to watch: the loop sees it at once.
    if (ended_) {
        Log(LOG_WARNING, "Cannot watch %s (pid %d): it has already been reaped", name_.c_str(),
            static_cast<int>(pid_));
        return -ECHILD;
    }
    detail::BlockChildSignal();
    int r = sd_event_add_child(event, source_.out(), pid_, WEXITED, &ChildProcess::OnChildEvent, this);
    if (r < 0) {
        Log(LOG_ERR, "Cannot watch %s (pid %d) on the event loop: %s", name_.c_str(), static_cast<int>(pid_),
            detail::ErrorText(r).c_str());
        return r;
    }
    onExit_ = std::move(onExit);
    return 0;
}

void ChildProcess::Ended(const ExitStatus& status) {
    ended_ = true;
    status_ = status;
}

int ChildProcess::OnChildEvent(sd_event_source*, const siginfo_t* info, void* userdata) {
    // The owner let the child go; sd-event reaps it once we return.
    if (userdata == nullptr) return 0;
    auto* self = static_cast<ChildProcess*>(userdata);
    std::string name;
    try {
        name = self->name_;
        const ExitStatus status = detail::FromChildInfo(*info);
        detail::LogEnding(name, status);
        self->Ended(status);
        // The handler may destroy *self: nothing after this line touches it.
        ExitHandler handler = std::move(self->onExit_);
        if (handler) handler(status);
    } catch (const std::exception& e) {
        Log(LOG_ERR, "The exit handler of %s failed: %s", name.c_str(), e.what());
    } catch (...) {
        Log(LOG_ERR, "The exit handler of %s failed with an unknown exception", name.c_str());
    }
    return 0;
}

int StartCommand(const std::vector<std::string>& argv, std::unique_ptr<ChildProcess>& child) {
    child.reset();
    pid_t pid = -1;
    // A detached child stays in the daemon's group, as a shell's "... &" leaves it.
    int r = detail::SpawnProgram(argv, {}, {}, detail::ProcessGroup::Daemon, pid);
    if (r < 0) return r;
    child.reset(new ChildProcess(pid, detail::ProgramName(argv)));
    return 0;
}

}  // namespace base
