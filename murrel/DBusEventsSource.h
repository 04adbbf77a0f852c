#pragma once

#include <systemd/sd-bus.h>

#include "EventsSource.h"
#include "korrin/Service.h"

namespace Vuzazed {

// The daemon's user-bus connection on the event loop: puts the object manager at the root, takes
// the service name and lets sd-event dispatch the bus. When the connection is lost the loop ends with a
// failure (Korrin's AttachToLoop: -ENOTCONN) instead of spinning on a dead socket.
class DBusEventsSource final : public EventsSource {
public:
    DBusEventsSource(sd_event* event, sd_bus* bus);

    // `callback` is the bus handler's processing function, `userdata` the bus handler. False when
    // either is missing, the name cannot be had or the bus cannot be put on the loop.
    bool attach(Callback callback, void* userdata) override;

private:
    sd_bus* bus_;  // the bus handler's, which outlives the source
    Korrin::Service service_;
};

}  // namespace Vuzazed
