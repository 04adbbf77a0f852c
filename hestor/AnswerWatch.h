#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <functional>
#include <string>

#include "korrin/Handles.h"

namespace ControllerDaemon {

// Waits on the loop for a neighbour that did not answer to answer again: an asynchronous Ping of
// its bus name, bounded like every call to it and sent again a second after each one that failed
// or ran out, until one is answered; `answered` then runs once. Nothing here blocks the loop, and
// a neighbour that is gone (no owner) is asked the same way until one takes its name.
class AnswerWatch {
public:
    AnswerWatch(sd_bus* bus, sd_event* loop, std::string service, uint64_t boundUsec,
                std::function<void()> answered);
    ~AnswerWatch() = default;
    AnswerWatch(const AnswerWatch&) = delete;
    AnswerWatch& operator=(const AnswerWatch&) = delete;

    // Starts (or starts again) to ask. 0, or a negative errno when the Ping cannot be sent.
    int Start();
    bool Waiting() const { return static_cast<bool>(ping_) || static_cast<bool>(pause_); }

    // Whether a call's result says that the service did not answer it (ran out its bound, or
    // no one owns the name), as opposed to an answer that refused it.
    static bool Unanswered(int result);

private:
    static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int OnPause(sd_event_source* source, uint64_t usec, void* userdata);

    sd_bus* bus_;
    sd_event* loop_;
    std::string service_;
    uint64_t boundUsec_;
    std::function<void()> answered_;
    Korrin::Slot ping_;
    Korrin::EventSource pause_;
};

}  // namespace ControllerDaemon
