#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/NotifySocket.h"
#include "testing/TempDir.h"

namespace testbench {

struct DaemonOptions {
    std::string binary;
    std::vector<std::string> arguments;
    // VELMORA_ROOT of the daemon (a SimBoard's Root()); empty leaves the variable unset.
    std::string root;
    // Further variables to set or remove; the bus addresses come from the test's environment
    // (PrivateBuses) unless set here. VELMORA_CAMERA_ADDRESS, unless set here, is a closed port on
    // 127.0.0.1: a daemon that asks a remote camera never reaches the camera's own address on the
    // machine's real network.
    Environment environment;
};

// One daemon binary of the unit, started with the test's private buses, NOTIFY_SOCKET pointing at
// a socket of the runner, VELMORA_LOG_STDERR=1, the camera address on loopback and its stdout and
// stderr captured in a file.
// Starts in the constructor; refuses to start when either bus address is unset, so that no daemon
// lands on the machine's own bus. Every wait is bounded; the daemon is killed at destruction.
class DaemonRunner {
public:
    explicit DaemonRunner(const DaemonOptions& options);
    ~DaemonRunner();
    DaemonRunner(const DaemonRunner&) = delete;
    DaemonRunner& operator=(const DaemonRunner&) = delete;

    // True once the daemon reported READY=1; false after `bound` or as soon as the daemon ended.
    bool WaitReady(Bound bound = Bound(10000));
    // True once `name` has an owner on the user bus the daemon was given.
    bool WaitBusName(const std::string& name, Bound bound = Bound(10000));
    bool Running() { return process_->Running(); }
    // SIGTERM and the exit status; SIGKILL when the daemon is still there after `bound`.
    ExitStatus Stop(Bound bound = Bound(10000));
    // For a daemon expected to end by itself; nullopt when it still runs after `bound`.
    std::optional<ExitStatus> WaitExit(Bound bound = Bound(10000)) { return process_->WaitExit(bound); }

    // Everything it wrote to stdout and stderr so far.
    std::string Output() const;
    NotifySocket& Notify() { return notify_; }
    pid_t Pid() const { return process_->Pid(); }

private:
    TempDir dir_;
    NotifySocket notify_;
    std::string userBus_;
    // A TCP port of 127.0.0.1 bound and never listened on, held while the daemon runs: a
    // connection to it is refused, and nothing else can take the port meanwhile.
    struct ClosedPort {
        int fd = -1;
        ~ClosedPort();
    } closedPort_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace testbench
