/*
 * Checks an image of count data packets, each a 20-byte header of five little-endian words plus a
 * 1024-byte payload, followed by a 20-byte end packet. readImage first checks the total size so
 * every later word read stays in bounds. It then checks each packet's magic, index, length and
 * checksum, and returns at the first broken rule with a message. flatten places the collected
 * payloads by address.
 */
#include "ImageReader.h"

namespace jaspettest {

namespace {

constexpr size_t kHeader = 20;
constexpr uint32_t kPayload = 1024;

// Reads a little-endian 32-bit word with no bounds check, so callers must have checked the size
// already.
uint32_t word(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
    return value;
}

}  // namespace

ImageContents readImage(const std::string& bytes) {
    ImageContents image;
    auto fault = [&image](const std::string& text) {
        image.fault = text;
        return image;
    };
    if (bytes.size() < kHeader) return fault("shorter than a header");
    const uint32_t count = word(bytes, 4);
    if (count == 0) return fault("first packet counts no packets");
    // Count 2 gives 20*3 + 1024*2 = 2108 bytes. The 64-bit math keeps a huge count from wrapping.
    const uint64_t expectedSize = uint64_t{kHeader} * (count + 1) + uint64_t{kPayload} * count;
    if (bytes.size() != expectedSize) {
        return fault("size " + std::to_string(bytes.size()) + ", expected " + std::to_string(expectedSize));
    }
    size_t offset = 0;
    for (uint32_t k = 0; k < count; ++k, offset += kHeader + kPayload) {
        const std::string at = " at packet " + std::to_string(k);
        const uint32_t magic = word(bytes, offset);
        if (magic != (k == 0 ? 0xFEED001Au : 0xFEED001Bu)) return fault("magic" + at);
        // The first packet's second word holds the packet count, so only later packets carry their
        // index there.
        if (k > 0 && word(bytes, offset + 4) != k) return fault("index" + at);
        if (word(bytes, offset + 12) != kPayload) return fault("length" + at);
        ImagePacket packet{word(bytes, offset + 8), {}};
        packet.data.assign(bytes.begin() + static_cast<long>(offset + kHeader),
                           bytes.begin() + static_cast<long>(offset + kHeader + kPayload));
        unsigned sum = 0;
        for (uint8_t b : packet.data) sum += b;
        // The stored word must bring the payload sum to 0 modulo 256. A sum of 0x1F3 needs 13, and
        // a sum that is a multiple of 256 needs 0.
        if (word(bytes, offset + 16) != (256 - sum % 256) % 256) return fault("checksum" + at);
        image.packets.push_back(std::move(packet));
    }
    // After the loop, offset points at the end packet: magic in the first word and zeros in the
    // other four.
    for (size_t field = 0; field < 5; ++field) {
        const uint32_t expected = field == 0 ? 0xFEED001Cu : 0u;
        if (word(bytes, offset + 4 * field) != expected)
            return fault("end packet field " + std::to_string(field));
    }
    return image;
}

std::vector<uint8_t> flatten(const std::vector<ImagePacket>& packets) {
    if (packets.empty()) return {};
    const uint64_t base = packets.front().address;
    const uint64_t end = uint64_t{packets.back().address} + kPayload;
    // The first packet must hold the lowest address and the last the highest; the bytes between
    // payloads stay 0xFF.
    std::vector<uint8_t> flat(static_cast<size_t>(end - base), 0xFF);
    for (const ImagePacket& packet : packets) {
        std::copy(packet.data.begin(), packet.data.end(),
                  flat.begin() + static_cast<long>(packet.address - base));
    }
    return flat;
}

}  // namespace jaspettest
