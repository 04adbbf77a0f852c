#include "StopCleanup.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace StopCleanup {

namespace {

constexpr int kStops[] = {SIGTERM, SIGINT, SIGHUP};

// Read by the handler, so plain storage: no allocation, and `armed` set only once the name is whole.
char stopPath[PATH_MAX];
volatile sig_atomic_t armed = 0;

void onStop(int signal) {
    const int error = errno;
    if (armed) unlink(stopPath);
    // The handler was reset on entry, so the signal, held until this returns, ends the process.
    raise(signal);
    errno = error;
}

void installHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int stop : kStops) {
        struct sigaction current {};
        if (sigaction(stop, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = onStop;
        handler.sa_flags = SA_RESETHAND;
        sigemptyset(&handler.sa_mask);
        for (int other : kStops) sigaddset(&handler.sa_mask, other);
        sigaction(stop, &handler, nullptr);
    }
}

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int stop : kStops) sigaddset(&set, stop);
    return set;
}

}  // namespace

HeldStops::HeldStops() {
    const sigset_t stops = stopSet();
    sigprocmask(SIG_BLOCK, &stops, &previous_);
}

HeldStops::~HeldStops() {
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void removeOnStop(const std::string& path) {
    installHandlers();
    armed = 0;
    // A name too long for the buffer is too long for the system to create as well.
    if (path.size() >= sizeof stopPath) return;
    std::memcpy(stopPath, path.c_str(), path.size() + 1);
    armed = 1;
}

void forget() {
    armed = 0;
}

}  // namespace StopCleanup
