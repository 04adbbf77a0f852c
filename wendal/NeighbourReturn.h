#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <functional>
#include <string>

#include "base/Handles.h"

// What start-up could not read of a neighbour, read on the loop once the neighbour is worth
// asking again. Once a second it looks, without a call of its own, whether the neighbour's name
// has an owner (`owned`: what a listener follows) and whether the call layer takes it as answering
// (korrin's watch pings it and paces the probes of what did not answer). Only then `read` runs; it
// reads what is still missing and says whether the neighbour answered. Until one does, the looks
// go on; they log nothing, so a neighbour that stays away costs no line a second.
class NeighbourReturn {
public:
    // `bus` names the bus the neighbour `service` is on.
    NeighbourReturn(sd_event* loop, sd_bus* bus, std::string service, std::function<bool()> owned,
                    std::function<bool()> read);
    ~NeighbourReturn() = default;
    NeighbourReturn(const NeighbourReturn&) = delete;
    NeighbourReturn& operator=(const NeighbourReturn&) = delete;

    // Starts to look. 0, or a negative errno when the loop takes no timer.
    int Start();
    bool Waiting() const { return static_cast<bool>(look_); }

    // Whether a call's result says that the neighbour did not answer (ran out its bound or the
    // start-up's, or no one owns the name), as opposed to an answer that refused it.
    static bool Unanswered(int result);

private:
    static int OnLook(sd_event_source* source, uint64_t usec, void* userdata);

    sd_event* loop_;
    sd_bus* bus_;
    std::string service_;
    std::function<bool()> owned_;
    std::function<bool()> read_;
    base::EventSource look_;
};
