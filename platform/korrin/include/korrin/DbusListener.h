#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "korrin/DbusConnector.h"
#include "korrin/Members.h"
#include "korrin/OwnerSignals.h"
#include "korrin/StandardSignals.h"

namespace Korrin {

// Base of every client that turns a remote service's signals into its own signals.
//
// Matches always carry the sender, and a signal reaches its callback only when it comes from the
// connection that owns that bus name now (Korrin::OwnerSignals): a signal addressed to the
// listener's connection by anyone else is dropped. Callbacks run on the loop and take the
// signal's arguments decoded (Korrin::Subscription); an exception thrown by one is caught and
// logged and stops neither later signals nor the other subscriptions of the same signal.
class DbusListener : public DbusConnector {
public:
    explicit DbusListener(sd_event* loop, BusKind bus = BusKind::User);
    ~DbusListener() override;

    // Subscribes one typed signal, connecting first when needed. 0 or a negative errno: the
    // connect's, else -EINVAL for an empty sender (or one that is not a bus name) or a
    // subscription without a callback, else the bus's failure (OwnerSignals::Listen).
    int Listen(const SignalSubscription& subscription);
    template <typename... Args, typename F>
    int Listen(const SignalMatch& match, const Signal<Args...>& signal, F callback,
               Unreadable unreadable = nullptr) {
        return Listen(Korrin::Subscription(match, signal, std::move(callback), std::move(unreadable)));
    }

    // Subscribes the named entries of `subscriptions`, connecting first when needed.
    // Every name is attempted; the result is 0 or the first negative errno (-ENOENT for a name
    // that is not in the map, -EALREADY for one already subscribed).
    int ListenSignals(const std::vector<std::string>& members);

    // Drops the subscriptions, then the connection.
    int Disconnect() override;

    // The unique name whose signals of `sender` are handed on now (OwnerSignals::OwnerOf); empty
    // when none are, or before a subscription to `sender`.
    std::string OwnerOf(const std::string& sender) const { return matches_.OwnerOf(sender); }

protected:
    // Filled by a derived client's constructor, keyed by member name.
    std::map<std::string, SignalSubscription> subscriptions;

private:
    void DropMatches();

    OwnerSignals matches_;
    std::set<std::string> subscribed_;
};

}  // namespace Korrin
