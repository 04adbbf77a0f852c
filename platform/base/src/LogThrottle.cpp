#include "base/LogThrottle.h"

#include <time.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <utility>

#include "base/Log.h"

namespace base {

namespace {

// The summary may come this much after its window; the loop can then batch its wake-ups.
constexpr uint64_t kTimerAccuracyUsec = 10000;

}  // namespace

LogThrottle::LogThrottle(Report report, sd_event* event, int64_t windowMs, Clock clock, unsigned burst)
    : report_(std::move(report)),
      event_(event),
      windowMs_(windowMs),
      clock_(std::move(clock)),
      burst_(std::max(1u, burst)) {}

LogThrottle::~LogThrottle() {
    if (held_ == 0) return;
    const unsigned held = held_;
    held_ = 0;
    try {
        report_(held);
    } catch (...) {
        // A destructor has nowhere to send it.
    }
}

int64_t LogThrottle::MonotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + static_cast<int64_t>(now.tv_nsec) / 1000000;
}

bool LogThrottle::Allow() {
    const int64_t now = clock_();
    if (open_ && now - windowStart_ < windowMs_) {
        if (logged_ < burst_) {
            ++logged_;
            return true;
        }
        if (held_ < UINT_MAX) ++held_;
        if (held_ == 1) ArmTimer(now);
        return false;
    }
    if (open_ && held_ > 0) {
        // Reported late (no loop, or a late timer): a timer on time would have reported the count
        // at the end of its window, and the window after that one has passed in silence.
        const bool quietSince = now - windowStart_ >= 2 * windowMs_;
        ReportHeld(now);
        if (quietSince) {
            logged_ = 1;
            return true;
        }
        // The burst goes on past its window: its count goes out, and this occurrence is the first
        // one counted in the next window, so a steady flood gives one line per window.
        held_ = 1;
        ArmTimer(now);
        return false;
    }
    open_ = true;
    windowStart_ = now;
    logged_ = 1;
    held_ = 0;
    return true;
}

void LogThrottle::Poll() {
    if (held_ == 0) return;
    const int64_t now = clock_();
    if (now - windowStart_ >= windowMs_) ReportHeld(now);
}

void LogThrottle::Flush() {
    if (held_ > 0) ReportHeld(clock_());
}

void LogThrottle::ReportHeld(int64_t now) {
    const unsigned held = held_;
    held_ = 0;
    open_ = true;
    windowStart_ = now;
    // The window that follows a count belongs to the flood: nothing of it in full, so a flood's
    // log is its first burst and then one count a window.
    logged_ = burst_;
    report_(held);
}

void LogThrottle::ArmTimer(int64_t now) {
    if (event_ == nullptr) return;
    const int64_t dueInMs = std::max<int64_t>(0, windowStart_ + windowMs_ - now);
    const uint64_t dueInUsec = static_cast<uint64_t>(dueInMs) * 1000u;
    int r;
    if (!timer_) {
        r = sd_event_add_time_relative(event_, timer_.out(), CLOCK_MONOTONIC, dueInUsec, kTimerAccuracyUsec,
                                       OnTimer, this);
    } else {
        r = sd_event_source_set_time_relative(timer_.get(), dueInUsec);
        if (r >= 0) r = sd_event_source_set_enabled(timer_.get(), SD_EVENT_ONESHOT);
    }
    // Without the timer the count still goes out at the next occurrence or at the end.
    if (r < 0) Log(LOG_WARNING, "Log throttle: cannot schedule the summary line: %d", r);
}

int LogThrottle::OnTimer(sd_event_source*, uint64_t, void* userdata) {
    auto* self = static_cast<LogThrottle*>(userdata);
    try {
        self->Poll();
        // Early by the clock the throttle was given: try again at the end of the window.
        if (self->held_ > 0) self->ArmTimer(self->clock_());
    } catch (const std::exception& e) {
        Log(LOG_ERR, "Log throttle: %s", e.what());
    } catch (...) {
        Log(LOG_ERR, "Log throttle: unknown exception");
    }
    return 0;
}

}  // namespace base
