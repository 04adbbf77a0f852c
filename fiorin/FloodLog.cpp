/*
 * Keeps one LogThrottle per format for the installing thread, reached through a thread-local
 * pointer that Scope sets and restores, so scopes nest.
 */
#include "FloodLog.h"

namespace {

thread_local FloodLog* gCurrent = nullptr;

}  // namespace

bool FloodLog::Allow(int priority, const char* format) {
    auto it = sites_.find(format);
    if (it == sites_.end()) {
        // Made on a site's first line; the throttle calls it with the count it held back.
        auto report = [priority, format](unsigned held) {
            Log(priority, "%u more lines like \"%s\" in the last second", held, format);
        };
        it = sites_.emplace(format, std::make_unique<base::LogThrottle>(report, loop_)).first;
    }
    return it->second->Allow();
}

FloodLog::Scope::Scope(FloodLog& log) : previous_(gCurrent) {
    gCurrent = &log;
}

FloodLog::Scope::~Scope() {
    gCurrent = previous_;
}

bool FloodLog::Let(int priority, const char* format) {
    return gCurrent == nullptr || gCurrent->Allow(priority, format);
}
