#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "testing/TempDir.h"

namespace testbench {

// One dbus-daemon of our own, with its own configuration in a temporary folder, stopped by pid.
// `listen` is a D-Bus server address such as "unix:path=..." or "tcp:host=127.0.0.1,port=0";
// Address() is what the daemon reports, with the real port for tcp.
class DbusDaemon {
public:
    explicit DbusDaemon(const std::string& listen = "");
    ~DbusDaemon();
    DbusDaemon(const DbusDaemon&) = delete;
    DbusDaemon& operator=(const DbusDaemon&) = delete;

    const std::string& Address() const { return address_; }
    pid_t Pid() const { return pid_; }
    void Stop();

private:
    TempDir dir_;
    std::string address_;
    pid_t pid_ = -1;
};

// The private user and system buses of one test: both daemons are started and
// DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS point at them until destruction, when the
// old values come back. No test touches the machine's own buses.
class PrivateBuses {
public:
    PrivateBuses();
    ~PrivateBuses();
    PrivateBuses(const PrivateBuses&) = delete;
    PrivateBuses& operator=(const PrivateBuses&) = delete;

    const std::string& UserAddress() const { return user_.Address(); }
    const std::string& SystemAddress() const { return system_.Address(); }
    DbusDaemon& User() { return user_; }
    DbusDaemon& System() { return system_; }

private:
    DbusDaemon user_;
    DbusDaemon system_;
    std::string oldUser_, oldSystem_;
    bool hadUser_ = false, hadSystem_ = false;
};

}  // namespace testbench
