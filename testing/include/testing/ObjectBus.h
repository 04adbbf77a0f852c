#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <functional>
#include <string>
#include <utility>

#include "base/Handles.h"
#include "testing/TypedValue.h"
#include "testing/Wait.h"
#include "testing/WireValue.h"

namespace testbench {

// The fixture for a served object: the object's connection and a client connection on the user
// bus (a private one: PrivateBuses), both processed by one event loop of the test. The objects
// under test are built on Server() and Event(), and a call from the client is answered (and a
// timer of an object fires) while the loop runs, all in this thread, as in the daemon. Its
// signals: a SignalRecorder on Server(), or WatchSignals for the raw messages.
class ObjectBus {
public:
    struct Reply {
        std::string error;  // "Name: message" when the call failed, else empty
        std::string text;   // the reply's arguments as FormatArguments writes them
        WireValue value;    // the reply's first argument
        bool Ok() const { return error.empty(); }
        // The text, or "error: Name: message".
        std::string TextOrError() const { return Ok() ? text : "error: " + error; }
    };
    using SignalHandler = std::function<void(sd_bus_message* signal)>;

    // `objectManagerPath`: where the object's connection serves an object manager (none when null).
    explicit ObjectBus(const char* objectManagerPath = nullptr);
    ObjectBus(const ObjectBus&) = delete;
    ObjectBus& operator=(const ObjectBus&) = delete;

    sd_bus* Server() const { return server_.get(); }
    sd_event* Event() const { return event_.get(); }

    // A method call from the client to the object's connection.
    base::Message NewCall(const std::string& path, const char* interface, const char* member);
    // Sends `call` and runs the loop until the reply is in; throws when none comes.
    Reply Call(base::Message call);

    // org.freedesktop.DBus.Properties.Get.
    Reply Get(const std::string& path, const std::string& interface, const std::string& name);
    // The names GetAll gives, as "Name,Name,...", in Reply::text.
    Reply GetAllNames(const std::string& path, const std::string& interface);
    // org.freedesktop.DBus.Properties.Set: "" on success, else "Name: message".
    std::string Set(const std::string& path, const std::string& interface, const std::string& name,
                    const TypedValue& value);
    // The same with a value of D-Bus type `type` (a basic type).
    template <typename T>
    std::string Set(const std::string& path, const std::string& interface, const std::string& name,
                    const char* type, T value) {
        base::Message m = NewCall(path, kProperties, "Set");
        Check(sd_bus_message_append(m.get(), "ssv", interface.c_str(), name.c_str(), type, value),
              "append Set");
        return Call(std::move(m)).error;
    }

    // Every signal the object's connection sends goes to `handler`, as the client receives it.
    void WatchSignals(SignalHandler handler);
    // A round trip to the object's connection: whatever it sent before has arrived afterwards.
    void RoundTrip();

    // Runs the loop until `done` holds; false when it still does not after `bound`.
    bool RunUntil(const std::function<bool()>& done, Bound bound = Bound(10000));

private:
    static constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
    using Reader = std::function<void(sd_bus_message* reply, Reply& into)>;

    static void Check(int r, const char* what);
    static void ReadArguments(sd_bus_message* reply, Reply& into);
    Reply Call(base::Message call, const Reader& read);
    static int OnSignal(sd_bus_message* message, void* userdata, sd_bus_error* error);

    // Declared in the order they are made, so they go in reverse: the match before its
    // connection, both connections before the loop.
    base::Event event_;
    base::Bus server_;
    base::Bus client_;
    base::Slot match_;
    std::string serverName_;
    SignalHandler onSignal_;
};

}  // namespace testbench
