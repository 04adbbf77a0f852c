#pragma once

#include <systemd/sd-bus.h>

#include <map>
#include <string>
#include <vector>

#include "korrin/PropertyMaps.h"

namespace sdbus_utils {
namespace object_manager {

// One object of a GetManagedObjects answer: its path and, per interface, its properties.
struct ManagedObject {
    std::string path;
    std::map<std::string, TypedPropertyMap> interfaces;
};

// Called once per interface of an InterfacesAdded signal, with the message positioned at that
// interface's "a{sv}" properties; it may read them (e.g. with ParseProperties) or leave them, in
// which case they are skipped. A negative result stops the walk and is passed back.
using InterfaceAddedCallback = int (*)(sd_bus_message* message, std::string& objectPath,
                                       std::string& interface, void* userdata);
// Called once with the object path of an InterfacesRemoved signal.
using InterfaceRemovedCallback = int (*)(std::string& objectPath, void* userdata);

// Calls org.freedesktop.DBus.ObjectManager.GetManagedObjects on the object manager at `path` of
// `destination` and appends the objects to `objects`, in the order of the answer. 0 or a
// negative errno; on failure `objects` is left as it was.
int GetManagedObjects(sd_bus* bus, const std::string& destination, const std::string& path,
                      std::vector<ManagedObject>& objects);

// Walks an InterfacesAdded message ("oa{sa{sv}}") from its start. 0 or a negative errno.
int ParseInterfaceAdded(sd_bus_message* message, InterfaceAddedCallback callback, void* userdata);

// Reads the object path of an InterfacesRemoved message ("oas") and returns the callback's result.
int ParseInterfaceRemoved(sd_bus_message* message, InterfaceRemovedCallback callback, void* userdata);

}  // namespace object_manager
}  // namespace sdbus_utils
