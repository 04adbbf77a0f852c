#include "DBusEventsSource.h"

#include "VuzazeBus.h"
#include "base/Log.h"
#include "korrin/DbusConnector.h"

namespace Vuzazed {

DBusEventsSource::DBusEventsSource(sd_event* event, sd_bus* bus)
    : EventsSource(event), bus_(sd_bus_ref(bus)) {}

DBusEventsSource::~DBusEventsSource() {
    lost_.reset();
    if (attached_) sd_bus_detach_event(bus_.get());
}

bool DBusEventsSource::attach(Callback callback, void* userdata) {
    if (callback == nullptr || userdata == nullptr || !bus_) return false;

    int r = sd_bus_request_name(bus_.get(), bus::kServiceName, 0);
    if (r < 0) {
        Log(LOG_INFO, "Can not request name %s on bus: %d", bus::kServiceName, r);
        return false;
    }
    // sd-event then dispatches the bus: input, output it still has to send, and its timeouts.
    r = Korrin::AttachToLoop(bus_.get(), event_.get(), lost_);
    if (r < 0) {
        Log(LOG_ERR, "Can not attach the bus to the event loop: %d", r);
        return false;
    }
    attached_ = true;
    callback_ = callback;
    userdata_ = userdata;
    // Whatever arrived while the name was requested is handled before the loop's first wait.
    callback_(userdata_, nullptr, 0);
    return true;
}

}  // namespace Vuzazed
