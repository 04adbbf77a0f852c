#pragma once

// A call no program of the unit makes and the platform library does not promise, kept (and
// tested) beside GetPropertyReply, whose write twin it is. New code writes a property through its
// client's row (clients/ClientFrame.h) or sdbus_utils::SetProperty.

#include <systemd/sd-bus.h>

namespace Korrin {

// sd_bus_set_property through Call, with the bound: the value is `type` and the arguments after it.
int SetPropertyValue(sd_bus* bus, const char* destination, const char* path, const char* interface,
                     const char* member, sd_bus_error* error, const char* type, ...);

}  // namespace Korrin
