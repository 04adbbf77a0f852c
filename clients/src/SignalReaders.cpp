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

const Korrin::Signal<Korrin::ObjectPath, InterfaceProperties> kUntypedInterfacesAdded{
    Korrin::kInterfacesAdded.Name()};

Korrin::SignalSubscription InterfaceAdded(const Korrin::SignalMatch& root, const char* interface,
                                          ObjectProperties added) {
    const std::string wanted = interface;
    // The signature of the signal itself says each interface's properties are an a{sv}: what does
    // not decode is a signal of another shape, dropped without a line.
    return Korrin::Quietly(Korrin::Subscription(
        root, kUntypedInterfacesAdded,
        [wanted, added = std::move(added)](const Korrin::ObjectPath& object, InterfaceProperties interfaces) {
            auto found = interfaces.find(wanted);
            if (found != interfaces.end()) added(object.path, found->second);
        }));
}

}  // namespace clients
