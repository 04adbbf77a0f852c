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
// Answers a new value that cannot be read off its message.
int UnreadableValue(sd_bus_error* error);

namespace reel_detail {

// The layer reads a new value before the setter sees it and answers one it cannot read with the
// bare errno. sd-bus checks the value's type first, so this takes a peer that hands over a
// malformed message; such a value is answered as the reel objects have always answered it.
// Every refusal of their setters names its error, so a failure without one is the unread value.
template <auto Setter>
int SetOrUnreadable(sd_bus* bus, const char* path, const char* interface, const char* property,
                    sd_bus_message* value, void* userdata, sd_bus_error* error) {
    const int r =
        Korrin::members_detail::SetProperty<Setter>(bus, path, interface, property, value, userdata, error);
    return r < 0 && !sd_bus_error_is_set(error) ? UnreadableValue(error) : r;
}

}  // namespace reel_detail

// A read-write property row of a reel object: Korrin::Property with the answer above.
template <auto Getter, auto Setter>
Korrin::Member ReelProperty(const char* name, uint64_t flags) {
    Korrin::Member row = Korrin::Property<Getter, Setter>(name, flags);
    row.set = reel_detail::SetOrUnreadable<Setter>;
    return row;
}

}  // namespace Vuzazed
