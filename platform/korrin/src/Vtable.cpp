/*
 * Builds an sd-bus vtable at run time and registers it so that each member reaches its own
 * handler. A table moves from Empty to Open (AddStart) to Closed (AddEnd). Members can be added
 * only while it is Open, and Register accepts only a Closed table. Each method and property entry
 * points sd-bus at a trampoline, and its offset is the member's index in handlers_ times
 * sizeof(Binding). Register turns handlers_ into a Binding array passed as userdata, so each
 * trampoline gets its own element and calls the real handler with the caller's userdata.
 */
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "base/Log.h"
#include "korrin/PrescribedVtable.h"

namespace sdbus_utils {
namespace vtable {

namespace {

// What sd-bus hands to a handler: the registration passes an array of these as its userdata and
// every member's offset points at its own element.
struct Binding {
    sd_bus_message_handler_t method;
    sd_bus_property_get_t get;
    sd_bus_property_set_t set;
    // The kept copy of the member name, used only in log and error text.
    const char* member;
    // The pointer given to Register, the same in every element of one registration.
    void* userdata;
};

// Flags may use only the low 56 bits; AddStart and CheckMember refuse anything above, e.g. 1ULL <<
// 56 gives -EINVAL.
constexpr uint64_t kFlagBits = (1ULL << 56) - 1;

// -1 is the members' usual failure result, not an errno: sd-bus would read it as EPERM and tell
// the caller it lacks a right (AccessDenied) it does not need. It is answered as the member's own
// failure; every other negative result keeps the error it names.
int Answered(const Binding& binding, sd_bus_error* error, int r) {
    // An error the handler already set is kept even with -1, so its own name and text reach the
    // caller.
    if (r != -1 || sd_bus_error_is_set(error)) return r;
    return sd_bus_error_setf(error, SD_BUS_ERROR_FAILED, "%s failed", binding.member);
}

// Every handler's result becomes the call's answer here.
template <typename Call>
int Guarded(const Binding& binding, sd_bus_error* error, Call&& call) {
    // An exception must not cross back into sd-bus's C code: it is logged with the member's name
    // and the call fails with -EIO.
    try {
        return Answered(binding, error, call());
    } catch (const std::exception& e) {
        Log(LOG_ERR, "sdbus_utils::vtable: the handler of %s threw: %s", binding.member, e.what());
    } catch (...) {
        Log(LOG_ERR, "sdbus_utils::vtable: the handler of %s threw an unknown exception", binding.member);
    }
    return -EIO;
}

int CallMethod(sd_bus_message* m, void* data, sd_bus_error* error) {
    // data is the registration's userdata plus this member's offset, that is &bindings[i] for the
    // i-th handler added.
    const Binding& b = *static_cast<const Binding*>(data);
    return Guarded(b, error, [&] { return b.method(m, b.userdata, error); });
}

int CallGetter(sd_bus* bus, const char* path, const char* interface, const char* property,
               sd_bus_message* reply, void* data, sd_bus_error* error) {
    const Binding& b = *static_cast<const Binding*>(data);
    return Guarded(b, error, [&] { return b.get(bus, path, interface, property, reply, b.userdata, error); });
}

int CallSetter(sd_bus* bus, const char* path, const char* interface, const char* property,
               sd_bus_message* value, void* data, sd_bus_error* error) {
    const Binding& b = *static_cast<const Binding*>(data);
    return Guarded(b, error, [&] { return b.set(bus, path, interface, property, value, b.userdata, error); });
}

void FreeBindings(void* bindings) {
    // Runs when the registration's slot is destroyed, so the Binding array lives as long as the
    // registration.
    delete[] static_cast<Binding*>(bindings);
}

sd_bus_vtable Blank(uint8_t type, uint64_t flags) {
    sd_bus_vtable entry;
    memset(&entry, 0, sizeof entry);  // sd-bus reads the unused parts of the union as zero
    entry.type = type;
    entry.flags = flags;
    return entry;
}

}  // namespace

// A Closed table gives -EBUSY and one never started gives -EINVAL; ABSOLUTE_OFFSET is refused
// because every offset here is relative to the Binding array.
int Vtable::CheckMember(const std::string& member, uint64_t flags) const {
    if (state_ != State::Open) {
        Log(LOG_ERR, "sdbus_utils::vtable: %s added to a table that is not open", member.c_str());
        return state_ == State::Closed ? -EBUSY : -EINVAL;
    }
    if ((flags & ~kFlagBits) || (flags & SD_BUS_VTABLE_ABSOLUTE_OFFSET)) return -EINVAL;
    return member.empty() ? -EINVAL : 0;
}

// Copies the text into texts_ and returns the pointer that the sd_bus_vtable entries keep.
const char* Vtable::Keep(const std::string& text) {
    texts_.push_back(text);
    return texts_.back().c_str();
}

int Vtable::Register(sd_bus* bus, sd_bus_slot** slot, const std::string& path, const std::string& interface,
                     void* userdata) const {
    if (!bus) return -ENOTCONN;
    if (state_ != State::Closed) {
        Log(LOG_ERR, "sdbus_utils::vtable: %s at %s registered before AddEnd", interface.c_str(),
            path.c_str());
        return -EINVAL;
    }
    // Element i is built from handlers_[i], so it sits at the offset i * sizeof(Binding) that the
    // member was given when it was added.
    Binding* bindings = new Binding[handlers_.size() + 1];
    for (size_t i = 0; i < handlers_.size(); ++i) {
        const Handler& h = handlers_[i];
        bindings[i] = {h.method, h.get, h.set, h.member, userdata};
    }
    sd_bus_slot* made = nullptr;
    // On failure no slot holds the array, so it is freed here; on success the destroy callback
    // owns it.
    int r = sd_bus_add_object_vtable(bus, &made, path.c_str(), interface.c_str(), entries_.data(), bindings);
    if (r < 0) {
        delete[] bindings;
        return r;
    }
    sd_bus_slot_set_destroy_callback(made, FreeBindings);
    // Without a slot pointer the slot is made floating, so the bus keeps the registration after
    // this reference is dropped; otherwise the caller's reference decides its lifetime.
    if (slot) {
        *slot = made;
    } else {
        sd_bus_slot_set_floating(made, 1);
        sd_bus_slot_unref(made);
    }
    return 0;
}

int AddStart(Vtable& table, uint64_t flags) {
    if (table.state_ != Vtable::State::Empty) return table.state_ == Vtable::State::Closed ? -EBUSY : -EINVAL;
    if ((flags & ~kFlagBits) || (flags & SD_BUS_VTABLE_ABSOLUTE_OFFSET)) return -EINVAL;
    sd_bus_vtable entry = Blank(_SD_BUS_VTABLE_START, flags);
    // The entry size and the PARAM_NAMES feature tell sd-bus that method and signal entries carry
    // a names field, which is why AddVtableMethod and AddSignal set names.
    entry.x.start.element_size = sizeof(sd_bus_vtable);
    entry.x.start.features = _SD_BUS_VTABLE_PARAM_NAMES;
    entry.x.start.vtable_format_reference = &sd_bus_object_vtable_format;
    table.entries_.push_back(entry);
    table.state_ = Vtable::State::Open;
    return 0;
}

int AddVtableMethod(Vtable& table, const std::string& member, const std::string& inSignature,
                    const std::string& outSignature, sd_bus_message_handler_t handler, uint64_t flags) {
    int r = table.CheckMember(member, flags);
    if (r < 0) return r;
    if (!handler) return -EINVAL;
    sd_bus_vtable entry = Blank(_SD_BUS_VTABLE_METHOD, flags);
    entry.x.method.member = table.Keep(member);
    entry.x.method.signature = table.Keep(inSignature);
    entry.x.method.result = table.Keep(outSignature);
    entry.x.method.handler = CallMethod;
    // Example: after AddStart, a method, a signal and then a property, the method gets offset 0
    // and the signal takes no Binding. The property gets 1 * sizeof(Binding), so sd-bus passes
    // &bindings[1] to its getter and setter.
    entry.x.method.offset = table.handlers_.size() * sizeof(Binding);
    entry.x.method.names = "";
    table.handlers_.push_back({handler, nullptr, nullptr, entry.x.method.member});
    table.entries_.push_back(entry);
    return 0;
}

int AddProperty(Vtable& table, const std::string& member, const std::string& signature,
                sd_bus_property_get_t getter, sd_bus_property_set_t setter, uint64_t flags) {
    int r = table.CheckMember(member, flags);
    if (r < 0) return r;
    // A writable property needs both functions; one without a setter goes through
    // AddPropertyReadOnly.
    if (!getter || !setter) return -EINVAL;
    sd_bus_vtable entry = Blank(_SD_BUS_VTABLE_WRITABLE_PROPERTY, flags);
    entry.x.property.member = table.Keep(member);
    entry.x.property.signature = table.Keep(signature);
    entry.x.property.get = CallGetter;
    entry.x.property.set = CallSetter;
    entry.x.property.offset = table.handlers_.size() * sizeof(Binding);
    table.handlers_.push_back({nullptr, getter, setter, entry.x.property.member});
    table.entries_.push_back(entry);
    return 0;
}

int AddPropertyReadOnly(Vtable& table, const std::string& member, const std::string& signature,
                        sd_bus_property_get_t getter, uint64_t flags) {
    int r = table.CheckMember(member, flags);
    if (r < 0) return r;
    if (!getter) return -EINVAL;
    sd_bus_vtable entry = Blank(_SD_BUS_VTABLE_PROPERTY, flags);
    entry.x.property.member = table.Keep(member);
    entry.x.property.signature = table.Keep(signature);
    entry.x.property.get = CallGetter;
    entry.x.property.offset = table.handlers_.size() * sizeof(Binding);
    table.handlers_.push_back({nullptr, getter, nullptr, entry.x.property.member});
    table.entries_.push_back(entry);
    return 0;
}

int AddSignal(Vtable& table, const std::string& member, const std::string& signature, uint64_t flags) {
    int r = table.CheckMember(member, flags);
    if (r < 0) return r;
    // A signal has no handler, so it adds no Binding and does not shift the offsets of later
    // members.
    sd_bus_vtable entry = Blank(_SD_BUS_VTABLE_SIGNAL, flags);
    entry.x.signal.member = table.Keep(member);
    entry.x.signal.signature = table.Keep(signature);
    entry.x.signal.names = "";
    table.entries_.push_back(entry);
    return 0;
}

int AddEnd(Vtable& table) {
    if (table.state_ != Vtable::State::Open) return table.state_ == Vtable::State::Closed ? -EBUSY : -EINVAL;
    // The END entry closes the array that sd-bus reads; Register runs only after it.
    table.entries_.push_back(Blank(_SD_BUS_VTABLE_END, 0));
    table.state_ = Vtable::State::Closed;
    return 0;
}

}  // namespace vtable
}  // namespace sdbus_utils
