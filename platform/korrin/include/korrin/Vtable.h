#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace sdbus_utils {
namespace vtable {

// An sd-bus vtable built at run time.
//
// sd-bus keeps pointers to the entry array and to every member name and signature for as long as
// a registration lives, so the texts are copied into a deque (whose elements never move) and the
// array is closed by AddEnd: nothing can be added once it may have been handed to sd-bus.
//
// Every handler is reached through a guard that catches whatever it throws, logs it and answers
// the call with -EIO, so no exception ever crosses sd-bus. The userdata given to Register is what
// each handler receives as its userdata argument (sd_bus_get_current_userdata does not give it).
class Vtable {
public:
    Vtable() = default;
    Vtable(const Vtable&) = delete;
    Vtable& operator=(const Vtable&) = delete;

    // Adds the vtable under `interface` at `path`. With a null `slot` the registration lives as
    // long as the bus; otherwise releasing the slot withdraws it. One Vtable may be registered
    // any number of times, each registration with its own userdata.
    int Register(sd_bus* bus, sd_bus_slot** slot, const std::string& path, const std::string& interface,
                 void* userdata) const;

    // True once AddEnd has closed the table.
    bool Closed() const { return state_ == State::Closed; }
    // Entries so far, including the start and end entries.
    size_t Size() const { return entries_.size(); }

private:
    friend int AddStart(Vtable&, uint64_t);
    friend int AddVtableMethod(Vtable&, const std::string&, const std::string&, const std::string&,
                               sd_bus_message_handler_t, uint64_t);
    friend int AddProperty(Vtable&, const std::string&, const std::string&, sd_bus_property_get_t,
                           sd_bus_property_set_t, uint64_t);
    friend int AddPropertyReadOnly(Vtable&, const std::string&, const std::string&, sd_bus_property_get_t,
                                   uint64_t);
    friend int AddSignal(Vtable&, const std::string&, const std::string&, uint64_t);
    friend int AddEnd(Vtable&);

    enum class State { Empty, Open, Closed };

    // What one method or property calls; the registration pairs it with the userdata.
    struct Handler {
        sd_bus_message_handler_t method;
        sd_bus_property_get_t get;
        sd_bus_property_set_t set;
        const char* member;
    };

    int CheckMember(const std::string& member, uint64_t flags) const;
    const char* Keep(const std::string& text);

    State state_ = State::Empty;
    std::vector<sd_bus_vtable> entries_;
    std::deque<std::string> texts_;
    std::vector<Handler> handlers_;
};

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
