#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "korrin/DbusListener.h"
#include "korrin/PropertyMaps.h"

// The signal readers several clients share: the lines of a PropertiesChanged that does not decode,
// and the object-manager signals of a service whose objects carry one interface of interest.
namespace clients {

// "Failed to read interface" for the interface name, "ParseProperties failed:<r>" for the changes:
// the lines of the clients that read the changes untyped.
void PropertiesUnread(size_t argument, int r);
// The same for the clients that read them with their signatures, each line after `caller`:
// "<caller>: Failed to skip interface string", "<caller>: ParsePropertiesWithType failed:<r>".
Korrin::Unreadable TypedPropertiesUnread(const char* caller);
// One text whatever argument failed.
Korrin::Unreadable UnreadText(const char* text);

using ObjectProperties =
    std::function<void(const std::string& objectPath, sdbus_utils::PropertyMap& properties)>;

// InterfacesAdded of `root`, passed on for the objects that gain `interface`, with its properties;
// the other interfaces are not looked at. A signal that does not decode is dropped without a line.
Korrin::SignalSubscription InterfaceAdded(const Korrin::SignalMatch& root, const char* interface,
                                          ObjectProperties added);
// InterfacesRemoved of `root`: the object path, whatever interfaces it lost; one that does not
// decode is dropped without a line.
Korrin::SignalSubscription ObjectRemoved(const Korrin::SignalMatch& root,
                                         std::function<void(const std::string& objectPath)> removed);
// PropertiesChanged of any object of `objects`, passed on with the object's path when it names
// `interface` or `other`; other interfaces are ignored.
Korrin::SignalSubscription PropertiesOf(const Korrin::SignalMatch& objects, const char* interface,
                                        const char* other, ObjectProperties changed);

}  // namespace clients
