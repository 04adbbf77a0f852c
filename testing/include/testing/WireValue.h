#pragma once

#include <systemd/sd-bus.h>

#include <optional>
#include <string>

#include "base/Handles.h"

namespace testbench {

// One value as it travelled on the bus: its D-Bus signature and a text of it. A string is its
// own text ("atex"); numbers are decimal, booleans "true"/"false"; inside containers strings are
// quoted: an "as" reads ["a", "b"], an "a{sv}" reads {"key": 5}, a struct (1, "x").
struct WireValue {
    std::string signature;
    std::string text;

    bool operator==(const WireValue& other) const {
        return signature == other.signature && text == other.text;
    }
};

// Reads the next complete value of `message` (a variant is unwrapped). Returns sd-bus's result:
// negative on failure, 0 at the end of the current container.
int ReadWireValue(sd_bus_message* message, WireValue& value);

// Reads one property with org.freedesktop.DBus.Properties.Get; nullopt with the error name and
// text in `error` when the call fails.
std::optional<WireValue> GetWireProperty(sd_bus* bus, const std::string& destination, const std::string& path,
                                         const std::string& interface, const std::string& name,
                                         std::string* error = nullptr);

// A connection to the bus at `address` as a client, for the bench's own calls; throws when it
// cannot connect. Method calls on it time out after a few seconds.
base::Bus OpenBusAt(const std::string& address);

// True when `name` has an owner on `bus`.
bool NameHasOwner(sd_bus* bus, const std::string& name);

}  // namespace testbench
