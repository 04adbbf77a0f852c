#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Reads an Intel HEX file and hands out its program data one chunk at a time, in address order,
// with 0xFF where the file has no bytes. The first chunk starts at the first data address; every
// later one at a multiple of the chunk size, and chunks without any data are skipped, so a
// sparse firmware gives a sparse image.
//
// Errors are exceptions: AppException for malformed records and files, and a character-string
// constant for the byte-level faults of a line (bad digits, too few bytes for its length).
class IntelHexParser {
public:
    IntelHexParser(std::string path, uint32_t chunkSize);
    ~IntelHexParser();
    IntelHexParser(const IntelHexParser&) = delete;
    IntelHexParser& operator=(const IntelHexParser&) = delete;

    bool open();
    void close();
    void reset();

    // Fills `chunk` (chunk size bytes) with the next chunk; `address` is its first byte and
    // `fill` the chunk size, or 0 when the chunk holds no data. False once the end-of-file
    // record has been reached; the chunk of that call may still hold data.
    bool getNextChunk(uint8_t* chunk, uint32_t& address, uint32_t& fill);

    // Decodes one text line, from ':' up to its line feed, and places its record into the chunk
    // that getNextChunk is filling.
    void parseLine(const char* line, size_t length, uint8_t* chunk, uint32_t& address, uint32_t& fill);

private:
    static constexpr size_t kTextBufferSize = 4096;
    static constexpr size_t kMaxRecordBytes = 512;

    void clearState();
    void startChunk(uint64_t address, uint32_t& addressOut);
    void completeChunk(uint32_t& fill);
    void placePendingData(uint8_t* chunk, uint32_t& fill);
    void splitLines(uint8_t* chunk, uint32_t& address, uint32_t& fill);
    void parseCountedLine(const char* line, size_t length, uint8_t* chunk, uint32_t& address, uint32_t& fill);
    void readMoreText();
    void decodeRecord(const char* digits, size_t length);
    void placeData(uint8_t* chunk, uint32_t& address, uint32_t& fill);

    std::string path_;
    uint32_t chunkSize_;
    FILE* file_ = nullptr;

    std::array<char, kTextBufferSize> text_{};
    size_t textFill_ = 0;
    int lineCounter_ = 0;
    bool endOfFile_ = false;

    std::array<uint8_t, kMaxRecordBytes> record_{};
    size_t recordSize_ = 0;

    // The current data record belongs, wholly or in part, to the next chunk.
    bool pending_ = false;
    size_t pendingPlaced_ = 0;

    bool addressKnown_ = false;
    // Held in 64 bits: the byte after a record that ends at the top of the address space is 2^32.
    uint64_t currentAddress_ = 0;
    uint32_t upperAddress_ = 0;
    bool startAddressSeen_ = false;

    uint64_t chunkAddress_ = 0;
    bool chunkComplete_ = false;
    bool chunkHoldsData_ = false;
};
