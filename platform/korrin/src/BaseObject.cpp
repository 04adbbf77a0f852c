/*
 * Holds a reference on the bus for the object's lifetime, dropped on destruction.
 */
#include "korrin/BaseObject.h"

namespace sdbus_utils {

BaseObject::BaseObject(sd_bus* bus, const std::string& service, const std::string& objectPath)
    : bus_(sd_bus_ref(bus)), service_(service), objectPath_(objectPath) {}

BaseObject::~BaseObject() {
    sd_bus_unref(bus_);
}

}  // namespace sdbus_utils
