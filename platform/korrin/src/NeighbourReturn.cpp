/*
 * Retries a step on an sd-event timer until a neighbouring bus service answers. LoopRetry holds at
 * most one timer. Start arms it; OnTimer releases it, runs the step and re-arms after the delay
 * the step returns, unless the step armed a timer itself or returned nothing. NeighbourReturn
 * plugs Look into a LoopRetry: while the service does not look present, it looks again after
 * kLookUsec, and once ask_ returns true the retries end. RoomForACall and Unanswered help callers
 * judge whether a call fits the current deadline and whether a failure means that no answer came.
 */
#include "korrin/NeighbourReturn.h"

#include <cerrno>
#include <exception>
#include <utility>

#include "BusDaemon.h"
#include "base/EventDeadline.h"
#include "base/FloodLog.h"
#include "base/Log.h"
#include "korrin/Calls.h"

namespace Korrin {

bool Unanswered(int result) {
    // Only a timeout or an unreachable host counts; any other negative code means the peer did
    // answer, with an error.
    return result == -ETIMEDOUT || result == -EHOSTUNREACH;
}

bool RoomForACall() {
    const int64_t deadline = base::CurrentDeadline();
    // A deadline of 0 means none is set. Otherwise at least half of kCallBoundUsec must remain:
    // with a bound of 2 s and 0.9 s left, there is no room.
    return deadline == 0 || deadline - base::MonotonicUsec() >= static_cast<int64_t>(kCallBoundUsec / 2);
}

bool WorthAsking(sd_bus* bus, const char* service) {
    if (!bus || !IsAnswering(bus, service)) return false;
    base::Error error;
    base::Message reply;
    int r = CallMethod(bus, korrin_detail::kBusDaemon, korrin_detail::kBusPath, korrin_detail::kBusDaemon,
                       "NameHasOwner", error.get(), reply.out(), "s", service);
    int owned = 0;
    if (r >= 0) r = sd_bus_message_read(reply.get(), "b", &owned);
    // A failed NameHasOwner query counts as worth asking; only a definite false from the bus
    // daemon returns false.
    return r < 0 || owned != 0;
}

LoopRetry::LoopRetry(sd_event* loop, std::string what, Step step, int64_t priority)
    : loop_(loop), what_(std::move(what)), step_(std::move(step)), priority_(priority) {}

int LoopRetry::Start(uint64_t afterUsec) {
    started_ = true;
    // Any armed timer is released first, so a second Start replaces the pending timer instead of
    // adding another.
    timer_.reset();
    int r =
        loop_ ? sd_event_add_time_relative(loop_, timer_.out(), CLOCK_MONOTONIC, afterUsec, 0, OnTimer, this)
              : -ENOTCONN;
    // The priority is set only when it differs from normal, which a new source already has.
    if (r >= 0 && priority_ != SD_EVENT_PRIORITY_NORMAL)
        r = sd_event_source_set_priority(timer_.get(), priority_);
    if (r < 0) {
        // A source that was made but could not take its priority is dropped, so it never fires at
        // the wrong priority.
        timer_.reset();
        FLOOD_LOG(LOG_ERR, "%s: cannot arm the next look: %d", what_.c_str(), r);
    }
    return r;
}

int LoopRetry::OnTimer(sd_event_source*, uint64_t, void* userdata) {
    auto* self = static_cast<LoopRetry*>(userdata);
    // Not waiting while the step runs (sd-event lets a callback release its own source).
    self->timer_.reset();
    // Clearing started_ here lets the code after the step tell whether the step itself called
    // Start.
    self->started_ = false;
    std::optional<uint64_t> next;
    // An exception from the step is logged and leaves next empty, so no new timer is armed.
    try {
        next = self->step_();
    } catch (const std::exception& e) {
        FLOOD_LOG(LOG_ERR, "%s failed: %s", self->what_.c_str(), e.what());
    } catch (...) {
        FLOOD_LOG(LOG_ERR, "%s failed", self->what_.c_str());
    }
    // A Start from the step armed its own timer.
    if (!self->started_ && next) (void)self->Start(*next);
    return 0;
}

NeighbourReturn::NeighbourReturn(sd_event* loop, sd_bus* bus, std::string service, Ask ask)
    : bus_(bus),
      service_(std::move(service)),
      ask_(std::move(ask)),
      retry_(loop, "waiting for " + service_ + " to answer", [this] { return Look(); }) {}

std::optional<uint64_t> NeighbourReturn::Look() {
    // While the service does not look present, look again after kLookUsec without calling ask_.
    if (!WorthAsking(bus_, service_.c_str())) return kLookUsec;
    // Returning nullopt ends the retries; when ask_ returns false, the next look comes after
    // kLookUsec.
    if (ask_()) return std::nullopt;
    return kLookUsec;
}

}  // namespace Korrin
