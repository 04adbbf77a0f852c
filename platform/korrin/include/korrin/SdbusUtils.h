#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "korrin/BaseObject.h"
#include "korrin/ObjectManager.h"
#include "korrin/PropertyMaps.h"
#include "korrin/Vtable.h"

// Property access and property-map parsing over sd-bus.
//
// One wire-type mapping holds for every value this layer reads or writes:
//
//   D-Bus   C++                        D-Bus   C++
//   b       bool                       x       int64_t
//   y       uint8_t                    t       uint64_t
//   n       int16_t                    d       double
//   q       uint16_t                   s o g   std::string
//   i       int32_t                    ab      std::vector<bool>
//   u       uint32_t                   ai      std::vector<int32_t>
//                                      au      std::vector<uint32_t>
//                                      as      std::vector<std::string>
//
// A value of any other type never fails a parse: a TypedPropertyMap keeps the entry with its
// signature and an empty std::any, an untyped map leaves it out.
//
// Every call that takes an sd_bus* accepts a null bus: it then opens a user-bus connection of its
// own and releases it, with its messages and error record, on every path.
namespace sdbus_utils {

// The C++ types of the mapping above that GetProperty and SetProperty take.
#define SDBUS_UTILS_VALUE_TYPES(X) \
    X(bool)                        \
    X(uint8_t)                     \
    X(int16_t)                     \
    X(uint16_t)                    \
    X(int32_t)                     \
    X(uint32_t)                    \
    X(int64_t)                     \
    X(uint64_t)                    \
    X(double)                      \
    X(std::string)                 \
    X(std::vector<bool>)           \
    X(std::vector<int32_t>)        \
    X(std::vector<uint32_t>)       \
    X(std::vector<std::string>)

namespace detail {
template <typename T>
struct IsPropertyValue : std::false_type {};
#define SDBUS_UTILS_IS_VALUE(T) \
    template <>                 \
    struct IsPropertyValue<T> : std::true_type {};
SDBUS_UTILS_VALUE_TYPES(SDBUS_UTILS_IS_VALUE)
#undef SDBUS_UTILS_IS_VALUE

template <typename T>
int ReadProperty(sd_bus* bus, const std::string& destination, const std::string& path,
                 const std::string& interface, const std::string& name, T& value, std::string& error);
template <typename T>
int WriteProperty(sd_bus* bus, const std::string& destination, const std::string& path,
                  const std::string& interface, const std::string& name, const T& value, std::string& error);
}  // namespace detail

// Reads one property. Returns 0, or a negative errno with `error` holding the D-Bus error text
// (or the errno's text). `value` is written only on success. A property whose wire type does not
// map to T fails with -ENXIO; std::string reads s, o and g.
template <typename T>
int GetProperty(sd_bus* bus, const std::string& destination, const std::string& path,
                const std::string& interface, const std::string& name, T& value, std::string& error) {
    static_assert(detail::IsPropertyValue<T>::value, "no D-Bus type maps to this C++ type");
    return detail::ReadProperty(bus, destination, path, interface, name, value, error);
}

// Writes one property with the wire type of T (std::string is written as "s"). Returns 0, or a
// negative errno with `error` holding the D-Bus error text.
template <typename T>
int SetProperty(sd_bus* bus, const std::string& destination, const std::string& path,
                const std::string& interface, const std::string& name, const T& value, std::string& error) {
    static_assert(detail::IsPropertyValue<T>::value, "no D-Bus type maps to this C++ type");
    return detail::WriteProperty(bus, destination, path, interface, name, value, error);
}

// Reads every property of one interface (org.freedesktop.DBus.Properties.GetAll) into
// `properties`, replacing entries of the same name. 0 or a negative errno; on failure the map is
// left as it was.
int GetAllProperties(sd_bus* bus, const std::string& destination, const std::string& path,
                     const std::string& interface, TypedPropertyMap& properties);

// Reads an "a{sv}" from the message's current position into the map, each value with its
// signature (entries of the same name are replaced). 0 on success; a negative errno when the
// message does not hold an "a{sv}" there, in which case the map is left as it was. A listener
// takes the map decoded instead (a TypedPropertyMap argument of its callback).
int ParsePropertiesWithType(sd_bus_message* message, TypedPropertyMap& properties);

}  // namespace sdbus_utils
