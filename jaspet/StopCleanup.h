#pragma once

#include <signal.h>

#include <string>

// A half-written temporary file must not outlive a run that is stopped: a technician's Ctrl-C, a
// closed terminal or the service manager's SIGTERM would otherwise leave it behind in the RAM-backed
// /var/volatile. While a file is named here, SIGTERM, SIGINT and SIGHUP remove it before they end
// the process as they would have anyway (a signal the process was started ignoring stays ignored).
namespace StopCleanup {

// Holds SIGTERM, SIGINT and SIGHUP back while it lives, so that a file is created and named, or
// renamed and forgotten, as one step: a stop never finds a name that is not the file's.
class HeldStops {
public:
    HeldStops();
    ~HeldStops();
    HeldStops(const HeldStops&) = delete;
    HeldStops& operator=(const HeldStops&) = delete;

private:
    sigset_t previous_;
};

// The file a stop removes (one at a time; a later call replaces it). Call with the stops held.
void removeOnStop(const std::string& path);
// Nothing to remove any more. Call with the stops held.
void forget();

}  // namespace StopCleanup
