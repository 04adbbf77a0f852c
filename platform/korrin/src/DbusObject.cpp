#include "korrin/DbusObject.h"

#include <cerrno>

namespace Korrin {

DbusObject::DbusObject(const std::string& objectPath, const std::string& interface)
    : objectPath_(objectPath), interface_(interface) {}

DbusObject::~DbusObject() {
    Unregister();
}

int DbusObject::Register(sd_bus* bus) {
    if (slot_) return -EALREADY;
    int r = vtable.Register(bus, slot_.out(), objectPath_, interface_, static_cast<DbusObject*>(this));
    if (r < 0) return r;
    bus_.reset(sd_bus_ref(bus));
    return 0;
}

void DbusObject::Unregister() {
    slot_.reset();
    bus_.reset();
}

}  // namespace Korrin
