#include "korrin/DbusObject.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/Log.h"

namespace Korrin {

DbusObject::DbusObject(const std::string& objectPath, const std::string& interface, Presence presence)
    : objectPath_(objectPath), interface_(interface), presence_(presence) {}

DbusObject::~DbusObject() {
    Unregister();
}

int DbusObject::Register(sd_bus* bus) {
    if (slot_) return -EALREADY;
    int r = vtable.Register(bus, slot_.out(), objectPath_, interface_, static_cast<DbusObject*>(this));
    if (r < 0) return r;
    bus_.reset(sd_bus_ref(bus));
    if (presence_ == Presence::Announced) Announce();
    return 0;
}

void DbusObject::Unregister() {
    const bool registered = static_cast<bool>(slot_);
    // The announcement of the end needs the bus the registration held.
    base::BusRef bus(std::move(bus_));
    slot_.reset();
    if (registered && presence_ == Presence::Announced) Withdraw(bus.get());
}

void DbusObject::Announce() const {
    const int r = sd_bus_emit_interfaces_added(bus_.get(), objectPath_.c_str(), interface_.c_str(), nullptr);
    // Objects registered during a start-up can come before the object manager above them; a
    // client finds them with GetManagedObjects once the service has its name.
    if (r == -ESRCH) {
        Log(LOG_DEBUG, "Korrin::DbusObject: no object manager yet to announce %s", objectPath_.c_str());
    } else if (r < 0) {
        Log(LOG_ERR, "Korrin::DbusObject: cannot announce %s at %s: %s", interface_.c_str(),
            objectPath_.c_str(), std::strerror(-r));
    }
}

void DbusObject::Withdraw(sd_bus* bus) const {
    // When the loop ends sd-bus closes the connection before the objects go.
    if (!bus || sd_bus_is_open(bus) <= 0) return;
    const int r = sd_bus_emit_interfaces_removed(bus, objectPath_.c_str(), interface_.c_str(), nullptr);
    if (r < 0 && r != -ESRCH)
        Log(LOG_ERR, "Korrin::DbusObject: cannot withdraw %s at %s: %s", interface_.c_str(),
            objectPath_.c_str(), std::strerror(-r));
}

}  // namespace Korrin
