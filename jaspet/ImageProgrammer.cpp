/*
 * Reads a firmware image through a read function the caller supplies and checks it packet by
 * packet. ReadFirstHeader takes the first header. WalkPackets reads every following header and
 * data block, enforces the order first, data, end along with each checksum, and hands each packet
 * to a callback. ValidateImage runs both over a buffer in memory.
 */
#include "ImageProgrammer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ImageProgrammer {

namespace {

using FirmwareImage::kChunkSize;
using FirmwareImage::kHeaderSize;
using FirmwareImage::PacketHeader;

uint32_t LoadLittleEndian(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Inverse of FirmwareImage::encodeHeader: five little-endian words in field order.
PacketHeader DecodeHeader(const uint8_t* p) {
    return PacketHeader{LoadLittleEndian(p), LoadLittleEndian(p + 4), LoadLittleEndian(p + 8),
                        LoadLittleEndian(p + 12), LoadLittleEndian(p + 16)};
}

// Reads exactly `size` bytes; a short read prints what happened and is false.
bool ReadExactly(const ReadBytes& read, uint8_t* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            std::printf("Error %i: %s\n", error, std::strerror(error));
            return false;
        }
        // At end of input, only a read that got nothing at all says so here; a partial read is
        // reported by the caller's own line.
        if (n == 0) {
            if (done == 0) std::puts("No bytes read!");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadHeader(const ReadBytes& read, PacketHeader& header) {
    uint8_t bytes[kHeaderSize];
    if (!ReadExactly(read, bytes, sizeof bytes)) return false;
    header = DecodeHeader(bytes);
    return true;
}

// The packet numbers fit an int for any image the first header can describe.
int Number(uint32_t packet) {
    return static_cast<int>(packet);
}

}  // namespace

bool ReadFirstHeader(const ReadBytes& read, PacketHeader& first) {
    if (!ReadHeader(read, first)) {
        std::puts("Unable to read header");
        return false;
    }
    if (first.magic != FirmwareImage::kFirstPacketMagic || first.length != kChunkSize || first.index == 0) {
        std::puts("Invalid header");
        return false;
    }
    return true;
}

bool WalkPackets(const ReadBytes& read, const PacketHeader& first, const TakePacket& take) {
    const uint32_t last = first.index;
    // A count that leaves no place for the end packet.
    if (last == UINT32_MAX) {
        std::puts("Binary stream does not contain end marker!");
        return false;
    }
    // One buffer, sized for the largest packet, is reused for every packet.
    std::vector<uint8_t> packet(kHeaderSize + kChunkSize);
    PacketHeader header = first;
    for (uint32_t p = 0;; ++p) {
        // Packet 0's header is the first header already read, and its data bytes are next in the
        // stream.
        if (p > 0 && !ReadHeader(read, header)) {
            std::printf("Unable to read packet header: %i\n", Number(p));
            return false;
        }
        if (header.length > kChunkSize) {
            std::printf("Chunk size too big! P:%i\n", Number(p));
            return false;
        }
        const bool endPacket = header.length == 0;
        if (endPacket && header.magic != FirmwareImage::kEndPacketMagic) {
            std::printf("Empty packet! P:%i\n", Number(p));
            return false;
        }
        // Example with first.index 3: packet 0 is the first packet, 1 and 2 must be data packets
        // and 3 the end packet; data at place 3 means the end was never marked.
        if (!endPacket && p == last) {
            std::puts("Binary stream does not contain end marker!");
            return false;
        }
        // Every packet in its place: an end packet before the last place, or a data packet that
        // claims to be a first one, would reach the board mid-stream.
        if ((endPacket && p != last) ||
            (!endPacket && p > 0 && header.magic != FirmwareImage::kDataPacketMagic)) {
            std::puts("Invalid header");
            return false;
        }
        // The header is re-encoded from the decoded fields, so the bytes handed on are
        // little-endian whatever the host.
        const FirmwareImage::HeaderBytes headerBytes = FirmwareImage::encodeHeader(header);
        std::memcpy(packet.data(), headerBytes.data(), kHeaderSize);
        uint8_t* data = packet.data() + kHeaderSize;
        if (!endPacket) {
            if (!ReadExactly(read, data, header.length)) {
                std::printf("Not enough actual data. P:%i\n", Number(p));
                return false;
            }
            // What the device gets is what is summed.
            if (FirmwareImage::checksum(data, header.length) != header.checksum) {
                std::printf("Invalid checksum at packet: %i\n", Number(p));
                return false;
            }
        }
        // size is 20 for the end packet and 20 + length otherwise; a refusal from take ends the
        // walk as a failure.
        if (!take(p, packet.data(), kHeaderSize + header.length)) return false;
        if (p == last) return true;
    }
}

bool ValidateImage(const uint8_t* data, size_t size) {
    size_t offset = 0;
    // Serves the buffer like read(2): at most what is left, 0 at the end, never an error.
    const ReadBytes read = [&](void* buffer, size_t wanted) -> ssize_t {
        const size_t n = std::min(wanted, size - offset);
        if (n > 0) std::memcpy(buffer, data + offset, n);
        offset += n;
        return static_cast<ssize_t>(n);
    };
    PacketHeader first{};
    // As in the programming task, the first header must pass before the walk starts.
    return ReadFirstHeader(read, first) &&
           WalkPackets(read, first, [](uint32_t, const uint8_t*, size_t) { return true; });
}

}  // namespace ImageProgrammer
