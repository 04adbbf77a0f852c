#include "FloodLog.h"

#include <utility>

#include "base/Log.h"

namespace {

base::LogThrottle::Clock& SharedClock() {
    static base::LogThrottle::Clock clock = base::LogThrottle::MonotonicMilliseconds;
    return clock;
}

}  // namespace

FloodLog::FloodLog(int priority, const char* site)
    : throttle_(
          [priority, site](unsigned held) {
              Log(priority, "%s: %u more lines like it in the last second", site, held);
          },
          nullptr, base::LogThrottle::kDefaultWindowMs, [] { return SharedClock()(); }) {}

void FloodLog::SetClock(base::LogThrottle::Clock clock) {
    SharedClock() =
        clock ? std::move(clock) : base::LogThrottle::Clock(base::LogThrottle::MonotonicMilliseconds);
}
