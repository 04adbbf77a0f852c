#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <functional>
#include <string>

#include "base/Handles.h"

namespace ControllerDaemon {

// Waits on the loop for a neighbour that did not answer to be worth asking again: once a second it
// looks whether the call layer still takes the service for silent (the layer's own watch pings it
// and follows its name) and whether the name has an owner at all, and when both say yes,
// `answered` runs once. So a neighbour that is not on the bus is not asked (and its failure not
// logged) every second. Nothing here blocks the loop but the bus daemon's own answer.
class AnswerWatch {
public:
    // `bus` names the bus the service is on.
    AnswerWatch(sd_bus* bus, sd_event* loop, std::string service, std::function<void()> answered);
    ~AnswerWatch() = default;
    AnswerWatch(const AnswerWatch&) = delete;
    AnswerWatch& operator=(const AnswerWatch&) = delete;

    // Starts (or starts again) to wait. 0, or a negative errno when the loop takes no timer.
    int Start();
    bool Waiting() const { return static_cast<bool>(pause_); }

    // Whether a call's result says that the service did not answer it (ran out its bound, or
    // no one owns the name), as opposed to an answer that refused it.
    static bool Unanswered(int result);

    // Whether the waits of this event (a loop event, or the start-up's one bound) have half a
    // call bound left, or no bound at all. A call given less that runs out says nothing of its
    // neighbour, and a neighbour that is only slow answers it after the caller gave up: so a read
    // or a write is left for a later event then, never sent to be dropped.
    static bool RoomForACall();

private:
    static int OnPause(sd_event_source* source, uint64_t usec, void* userdata);
    // Whether the service's name has an owner now (true when the bus does not say).
    bool HasOwner() const;

    sd_bus* bus_;
    sd_event* loop_;
    std::string service_;
    std::function<void()> answered_;
    base::EventSource pause_;
};

}  // namespace ControllerDaemon
