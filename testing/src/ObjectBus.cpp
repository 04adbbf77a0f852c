/*
 * Lets a test act, from a single thread, as a client of an object served on the user bus. Two
 * connections share one event loop: server_ carries the object, and client_ sends calls addressed
 * to server_'s unique name. Calls go out asynchronously, and RunUntil turns the shared loop until
 * the reply callback marks them done, so server_ can handle the call on that same loop. Get,
 * GetAllNames, Set and RoundTrip are built on this. WatchSignals routes every signal from server_
 * to a single handler.
 */
#include "testing/ObjectBus.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "base/Handles.h"
#include "testing/SignalRecorder.h"

namespace testbench {

namespace {

constexpr uint64_t kCallTimeoutUs = 10 * 1000 * 1000;

}  // namespace

void ObjectBus::Check(int r, const char* what) {
    // r is the negative errno sd-bus returned; it is shown as a number.
    if (r < 0) throw std::runtime_error(std::string("ObjectBus: ") + what + " failed: " + std::to_string(r));
}

ObjectBus::ObjectBus(const char* objectManagerPath) {
    Check(sd_event_new(event_.out()), "sd_event_new");
    Check(sd_bus_open_user(server_.out()), "open the object's connection");
    // The object manager is optional; a null path adds none.
    if (objectManagerPath != nullptr)
        Check(sd_bus_add_object_manager(server_.get(), nullptr, objectManagerPath), "add the object manager");
    Check(sd_bus_attach_event(server_.get(), event_.get(), SD_EVENT_PRIORITY_NORMAL),
          "attach the object's connection");
    Check(sd_bus_open_user(client_.out()), "open the client connection");
    Check(sd_bus_attach_event(client_.get(), event_.get(), SD_EVENT_PRIORITY_NORMAL),
          "attach the client connection");
    const char* unique = nullptr;
    Check(sd_bus_get_unique_name(server_.get(), &unique), "name of the object's connection");
    // Calls and the signal match are addressed to this name, so it is copied once here.
    serverName_ = unique;
}

base::Message ObjectBus::NewCall(const std::string& path, const char* interface, const char* member) {
    base::Message m;
    Check(sd_bus_message_new_method_call(client_.get(), m.out(), serverName_.c_str(), path.c_str(), interface,
                                         member),
          "make a call");
    return m;
}

void ObjectBus::ReadArguments(sd_bus_message* reply, Reply& into) {
    try {
        into.text = FormatArguments(reply);
    } catch (const std::exception&) {
        into.text.clear();  // a type the text form does not know; the wire value still has it
    }
    // Rewinds to the first argument so the same reply is read a second time as a wire value; an
    // empty reply leaves value untouched.
    if (sd_bus_message_rewind(reply, 1) >= 0 && sd_bus_message_peek_type(reply, nullptr, nullptr) > 0)
        ReadWireValue(reply, into.value);
}

ObjectBus::Reply ObjectBus::Call(base::Message call) {
    return Call(std::move(call), ReadArguments);
}

ObjectBus::Reply ObjectBus::Call(base::Message call, const Reader& read) {
    struct Pending {
        const Reader* read = nullptr;
        bool done = false;
        Reply reply;
    } pending;
    pending.read = &read;
    auto onReply = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
        auto* p = static_cast<Pending*>(userdata);
        p->done = true;
        if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
            // An error reply fills error as "name: message" and leaves text and value empty.
            p->reply.error = std::string(e->name ? e->name : "?") + ": " + (e->message ? e->message : "");
        } else {
            (*p->read)(m, p->reply);
        }
        return 0;
    };
    base::Slot slot;
    Check(sd_bus_call_async(client_.get(), slot.out(), call.get(), onReply, &pending, kCallTimeoutUs),
          "send the call");
    // The call itself carries a 10 s timeout; when it expires, sd-bus delivers an error reply, and
    // that also ends the wait.
    const bool answered = RunUntil([&pending] { return pending.done; });
    if (!answered) throw std::runtime_error("ObjectBus: the object never answered");
    return pending.reply;
}

ObjectBus::Reply ObjectBus::Get(const std::string& path, const std::string& interface,
                                const std::string& name) {
    base::Message m = NewCall(path, kProperties, "Get");
    Check(sd_bus_message_append(m.get(), "ss", interface.c_str(), name.c_str()), "append Get");
    return Call(std::move(m));
}

ObjectBus::Reply ObjectBus::GetAllNames(const std::string& path, const std::string& interface) {
    base::Message m = NewCall(path, kProperties, "GetAll");
    Check(sd_bus_message_append(m.get(), "s", interface.c_str()), "append GetAll");
    return Call(std::move(m), [](sd_bus_message* reply, Reply& into) {
        // Only property names are collected, comma-separated, e.g. "A,B"; values are skipped, and
        // into.value stays empty.
        if (sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return;
        while (sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
            const char* name = nullptr;
            if (sd_bus_message_read(reply, "s", &name) < 0 || sd_bus_message_skip(reply, "v") < 0) return;
            sd_bus_message_exit_container(reply);
            if (!into.text.empty()) into.text += ",";
            into.text += name;
        }
    });
}

std::string ObjectBus::Set(const std::string& path, const std::string& interface, const std::string& name,
                           const TypedValue& value) {
    base::Message m = NewCall(path, kProperties, "Set");
    Check(sd_bus_message_append(m.get(), "ss", interface.c_str(), name.c_str()), "append Set");
    Check(value.AppendVariant(m.get()), "append the value");
    // Returns an empty string on success, otherwise the error as "name: message".
    return Call(std::move(m)).error;
}

void ObjectBus::WatchSignals(SignalHandler handler) {
    onSignal_ = std::move(handler);
    // Only one match is ever added; a later call just replaces the handler.
    if (match_) return;
    // Null path, interface and member match any signal from server_.
    Check(sd_bus_match_signal(client_.get(), match_.out(), serverName_.c_str(), nullptr, nullptr, nullptr,
                              OnSignal, this),
          "add the signal match");
}

int ObjectBus::OnSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<ObjectBus*>(userdata);
    if (self->onSignal_ && sd_bus_message_is_signal(message, nullptr, nullptr)) self->onSignal_(message);
    return 0;
}

void ObjectBus::RoundTrip() {
    // sd-bus answers Peer.Ping on server_ itself, so a reply means server_ has processed what
    // client_ sent before it.
    const Reply reply = Call(NewCall("/", "org.freedesktop.DBus.Peer", "Ping"));
    if (!reply.Ok()) throw std::runtime_error("ObjectBus: the round trip failed: " + reply.error);
}

bool ObjectBus::RunUntil(const std::function<bool()>& done, Bound bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Each turn waits at most 10 ms, so done and the deadline are checked at least that often.
        Check(sd_event_run(event_.get(), 10 * 1000), "sd_event_run");
    }
    return true;
}

}  // namespace testbench
