#include "ObjectAnnouncement.h"

#include <cerrno>

#include "base/Handles.h"
#include "base/Log.h"

namespace Vuzazed {

void AnnounceObjectAdded(const Korrin::DbusObject& object, const char* tag) {
    int r = sd_bus_emit_interfaces_added(object.GetBus(), object.ObjectPath().c_str(),
                                         object.Interface().c_str(), nullptr);
    // At start-up the root's object manager comes after its children, and before the bus name is
    // taken nobody can be listening for the announcement.
    if (r == -ESRCH) {
        Log(LOG_DEBUG, "%s: No object manager yet to announce %s", tag, object.ObjectPath().c_str());
    } else if (r < 0) {
        Log(LOG_ERR, "%s: Failed to emit interfaces added: %d", tag, r);
    }
}

void WithdrawObject(Korrin::DbusObject& object, const char* tag) {
    if (!object.IsRegistered()) return;
    // The registration's reference on the bus goes with it; the announcement still needs the bus.
    base::BusRef bus(sd_bus_ref(object.GetBus()));
    object.Unregister();
    // When the loop ends, sd-bus closes the connection before the objects go: nobody is left to
    // tell then.
    if (sd_bus_is_open(bus.get()) <= 0) return;
    int r = sd_bus_emit_interfaces_removed(bus.get(), object.ObjectPath().c_str(), object.Interface().c_str(),
                                           nullptr);
    if (r < 0) Log(LOG_ERR, "%s: Failed to emit interfaces removed: %d", tag, r);
}

int UnreadableProperty(sd_bus_error* error, const char* property) {
    return sd_bus_error_setf(error, SD_BUS_ERROR_FAILED, "Failed to read '%s' property", property);
}

}  // namespace Vuzazed
