/*
 * Waits for a neighbour bus service that did not answer at start-up. A one-second relative timer
 * checks ownership, then liveness, then runs the read callback. The first of these that fails
 * re-arms the timer. An answered read, or a thrown exception, releases the timer. Start replaces
 * any pending wait.
 */
#include "NeighbourReturn.h"

#include <cerrno>
#include <exception>
#include <utility>

#include "base/Log.h"
#include "korrin/Calls.h"

namespace {

constexpr uint64_t kLookUsec = 1000 * 1000;

}  // namespace

NeighbourReturn::NeighbourReturn(sd_event* loop, sd_bus* bus, std::string service,
                                 std::function<bool()> owned, std::function<bool()> read)
    : loop_(loop),
      bus_(bus),
      service_(std::move(service)),
      owned_(std::move(owned)),
      read_(std::move(read)) {}

bool NeighbourReturn::Unanswered(int result) {
    // A timeout or an unowned name counts as no answer; any other negative result is an answer
    // that refused.
    return result == -ETIMEDOUT || result == -EHOSTUNREACH;
}

int NeighbourReturn::Start() {
    // Releasing the old source first keeps only one look pending after repeated Starts.
    look_.reset();
    const int r = sd_event_add_time_relative(loop_, look_.out(), CLOCK_MONOTONIC, kLookUsec, 0, OnLook, this);
    if (r < 0) Log(LOG_ERR, "%s: cannot wait for it to answer: %d", service_.c_str(), r);
    return r;
}

int NeighbourReturn::OnLook(sd_event_source* source, uint64_t, void* userdata) {
    auto* self = static_cast<NeighbourReturn*>(userdata);
    bool answered = false;
    try {
        // Short-circuits: read_ runs only once the name is owned and the call layer takes it as
        // answering.
        answered = self->owned_() && Korrin::IsAnswering(self->bus_, self->service_.c_str()) && self->read_();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "%s: reading what start-up missed failed: %s", self->service_.c_str(), e.what());
        // A throwing read counts as answered, so the looks stop rather than throwing again every
        // second.
        answered = true;
    }
    if (answered) {
        // sd-event lets a callback release its own source.
        self->look_.reset();
        return 0;
    }
    // The time source is one-shot, so each look must be re-armed and re-enabled. If that fails,
    // the looks end.
    if (sd_event_source_set_time_relative(source, kLookUsec) < 0 ||
        sd_event_source_set_enabled(source, SD_EVENT_ONESHOT) < 0) {
        Log(LOG_ERR, "%s: cannot wait for it to answer", self->service_.c_str());
        self->look_.reset();
    }
    return 0;
}
