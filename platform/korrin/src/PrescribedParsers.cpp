/*
 * Parses the ObjectManager signals InterfacesAdded and InterfacesRemoved and passes their contents
 * to callbacks. ParseInterfaceAdded reads the object path, then calls the callback once per
 * interface, with the message positioned just before that interface's properties.
 * ParseInterfaceRemoved reads only the path and leaves the list of interface names for its
 * callback to read.
 */
#include "korrin/PrescribedParsers.h"

#include <cerrno>

#include "WireCodec.h"

namespace sdbus_utils {
namespace object_manager {

using korrin_detail::Expect;

int ParseInterfaceAdded(sd_bus_message* message, InterfaceAddedCallback callback, void* userdata) {
    if (!message || !callback) return -EINVAL;
    const char* objectPath = nullptr;
    int r = Expect(sd_bus_message_read_basic(message, 'o', &objectPath));
    if (r < 0) return r;
    std::string path = objectPath;
    r = Expect(sd_bus_message_enter_container(message, 'a', "{sa{sv}}"));
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(message, 'e', "sa{sv}")) > 0) {
        const char* name = nullptr;
        r = Expect(sd_bus_message_read_basic(message, 's', &name));
        if (r < 0) return r;
        std::string interface = name;
        // The callback may read this interface's a{sv} or leave it unread.
        r = callback(message, path, interface, userdata);
        if (r < 0) return r;
        // Properties the callback left alone are stepped over so the next interface is reached.
        r = sd_bus_message_at_end(message, 0);
        // at_end returns 0 while the a{sv} is still unread, so the skip runs only in that case.
        if (r == 0) r = sd_bus_message_skip(message, "a{sv}");
        if (r >= 0) r = sd_bus_message_exit_container(message);
        if (r < 0) return r;
    }
    if (r < 0) return r;
    r = sd_bus_message_exit_container(message);
    // A positive result from exit_container becomes 0.
    return r < 0 ? r : 0;
}

int ParseInterfaceRemoved(sd_bus_message* message, InterfaceRemovedCallback callback, void* userdata) {
    if (!message || !callback) return -EINVAL;
    const char* objectPath = nullptr;
    int r = Expect(sd_bus_message_read_basic(message, 'o', &objectPath));
    if (r < 0) return r;
    std::string path = objectPath;
    // The callback's result is returned unchanged, and the array of interface names is left unread
    // for it.
    return callback(path, userdata);
}

}  // namespace object_manager
}  // namespace sdbus_utils
