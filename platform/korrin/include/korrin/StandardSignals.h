#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "korrin/Codec.h"
#include "korrin/Members.h"
#include "korrin/PropertyMaps.h"

// The bus's own signals that every service sends, declared once for the listeners. A listener
// that wants the values with their signatures takes the typed form.
namespace Korrin {

// Interface, changed values, invalidated names.
inline const Signal<std::string, sdbus_utils::PropertyMap, std::vector<std::string>> kPropertiesChanged{
    "PropertiesChanged"};
inline const Signal<std::string, sdbus_utils::TypedPropertyMap, std::vector<std::string>>
    kTypedPropertiesChanged{"PropertiesChanged"};
// Object, its interfaces with their properties.
inline const Signal<ObjectPath, std::map<std::string, sdbus_utils::TypedPropertyMap>> kInterfacesAdded{
    "InterfacesAdded"};
// Object, the interfaces it no longer carries.
inline const Signal<ObjectPath, std::vector<std::string>> kInterfacesRemoved{"InterfacesRemoved"};
// The bus daemon's own (sender org.freedesktop.DBus): the name, its owner before and after, each
// empty when there was or is none.
inline const Signal<std::string, std::string, std::string> kNameOwnerChanged{"NameOwnerChanged"};

}  // namespace Korrin
