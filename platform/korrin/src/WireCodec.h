#pragma once

#include <systemd/sd-bus.h>

#include <any>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "korrin/Codec.h"

// The parsers' side of the codec table: which C++ type a signature met in a message decodes to.

namespace korrin_detail {

using Korrin::Codec;
using Korrin::Expect;

// One row per wire type the layer decodes.
struct WireType {
    const char* signature;
    const std::type_info& type;
    int (*decode)(sd_bus_message* m, std::any& out);
};

template <typename T>
int DecodeAny(sd_bus_message* m, std::any& out) {
    T value{};
    int r = Codec<T>::Read(m, value);
    if (r > 0) out = std::move(value);
    return r;
}

// The mapping table. A signature that is not here is skipped by the parsers.
inline const WireType* FindWireType(const char* signature) {
    static const WireType table[] = {
        {"b", typeid(bool), DecodeAny<bool>},
        {"y", typeid(uint8_t), DecodeAny<uint8_t>},
        {"n", typeid(int16_t), DecodeAny<int16_t>},
        {"q", typeid(uint16_t), DecodeAny<uint16_t>},
        {"i", typeid(int32_t), DecodeAny<int32_t>},
        {"u", typeid(uint32_t), DecodeAny<uint32_t>},
        {"x", typeid(int64_t), DecodeAny<int64_t>},
        {"t", typeid(uint64_t), DecodeAny<uint64_t>},
        {"d", typeid(double), DecodeAny<double>},
        {"s", typeid(std::string), DecodeAny<std::string>},
        {"o", typeid(std::string), DecodeAny<std::string>},
        {"g", typeid(std::string), DecodeAny<std::string>},
        {"ab", typeid(std::vector<bool>), DecodeAny<std::vector<bool>>},
        {"ai", typeid(std::vector<int32_t>), DecodeAny<std::vector<int32_t>>},
        {"au", typeid(std::vector<uint32_t>), DecodeAny<std::vector<uint32_t>>},
        {"as", typeid(std::vector<std::string>), DecodeAny<std::vector<std::string>>},
    };
    for (const WireType& row : table) {
        if (std::string_view(row.signature) == signature) return &row;
    }
    return nullptr;
}

}  // namespace korrin_detail
