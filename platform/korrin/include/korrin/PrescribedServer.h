#pragma once

// Kept for the interface the platform library promises (Korrin::DbusServer's AddVtableMethod,
// AddVtableProperty, AddVtablePropertyReadOnly and AddVtableSignal), not for new code: a server's
// own interface takes typed rows with DbusServer::AddMembers (korrin/Members.h), and each of these
// calls adds one hand-made row the same way.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "korrin/Members.h"

namespace Korrin {

// The hand-made rows of a server's own interface; `Server` (DbusServer) provides AddMembers.
// Only before the first Start (-EBUSY after).
template <typename Server>
class VtableCalls {
public:
    int AddVtableMethod(const std::string& member, const std::string& inSignature,
                        const std::string& outSignature, sd_bus_message_handler_t handler, uint64_t flags) {
        return Add(
            {Member::Kind::Method, member, inSignature, outSignature, handler, nullptr, nullptr, flags});
    }
    int AddVtableProperty(const std::string& member, const std::string& signature,
                          sd_bus_property_get_t getter, sd_bus_property_set_t setter, uint64_t flags) {
        return Add({Member::Kind::WritableProperty, member, signature, "", nullptr, getter, setter, flags});
    }
    int AddVtablePropertyReadOnly(const std::string& member, const std::string& signature,
                                  sd_bus_property_get_t getter, uint64_t flags) {
        return Add({Member::Kind::Property, member, signature, "", nullptr, getter, nullptr, flags});
    }
    int AddVtableSignal(const std::string& member, const std::string& signature, uint64_t flags) {
        return Add({Member::Kind::Signal, member, signature, "", nullptr, nullptr, nullptr, flags});
    }

protected:
    ~VtableCalls() = default;

private:
    int Add(Member row) { return static_cast<Server*>(this)->AddMembers({std::move(row)}); }
};

}  // namespace Korrin
