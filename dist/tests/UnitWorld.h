// The world of the installed units under a real systemd user manager, for the unit-run test
// and its benchmark: both run inside unit-run.sh's namespaces, with the DESTDIR install laid over
// the prefix, so every unit runs the installed program at its installed path. The manager's own
// user bus (dbus.socket) carries the daemons and the test bench's stand-ins; the system bus is a
// private dbus-daemon with BlueZ's and timedated's stand-ins; the board is the simulated one.
//
// A drop-in per unit (the only change to the units) points the daemon at the board, sends its log
// to a file and shortens the watchdog, so that a stopped loop is seen in seconds.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Handles.h"
#include "testing/ChildProcess.h"
#include "testing/DbusMock.h"
#include "testing/FakeNeighbours.h"
#include "testing/FakeProgram.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"
#include "testing/WireValue.h"

namespace unitrun {

struct Daemon {
    const char* name;
    const char* busName;
};
inline const Daemon kDaemons[] = {
    {"murrel", "com.velmora.common.Vuzaze1"},           {"hestor", "com.velmora.common.Controller1"},
    {"pellan", "com.velmora.common.Bluetooth1"},        {"wendal", "com.velmora.common.System1"},
    {"fiorin", "com.velmora.common.RemoteCamMonitor1"},
};

// The watchdog of the test's drop-in: long enough for a loop event held a whole call bound.
inline constexpr int kTestWatchdogSec = 8;

inline std::string Required(const char* variable) {
    const char* value = getenv(variable);
    if (!value || !*value) throw std::runtime_error(std::string(variable) + " is not set (run unit-run.sh)");
    return value;
}

// A command's stdout, cut off after 30 s.
inline std::string Run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(("timeout 30 " + command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

inline std::string Systemctl(const std::string& arguments) {
    return Run("systemctl --user " + arguments);
}

inline std::string Property(const Daemon& d, const std::string& name) {
    return Systemctl("show --value -p " + name + " " + std::string(d.name) + ".service");
}

inline pid_t MainPid(const Daemon& d) {
    return static_cast<pid_t>(std::atoi(Property(d, "MainPID").c_str()));
}

// What one line of /proc/<pid>/status says ("NoNewPrivs" -> "1").
inline std::string ProcStatus(pid_t pid, const std::string& key) {
    const std::string status = testbench::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("\n" + key + ":");
    if (at == std::string::npos) return "";
    size_t begin = status.find_first_not_of(" \t", at + key.size() + 2);
    return status.substr(begin, status.find('\n', begin) - begin);
}

// The private system bus, the test's own from its construction on.
struct SystemBus {
    SystemBus() { setenv("DBUS_SYSTEM_BUS_ADDRESS", daemon.Address().c_str(), 1); }
    const std::string& Address() const { return daemon.Address(); }
    testbench::DbusDaemon daemon;
};

// Everything the units and the stand-ins need that outlives one test: the board, the system bus,
// the tools the daemons run, the manager.
class Manager {
public:
    Manager() {
        PrepareRoot();
        WriteDropIns();
        testbench::Environment environment;
        environment.set["HOME"] = home_.Path();
        environment.set["XDG_CONFIG_HOME"] = home_ / ".config";
        environment.set["XDG_DATA_DIRS"] = Required("VELMORA_UNIT_DATADIR") + ":/usr/local/share:/usr/share";
        // The installed units first, then the manager's own search path (dbus.socket).
        environment.set["SYSTEMD_UNIT_PATH"] = Required("VELMORA_UNIT_DIR") + ":";
        manager_ = std::make_unique<testbench::ChildProcess>(
            std::vector<std::string>{"/lib/systemd/systemd", "--user", "--log-target=console"}, environment,
            logs_ / "manager.log");
        const std::string bus = runtime_ + "/bus";
        if (!testbench::WaitUntil(testbench::Bound(30000), [&] {
                struct stat st;
                return stat(bus.c_str(), &st) == 0 && Systemctl("is-system-running") != "starting";
            }))
            throw std::runtime_error("the user manager did not come up:\n" +
                                     testbench::ReadFile(logs_ / "manager.log"));
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
    }

    std::string Log(const Daemon& d) const {
        return testbench::ReadFile(logs_ / (std::string(d.name) + ".log"));
    }

private:
    void PrepareRoot() {
        const std::string root = board_.Root();
        testbench::MakeDirs(root + "/sys/class/bluetooth/hci0");
        testbench::WriteFile(root + "/etc/velmora/identity",
                             "serial_number=161-000001\nmodel=TESK\ncpu_frequency=800\nsom_model=SOM\n");
        // The service key as installed, where wendal reads it below its root.
        const std::string key = Required("VELMORA_UNIT_SYSCONFDIR") + "/wendal/service-key";
        testbench::WriteFile(root + key, testbench::ReadFile(key));
        chmod((root + key).c_str(), 0600);
        const std::string networkctl = tools_ / "networkctl";
        testbench::WriteFile(networkctl, "#!/bin/sh\necho '  1 wlan0 wlan routable configured'\n");
        chmod(networkctl.c_str(), 0755);
    }

    void WriteDropIns() {
        for (const Daemon& d : kDaemons) {
            const std::string name = d.name;
            testbench::WriteFile(home_ / (".config/systemd/user/" + name + ".service.d/test.conf"),
                                 "[Service]\n"
                                 "Environment=VELMORA_ROOT=" +
                                     board_.Root() +
                                     " VELMORA_LOG_STDERR=1 VELMORA_CAMERA_ADDRESS=127.0.0.1"
                                     " DBUS_SYSTEM_BUS_ADDRESS=" +
                                     system_.Address() + " PATH=" + tools_.Path() + ":/usr/bin:/bin\n" +
                                     "StandardOutput=append:" + (logs_ / (name + ".log")) +
                                     "\n"
                                     "StandardError=inherit\n"
                                     "LimitCORE=0\n"
                                     "WatchdogSec=" +
                                     std::to_string(kTestWatchdogSec) + "s\n");
        }
    }

    testbench::TempDir home_{"unit-run-home"};
    testbench::TempDir logs_{"unit-run-logs"};
    testbench::TempDir tools_{"unit-run-tools"};
    const std::string runtime_ = Required("XDG_RUNTIME_DIR");
    SystemBus system_;
    testbench::SimBoard board_;
    testbench::FakeProgram hcitool_{board_.Root() + "/usr/bin/hcitool"};
    testbench::FakeProgram hciconfig_{tools_ / "hciconfig"};
    testbench::FakeProgram amixer_{tools_ / "amixer"};
    testbench::FakeProgram aplay_{tools_ / "aplay"};
    testbench::FakeProgram kpdQuery_{tools_ / "kpd-query"};
    testbench::FakeTimedated timedated_{"ZUD/Berlin"};
    testbench::DbusMock bluez_{testbench::BluezStandIn("{}")};
    std::unique_ptr<testbench::ChildProcess> manager_;
};

// The stand-ins of the daemons' neighbours on the manager's user bus.
struct Neighbours {
    testbench::FakeSettings settings;
    testbench::FakeStorage storage;
    testbench::FakeJobs jobs{testbench::FakeStorage::kDeviceId,
                             storage.MountPoint() + "/" + testbench::FakeJobs::kJobId};
    testbench::FakeVideo video;
    testbench::FakeSync sync;
    testbench::DbusMock network{testbench::BenchStandIn("network", R"({"mode": "Client"})")};
};

// The unique name's process that owns the daemon's bus name, or -1.
inline pid_t BusNameOwner(const Daemon& d) {
    const base::Bus bus(testbench::OpenBusAt(Required("DBUS_SESSION_BUS_ADDRESS")));
    base::Message reply;
    uint32_t pid = 0;
    if (sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", nullptr, reply.out(), "s", d.busName) < 0 ||
        sd_bus_message_read(reply.get(), "u", &pid) < 0)
        return -1;
    return static_cast<pid_t>(pid);
}

// Active and serving: the unit is running and its main process owns the bus name. `other`
// is a main process it must not be any more (one that was killed), 0 for none.
inline bool Serving(const Daemon& d, pid_t other = 0) {
    const pid_t pid = MainPid(d);
    return pid > 0 && pid != other && Property(d, "ActiveState") == "active" && BusNameOwner(d) == pid;
}

inline bool WaitServing(const Daemon& d, testbench::Bound bound, pid_t other = 0) {
    return testbench::WaitUntil(bound, [&] { return Serving(d, other); });
}

}  // namespace unitrun
