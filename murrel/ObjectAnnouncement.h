#pragma once

#include <systemd/sd-bus.h>

namespace Vuzazed {

// The reel and its sub-objects come and go with the reel, announced at the root's object manager.
// `tag` begins each log line ("[DBusObjectReelTs]" or a function signature).

// Announces an object that has just been registered.
void AnnounceObjectAdded(sd_bus* bus, const char* path, const char* interface, const char* tag);

// Withdraws the registration held by `slot` (null afterwards) and announces the removal. Nothing
// happens without a registration.
void WithdrawObject(sd_bus* bus, sd_bus_slot*& slot, const char* path, const char* interface,
                    const char* tag);

}  // namespace Vuzazed
