#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "base/Handles.h"
#include "base/LogThrottle.h"
#include "korrin/Calls.h"
#include "korrin/TypedSignals.h"

namespace Korrin {

// The signal matches of one connection, each handing a signal to its callback only when it comes
// from the connection that owns the match's sender now.
//
// The bus daemon filters by match rule only what is broadcast: a signal sent to this connection
// by its unique name (unicast) arrives from anyone, and sd-bus cannot tell locally whether a
// unique sender owns a well-known name. So the first match of a well-known sender also follows
// that name's owner: NameOwnerChanged for the name is subscribed before GetNameOwner is asked, so
// no change between the two is missed. A sender given as a unique name (":1.42") or as the bus
// daemon itself ("org.freedesktop.DBus") is compared as it stands. A name without an owner hands
// on nothing until NameOwnerChanged gives it one. Anything else is dropped with a debug line (the
// first in full, then one count a second).
//
// Callbacks run wherever the connection is processed. One that throws is logged and answered with
// -EIO; a positive result is not passed to sd-bus, so one match never hides a message from
// another on the same connection. One thread at a time.
class OwnerSignals {
public:
    // How long the bus daemon may take to say who owns a name.
    static constexpr uint64_t kOwnerQueryUsec = kCallBoundUsec;

    // `who` starts every line this logs. `loop` (may be null) reports the counts of dropped
    // signals when their second has passed; without it the next drop or Clear reports them.
    OwnerSignals(std::string who, sd_event* loop);
    ~OwnerSignals();
    OwnerSignals(const OwnerSignals&) = delete;
    OwnerSignals& operator=(const OwnerSignals&) = delete;

    // Adds a signal match on `bus` for `sender`; an empty path, interface or member matches any.
    // The callback gets `userdata`; `member` also names the match in the lines logged.
    // 0 or a negative errno: -EINVAL for a sender that is not a bus name, a null callback or a bus
    // other than that of the matches held; else the bus's failure to add a match or to say who
    // owns the name (the bus daemon not answering within kOwnerQueryUsec is -ETIMEDOUT).
    int Add(sd_bus* bus, const std::string& sender, const std::string& path, const std::string& interface,
            const std::string& member, sd_bus_message_handler_t callback, void* userdata);

    // Adds a typed signal's match on `bus` (Korrin::Subscription): the callback gets the signal's
    // arguments decoded. One whose arguments do not decode reaches no callback and is logged by
    // the subscription's Unreadable, else as "<who>: dropped <member> from <sender>: argument <n>
    // does not decode (<signature>): <errno text>"; the first in full, then one count a second,
    // for each argument of each subscription. 0 or a negative errno, as Add (-EINVAL also for a
    // subscription without a callback).
    int Listen(sd_bus* bus, const SignalSubscription& subscription);

    // Drops every match and every name followed; the next Add may use another connection.
    void Clear();

    // The unique name whose signals of `sender` are handed on now; empty when none are.
    std::string OwnerOf(const std::string& sender) const;

private:
    // Who may send the signals of one sender name: the name itself when it is compared as it
    // stands, else the unique name that owns it now (empty: nobody).
    struct Owner {
        OwnerSignals* self;
        std::string name;
        std::string unique;
        base::Slot changes;  // NameOwnerChanged of a followed name
    };
    struct Match {
        OwnerSignals* self;
        const Owner* owner;
        std::string member;
        sd_bus_message_handler_t callback;
        void* userdata;
        base::Slot slot;
    };

    // One typed subscription with the throttles of its unreadable lines, by argument.
    struct Typed {
        OwnerSignals* self;
        SignalSubscription subscription;
        std::map<size_t, base::LogThrottle> unreadableLogs;
    };

    static int Dispatch(sd_bus_message* message, void* match, sd_bus_error* error);
    static int OnTyped(sd_bus_message* message, void* typed, sd_bus_error* error);
    void Unread(Typed& typed, sd_bus_message* message, size_t argument, int r);
    static int OnOwnerChanged(sd_bus_message* message, void* owner, sd_bus_error* error);
    // The owner record of `sender`, made (and followed) on its first use; null on failure with `r`.
    Owner* OwnerFor(sd_bus* bus, const std::string& sender, int& r);
    int Follow(sd_bus* bus, Owner& owner);
    void Dropped(sd_bus_message* message, const Owner& owner);

    std::string who_;
    sd_event* loop_;
    sd_bus* bus_ = nullptr;                // the connection of the matches held; not owned
    std::map<std::string, Owner> owners_;  // by sender name; nodes never move
    std::deque<Match> matches_;            // sd-bus holds pointers to these: a deque never moves them
    base::LogThrottle droppedLog_;
    // A callback may drop the subscription it runs for: each is held where the dispatch can keep
    // it alive, at an address that never moves.
    std::deque<std::shared_ptr<Typed>> typed_;
};

}  // namespace Korrin
