#include "ObjectAnnouncement.h"

#include <cerrno>

#include "base/Log.h"

namespace Vuzazed {

void AnnounceObjectAdded(sd_bus* bus, const char* path, const char* interface, const char* tag) {
    int r = sd_bus_emit_interfaces_added(bus, path, interface, nullptr);
    // At start-up the root's object manager comes after its children, and before the bus name is
    // taken nobody can be listening for the announcement.
    if (r == -ESRCH) {
        Log(LOG_DEBUG, "%s: No object manager yet to announce %s", tag, path);
    } else if (r < 0) {
        Log(LOG_ERR, "%s: Failed to emit interfaces added: %d", tag, r);
    }
}

void WithdrawObject(sd_bus* bus, sd_bus_slot*& slot, const char* path, const char* interface,
                    const char* tag) {
    if (slot == nullptr) return;
    slot = sd_bus_slot_unref(slot);
    // When the loop ends, sd-bus closes the connection before the objects go: nobody is left to
    // tell then.
    if (sd_bus_is_open(bus) <= 0) return;
    int r = sd_bus_emit_interfaces_removed(bus, path, interface, nullptr);
    if (r < 0) Log(LOG_ERR, "%s: Failed to emit interfaces removed: %d", tag, r);
}

}  // namespace Vuzazed
