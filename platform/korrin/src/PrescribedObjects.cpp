/*
 * Registers sd-bus object vtables, either for one interface or for several interfaces at one
 * object path. DbusInterface takes its own reference on the bus and registers its public vtable
 * under a slot. Unregister or the destructor drops that slot, and the destructor then releases the
 * bus. DbusObjectMultiInterface registers each entry of its interfaces map and unregisters all of
 * them on the first failure.
 */
#include "korrin/PrescribedObjects.h"

#include <cerrno>
#include <cstring>

#include "base/Log.h"

namespace Korrin {

DbusInterface::DbusInterface(const std::string& interface, const std::string& objectPath, sd_bus* bus,
                             void* userdata)
    : interface_(interface), objectPath_(objectPath), bus_(sd_bus_ref(bus)), userdata_(userdata) {}

DbusInterface::~DbusInterface() {
    Unregister();
    sd_bus_unref(bus_);
}

int DbusInterface::Register() {
    // While the slot is held, a second Register fails instead of registering twice.
    if (slot_) return -EALREADY;
    if (!bus_) return -ENOTCONN;
    // Handlers receive the given userdata, or this object when none was given.
    void* userdata = userdata_ ? userdata_ : static_cast<DbusInterface*>(this);
    return vtable.Register(bus_, slot_.out(), objectPath_, interface_, userdata);
}

void DbusInterface::Unregister() {
    slot_.reset();
}

DbusObjectMultiInterface::DbusObjectMultiInterface(const std::string& objectPath, sd_bus* bus)
    : objectPath_(objectPath), bus_(sd_bus_ref(bus)) {}

DbusObjectMultiInterface::~DbusObjectMultiInterface() {
    Unregister();
    sd_bus_unref(bus_);
}

int DbusObjectMultiInterface::Register() {
    for (auto& entry : interfaces) {
        const std::shared_ptr<DbusInterface>& interface = entry.second;
        int r = -EINVAL;
        // An entry is registered only when its key, path and bus match this object; otherwise it
        // fails with -EINVAL, like a failed registration.
        if (interface && interface->Interface() == entry.first && interface->ObjectPath() == objectPath_ &&
            interface->GetBus() == bus_) {
            r = interface->Register();
        }
        if (r < 0) {
            Log(LOG_ERR, "Korrin::DbusObjectMultiInterface: cannot register %s at %s: %s",
                entry.first.c_str(), objectPath_.c_str(), strerror(-r));
            Unregister();
            return r;
        }
    }
    return 0;
}

void DbusObjectMultiInterface::Unregister() {
    for (auto& entry : interfaces) {
        if (entry.second) entry.second->Unregister();
    }
}

}  // namespace Korrin
