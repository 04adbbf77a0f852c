#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes Intel HEX text for the tests, independently of the parser under test.
namespace jaspettest {

struct Segment {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

enum class StartRecord { kNone, kFirst, kLast };

struct HexStyle {
    size_t recordSize = 16;
    std::string lineEnd = "\r\n";
    bool lowerCase = false;
    StartRecord start = StartRecord::kNone;
    uint32_t startAddress = 0;
};

// One record line with its checksum and line end.
std::string hexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data,
                      const std::string& lineEnd = "\n", bool lowerCase = false);
std::string endRecord(const std::string& lineEnd = "\n");
std::string upperAddressRecord(uint16_t upper, const std::string& lineEnd = "\n");

// The segments as data records (type-04 records wherever the upper address changes; records
// never run across a 64 KiB boundary) followed by the end record.
std::string hexFile(const std::vector<Segment>& segments, const HexStyle& style = {});

// Reproducible bytes that include 0x00 and 0xFF.
std::vector<uint8_t> patternBytes(size_t count, uint32_t seed);

}  // namespace jaspettest
