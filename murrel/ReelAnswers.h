#pragma once

#include <systemd/sd-bus.h>

#include "korrin/Members.h"

namespace Vuzazed {

// How the reel and its sub-objects answer what the board or a caller's message does not give.

// Answers a property that cannot be read from the board.
int UnreadableProperty(sd_bus_error* error, const char* property);
// How the writable properties of the reel objects answer a new value that cannot be read off its
// message. sd-bus checks the value's type first, so this takes a peer that hands over a malformed
// message. Every refusal of their setters names its error, so only the unread value gets this.
inline constexpr auto kUnreadableValue = Korrin::Failure::Answer("Failed to read d-bus message");

}  // namespace Vuzazed
