#pragma once

#include <systemd/sd-event.h>

#include <cstdint>
#include <functional>

#include "base/Handles.h"

namespace base {

// Keeps one kind of log line from flooding the log when its cause repeats (a device sending
// garbage, say), without losing count of it.
//
// The first `burst` occurrences of a burst are logged in full by the caller; the window starts with
// the first of them and is not moved by the ones that follow. The ones beyond `burst` within the
// window are only counted, and each count is handed to `report` (which logs the summary line with
// its own literal format) once its window has passed. A burst that goes on past its window is a
// flood: the windows that follow count every occurrence, so a steady flood gives one summary line
// per window, whatever `burst` is. A count is never dropped: it is reported by the loop's timer at
// the end of its window when there is a loop, else at the next occurrence after the window, at
// Flush, or at the latest when the throttle is destroyed. Once a window passes with nothing
// counted (after the count's own window, also when the count went out late), the next occurrences
// are logged in full again.
//
// Loop thread only.
class LogThrottle {
public:
    // Milliseconds on a clock that never jumps.
    using Clock = std::function<int64_t()>;
    // Gets the number of occurrences that were counted but not logged; never 0.
    using Report = std::function<void(unsigned held)>;

    static constexpr int64_t kDefaultWindowMs = 1000;

    // `event` may be null: the counts are then reported by the later calls only. `burst` is at
    // least 1.
    explicit LogThrottle(Report report, sd_event* event = nullptr, int64_t windowMs = kDefaultWindowMs,
                         Clock clock = MonotonicMilliseconds, unsigned burst = 1);
    // Reports what is still held.
    ~LogThrottle();
    LogThrottle(const LogThrottle&) = delete;
    LogThrottle& operator=(const LogThrottle&) = delete;

    // One occurrence: true when the caller logs it in full, false when it was counted.
    bool Allow();
    // Reports the held count when its window has passed.
    void Poll();
    // Reports the held count now, window or not.
    void Flush();

    unsigned Held() const { return held_; }

    static int64_t MonotonicMilliseconds();

private:
    static int OnTimer(sd_event_source* source, uint64_t usec, void* userdata);
    void ReportHeld(int64_t now);
    void ArmTimer(int64_t now);

    Report report_;
    sd_event* event_;
    int64_t windowMs_;
    Clock clock_;
    unsigned burst_;
    bool open_ = false;  // a window has started: at the last line logged or reported
    int64_t windowStart_ = 0;
    unsigned logged_ = 0;  // in full in this window; a window opened by a report gets none
    unsigned held_ = 0;
    EventSource timer_;
};

}  // namespace base
