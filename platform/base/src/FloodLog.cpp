/*
 * Rate-limits log lines by site, a site being a string that names where a line comes from. Each
 * site gets its own LogThrottle on first use. A Scope makes one FloodLog current for its thread,
 * and the static Let and LetOf ask that log, letting every line pass when no scope is open.
 */
#include "base/FloodLog.h"

#include <cstring>
#include <utility>

namespace base {

namespace {

thread_local FloodLog* gCurrent = nullptr;

}  // namespace

void FloodLog::LinesLike(int priority, const std::string& site, unsigned held) {
    Log(priority, "%u more lines like \"%s\" in the last second", held, site.c_str());
}

FloodLog::FloodLog(sd_event* loop, Summary summary)
    : summary_(summary), loop_(loop), clock_(LogThrottle::MonotonicMilliseconds) {}

bool FloodLog::Allow(int priority, const std::string& site) {
    auto it = sites_.find(site);
    if (it == sites_.end()) {
        // The report copies the summary and the site, so it does not reach back into this FloodLog
        // for them.
        auto report = [summary = summary_, priority, site](unsigned held) { summary(priority, site, held); };
        auto throttle = std::make_unique<LogThrottle>(
            report, loop_, LogThrottle::kDefaultWindowMs, [this] { return clock_(); }, kBurst);
        it = sites_.emplace(site, std::move(throttle)).first;
    }
    return it->second->Allow();
}

void FloodLog::SetClock(LogThrottle::Clock clock) {
    // The windows open now were timed on the old clock and do not compare with the new one's
    // times: what they hold goes out, and every site starts afresh.
    sites_.clear();
    clock_ = clock ? std::move(clock) : LogThrottle::Clock(LogThrottle::MonotonicMilliseconds);
}

// Scopes nest on one thread and must end in reverse order, since each restores the log that was
// current before it.
FloodLog::Scope::Scope(FloodLog& log) : previous_(gCurrent) {
    gCurrent = &log;
}

FloodLog::Scope::~Scope() {
    gCurrent = previous_;
}

bool FloodLog::Let(int priority, const std::string& site) {
    return gCurrent == nullptr || gCurrent->Allow(priority, site);
}

bool FloodLog::LetOf(int priority, const char* format, const char* who) {
    return gCurrent == nullptr || gCurrent->Allow(priority, SiteName(format, who));
}

// Only the first "%s" is filled, so "Cannot start %s: %s" with "ls" gives "Cannot start ls: %s".
std::string SiteName(const char* format, const char* first) {
    std::string name(format);
    const size_t at = name.find("%s");
    if (at != std::string::npos) name.replace(at, 2, first);
    return name;
}

}  // namespace base
