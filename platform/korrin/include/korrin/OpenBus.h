#pragma once

#include "base/Handles.h"
#include "korrin/Calls.h"

// The program's own connections to the buses, with the call bound on what sd-bus sends by itself.
namespace Korrin {

// Opens a connection to the bus `kind` names into `bus`; 0 or the negative errno, with nothing
// left open. What sd-bus sends on it by itself (a name request, a match) waits the one bound of
// calls, not sd-bus's 25 s.
inline int OpenBus(BusKind kind, base::Bus& bus) {
    int r = kind == BusKind::System ? sd_bus_open_system(bus.out()) : sd_bus_open_user(bus.out());
    if (r >= 0) r = sd_bus_set_method_call_timeout(bus.get(), kCallBoundUsec);
    if (r < 0) bus.reset();
    return r;
}

inline int OpenUserBus(base::Bus& bus) {
    return OpenBus(BusKind::User, bus);
}

}  // namespace Korrin
