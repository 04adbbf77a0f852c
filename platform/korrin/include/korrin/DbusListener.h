#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "korrin/DbusConnector.h"
#include "korrin/OwnerSignals.h"

namespace Korrin {

// One signal a client can subscribe to by member name (DbusListener::ListenSignals).
struct SignalSubscription {
    std::string sender;      // bus name of the service; always part of the match
    std::string objectPath;  // empty: any path
    std::string interface;
    std::string member;
    sd_bus_message_handler_t callback;
};

// Base of every client that turns a remote service's signals into its own signals.
//
// Matches always carry the sender, and a signal reaches its callback only when it comes from the
// connection that owns that bus name now (Korrin::OwnerSignals): a signal addressed to the
// listener's connection by anyone else is dropped. Callbacks run on the loop; an exception thrown
// by one is caught and logged, a negative result is logged by sd-bus, and neither stops later
// signals. A callback's positive result is not passed on, so one subscription never hides a
// message from another.
class DbusListener : public DbusConnector {
public:
    explicit DbusListener(sd_event* loop);
    ~DbusListener() override;

    // Adds a signal match on the listener's connection; the callback gets `userdata`.
    // 0 or a negative errno: -ENOTCONN before Connect, -EINVAL for an empty sender (or one that
    // is not a bus name) or a null callback, else the bus's failure (OwnerSignals::Add). Empty
    // path, interface or member match anything.
    int ListenSignal(const std::string& sender, const std::string& objectPath, const std::string& interface,
                     const std::string& member, sd_bus_message_handler_t callback, void* userdata);

    // Subscribes the named entries of `subscriptions`, connecting first when needed. Callbacks
    // get this listener as userdata, as a DbusListener*: a derived client casts it back with
    // static_cast<Derived*>(static_cast<Korrin::DbusListener*>(userdata)).
    // Every name is attempted; the result is 0 or the first negative errno (-ENOENT for a name
    // that is not in the map, -EALREADY for one already subscribed).
    int ListenSignals(const std::vector<std::string>& members);

    // Drops the subscriptions, then the connection.
    int Disconnect() override;

protected:
    // Filled by a derived client's constructor, keyed by member name.
    std::map<std::string, SignalSubscription> subscriptions;

private:
    void DropMatches();

    OwnerSignals matches_;
    std::set<std::string> subscribed_;
};

}  // namespace Korrin
