#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "korrin/DbusListener.h"
#include "korrin/PropertyMaps.h"

// The signal readers several clients share: the lines of a PropertiesChanged that does not decode,
// and the object-manager signals with untyped property maps.
namespace clients {

// "Failed to read interface" for the interface name, "ParseProperties failed:<r>" for the changes:
// the lines of the clients that read the changes untyped.
void PropertiesUnread(size_t argument, int r);
// The same for the clients that read them with their signatures, each line after `caller`:
// "<caller>: Failed to skip interface string", "<caller>: ParsePropertiesWithType failed:<r>".
Korrin::Unreadable TypedPropertiesUnread(const char* caller);
// One text whatever argument failed.
Korrin::Unreadable UnreadText(const char* text);

// Each interface an object gained with its properties untyped, by interface name.
using InterfaceProperties = std::map<std::string, sdbus_utils::PropertyMap>;
// InterfacesAdded as the clients with untyped maps read it: the object and its interfaces.
extern const Korrin::Signal<Korrin::ObjectPath, InterfaceProperties> kUntypedInterfacesAdded;

using ObjectProperties =
    std::function<void(const std::string& objectPath, sdbus_utils::PropertyMap& properties)>;

// InterfacesAdded of `root`, passed on for the objects that gain `interface`, with its properties;
// the other interfaces are not looked at. A signal that does not decode is dropped without a line.
Korrin::SignalSubscription InterfaceAdded(const Korrin::SignalMatch& root, const char* interface,
                                          ObjectProperties added);

}  // namespace clients
