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
// the call with -EIO, so no exception ever crosses sd-bus. A handler's -1 (the members' usual
// failure result, which sd-bus would take for EPERM) is answered SD_BUS_ERROR_FAILED
// "<member> failed" unless the handler named an error; other negative results keep their own.
// The userdata given to Register is what each handler receives as its userdata argument
// (sd_bus_get_current_userdata does not give it).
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
    // The builders (korrin/PrescribedVtable.h); served interfaces are built from typed rows
    // (Korrin::BuildVtable, korrin/Members.h), which use them.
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

}  // namespace vtable
}  // namespace sdbus_utils
