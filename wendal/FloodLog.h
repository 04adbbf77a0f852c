#pragma once

#include "base/LogThrottle.h"

// A log site that a caller's or a neighbour's flood can reach (a read of a property, a serial
// write, a settings change, a failing board call): the first line of a burst is logged in full,
// the rest of its second only counted, and the count is logged with the site's name once the
// second has passed (base::LogThrottle). Loop thread only, like the sites.
class FloodLog {
public:
    // `site` is a literal that names the line in the count's summary.
    FloodLog(int priority, const char* site);
    FloodLog(const FloodLog&) = delete;
    FloodLog& operator=(const FloodLog&) = delete;

    // True when the caller logs this occurrence in full.
    bool Allow() { return throttle_.Allow(); }

    // The clock of every site from now on; tests move it past the window.
    static void SetClock(base::LogThrottle::Clock clock);

private:
    base::LogThrottle throttle_;
};
