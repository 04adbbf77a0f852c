#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Log.h"
#include "korrin/DbusListener.h"
#include "korrin/SdbusUtils.h"

// The shape every client of another service of the unit shares: named members of the remote
// service, short calls on a connection of their own, logged property access and signal
// subscriptions made one by one.
namespace clients {

// The D-Bus type of a C++ value, as sdbus_utils maps the two.
template <typename T>
struct WireSignature;
template <>
struct WireSignature<bool> {
    static constexpr const char* value = "b";
};
template <>
struct WireSignature<uint8_t> {
    static constexpr const char* value = "y";
};
template <>
struct WireSignature<int16_t> {
    static constexpr const char* value = "n";
};
template <>
struct WireSignature<uint16_t> {
    static constexpr const char* value = "q";
};
template <>
struct WireSignature<int32_t> {
    static constexpr const char* value = "i";
};
template <>
struct WireSignature<uint32_t> {
    static constexpr const char* value = "u";
};
template <>
struct WireSignature<int64_t> {
    static constexpr const char* value = "x";
};
template <>
struct WireSignature<uint64_t> {
    static constexpr const char* value = "t";
};
template <>
struct WireSignature<double> {
    static constexpr const char* value = "d";
};
template <>
struct WireSignature<std::string> {
    static constexpr const char* value = "s";
};
template <>
struct WireSignature<std::vector<bool>> {
    static constexpr const char* value = "ab";
};
template <>
struct WireSignature<std::vector<int32_t>> {
    static constexpr const char* value = "ai";
};
template <>
struct WireSignature<std::vector<uint32_t>> {
    static constexpr const char* value = "au";
};
template <>
struct WireSignature<std::vector<std::string>> {
    static constexpr const char* value = "as";
};

// One property of a remote object, read or written as a T. `constant` is the name the failure
// texts give it; null for accessors that log nothing.
template <typename T>
struct Property {
    const char* path;
    const char* interface;
    const char* name;
    const char* constant;

    using Value = T;
    static constexpr const char* Signature() { return WireSignature<T>::value; }
};

// One method of a remote object with its input and reply signatures.
struct Method {
    const char* path;
    const char* interface;
    const char* member;
    const char* input;
    const char* output;
};

// Reads one property with sdbus_utils on a connection of its own. A failure is logged at LOG_ERR
// as "<caller>: sdbus_utils::GetProperty <constant> failed <D-Bus error text>" (unless the
// property has no constant) and returned; `value` is written only on success.
template <typename T>
int GetProperty(const char* service, const Property<T>& property, T& value, const char* caller) {
    std::string error;
    int r = sdbus_utils::GetProperty(nullptr, service, property.path, property.interface, property.name,
                                     value, error);
    if (r < 0 && property.constant)
        Log(LOG_ERR, "%s: sdbus_utils::GetProperty %s failed %s", caller, property.constant, error.c_str());
    return r;
}

// Reads a property whose value the client holds as an enum; `fallback` stands in for a value that
// could not be read.
template <typename Enum, typename Wire>
int GetEnumProperty(const char* service, const Property<Wire>& property, Enum& value, Enum fallback,
                    const char* caller) {
    Wire wire{};
    int r = GetProperty(service, property, wire, caller);
    value = r < 0 ? fallback : static_cast<Enum>(wire);
    return r;
}

// Writes one property; failures are logged as for GetProperty with "SetProperty".
template <typename T>
int SetProperty(const char* service, const Property<T>& property, const T& value, const char* caller) {
    std::string error;
    int r = sdbus_utils::SetProperty(nullptr, service, property.path, property.interface, property.name,
                                     value, error);
    if (r < 0 && property.constant)
        Log(LOG_ERR, "%s: sdbus_utils::SetProperty %s failed %s", caller, property.constant, error.c_str());
    return r;
}

// One short call: a user-bus connection of its own, one blocking method call and its reply.
// Whatever path the call takes, the error record, the reply, the request and the connection go
// with this object (error record first, connection last, flushed and closed).
class ShortCall {
public:
    ShortCall() = default;
    ~ShortCall();
    ShortCall(const ShortCall&) = delete;
    ShortCall& operator=(const ShortCall&) = delete;

    // sd_bus_open_user; its result.
    int Open();

    // sd_bus_call_method of `method` on `service` with the method's input signature. Booleans
    // travel as int.
    template <typename... Args>
    int Call(const char* service, const Method& method, Args... args) {
        return sd_bus_call_method(bus_, service, method.path, method.interface, method.member, &error_,
                                  &reply_, method.input, args...);
    }

    // sd_bus_message_read of the reply with the method's reply signature.
    template <typename... Out>
    int Read(const Method& method, Out*... out) {
        return sd_bus_message_read(reply_, method.output, out...);
    }

    // A request built by hand (containers), sent with sd_bus_call and the default time-out.
    int NewRequest(const char* service, const Method& method);
    int Send();

    sd_bus* Bus() const { return bus_; }
    sd_bus_message* Request() const { return request_; }
    sd_bus_message* Reply() const { return reply_; }
    sd_bus_message** ReplyOut() { return &reply_; }
    sd_bus_error* Error() { return &error_; }
    // The D-Bus error text; empty when no call has filled the record.
    const char* ErrorText() const { return error_.message ? error_.message : ""; }

private:
    sd_bus* bus_ = nullptr;
    sd_bus_message* request_ = nullptr;
    sd_bus_message* reply_ = nullptr;
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// One signal a client subscribes to one by one: the label its failure text names, where the
// signal comes from and the callback (which gets the listener as user data, as a
// Korrin::DbusListener*).
struct SignalRow {
    const char* label;
    const char* path;
    const char* interface;
    const char* member;
    sd_bus_message_handler_t callback;
};

// What a client logs when its listening fails. The texts are each client's own.
class ListenFailureLog {
public:
    virtual ~ListenFailureLog() = default;
    virtual void ConnectFailed(int result) const = 0;
    virtual void RegisterFailed(const char* label) const = 0;
    virtual void ListenerFailed(int result) const = 0;
};

// The per-signal listening of a client: connects the listener, then subscribes every row in order
// with the sender `sender`, combining the results with a bitwise OR. Every row is attempted, also
// after a failure; once the combination is negative every later row logs its own failure as
// well. A non-zero combination logs the listener failure, disconnects and is returned; a failed
// connect is logged and returned at once.
int ListenEach(Korrin::DbusListener& listener, const char* sender, const SignalRow* rows, size_t count,
               const ListenFailureLog& log);

}  // namespace clients
