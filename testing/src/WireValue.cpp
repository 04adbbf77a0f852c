/*
 * Turns D-Bus values read through sd-bus into a signature and a readable text, and wraps a few bus
 * calls the tests use. ReadWireValue peeks at the next type to build the signature, then ReadText
 * walks the value recursively. Variants are unwrapped, arrays, structs and dict entries are
 * entered and their elements joined by ReadElements, and basic values are printed by ReadBasic,
 * with strings quoted only when nested. GetWireProperty fetches a property through Properties.Get
 * and hands the reply to ReadWireValue, while OpenBusAt and NameHasOwner connect to and query a
 * given bus.
 */
#include "testing/WireValue.h"

#include <cstdint>
#include <stdexcept>

#include "base/Handles.h"

namespace testbench {

namespace {

std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

int ReadBasic(sd_bus_message* m, char type, std::string& text) {
    // One storage area for whatever sd_bus_message_read_basic writes; the type code alone decides
    // which member is valid afterwards.
    union {
        uint8_t y;
        int b;
        int16_t n;
        uint16_t q;
        int32_t i;
        uint32_t u;
        int64_t x;
        uint64_t t;
        double d;
        const char* s;
    } v;
    int r = sd_bus_message_read_basic(m, type, &v);
    // Zero means the enclosing container has no more items, and it is passed on so that callers
    // stop.
    if (r <= 0) return r;
    switch (type) {
        case 'y':
            text = std::to_string(v.y);
            break;
        case 'b':
            text = v.b ? "true" : "false";
            break;
        case 'n':
            text = std::to_string(v.n);
            break;
        case 'q':
            text = std::to_string(v.q);
            break;
        case 'i':
            text = std::to_string(v.i);
            break;
        case 'u':
            text = std::to_string(v.u);
            break;
        case 'x':
            text = std::to_string(v.x);
            break;
        case 't':
            text = std::to_string(v.t);
            break;
        case 'd':
            text = std::to_string(v.d);
            break;
        case 'h':
            text = "fd";
            break;
        default:
            text = v.s ? v.s : "";
            break;  // s, o, g
    }
    return r;
}

bool IsStringType(char type) {
    return type == 's' || type == 'o' || type == 'g';
}

int ReadText(sd_bus_message* m, std::string& text, bool nested);

// The elements of the container just entered, each as text, separated by ", ".
int ReadElements(sd_bus_message* m, std::string& text, const char* separator) {
    bool first = true;
    while (true) {
        int end = sd_bus_message_at_end(m, false);
        if (end < 0) return end;
        // At the end of the container this returns 1, so an empty container still counts as a
        // value read and prints as [] or {}.
        if (end > 0) return 1;
        std::string element;
        int r = ReadText(m, element, true);
        if (r < 0) return r;
        // A zero from ReadText also ends the loop, keeping the elements joined so far.
        if (r == 0) return 1;
        if (!first) text += separator;
        text += element;
        first = false;
    }
}

int ReadText(sd_bus_message* m, std::string& text, bool nested) {
    char type;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r <= 0) return r;
    switch (type) {
        case 'v': {
            if ((r = sd_bus_message_enter_container(m, 'v', contents)) < 0) return r;
            if ((r = ReadText(m, text, nested)) < 0) return r;
            r = sd_bus_message_exit_container(m);
            return r < 0 ? r : 1;
        }
        case 'a':
        case 'r':
        case 'e': {
            // An array whose element signature starts with '{' is a dictionary. For example, a{sv}
            // holding key a with an int32 1 prints as {"a": 1}, because entries join key and value
            // with ": " and the nested key is quoted.
            bool dict = type == 'a' && contents[0] == '{';
            if ((r = sd_bus_message_enter_container(m, type, contents)) < 0) return r;
            std::string inner;
            if ((r = ReadElements(m, inner, type == 'e' ? ": " : ", ")) < 0) return r;
            if ((r = sd_bus_message_exit_container(m)) < 0) return r;
            if (type == 'e')
                text = inner;
            else if (type == 'r')
                text = "(" + inner + ")";
            else
                text = (dict ? "{" : "[") + inner + (dict ? "}" : "]");
            return 1;
        }
        default: {
            if ((r = ReadBasic(m, type, text)) <= 0) return r;
            // Top-level strings stay bare, so a property of type s reads as hello, while inside
            // containers it reads as "hello" with quotes and backslashes escaped.
            if (nested && IsStringType(type)) text = Quoted(text);
            return 1;
        }
    }
}

}  // namespace

int ReadWireValue(sd_bus_message* message, WireValue& value) {
    char type;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(message, &type, &contents);
    if (r <= 0) return r;
    // For a variant, the signature is its contents, so a variant holding an int32 gives "i".
    // Containers rebuild their full signature from the peeked contents, so an array with contents
    // {sv} gives a{sv}.
    if (type == 'v')
        value.signature = contents;
    else if (type == 'a')
        value.signature = std::string("a") + contents;
    else if (type == 'r')
        value.signature = std::string("(") + contents + ")";
    else if (type == 'e')
        value.signature = std::string("{") + contents + "}";
    else
        value.signature = std::string(1, type);
    value.text.clear();
    return ReadText(message, value.text, false);
}

std::optional<WireValue> GetWireProperty(sd_bus* bus, const std::string& destination, const std::string& path,
                                         const std::string& interface, const std::string& name,
                                         std::string* error) {
    base::Error e;
    base::Message reply;
    int r = sd_bus_call_method(bus, destination.c_str(), path.c_str(), "org.freedesktop.DBus.Properties",
                               "Get", e.get(), reply.out(), "ss", interface.c_str(), name.c_str());
    std::optional<WireValue> result;
    if (r >= 0) {
        WireValue v;
        // A reply that cannot be read leaves the result empty and does not fill error.
        if (ReadWireValue(reply.get(), v) > 0) result = v;
    } else if (error != nullptr) {
        *error = std::string(e.Name()) + ": " + e.Message();
    }
    return result;
}

base::Bus OpenBusAt(const std::string& address) {
    base::Bus bus;
    int r = sd_bus_new(bus.out());
    if (r >= 0) r = sd_bus_set_address(bus.get(), address.c_str());
    // The connection is made as a bus client, so sd_bus_start performs the Hello handshake.
    if (r >= 0) r = sd_bus_set_bus_client(bus.get(), 1);
    // The timeout is in microseconds, so method calls give up after five seconds.
    if (r >= 0) r = sd_bus_set_method_call_timeout(bus.get(), 5000000);
    if (r >= 0) r = sd_bus_start(bus.get());
    if (r < 0) throw std::runtime_error("cannot connect to the bus at " + address);
    return bus;
}

bool NameHasOwner(sd_bus* bus, const std::string& name) {
    base::Message reply;
    int owned = 0;
    int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", nullptr, reply.out(), "s", name.c_str());
    // A failed call and an unreadable reply both count as not owned.
    if (r >= 0 && sd_bus_message_read(reply.get(), "b", &owned) < 0) owned = 0;
    return r >= 0 && owned;
}

}  // namespace testbench
