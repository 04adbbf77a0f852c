#pragma once

#include <sys/types.h>

namespace testbench {

// Holds a process stopped (SIGSTOP) while the object lives: a neighbour that hangs. Its bus
// connection stays, dbus-daemon keeps taking calls for it and none is answered. The constructor
// returns once the process is stopped, or throws. SIGCONT when the object goes, so the process can
// then be ended as usual; declare it after the object that ends the process.
class SuspendedProcess {
public:
    explicit SuspendedProcess(pid_t pid);
    ~SuspendedProcess();
    SuspendedProcess(const SuspendedProcess&) = delete;
    SuspendedProcess& operator=(const SuspendedProcess&) = delete;

    // Lets it run again before the object goes; safe to call twice.
    void Resume();

private:
    pid_t pid_;
    bool stopped_ = false;
};

}  // namespace testbench
