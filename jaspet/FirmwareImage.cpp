/*
 * Encodes the programming packet header byte by byte and computes the data checksum that the
 * header carries.
 */
#include "FirmwareImage.h"

namespace FirmwareImage {

namespace {

// Least significant byte first, whatever the host's byte order.
void putLittleEndian(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

HeaderBytes encodeHeader(const PacketHeader& header) {
    HeaderBytes bytes{};
    putLittleEndian(&bytes[0], header.magic);
    putLittleEndian(&bytes[4], header.index);
    putLittleEndian(&bytes[8], header.address);
    putLittleEndian(&bytes[12], header.length);
    putLittleEndian(&bytes[16], header.checksum);
    return bytes;
}

uint32_t checksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum += data[i];
    // Example: bytes 01 02 sum to 3, giving 253 (0xFD), and no bytes give 0. A wrapping uint32_t
    // sum keeps its value modulo 256.
    return (256 - sum % 256) % 256;
}

}  // namespace FirmwareImage
