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

// Calls org.freedesktop.DBus.ObjectManager.GetManagedObjects on the object manager at `path` of
// `destination` and appends the objects to `objects`, in the order of the answer. 0 or a
// negative errno; on failure `objects` is left as it was.
int GetManagedObjects(sd_bus* bus, const std::string& destination, const std::string& path,
                      std::vector<ManagedObject>& objects);

}  // namespace object_manager
}  // namespace sdbus_utils
