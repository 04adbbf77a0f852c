#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace testbench {

// A value with an exact D-Bus type, for the fakes: written into a message as a variant, or as
// the JSON pair ["u", 50] that the bench's dbusmock templates turn back into that type.
class TypedValue {
public:
    static TypedValue Bool(bool v);
    static TypedValue Byte(uint8_t v);
    static TypedValue Int16(int16_t v);
    static TypedValue UInt16(uint16_t v);
    static TypedValue Int32(int32_t v);
    static TypedValue UInt32(uint32_t v);
    static TypedValue Int64(int64_t v);
    static TypedValue UInt64(uint64_t v);
    static TypedValue Double(double v);
    static TypedValue String(const std::string& v);
    static TypedValue ObjectPath(const std::string& v);
    static TypedValue BoolArray(const std::vector<bool>& v);
    static TypedValue Int32Array(const std::vector<int32_t>& v);
    static TypedValue UInt32Array(const std::vector<uint32_t>& v);
    static TypedValue StringArray(const std::vector<std::string>& v);
    // A basic value of D-Bus type `type` written as text: "true" for a true boolean, numbers in
    // decimal; throws std::invalid_argument for a type it cannot write.
    static TypedValue FromText(char type, const std::string& text);

    const std::string& Signature() const { return signature_; }
    std::string Json() const;
    // Appends the value itself, or wrapped in a variant; sd-bus's result.
    int Append(sd_bus_message* message) const;
    int AppendVariant(sd_bus_message* message) const;

private:
    using Scalar = std::variant<bool, int64_t, uint64_t, double, std::string>;
    TypedValue(std::string signature, std::vector<Scalar> elements, bool array);
    int AppendScalar(sd_bus_message* message, const Scalar& scalar) const;

    std::string signature_;
    std::vector<Scalar> elements_;
    bool array_;
};

// Named values of exact types: a property map as a signal or call carries it.
using TypedValues = std::vector<std::pair<std::string, TypedValue>>;

// Appends `values` as an a{sv}, in their order; sd-bus's result.
int AppendTypedValues(sd_bus_message* message, const TypedValues& values);

// A JSON string literal of `text`.
std::string JsonString(const std::string& text);

}  // namespace testbench
