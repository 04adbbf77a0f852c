/*
 * Launches the daemon under test in a bench environment and lets a test wait on it. The
 * constructor points readiness notification at notify_ and forces stderr logging. Unless the
 * caller gave a camera address, it supplies one on a bound but non-listening loopback port. It
 * also sets or unsets VELMORA_ROOT and requires both bus addresses before spawning, with output
 * captured in dir_. WaitReady and WaitBusName stop early if the process exits, and Stop and Output
 * delegate to the child and its log file.
 */
#include "testing/DaemonRunner.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/Handles.h"
#include "testing/WireValue.h"

namespace testbench {

namespace {

constexpr const char* kCameraAddressVariable = "VELMORA_CAMERA_ADDRESS";

// Binds a TCP socket to a free port of 127.0.0.1 without listening; `port` gets the port.
int BindClosedPort(uint16_t& port) {
    // Port 0 lets the kernel pick a free port; getsockname reads the chosen one back into address.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("DaemonRunner: socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        const int error = errno;
        close(fd);
        throw std::runtime_error(std::string("DaemonRunner: a loopback port: ") + std::strerror(error));
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

DaemonRunner::DaemonRunner(const DaemonOptions& options) : dir_("velmora-daemon") {
    Environment environment = options.environment;
    environment.set["NOTIFY_SOCKET"] = notify_.Path();
    environment.set["VELMORA_LOG_STDERR"] = "1";
    // Tests the caller's options, so a caller-supplied address is kept as given.
    if (!options.environment.set.count(kCameraAddressVariable)) {
        uint16_t port = 0;
        // closedPort_ keeps the descriptor open for the runner's lifetime, so the port stays bound
        // while the daemon uses the address.
        closedPort_.fd = BindClosedPort(port);
        environment.set[kCameraAddressVariable] = "127.0.0.1:" + std::to_string(port);
        auto& unset = environment.unset;
        // Unset entries override set ones in Environment, so the name must leave unset or the
        // chosen address would be dropped.
        unset.erase(std::remove(unset.begin(), unset.end(), kCameraAddressVariable), unset.end());
    }
    if (!options.root.empty())
        environment.set["VELMORA_ROOT"] = options.root;
    else
        environment.unset.push_back("VELMORA_ROOT");

    // Environment::Get sees inherited values too, so buses started earlier in this process count.
    for (const char* variable : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"}) {
        auto value = environment.Get(variable);
        if (!value || value->empty())
            throw std::runtime_error(std::string("DaemonRunner: ") + variable +
                                     " is not set; start PrivateBuses first");
    }
    // Cannot be missing here: the loop above threw if it was absent or empty.
    userBus_ = *environment.Get("DBUS_SESSION_BUS_ADDRESS");

    std::vector<std::string> argv = {options.binary};
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    process_ = std::make_unique<ChildProcess>(argv, environment, dir_ / "output.log");
}

DaemonRunner::~DaemonRunner() = default;

DaemonRunner::ClosedPort::~ClosedPort() {
    if (fd >= 0) close(fd);
}

bool DaemonRunner::WaitReady(Bound bound) {
    // The predicate ends the wait with false once the daemon has exited instead of waiting out
    // bound.
    return notify_.WaitFor("READY=1", bound, [this] { return process_->Running(); });
}

bool DaemonRunner::WaitBusName(const std::string& name, Bound bound) {
    // Opens a fresh connection to the session bus for each wait and closes it on return.
    const base::Bus bus(OpenBusAt(userBus_));
    return WaitUntil(
        bound, [&] { return NameHasOwner(bus.get(), name); }, [this] { return process_->Running(); });
}

ExitStatus DaemonRunner::Stop(Bound bound) {
    return process_->Terminate(bound);
}

std::string DaemonRunner::Output() const {
    return ReadFile(dir_ / "output.log");
}

}  // namespace testbench
