#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads a board firmware image written by jaspet and checks every rule of its packet format,
// written from the format alone so it shares no code with the writer.
namespace jaspettest {

struct ImagePacket {
    uint32_t address;
    std::vector<uint8_t> data;
};

struct ImageContents {
    std::vector<ImagePacket> packets;  // the data packets in file order
    std::string fault;                 // empty when the image keeps every rule
};

ImageContents readImage(const std::string& bytes);

// The packets laid out flat from the first packet's address, 0xFF between them.
std::vector<uint8_t> flatten(const std::vector<ImagePacket>& packets);

}  // namespace jaspettest
