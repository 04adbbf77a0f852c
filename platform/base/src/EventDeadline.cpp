#include "base/EventDeadline.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace base {

namespace {

// The deadline an EventDeadline of this thread set; 0 for none.
thread_local int64_t tDeadlineUsec = 0;

// The loop a LoopEvents names, on its own thread only: every wait reads it, without a lock.
thread_local sd_event* tLoop = nullptr;

// Which loop is named, so that only one is at a time (the mutex orders the namings); read
// without the lock, so a LoopEvents that ends on another thread still unnames its loop.
struct NamedLoop {
    std::mutex mutex;
    std::atomic<sd_event*> loop{nullptr};
};

NamedLoop& Named() {
    static NamedLoop* named = new NamedLoop;  // never destroyed: threads may wait while the process exits
    return *named;
}

// The deadline of the event the named loop dispatches now, when this is its thread; 0 else.
int64_t LoopDeadline() {
    if (!tLoop || Named().loop.load(std::memory_order_acquire) != tLoop) return 0;
    if (sd_event_get_state(tLoop) != SD_EVENT_RUNNING) return 0;
    uint64_t woke = 0;
    if (sd_event_now(tLoop, CLOCK_MONOTONIC, &woke) < 0) return 0;
    return static_cast<int64_t>(woke + kEventBoundUsec);
}

}  // namespace

int64_t MonotonicUsec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

EventDeadline::EventDeadline(uint64_t boundUsec) : outer_(tDeadlineUsec) {
    // A scope inside another never gives more time than the outer one has left.
    const int64_t mine = MonotonicUsec() + static_cast<int64_t>(boundUsec);
    if (outer_ == 0 || mine < outer_) tDeadlineUsec = mine;
}

EventDeadline::~EventDeadline() {
    tDeadlineUsec = outer_;
}

LoopEvents::LoopEvents(sd_event* loop) {
    if (!loop) return;
    NamedLoop& named = Named();
    std::lock_guard<std::mutex> lock(named.mutex);
    if (named.loop) return;
    named.loop = loop;
    tLoop = loop;
    named_ = true;
}

LoopEvents::~LoopEvents() {
    if (!named_) return;
    NamedLoop& named = Named();
    std::lock_guard<std::mutex> lock(named.mutex);
    named.loop = nullptr;
    tLoop = nullptr;
}

int64_t CurrentDeadline() {
    if (tDeadlineUsec != 0) return tDeadlineUsec;
    return LoopDeadline();
}

std::chrono::milliseconds LeftOf(std::chrono::milliseconds bound) {
    const int64_t deadline = CurrentDeadline();
    if (deadline == 0) return bound;
    const int64_t left = deadline - MonotonicUsec();
    if (left <= 0) return std::chrono::milliseconds(0);
    return std::min(bound, std::chrono::milliseconds(left / 1000));
}

}  // namespace base
