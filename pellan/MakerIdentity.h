#pragma once

#include <array>
#include <cstdint>

// The maker's numbers by which units and cameras of this family recognise each other on the air.
// Both values below are placeholders: real cameras only talk to a unit that uses the maker's own
// Bluetooth SIG company identifier and 16-bit service UUID, which must be put here.
namespace Maker {

// Starts the manufacturer-specific data of every scan response of the family.
inline constexpr uint16_t kCompanyIdentifier = 0xFFFF;
// Advertised in the unit's service list; the cameras' GATT service and characteristics are named
// after it.
inline constexpr uint16_t kServiceUuid = 0xFFF0;

namespace detail {
constexpr char HexDigit(unsigned value) {
    return "0123456789abcdef"[value & 0xF];
}
// Eight lower-case hexadecimal digits: the service UUID's four, then `suffix`'s four.
constexpr std::array<char, 9> UuidPart(uint16_t uuid, uint16_t suffix) {
    return {HexDigit(uuid >> 12),  HexDigit(uuid >> 8),    HexDigit(uuid >> 4),
            HexDigit(uuid),        HexDigit(suffix >> 12), HexDigit(suffix >> 8),
            HexDigit(suffix >> 4), HexDigit(suffix),       '\0'};
}
inline constexpr std::array<char, 9> kService = UuidPart(kServiceUuid, kServiceUuid);
inline constexpr std::array<char, 9> kWrite = UuidPart(kServiceUuid, 0x0001);
inline constexpr std::array<char, 9> kNotify = UuidPart(kServiceUuid, 0x0002);
}  // namespace detail

// The texts the camera's GATT objects are looked up by (contained in their UUID texts).
inline constexpr const char* kServiceUuidPart = detail::kService.data();
inline constexpr const char* kWriteCharacteristicUuidPart = detail::kWrite.data();
inline constexpr const char* kNotifyCharacteristicUuidPart = detail::kNotify.data();

}  // namespace Maker
