#include "ChangeLog.h"

#include "base/Log.h"
#include "base/LogText.h"

namespace ControllerDaemon {

ChangeLog::ChangeLog(const char* slot, sd_event* event)
    : slot_(slot),
      throttle_([slot](unsigned held) { Log(LOG_INFO, "%s: %u more changes", slot, held); }, event) {}

bool ChangeLog::Open() {
    if (!throttle_.Allow()) return false;
    Log(LOG_INFO, "%s", slot_);
    return true;
}

void ChangeLog::Key(const std::string& key) {
    Log(LOG_INFO, "name: %s", base::Clipped(key).c_str());
}

}  // namespace ControllerDaemon
