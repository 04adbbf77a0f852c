#include "clients/SignalReaders.h"

#include <map>
#include <utility>
#include <vector>

#include "base/Log.h"

namespace clients {

void PropertiesUnread(size_t argument, int r) {
    if (argument == 0)
        Log(LOG_ERR, "Failed to read interface");
    else
        Log(LOG_ERR, "ParseProperties failed:%d", r);
}

Korrin::Unreadable TypedPropertiesUnread(const char* caller) {
    return [caller](size_t argument, int r) {
        if (argument == 0)
            Log(LOG_ERR, "%s: Failed to skip interface string", caller);
        else
            Log(LOG_ERR, "%s: ParsePropertiesWithType failed:%d", caller, r);
    };
}

Korrin::Unreadable UnreadText(const char* text) {
    return [text](size_t, int) { Log(LOG_ERR, "%s", text); };
}

namespace {

// InterfacesAdded as these clients read it: each interface's properties untyped.
const Korrin::Signal<Korrin::ObjectPath, std::map<std::string, sdbus_utils::PropertyMap>> kInterfacesAdded{
    Korrin::kInterfacesAdded.Name()};

}  // namespace

Korrin::SignalSubscription InterfaceAdded(const Korrin::SignalMatch& root, const char* interface,
                                          ObjectProperties added) {
    const std::string wanted = interface;
    // The signature of the signal itself says each interface's properties are an a{sv}: what does
    // not decode is a signal of another shape, dropped without a line.
    return Korrin::Quietly(Korrin::Subscription(
        root, kInterfacesAdded,
        [wanted, added = std::move(added)](const Korrin::ObjectPath& object,
                                           std::map<std::string, sdbus_utils::PropertyMap> interfaces) {
            auto found = interfaces.find(wanted);
            if (found != interfaces.end()) added(object.path, found->second);
        }));
}

Korrin::SignalSubscription ObjectRemoved(const Korrin::SignalMatch& root,
                                         std::function<void(const std::string& objectPath)> removed) {
    return Korrin::Quietly(Korrin::Subscription(
        root, Korrin::kInterfacesRemoved,
        [removed = std::move(removed)](const Korrin::ObjectPath& object) { removed(object.path); }));
}

Korrin::SignalSubscription PropertiesOf(const Korrin::SignalMatch& objects, const char* interface,
                                        const char* other, ObjectProperties changed) {
    const std::string first = interface;
    const std::string second = other;
    return Korrin::Subscription(
        objects, Korrin::kPropertiesChanged,
        [first, second, changed = std::move(changed)](const Korrin::SignalOrigin& origin,
                                                      const std::string& named,
                                                      sdbus_utils::PropertyMap properties) {
            if (named == first || named == second) changed(origin.path, properties);
        },
        PropertiesUnread);
}

}  // namespace clients
