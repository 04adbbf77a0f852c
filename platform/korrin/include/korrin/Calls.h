#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <memory>

#include "base/EventDeadline.h"

// The one way a program of the unit calls another service, on either bus.
//
// Every call waits at most one bound for its answer. A member of a service that lets a call run
// out that bound is taken as not answering: calls to it then fail at once, with the answer of a
// timed-out call (-ETIMEDOUT, org.freedesktop.DBus.Error.Timeout). Only a real answer of that
// member (a reply, or an error the service itself sends) ends that; a ping does not, since a
// service can answer pings while one of its handlers hangs. The memory is kept per service and
// member, so a service stuck in one handler still serves the others.
//
// Until the service is heard from again, every call to it fails at once. While a NeighbourWatch
// lives on the daemon's loop that is found out without blocking anyone: the watch pings the
// service (org.freedesktop.DBus.Peer.Ping, asynchronously, with the same bound) and listens for
// its name changing owner; a new owner (or none) forgets everything of the old one. Once the
// service answers the ping, the next call of a member that did not answer goes out as a probe;
// one that runs out again marks the member at once, and its next probe waits a pause that grows
// with each (1, 2, 4 ... 30 s). Without a watch (a tool, a unit test) the service is let through
// again one bound after it was found silent. A signal of the service's owner proves it reads its
// messages again (HeardFrom): the members that fell silent with it are let through at once.
// So a hung neighbour costs one bound per pause, not one per call.
//
// One event of a loop waits at most one bound in all: on the thread of the NeighbourWatch, while
// its loop dispatches an event, the calls share the deadline of one bound from the event's wake-up
// (sd_event_now); each waits at most what is left of it, and once it has gone the calls left fail
// at once, as above. A call given less than half its bound that runs out marks no one. Another
// thread sets such a deadline with an EventDeadline.
namespace Korrin {

// How long a call to another service may wait for its answer, unless that service's contract
// names another bound.
inline constexpr uint64_t kCallBoundUsec = 3 * 1000 * 1000;

// What a daemon's start-up may wait for its neighbours in all (an EventDeadline of it), so one
// that hangs leaves time for the others and READY=1 is never much later than it. Nobody is served
// before it ends, so it may be longer than one call's bound; a read left unanswered is made again
// from the loop once the neighbour answers.
inline constexpr uint64_t kStartUpBoundUsec = 5ULL * 1000 * 1000;

// The bus a connection is on: the session's, where the unit's own services are, or the system's
// (timedated, the service manager, BlueZ, networkd).
enum class BusKind { User, System };

// sd_bus_call through the rule above. `timeoutUsec` 0 means kCallBoundUsec. The request must name
// its destination; one without is sent as it is. 0 or more, or a negative errno with `error` set.
int Call(sd_bus* bus, sd_bus_message* request, uint64_t timeoutUsec, sd_bus_error* error,
         sd_bus_message** reply);

// sd_bus_call_method through Call, with the bound.
int CallMethod(sd_bus* bus, const char* destination, const char* path, const char* interface,
               const char* member, sd_bus_error* error, sd_bus_message** reply, const char* types, ...);

// sd_bus_get_property through Call, with the bound: on success `reply` stands inside the variant
// of the value, which holds `type`.
int GetPropertyReply(sd_bus* bus, const char* destination, const char* path, const char* interface,
                     const char* member, sd_bus_error* error, sd_bus_message** reply, const char* type);

// True unless calls to `service` on `bus`'s bus fail at once now: it was not heard from since a
// call to it ran out its bound, or a member of it waits for its next probe (see above).
bool IsAnswering(sd_bus* bus, const char* service);

// A signal of `service`'s owner on `bus`'s bus came in: it reads its messages. Called by the
// signal matches (OwnerSignals) before the signal's handler runs, so the handler's calls back to
// it go out. A member that ran out its bound while the service was known to be alive stays silent
// until it answers: it is the member, not the service, that hangs.
void HeardFrom(sd_bus* bus, const char* service);

// While one lives, the calls of this thread share one deadline (base/EventDeadline.h): for a
// worker's unit of work; the loop's events have theirs without it.
using EventDeadline = base::EventDeadline;

// While one lives, the services that stopped answering are watched from `loop` (see above). A
// daemon holds one beside its loop; at most one lives at a time (a second one watches nothing).
// Made and destroyed on the loop's thread.
class NeighbourWatch {
public:
    explicit NeighbourWatch(sd_event* loop);
    ~NeighbourWatch();
    NeighbourWatch(const NeighbourWatch&) = delete;
    NeighbourWatch& operator=(const NeighbourWatch&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Forgets every service taken as not answering. For tests, which start their stand-ins anew.
void ForgetSilentServices();

}  // namespace Korrin
