#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <memory>

// The one way a program of the unit calls another service, on either bus.
//
// Every call waits at most one bound for its answer. A service that lets a call run out that bound
// is taken as not answering: calls to it then fail at once, with the answer of a timed-out call
// (-ETIMEDOUT, org.freedesktop.DBus.Error.Timeout), until it is heard from again. While a
// NeighbourWatch lives on the daemon's loop, that is found out without blocking anyone: the watch
// pings the service (org.freedesktop.DBus.Peer.Ping, asynchronously, with the same bound) and
// listens for its name changing owner; the first answer or owner change lets calls through again.
// Without a watch (a tool, a unit test) the next call one bound later is let through to find out.
// So one hung neighbour costs one bound, not one per call.
namespace Korrin {

// How long a call to another service may wait for its answer, unless that service's contract
// names another bound.
inline constexpr uint64_t kCallBoundUsec = 3 * 1000 * 1000;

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

// sd_bus_set_property through Call, with the bound: the value is `type` and the arguments after it.
int SetPropertyValue(sd_bus* bus, const char* destination, const char* path, const char* interface,
                     const char* member, sd_bus_error* error, const char* type, ...);

// True unless `service` on `bus`'s bus is known not to be answering now (see above).
bool IsAnswering(sd_bus* bus, const char* service);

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
