/*
 * Builds Intel HEX text for the tests. hexRecord writes one record: count, big-endian address,
 * type, data and checksum, each byte as two hex digits after a colon. hexFile cuts each segment
 * into data records and adds a type-04 record whenever the upper 16 address bits change. It can
 * place a type-05 start record first or last, and it always ends with the end record.
 */
#include "HexText.h"

#include <algorithm>
#include <cstdio>

namespace jaspettest {

std::string hexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data,
                      const std::string& lineEnd, bool lowerCase) {
    // The count field is a single byte, so callers keep data to 255 bytes or fewer.
    std::vector<uint8_t> bytes{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                               static_cast<uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    // The checksum is the two's complement of the byte sum, so all bytes of a record add to 0
    // modulo 256. For example, the end record's bytes 00 00 00 01 sum to 1 and give FF.
    bytes.push_back(static_cast<uint8_t>(-sum));
    std::string line = ":";
    char pair[3];
    for (uint8_t b : bytes) {
        // Three chars hold the two digits and the terminator.
        std::snprintf(pair, sizeof pair, lowerCase ? "%02x" : "%02X", b);
        line += pair;
    }
    return line + lineEnd;
}

std::string endRecord(const std::string& lineEnd) {
    // The end record is always uppercase, whatever lowerCase is.
    return ":00000001FF" + lineEnd;
}

std::string upperAddressRecord(uint16_t upper, const std::string& lineEnd) {
    return hexRecord(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)}, lineEnd);
}

std::string hexFile(const std::vector<Segment>& segments, const HexStyle& style) {
    const std::vector<uint8_t> start{
        static_cast<uint8_t>(style.startAddress >> 24), static_cast<uint8_t>(style.startAddress >> 16),
        static_cast<uint8_t>(style.startAddress >> 8), static_cast<uint8_t>(style.startAddress)};
    std::string text;
    if (style.start == StartRecord::kFirst) text += hexRecord(5, 0, start, style.lineEnd, style.lowerCase);
    // Upper starts at 0, so addresses below 0x10000 get no type-04 record.
    uint32_t upper = 0;
    for (const Segment& segment : segments) {
        size_t done = 0;
        while (done < segment.bytes.size()) {
            // The sum is widened to 64 bits so that it cannot wrap.
            const uint64_t address = uint64_t{segment.address} + done;
            const uint32_t recordUpper = static_cast<uint32_t>(address >> 16);
            if (recordUpper != upper) {
                text += upperAddressRecord(static_cast<uint16_t>(recordUpper), style.lineEnd);
                upper = recordUpper;
            }
            // At address 0x1FFF8 this is 0x10000 - 0xFFF8 = 8, so the record holds at most 8 bytes
            // and the next one starts at 0x20000 after a new type-04.
            const size_t toBoundary = 0x10000 - (address & 0xFFFF);
            const size_t count = std::min({style.recordSize, segment.bytes.size() - done, toBoundary});
            std::vector<uint8_t> data(segment.bytes.begin() + static_cast<long>(done),
                                      segment.bytes.begin() + static_cast<long>(done + count));
            text += hexRecord(0, static_cast<uint16_t>(address), data, style.lineEnd, style.lowerCase);
            done += count;
        }
    }
    if (style.start == StartRecord::kLast) text += hexRecord(5, 0, start, style.lineEnd, style.lowerCase);
    return text + endRecord(style.lineEnd);
}

std::vector<uint8_t> patternBytes(size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    // The seed is scrambled once, then each byte is bits 16-23 of a linear congruential state that
    // wraps modulo 2^32.
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

}  // namespace jaspettest
