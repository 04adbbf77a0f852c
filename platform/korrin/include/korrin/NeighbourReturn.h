#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/Handles.h"

// What a daemon does with a neighbour that did not answer: it serves on without what it could not
// read or write, and does it later from its loop, once the neighbour is worth asking again. The
// looks themselves ask the neighbour nothing (the call layer's watch pings it and paces the
// probes of what did not answer) and log nothing, so a neighbour that stays away costs no call
// and no line a second.
namespace Korrin {

// The pause between two looks at a neighbour that does not answer yet.
inline constexpr uint64_t kLookUsec = 1000 * 1000;

// Whether a call's result says that the service did not answer it (its bound or its event's ran
// out, or no one owns the name), as opposed to an answer that refused it.
bool Unanswered(int result);

// Whether the waits of this event (a loop event, or a start-up's one bound) have half a call bound
// left, or no bound at all. A call given less that runs out says nothing of its neighbour, and a
// neighbour that is only slow answers it after the caller gave up: so a read or a write is left
// for a later event then, never sent to be dropped.
bool RoomForACall();

// Whether `service` on `bus`'s bus is worth a call now: the call layer takes it as answering and
// its name has an owner (a bus daemon that says nothing of the name leaves it to the service's own
// answer). It asks the bus daemon only.
bool WorthAsking(sd_bus* bus, const char* service);

// A step that runs from `loop` again after the pause it returns, until it returns none. A Start
// made while the step runs wins over what the step returns. A step that throws is logged
// "<what> failed: ..." and not run again until the next Start.
class LoopRetry {
public:
    using Step = std::function<std::optional<uint64_t>()>;

    // `priority`: the sd-event priority of its timer (SD_EVENT_PRIORITY_IDLE lets the callers
    // waiting go first).
    LoopRetry(sd_event* loop, std::string what, Step step, int64_t priority = SD_EVENT_PRIORITY_NORMAL);
    ~LoopRetry() = default;
    LoopRetry(const LoopRetry&) = delete;
    LoopRetry& operator=(const LoopRetry&) = delete;

    // Runs the step after `afterUsec`, in place of any run armed before. 0, or a negative errno
    // when there is no loop or it takes no timer (logged).
    int Start(uint64_t afterUsec = kLookUsec);
    void Stop() { timer_.reset(); }
    bool Waiting() const { return static_cast<bool>(timer_); }

private:
    static int OnTimer(sd_event_source* source, uint64_t usec, void* userdata);

    sd_event* loop_;
    std::string what_;
    Step step_;
    int64_t priority_;
    base::EventSource timer_;
    bool started_ = false;
};

// Once a second, whether `service` is worth asking (WorthAsking); when it is, `ask` runs and says
// whether it is done. Until it is, the looks go on.
class NeighbourReturn {
public:
    using Ask = std::function<bool()>;

    // `bus` names the bus `service` is on.
    NeighbourReturn(sd_event* loop, sd_bus* bus, std::string service, Ask ask);

    // Starts (or starts again) to look. 0, or a negative errno as LoopRetry's.
    int Start() { return retry_.Start(kLookUsec); }
    bool Waiting() const { return retry_.Waiting(); }

private:
    std::optional<uint64_t> Look();

    sd_bus* bus_;
    std::string service_;
    Ask ask_;
    LoopRetry retry_;
};

}  // namespace Korrin
