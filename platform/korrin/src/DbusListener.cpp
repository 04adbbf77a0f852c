/*
 * Subscribes to bus signals, connecting on first use. ListenSignals looks each member name up in
 * the subscriptions table, hands it to the match set and records it, so no name is subscribed
 * twice. Disconnecting drops every match before the connection goes.
 */
#include "korrin/DbusListener.h"

#include <cerrno>

#include "base/Log.h"

namespace Korrin {

DbusListener::DbusListener(sd_event* loop, BusKind bus)
    : DbusConnector(loop, bus), matches_("Korrin::DbusListener", loop) {}

DbusListener::~DbusListener() {
    DropMatches();
}

int DbusListener::Listen(const SignalSubscription& subscription) {
    int r = Connect();
    if (r < 0) return r;
    return matches_.Listen(GetBus(), subscription);
}

int DbusListener::ListenSignals(const std::vector<std::string>& members) {
    int result = Connect();
    if (result < 0) return result;
    for (const std::string& name : members) {
        int r = 0;
        auto found = subscriptions.find(name);
        if (found == subscriptions.end()) {
            Log(LOG_ERR, "Korrin::DbusListener: no subscription named %s", name.c_str());
            r = -ENOENT;
        } else if (subscribed_.count(name)) {
            Log(LOG_ERR, "Korrin::DbusListener: %s is subscribed already", name.c_str());
            r = -EALREADY;
        } else {
            r = Listen(found->second);
            if (r >= 0) subscribed_.insert(name);
        }
        // Every name is tried and only the first failure is returned; with {"a","b"} and "a"
        // unknown, the result is -ENOENT although "b" was subscribed.
        if (r < 0 && result == 0) result = r;
    }
    return result;
}

void DbusListener::DropMatches() {
    matches_.Clear();
    subscribed_.clear();
}

int DbusListener::Disconnect() {
    DropMatches();
    return DbusConnector::Disconnect();
}

}  // namespace Korrin
