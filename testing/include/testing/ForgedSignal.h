#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/Handles.h"
#include "testing/TypedValue.h"

namespace testbench {

// The unique names of the connections that process `pid` holds on the bus `bus` is connected to
// (ListNames, then GetConnectionUnixProcessID of each).
std::vector<std::string> ConnectionsOf(sd_bus* bus, pid_t pid);

// A plain connection of the test, owning no name, that sends a neighbour's signal addressed to
// each connection of a daemon in turn. The bus delivers a signal with a destination whatever the
// receiver's match rules say of the sender, so only the receiver can tell it from the owner's.
class SignalForger {
public:
    using Body = std::function<int(sd_bus_message*)>;

    // `address`: the bus to send on (PrivateBuses::UserAddress() or SystemAddress()).
    explicit SignalForger(const std::string& address);
    SignalForger(const SignalForger&) = delete;
    SignalForger& operator=(const SignalForger&) = delete;

    // Sends the signal to every connection of `pid`; returns once the bus has routed all of them,
    // with the number of connections it went to. Throws when a signal cannot be sent.
    size_t SendToEach(pid_t pid, const std::string& path, const std::string& interface,
                      const std::string& member, const Body& body);
    // org.freedesktop.DBus.Properties.PropertiesChanged of `interface` at `path`: the values as
    // changed, nothing invalidated.
    size_t PropertiesChangedToEach(pid_t pid, const std::string& path, const std::string& interface,
                                   const TypedValues& values);

    sd_bus* Bus() const { return bus_.get(); }

private:
    base::Bus bus_;
};

}  // namespace testbench
