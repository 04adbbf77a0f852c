#pragma once

#include <systemd/sd-bus.h>

#include "EventsSource.h"

namespace Vuzazed {

// The daemon's user-bus connection on the event loop: takes the service name and lets sd-event
// dispatch the bus. When the connection is lost the loop ends with kEventLoopFailure instead of
// spinning on a dead socket.
class DBusEventsSource final : public EventsSource {
public:
    DBusEventsSource(sd_event* event, sd_bus* bus);
    ~DBusEventsSource() override;

    // `callback` is the bus handler's processing function, `userdata` the bus handler. False when
    // either is missing, the name cannot be had or the bus cannot be put on the loop.
    bool attach(Callback callback, void* userdata) override;

private:
    static int OnMessage(sd_bus_message* message, void* userdata, sd_bus_error* error);

    sd_bus* bus_;
    sd_bus_slot* disconnectFilter_ = nullptr;
    bool attached_ = false;
};

}  // namespace Vuzazed
