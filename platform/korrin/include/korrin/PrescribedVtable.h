#pragma once

// Kept for the interface the platform library promises (the sdbus_utils::vtable builders AddStart,
// AddVtableMethod, AddProperty, AddPropertyReadOnly, AddSignal and AddEnd), not for new code: a
// served interface is a list of typed rows (Korrin::BuildVtable, korrin/Members.h), which build
// the table through these.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "korrin/Vtable.h"

namespace sdbus_utils {
namespace vtable {

// The builders. Each returns 0, or a negative errno when the table is not open (AddStart missing
// or AddEnd already called), a handler is null, or the flags are not vtable flags.
// SD_BUS_VTABLE_ABSOLUTE_OFFSET is refused: the layer owns the offsets.
int AddStart(Vtable& table, uint64_t flags = 0);
int AddVtableMethod(Vtable& table, const std::string& member, const std::string& inSignature,
                    const std::string& outSignature, sd_bus_message_handler_t handler, uint64_t flags = 0);
int AddProperty(Vtable& table, const std::string& member, const std::string& signature,
                sd_bus_property_get_t getter, sd_bus_property_set_t setter, uint64_t flags = 0);
int AddPropertyReadOnly(Vtable& table, const std::string& member, const std::string& signature,
                        sd_bus_property_get_t getter, uint64_t flags = 0);
int AddSignal(Vtable& table, const std::string& member, const std::string& signature, uint64_t flags = 0);
int AddEnd(Vtable& table);

}  // namespace vtable
}  // namespace sdbus_utils
