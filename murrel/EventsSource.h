#pragma once

#include <systemd/sd-event.h>

#include <cstddef>
#include <cstdint>

#include "base/Handles.h"

namespace Vuzazed {

// The code the event device's source hands sd_event_exit when the device hangs up or fails for
// good; main ends with exit status 5 on it, as on a lost bus, so systemd restarts the daemon.
constexpr int kEventLoopFailure = 5;

// One of the daemon's inputs on the event loop.
class EventsSource {
public:
    // The source's callback gets the user data given to attach and what the source read (nothing,
    // for the bus).
    using Callback = int (*)(void* userdata, const uint8_t* buffer, size_t length);

    explicit EventsSource(sd_event* event);
    virtual ~EventsSource();
    EventsSource(const EventsSource&) = delete;
    EventsSource& operator=(const EventsSource&) = delete;

    virtual bool attach(Callback callback, void* userdata) = 0;

protected:
    base::Event event_;
    Callback callback_ = nullptr;
    void* userdata_ = nullptr;
};

}  // namespace Vuzazed
