/*
 * Calls GetManagedObjects on a remote org.freedesktop.DBus.ObjectManager and decodes the
 * a{oa{sa{sv}}} reply into ManagedObject records. GetManagedObjects opens a CallBus on the given
 * bus, makes the call, then walks one dict entry per object. ReadInterfaces walks each object's
 * interfaces, and ReadPropertyDict fills each interface's typed property map. Objects reach the
 * caller's vector only after the whole reply has decoded.
 */
#include "korrin/ObjectManager.h"

#include <cerrno>

#include "BusHandles.h"
#include "PropertyDict.h"
#include "WireCodec.h"
#include "korrin/Calls.h"

namespace sdbus_utils {
namespace object_manager {

namespace {

using korrin_detail::Expect;

// Reads "a{sa{sv}}": the interfaces of one object with their properties.
int ReadInterfaces(sd_bus_message* m, std::map<std::string, TypedPropertyMap>& interfaces) {
    int r = Expect(sd_bus_message_enter_container(m, 'a', "{sa{sv}}"));
    if (r < 0) return r;
    // The loop ends when enter_container returns 0 at the end of the array; a negative value
    // leaves through the check after the loop.
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char* name = nullptr;
        r = Expect(sd_bus_message_read_basic(m, 's', &name));
        if (r < 0) return r;
        // operator[] creates the interface's map, so an interface without properties still appears
        // with an empty map, and a repeated interface name merges into the same map.
        TypedPropertyMap& properties = interfaces[name];
        r = korrin_detail::ReadPropertyDict(
            m, [&properties](std::string&& key, const char* signature, std::any&& value, bool) {
                // Every entry is kept, including one of an unmapped type, which arrives with an
                // empty value.
                properties[std::move(key)] = {signature, std::move(value)};
            });
        if (r < 0) return r;
        r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

}  // namespace

int GetManagedObjects(sd_bus* bus, const std::string& destination, const std::string& path,
                      std::vector<ManagedObject>& objects) {
    korrin_detail::CallBus connection(bus);
    base::Error record;
    base::Message reply;
    int r = connection.Open();
    if (r >= 0) {
        r = Korrin::CallMethod(connection.get(), destination.c_str(), path.c_str(),
                               "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", record.get(),
                               reply.out(), "");
    }
    if (r < 0) return r;
    sd_bus_message* m = reply.get();
    // Objects collect in found first, so a decode error halfway through leaves objects untouched.
    std::vector<ManagedObject> found;
    r = Expect(sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}"));
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
        const char* objectPath = nullptr;
        r = Expect(sd_bus_message_read_basic(m, 'o', &objectPath));
        if (r < 0) return r;
        ManagedObject object;
        object.path = objectPath;
        r = ReadInterfaces(m, object.interfaces);
        if (r < 0) return r;
        r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
        found.push_back(std::move(object));
    }
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
    // Appends rather than replaces: entries already in objects stay.
    for (ManagedObject& object : found) objects.push_back(std::move(object));
    return 0;
}

}  // namespace object_manager
}  // namespace sdbus_utils
