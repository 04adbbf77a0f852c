/*
 * Logs a settings slot's change lines: Open asks the FloodLog whether this change may be logged in
 * full, and Summary is the FloodLog's callback that reports how many changes were only counted.
 */
#include "ChangeLog.h"

#include "base/Log.h"
#include "base/LogText.h"

namespace ControllerDaemon {

namespace {

void Summary(int priority, const std::string& slot, unsigned held) {
    Log(priority, "%s: %u more changes", slot.c_str(), held);
}

}  // namespace

ChangeLog::ChangeLog(const char* slot, sd_event* event) : slot_(slot), log_(event, Summary) {}

bool ChangeLog::Open() {
    if (!log_.Allow(LOG_INFO, slot_)) return false;
    Log(LOG_INFO, "%s", slot_);
    return true;
}

void ChangeLog::Key(const std::string& key) {
    Log(LOG_INFO, "name: %s", base::Clipped(key).c_str());
}

}  // namespace ControllerDaemon
