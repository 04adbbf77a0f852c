#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The packet format that the board's programming device takes: a 20-byte little-endian header
// followed by `length` data bytes. The image is the first packet, the data packets in address
// order and an end packet that is a header alone.
namespace FirmwareImage {

constexpr uint32_t kFirstPacketMagic = 0xFEED001A;
constexpr uint32_t kDataPacketMagic = 0xFEED001B;
constexpr uint32_t kEndPacketMagic = 0xFEED001C;

// Every data packet carries one chunk of this size, 0xFF where the firmware has no bytes.
constexpr uint32_t kChunkSize = 1024;

struct PacketHeader {
    uint32_t magic;
    // The first packet: how many data packets the image holds (itself included, the end packet
    // not); the others: their position counted from 0; the end packet: 0.
    uint32_t index;
    uint32_t address;
    uint32_t length;
    uint32_t checksum;
};

constexpr size_t kHeaderSize = 20;
static_assert(sizeof(PacketHeader) == kHeaderSize, "the packet header is five 32-bit words");

using HeaderBytes = std::array<uint8_t, kHeaderSize>;

HeaderBytes encodeHeader(const PacketHeader& header);

// The two's complement of the 8-bit sum of the bytes.
uint32_t checksum(const uint8_t* data, size_t size);

}  // namespace FirmwareImage
