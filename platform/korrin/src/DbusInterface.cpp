/*
 * Registers one interface's vtable at one object path on a bus it keeps a reference to. Register
 * works once until Unregister, and destruction ends the registration before dropping that
 * reference.
 */
#include "korrin/DbusInterface.h"

#include <cerrno>

namespace Korrin {

DbusInterface::DbusInterface(const std::string& interface, const std::string& objectPath, sd_bus* bus,
                             void* userdata)
    : interface_(interface), objectPath_(objectPath), bus_(sd_bus_ref(bus)), userdata_(userdata) {}

DbusInterface::~DbusInterface() {
    // The slot goes first, so the registration ends while the bus it was made on is still
    // referenced.
    Unregister();
    sd_bus_unref(bus_);
}

int DbusInterface::Register() {
    if (slot_) return -EALREADY;
    if (!bus_) return -ENOTCONN;
    // Handlers get the caller's userdata when one was given, otherwise this object.
    void* userdata = userdata_ ? userdata_ : static_cast<DbusInterface*>(this);
    return vtable.Register(bus_, slot_.out(), objectPath_, interface_, userdata);
}

void DbusInterface::Unregister() {
    slot_.reset();
}

}  // namespace Korrin
