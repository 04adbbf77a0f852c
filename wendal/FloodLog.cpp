/*
 * Gives the process one shared FloodLog whose summaries report how many similar lines a site held
 * back.
 */
#include "FloodLog.h"

namespace {

void Summary(int priority, const std::string& site, unsigned held) {
    Log(priority, "%s: %u more lines like it in the last second", site.c_str(), held);
}

}  // namespace

base::FloodLog& SiteLog() {
    static base::FloodLog log(nullptr, Summary);
    return log;
}
