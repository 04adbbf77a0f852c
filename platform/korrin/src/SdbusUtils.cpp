/*
 * Reads and writes single remote D-Bus properties through org.freedesktop.DBus.Properties, and
 * decodes a{sv} property dictionaries into maps. ReadProperty and WriteProperty are templates
 * instantiated once for each type in SDBUS_UTILS_VALUE_TYPES; each opens a CallBus on the given
 * bus and encodes or decodes the value with Codec<T>. GetAllProperties calls GetAll and passes the
 * reply to ParsePropertiesWithType. ParseProperties keeps only decoded values, while
 * ParsePropertiesWithType keeps each value with its signature. Parsed entries reach the caller's
 * map only after the whole dictionary has decoded, and the Codec reads for the two map types wrap
 * these parsers.
 */
#include "korrin/SdbusUtils.h"

#include <cerrno>

#include "BusHandles.h"
#include "PropertyDict.h"
#include "WireCodec.h"
#include "base/Log.h"
#include "korrin/Calls.h"
#include "korrin/PrescribedParsers.h"

namespace sdbus_utils {

namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

using korrin_detail::CallBus;
using korrin_detail::Codec;
using ErrorRecord = base::Error;

}  // namespace

namespace detail {

template <typename T>
int ReadProperty(sd_bus* bus, const std::string& destination, const std::string& path,
                 const std::string& interface, const std::string& name, T& value, std::string& error) {
    CallBus connection(bus);
    ErrorRecord record;
    base::Message reply;
    int r = connection.Open();
    if (r >= 0) {
        r = Korrin::CallMethod(connection.get(), destination.c_str(), path.c_str(), kPropertiesInterface,
                               "Get", record.get(), reply.out(), "ss", interface.c_str(), name.c_str());
    }
    if (r < 0) {
        // The caller gets readable text as well as the code.
        error = record.Text(r);
        return r;
    }
    const char* contents = nullptr;
    r = korrin_detail::Expect(sd_bus_message_peek_type(reply.get(), nullptr, &contents));
    if (r >= 0) {
        const korrin_detail::WireType* wire = korrin_detail::FindWireType(contents);
        // The variant's signature must map to exactly T: a variant whose signature maps to another
        // C++ type fails with -ENXIO and a message naming both types, and is never converted.
        if (!wire || wire->type != typeid(T)) {
            error = "property " + name + " has the type " + contents + ", not " + Codec<T>::Signature();
            return -ENXIO;
        }
        r = sd_bus_message_enter_container(reply.get(), 'v', contents);
    }
    // The value is decoded into read, so value stays untouched on any failure.
    T read{};
    if (r >= 0) r = Codec<T>::Read(reply.get(), read);
    if (r >= 0) r = sd_bus_message_exit_container(reply.get());
    if (r < 0) {
        error = record.Text(r);
        return r;
    }
    value = std::move(read);
    return 0;
}

template <typename T>
int WriteProperty(sd_bus* bus, const std::string& destination, const std::string& path,
                  const std::string& interface, const std::string& name, const T& value, std::string& error) {
    CallBus connection(bus);
    ErrorRecord record;
    base::Message request;
    int r = connection.Open();
    if (r >= 0) {
        r = sd_bus_message_new_method_call(connection.get(), request.out(), destination.c_str(), path.c_str(),
                                           kPropertiesInterface, "Set");
    }
    if (r >= 0) r = sd_bus_message_append(request.get(), "ss", interface.c_str(), name.c_str());
    // The variant takes Codec<T>'s signature, so the value goes out as the wire type this code
    // maps T to.
    if (r >= 0) r = sd_bus_message_open_container(request.get(), 'v', Codec<T>::Signature());
    if (r >= 0) r = Codec<T>::Append(request.get(), value);
    if (r >= 0) r = sd_bus_message_close_container(request.get());
    // A timeout of 0 is passed and no reply is kept; only whether Set succeeded matters.
    if (r >= 0) r = Korrin::Call(connection.get(), request.get(), 0, record.get(), nullptr);
    if (r < 0) {
        error = record.Text(r);
        return r;
    }
    return 0;
}

#define SDBUS_UTILS_INSTANTIATE(T)                                                                     \
    template int ReadProperty<T>(sd_bus*, const std::string&, const std::string&, const std::string&,  \
                                 const std::string&, T&, std::string&);                                \
    template int WriteProperty<T>(sd_bus*, const std::string&, const std::string&, const std::string&, \
                                  const std::string&, const T&, std::string&);
// One explicit instantiation per type listed in SDBUS_UTILS_VALUE_TYPES; since the templates are
// defined only here, no other T has a definition to link against.
SDBUS_UTILS_VALUE_TYPES(SDBUS_UTILS_INSTANTIATE)
#undef SDBUS_UTILS_INSTANTIATE

}  // namespace detail

int GetAllProperties(sd_bus* bus, const std::string& destination, const std::string& path,
                     const std::string& interface, TypedPropertyMap& properties) {
    CallBus connection(bus);
    ErrorRecord record;
    base::Message reply;
    int r = connection.Open();
    if (r >= 0) {
        r = Korrin::CallMethod(connection.get(), destination.c_str(), path.c_str(), kPropertiesInterface,
                               "GetAll", record.get(), reply.out(), "s", interface.c_str());
    }
    // Unlike ReadProperty, this passes on only the code, with no error text.
    if (r < 0) return r;
    return ParsePropertiesWithType(reply.get(), properties);
}

int ParseProperties(sd_bus_message* message, PropertyMap& properties) {
    PropertyMap parsed;
    int r = korrin_detail::ReadPropertyDict(
        message, [&parsed](std::string&& name, const char*, std::any&& value, bool decoded) {
            // Values of unmapped types are left out here, whereas ParsePropertiesWithType keeps
            // them with an empty value.
            if (decoded) parsed[std::move(name)] = std::move(value);
        });
    if (r < 0) return r;
    // Each entry overwrites the same key in properties and leaves other keys alone; a decode error
    // leaves properties unchanged.
    for (auto& entry : parsed) properties[entry.first] = std::move(entry.second);
    return 0;
}

int ParsePropertiesWithType(sd_bus_message* message, TypedPropertyMap& properties) {
    TypedPropertyMap parsed;
    int r = korrin_detail::ReadPropertyDict(
        message, [&parsed](std::string&& name, const char* signature, std::any&& value, bool) {
            parsed[std::move(name)] = {signature, std::move(value)};
        });
    if (r < 0) return r;
    for (auto& entry : parsed) properties[entry.first] = std::move(entry.second);
    return 0;
}

}  // namespace sdbus_utils

namespace Korrin {

int Codec<sdbus_utils::PropertyMap>::Read(sd_bus_message* m, sdbus_utils::PropertyMap& out) {
    sdbus_utils::PropertyMap read;
    int r = sdbus_utils::ParseProperties(m, read);
    if (r < 0) return r;
    out = std::move(read);
    // Returns 1 on success, like the sd-bus read calls, and the caller's map is replaced rather
    // than merged.
    return 1;
}

int Codec<sdbus_utils::TypedPropertyMap>::Read(sd_bus_message* m, sdbus_utils::TypedPropertyMap& out) {
    sdbus_utils::TypedPropertyMap read;
    int r = sdbus_utils::ParsePropertiesWithType(m, read);
    if (r < 0) return r;
    out = std::move(read);
    return 1;
}

}  // namespace Korrin
