#pragma once

#include <systemd/sd-event.h>

#include <chrono>
#include <cstdint>

// One event of a daemon's loop (a call, a signal, a tick) waits at most one bound in all,
// whatever it waits on: the services it calls, the files and devices it reads and writes. So the
// waits of one event share one deadline: the bound from the moment the loop woke for it. Each
// wait takes what is left of it, and once it has gone the waits left fail at once.
//
// The deadline of the loop's events holds on the thread that runs the loop, while a LoopEvents
// names that loop; another thread (a worker's unit of work, a start-up before anyone is served)
// sets one with an EventDeadline.
namespace base {

inline constexpr uint64_t kEventBoundUsec = 3 * 1000 * 1000;

// While one lives, the waits of this thread share one deadline: `boundUsec` from now, or the
// earlier one of a scope around it. It stands for the loop's own deadline while it lives.
class EventDeadline {
public:
    explicit EventDeadline(uint64_t boundUsec = kEventBoundUsec);
    ~EventDeadline();
    EventDeadline(const EventDeadline&) = delete;
    EventDeadline& operator=(const EventDeadline&) = delete;

private:
    int64_t outer_;
};

// While one lives, every event `loop` dispatches on this (its) thread has the deadline of one
// bound from its wake-up. At most one lives at a time; made and destroyed on the loop's thread.
class LoopEvents {
public:
    explicit LoopEvents(sd_event* loop);
    ~LoopEvents();
    LoopEvents(const LoopEvents&) = delete;
    LoopEvents& operator=(const LoopEvents&) = delete;

private:
    bool named_ = false;
};

// The deadline this thread's waits share now, in CLOCK_MONOTONIC microseconds; 0 for none.
int64_t CurrentDeadline();

// CLOCK_MONOTONIC now, in microseconds.
int64_t MonotonicUsec();

// What a wait of at most `bound` may take now: `bound`, or less when the deadline comes sooner;
// zero once it has gone.
std::chrono::milliseconds LeftOf(std::chrono::milliseconds bound);

}  // namespace base
