#pragma once

// Kept for the interface the platform library promises (sdbus_utils::ParseProperties and
// object_manager::ParseInterfaceAdded, ParseInterfaceRemoved), not for new code: a listener takes
// a signal's arguments decoded (Korrin::Subscription, korrin/TypedSignals.h; the property maps of
// korrin/PropertyMaps.h and Korrin::kInterfacesAdded, kInterfacesRemoved of
// korrin/StandardSignals.h), and a reply is read through Korrin::Codec.

#include <systemd/sd-bus.h>

#include <string>

#include "korrin/PropertyMaps.h"

namespace sdbus_utils {

// Reads an "a{sv}" from the message's current position into the map, leaving out the values
// outside the mapping table (entries of the same name are replaced). 0 on success; a negative
// errno when the message does not hold an "a{sv}" there, in which case the map is left as it was.
int ParseProperties(sd_bus_message* message, PropertyMap& properties);

namespace object_manager {

// Called once per interface of an InterfacesAdded signal, with the message positioned at that
// interface's "a{sv}" properties; it may read them (e.g. with ParseProperties) or leave them, in
// which case they are skipped. A negative result stops the walk and is passed back.
using InterfaceAddedCallback = int (*)(sd_bus_message* message, std::string& objectPath,
                                       std::string& interface, void* userdata);
// Called once with the object path of an InterfacesRemoved signal.
using InterfaceRemovedCallback = int (*)(std::string& objectPath, void* userdata);

// Walks an InterfacesAdded message ("oa{sa{sv}}") from its start. 0 or a negative errno.
int ParseInterfaceAdded(sd_bus_message* message, InterfaceAddedCallback callback, void* userdata);

// Reads the object path of an InterfacesRemoved message ("oas") and returns the callback's result.
int ParseInterfaceRemoved(sd_bus_message* message, InterfaceRemovedCallback callback, void* userdata);

}  // namespace object_manager
}  // namespace sdbus_utils
