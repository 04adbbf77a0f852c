#pragma once

#include <systemd/sd-event.h>

#include <string>

#include "base/FloodLog.h"

namespace ControllerDaemon {

// The log lines of one settings slot: its name and the name of each key of a change. A neighbour
// that sends changes without end would write them without end, so only the first change of a
// burst is logged in full; the ones that follow within a second are counted, and one line a
// second tells how many there were.
class ChangeLog {
public:
    // `slot` names the slot in its lines and must outlive this object.
    ChangeLog(const char* slot, sd_event* event);

    // One change: true when its lines are logged, after the slot's own line, which this logs.
    bool Open();
    // The line of one key of a change whose lines are logged.
    static void Key(const std::string& key);
    // For a change whose lines are counted.
    static void Quiet(const std::string&) {}

private:
    const char* slot_;
    base::FloodLog log_;
};

}  // namespace ControllerDaemon
