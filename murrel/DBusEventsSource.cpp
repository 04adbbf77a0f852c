#include "DBusEventsSource.h"

#include <cstring>

#include "VuzazeBus.h"
#include "base/Log.h"

namespace Vuzazed {

namespace {

constexpr const char* kLocalName = "org.freedesktop.DBus.Local";

}  // namespace

DBusEventsSource::DBusEventsSource(sd_event* event, sd_bus* bus)
    : EventsSource(event), bus_(sd_bus_ref(bus)) {}

DBusEventsSource::~DBusEventsSource() {
    sd_bus_slot_unref(disconnectFilter_);
    if (attached_) sd_bus_detach_event(bus_);
    sd_bus_unref(bus_);
}

bool DBusEventsSource::attach(Callback callback, void* userdata) {
    if (callback == nullptr || userdata == nullptr || bus_ == nullptr) return false;

    int r = sd_bus_request_name(bus_, bus::kServiceName, 0);
    if (r < 0) {
        Log(LOG_INFO, "Can not request name %s on bus: %d", bus::kServiceName, r);
        return false;
    }
    r = sd_bus_add_filter(bus_, &disconnectFilter_, OnMessage, this);
    if (r < 0) {
        Log(LOG_ERR, "Can not watch the bus connection: %d", r);
        return false;
    }
    // sd-event then dispatches the bus: input, output it still has to send, and its timeouts.
    r = sd_bus_attach_event(bus_, event_, SD_EVENT_PRIORITY_NORMAL);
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

int DBusEventsSource::OnMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<DBusEventsSource*>(userdata);
    const char* sender = sd_bus_message_get_sender(message);
    if (sd_bus_message_is_signal(message, kLocalName, "Disconnected") > 0 && sender != nullptr &&
        std::strcmp(sender, kLocalName) == 0) {
        Log(LOG_ERR, "Lost the connection to the user bus, ending the event loop");
        sd_event_exit(self->event_, kEventLoopFailure);
    }
    return 0;
}

}  // namespace Vuzazed
