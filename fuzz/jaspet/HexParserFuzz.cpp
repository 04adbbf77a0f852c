// The Intel HEX parser over arbitrary bytes. Only AppException and character-string errors may
// leave it; every file it accepts must come out as well-formed chunks whose bytes match a plain
// address-to-byte model built straight from the file's records.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "AppException.h"
#include "FirmwareImage.h"
#include "IntelHexParser.h"

namespace {

constexpr uint32_t kChunk = FirmwareImage::kChunkSize;

// One chunk as the parser hands it out: its start address and kChunk bytes.
struct Chunk {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

int hexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What the data records of an accepted file say, up to its end-of-file record.
std::map<uint64_t, uint8_t> modelOf(const uint8_t* data, size_t size) {
    std::map<uint64_t, uint8_t> model;
    // upper holds the extended linear address from the last type 4 record, and data addresses are
    // OR'd onto it. A type 4 record with data 12 34 followed by a data record at 0010 puts that
    // record's first byte at 0x12340010.
    uint64_t upper = 0;
    size_t lineStart = 0;
    while (lineStart < size) {
        size_t lineEnd = lineStart;
        while (lineEnd < size && data[lineEnd] != '\n') ++lineEnd;
        size_t colon = lineStart;
        while (colon < lineEnd && data[colon] != ':') ++colon;
        std::vector<uint8_t> record;
        // Pairs of hex digits after the first colon become record bytes, stopping at a carriage
        // return or when fewer than two characters remain on the line.
        for (size_t i = colon + 1; i + 1 < lineEnd && data[i] != '\r'; i += 2) {
            record.push_back(static_cast<uint8_t>(hexValue(data[i]) << 4 | hexValue(data[i + 1])));
        }
        // Five bytes is the shortest record: a count, two address bytes, a type and a checksum.
        if (record.size() >= 5) {
            const uint64_t field = record[1] << 8 | record[2];
            // Records after the end-of-file record add nothing to the model.
            if (record[3] == 1) break;
            if (record[3] == 4) upper = uint64_t{record[4]} << 24 | uint64_t{record[5]} << 16;
            if (record[3] == 0) {
                // A later record that writes the same address replaces the earlier byte in the
                // model.
                for (size_t i = 0; i < record[0]; ++i) model[(upper | field) + i] = record[4 + i];
            }
        }
        lineStart = lineEnd + 1;
    }
    return model;
}

void checkChunks(const std::vector<Chunk>& chunks) {
    for (size_t k = 0; k < chunks.size(); ++k) {
        const uint64_t address = chunks[k].address;
        // Each chunk must end at or below 2^32, so one whose address plus kChunk equals 2^32 still
        // passes. Only the first chunk may start unaligned.
        if (address + kChunk > (uint64_t{1} << 32)) broken("chunk passes 4 GiB");
        if (k == 0) continue;
        if (address % kChunk != 0) broken("later chunk not aligned");
        if (address <= chunks[k - 1].address) broken("chunk addresses do not increase");
    }
}

void compareWithModel(const std::vector<Chunk>& chunks, const std::map<uint64_t, uint8_t>& model) {
    for (const Chunk& chunk : chunks) {
        bool holdsData = false;
        // Addresses the file leaves empty must read 0xFF, and every chunk must contain at least
        // one byte that the file sets.
        for (uint32_t i = 0; i < kChunk; ++i) {
            const auto byte = model.find(uint64_t{chunk.address} + i);
            if (byte == model.end()) {
                if (chunk.bytes[i] != 0xFF) broken("byte where the file has none");
                continue;
            }
            holdsData = true;
            if (chunk.bytes[i] != byte->second) broken("byte differs from the file");
        }
        if (!holdsData) broken("chunk without data");
    }
    // Counting the model entries inside each chunk's span and comparing the total with the model's
    // size catches file bytes that landed in no chunk.
    size_t covered = 0;
    for (const Chunk& chunk : chunks) {
        covered += static_cast<size_t>(std::distance(model.lower_bound(chunk.address),
                                                     model.lower_bound(uint64_t{chunk.address} + kChunk)));
    }
    if (covered != model.size()) broken("file bytes missing from the chunks");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The parser takes a path, so the input goes into an anonymous memory file that is reached
    // through /proc/self/fd.
    const int fd = memfd_create("hex", 0);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    IntelHexParser parser("/proc/self/fd/" + std::to_string(fd), kChunk);
    std::vector<Chunk> chunks;
    bool accepted = false;
    if (parser.open()) {
        try {
            bool more = true;
            while (more) {
                // Each chunk gets a fresh zeroed buffer, so a byte the parser leaves unwritten
                // shows up as 0x00 rather than 0xFF.
                Chunk chunk{0, std::vector<uint8_t>(kChunk)};
                uint32_t fill = 0;
                more = parser.getNextChunk(chunk.bytes.data(), chunk.address, fill);
                // A call that fills nothing is skipped; any other call must fill a whole chunk.
                if (fill == 0) continue;
                if (fill != kChunk) broken("partial chunk");
                chunks.push_back(std::move(chunk));
            }
            // Reaching this line without an AppException or a thrown character string means the
            // file was accepted, and only then are the checks run.
            accepted = true;
        } catch (const AppException&) {
        } catch (const char*) {
        }
    }
    // The parser is closed before the memory file it reads.
    parser.close();
    close(fd);
    if (!accepted) return 0;
    checkChunks(chunks);
    compareWithModel(chunks, modelOf(data, size));
    return 0;
}
