/*
 * Puts the handler's user-bus connection on the sd-event loop through a Korrin Service that adds
 * the object manager, takes the service name and attaches the bus. The callback and user data are
 * stored only when every step succeeds.
 */
#include "DBusEventsSource.h"

#include "VuzazeBus.h"
#include "base/Log.h"

namespace Vuzazed {

DBusEventsSource::DBusEventsSource(sd_event* event, sd_bus* bus)
    : EventsSource(event), bus_(bus), service_({bus::kServiceName, event, 0, bus::kRootPath}) {}

bool DBusEventsSource::attach(Callback callback, void* userdata) {
    if (callback == nullptr || userdata == nullptr || !bus_) return false;

    // sd-event then dispatches the bus: input, output it still has to send, and its timeouts.
    const int r = service_.Start(bus_);
    // The failed step is checked before `r`, so the log names which step failed. A name that
    // cannot be had is logged at info level only.
    if (service_.FailedStep() == Korrin::Service::Step::Name) {
        Log(LOG_INFO, "Can not request name %s on bus: %d", bus::kServiceName, r);
        return false;
    }
    if (service_.FailedStep() == Korrin::Service::Step::ObjectManager) {
        Log(LOG_ERR, "Failed to add object manager");
        return false;
    }
    if (r < 0) {
        Log(LOG_ERR, "Can not attach the bus to the event loop: %d", r);
        return false;
    }
    callback_ = callback;
    userdata_ = userdata;
    return true;
}

}  // namespace Vuzazed
