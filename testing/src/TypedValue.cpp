/*
 * Holds a D-Bus value as its signature plus scalar elements widened to bool, int64_t, uint64_t,
 * double or string, and writes it out as JSON or onto an sd-bus message. The factories and
 * FromText fix the signature, and Json renders [signature, value]. Append narrows each element
 * back to the width its type letter requires, inside an array container when the value is an
 * array. AppendVariant and AppendTypedValues wrap values for a{sv} dictionaries.
 */
#include "testing/TypedValue.h"

#include <cstdio>
#include <stdexcept>

namespace testbench {

namespace {

template <class T>
std::vector<std::variant<bool, int64_t, uint64_t, double, std::string>> Elements(
    const std::vector<T>& values) {
    std::vector<std::variant<bool, int64_t, uint64_t, double, std::string>> out;
    for (const auto& v : values) {
        // bool is tested first because it is an unsigned integral type and would otherwise become
        // a uint64_t. Other signed integers widen to int64_t, and unsigned ones to uint64_t.
        if constexpr (std::is_same_v<T, bool>)
            out.emplace_back(static_cast<bool>(v));
        else if constexpr (std::is_same_v<T, std::string>)
            out.emplace_back(v);
        else if constexpr (std::is_signed_v<T>)
            out.emplace_back(static_cast<int64_t>(v));
        else
            out.emplace_back(static_cast<uint64_t>(v));
    }
    return out;
}

}  // namespace

TypedValue::TypedValue(std::string signature, std::vector<Scalar> elements, bool array)
    : signature_(std::move(signature)), elements_(std::move(elements)), array_(array) {}

TypedValue TypedValue::Bool(bool v) {
    return {"b", {v}, false};
}
TypedValue TypedValue::Byte(uint8_t v) {
    return {"y", {uint64_t{v}}, false};
}
TypedValue TypedValue::Int16(int16_t v) {
    return {"n", {int64_t{v}}, false};
}
TypedValue TypedValue::UInt16(uint16_t v) {
    return {"q", {uint64_t{v}}, false};
}
TypedValue TypedValue::Int32(int32_t v) {
    return {"i", {int64_t{v}}, false};
}
TypedValue TypedValue::UInt32(uint32_t v) {
    return {"u", {uint64_t{v}}, false};
}
TypedValue TypedValue::Int64(int64_t v) {
    return {"x", {v}, false};
}
TypedValue TypedValue::UInt64(uint64_t v) {
    return {"t", {v}, false};
}
TypedValue TypedValue::Double(double v) {
    return {"d", {v}, false};
}
TypedValue TypedValue::String(const std::string& v) {
    return {"s", {v}, false};
}
TypedValue TypedValue::ObjectPath(const std::string& v) {
    return {"o", {v}, false};
}
TypedValue TypedValue::BoolArray(const std::vector<bool>& v) {
    return {"ab", Elements(v), true};
}
TypedValue TypedValue::Int32Array(const std::vector<int32_t>& v) {
    return {"ai", Elements(v), true};
}
TypedValue TypedValue::UInt32Array(const std::vector<uint32_t>& v) {
    return {"au", Elements(v), true};
}
TypedValue TypedValue::StringArray(const std::vector<std::string>& v) {
    return {"as", Elements(v), true};
}

TypedValue TypedValue::FromText(char type, const std::string& text) {
    switch (type) {
        case 'b':
            // Only the exact text "true" gives true; "1" or "TRUE" give false.
            return Bool(text == "true");
        case 'y':
        case 'q':
        case 'u':
        case 't':
            // Stored at 64 bits and narrowed only when appended: "300" for 'y' is kept as 300 and
            // written as 300 mod 256, which is 44. Non-numeric text makes std::stoull throw
            // std::invalid_argument.
            return {std::string(1, type), {static_cast<uint64_t>(std::stoull(text))}, false};
        case 'n':
        case 'i':
        case 'x':
            return {std::string(1, type), {static_cast<int64_t>(std::stoll(text))}, false};
        case 'd':
            return Double(std::stod(text));
        case 's':
        case 'o':
            return {std::string(1, type), {text}, false};
        default:
            throw std::invalid_argument(std::string("TypedValue cannot write type ") + type + " from text");
    }
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

std::string TypedValue::Json() const {
    auto scalarJson = [](const Scalar& s) -> std::string {
        if (auto b = std::get_if<bool>(&s)) return *b ? "true" : "false";
        if (auto i = std::get_if<int64_t>(&s)) return std::to_string(*i);
        if (auto u = std::get_if<uint64_t>(&s)) return std::to_string(*u);
        if (auto d = std::get_if<double>(&s)) {
            char text[64];
            // %.17g prints enough digits for a double to read back as the same value.
            snprintf(text, sizeof text, "%.17g", *d);
            return text;
        }
        return JsonString(std::get<std::string>(s));
    };
    std::string value;
    // StringArray({"a", "b"}) gives ["as", ["a", "b"]], and an empty array gives ["as", []].
    if (array_) {
        value = "[";
        for (size_t i = 0; i < elements_.size(); ++i) value += (i ? ", " : "") + scalarJson(elements_[i]);
        value += "]";
    } else {
        // Every non-array factory and FromText store exactly one element, so Int32(5) gives ["i",
        // 5].
        value = scalarJson(elements_.front());
    }
    return "[" + JsonString(signature_) + ", " + value + "]";
}

int TypedValue::AppendScalar(sd_bus_message* message, const Scalar& scalar) const {
    // The last letter is the element type for both "i" and "ai".
    char type = signature_.back();
    switch (type) {
        case 'b': {
            // sd-bus reads a boolean as an int, so the bool is widened first; each other case
            // passes a variable of the exact width its type letter names.
            int v = std::get<bool>(scalar) ? 1 : 0;
            return sd_bus_message_append_basic(message, type, &v);
        }
        case 'y': {
            uint8_t v = static_cast<uint8_t>(std::get<uint64_t>(scalar));
            return sd_bus_message_append_basic(message, type, &v);
        }
        case 'n': {
            int16_t v = static_cast<int16_t>(std::get<int64_t>(scalar));
            return sd_bus_message_append_basic(message, type, &v);
        }
        case 'q': {
            uint16_t v = static_cast<uint16_t>(std::get<uint64_t>(scalar));
            return sd_bus_message_append_basic(message, type, &v);
        }
        case 'i': {
            int32_t v = static_cast<int32_t>(std::get<int64_t>(scalar));
            return sd_bus_message_append_basic(message, type, &v);
        }
        case 'u': {
            uint32_t v = static_cast<uint32_t>(std::get<uint64_t>(scalar));
            return sd_bus_message_append_basic(message, type, &v);
        }
        case 'x': {
            int64_t v = std::get<int64_t>(scalar);
            return sd_bus_message_append_basic(message, type, &v);
        }
        case 't': {
            uint64_t v = std::get<uint64_t>(scalar);
            return sd_bus_message_append_basic(message, type, &v);
        }
        case 'd': {
            double v = std::get<double>(scalar);
            return sd_bus_message_append_basic(message, type, &v);
        }
        default:
            // Strings and object paths are passed as a C string pointer, not as a pointer to a
            // variable.
            return sd_bus_message_append_basic(message, type, std::get<std::string>(scalar).c_str());
    }
}

int TypedValue::Append(sd_bus_message* message) const {
    if (!array_) return AppendScalar(message, elements_.front());
    // The element signature is the signature without its leading 'a', so "ai" gives "i".
    int r = sd_bus_message_open_container(message, 'a', signature_.c_str() + 1);
    if (r < 0) return r;
    for (const auto& e : elements_)
        if ((r = AppendScalar(message, e)) < 0) return r;
    return sd_bus_message_close_container(message);
}

int TypedValue::AppendVariant(sd_bus_message* message) const {
    // The variant's contents signature is the full signature.
    int r = sd_bus_message_open_container(message, 'v', signature_.c_str());
    if (r < 0) return r;
    if ((r = Append(message)) < 0) return r;
    return sd_bus_message_close_container(message);
}

int AppendTypedValues(sd_bus_message* message, const TypedValues& values) {
    // Once r turns negative, every later step is skipped, so the first error is returned; empty
    // values give an empty a{sv}.
    int r = sd_bus_message_open_container(message, 'a', "{sv}");
    for (const auto& [name, value] : values) {
        if (r >= 0) r = sd_bus_message_open_container(message, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(message, "s", name.c_str());
        if (r >= 0) r = value.AppendVariant(message);
        if (r >= 0) r = sd_bus_message_close_container(message);
    }
    if (r >= 0) r = sd_bus_message_close_container(message);
    return r;
}

}  // namespace testbench
