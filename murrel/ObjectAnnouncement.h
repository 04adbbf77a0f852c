#pragma once

#include <systemd/sd-bus.h>

#include "korrin/DbusObject.h"
#include "korrin/Members.h"

namespace Vuzazed {

// What the reel and its sub-objects share. They come and go with the reel, announced at the
// root's object manager; `tag` begins each log line ("[DBusObjectReelTs]" or a function
// signature).

// Announces an object that has just been registered.
void AnnounceObjectAdded(const Korrin::DbusObject& object, const char* tag);

// Withdraws the object's registration and announces the removal. Nothing happens without a
// registration.
void WithdrawObject(Korrin::DbusObject& object, const char* tag);

// Answers a property that cannot be read from the board.
int UnreadableProperty(sd_bus_error* error, const char* property);
// How the writable properties of the reel objects answer a new value that cannot be read off its
// message. sd-bus checks the value's type first, so this takes a peer that hands over a malformed
// message. Every refusal of their setters names its error, so only the unread value gets this.
inline constexpr auto kUnreadableValue = Korrin::Failure::Answer("Failed to read d-bus message");

}  // namespace Vuzazed
