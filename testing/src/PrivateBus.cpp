#include "testing/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "Spawn.h"

namespace testbench {

namespace {

std::string Config(const std::string& listen) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>" +
           listen +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <auth>ANONYMOUS</auth>\n"
           "  <allow_anonymous/>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow user=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// Reads the first line the daemon prints, with a bound so a broken daemon fails the test
// instead of hanging it.
std::string ReadLine(int fd, int timeoutMs) {
    std::string line;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, timeoutMs);
        if (r <= 0) return {};
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n <= 0) return {};
        if (c == '\n') return line;
        line.push_back(c);
    }
}

}  // namespace

DbusDaemon::DbusDaemon(const std::string& listen) : dir_("velmora-bus") {
    std::string where = listen.empty() ? "unix:path=" + dir_.Path() + "/bus" : listen;
    std::string config = dir_ / "bus.conf";
    WriteFile(config, Config(where));

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    // Through the bench's own spawn: the daemon goes when the test process dies, even by a crash,
    // and sits in a group of its own, so that a Ctrl-C meant for the simulator does not take the
    // bus away before the daemons on it are stopped.
    SpawnRequest request;
    request.argv = {"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=3"};
    request.environment = CurrentEnvironment();
    request.fds = {{3, pipeFds[1]}};
    try {
        pid_ = Spawn(request);
    } catch (const std::exception&) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        throw std::runtime_error("cannot start dbus-daemon");
    }
    close(pipeFds[1]);
    address_ = ReadLine(pipeFds[0], 10000);
    close(pipeFds[0]);
    if (address_.empty()) {
        Stop();
        throw std::runtime_error("dbus-daemon did not report its address");
    }
}

DbusDaemon::~DbusDaemon() {
    Stop();
}

void DbusDaemon::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

PrivateBuses::PrivateBuses() {
    if (const char* v = getenv("DBUS_SESSION_BUS_ADDRESS")) hadUser_ = true, oldUser_ = v;
    if (const char* v = getenv("DBUS_SYSTEM_BUS_ADDRESS")) hadSystem_ = true, oldSystem_ = v;
    setenv("DBUS_SESSION_BUS_ADDRESS", user_.Address().c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", system_.Address().c_str(), 1);
}

PrivateBuses::~PrivateBuses() {
    if (hadUser_)
        setenv("DBUS_SESSION_BUS_ADDRESS", oldUser_.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (hadSystem_)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", oldSystem_.c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace testbench
