#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hestortest {

// A WAVE file of `ms` milliseconds of 8-bit mono at 8000 bytes a second, so its header gives the
// play time a player's bound comes from.
inline std::string Wave(int ms) {
    auto le32 = [](uint32_t v) {
        std::string bytes(4, '\0');
        for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return bytes;
    };
    const uint32_t data = static_cast<uint32_t>(8 * ms);
    const std::string fmt =
        std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(8000) + std::string("\x01\x00\x08\x00", 4);
    return "RIFF" + le32(36 + data) + "WAVE" + "fmt " + le32(16) + fmt + "data" + le32(data) +
           std::string(data, '\x80');
}

}  // namespace hestortest
