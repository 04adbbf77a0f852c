/*
 * Turns an Intel HEX text file into fixed-size chunks of board memory, one chunk per getNextChunk
 * call, each prefilled with 0xFF and tagged with its start address. open() must come first. Text
 * is read in blocks into text_ and split into lines by splitLines; parseLine decodes each line
 * into record_ and checks it, and placeData copies data records into the chunk. A record that
 * crosses the chunk's end, or lands beyond it, stays in record_ as pending and is placed at the
 * start of the next call's chunk. Errors throw, either AppException or a bare string literal,
 * after the line number is printed.
 */
#include "IntelHexParser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "AppException.h"

namespace {

constexpr const char* kSource = "IntelHexParser";
// Held as uint64_t so that address + length can be compared with 2^32 without wrapping.
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

enum RecordType : uint8_t {
    kData = 0,
    kEndOfFile = 1,
    kExtendedSegmentAddress = 2,
    kStartSegmentAddress = 3,
    kExtendedLinearAddress = 4,
    kStartLinearAddress = 5,
};

// Offsets inside a decoded record: length, address (big-endian), type, data..., checksum.
constexpr size_t kLengthByte = 0;
constexpr size_t kAddressHigh = 1;
constexpr size_t kAddressLow = 2;
constexpr size_t kTypeByte = 3;
constexpr size_t kDataStart = 4;
constexpr size_t kRecordOverhead = 5;

[[noreturn]] void fail(const char* message, int line) {
    throw AppException(message, line, kSource);
}

// The value of each character as a hex digit, -1 for anything else.
constexpr std::array<int8_t, 256> kHexDigits = [] {
    std::array<int8_t, 256> digits{};
    for (size_t c = 0; c < digits.size(); ++c) digits[c] = -1;
    for (int i = 0; i < 10; ++i) digits['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        digits['a' + i] = static_cast<int8_t>(10 + i);
        digits['A' + i] = static_cast<int8_t>(10 + i);
    }
    return digits;
}();

int hexValue(char c) {
    return kHexDigits[static_cast<unsigned char>(c)];
}

// Where the digits of a line stop: its carriage return or line feed, or its end.
size_t digitsEnd(const char* text, size_t length) {
    // A carriage return counts only before the line feed, so the digits stop at whichever of the
    // two comes first.
    const void* lineFeed = std::memchr(text, '\n', length);
    const size_t end =
        lineFeed != nullptr ? static_cast<size_t>(static_cast<const char*>(lineFeed) - text) : length;
    const void* carriageReturn = std::memchr(text, '\r', end);
    return carriageReturn != nullptr ? static_cast<size_t>(static_cast<const char*>(carriageReturn) - text)
                                     : end;
}

// The text is read in large blocks rather than stdio's default 4 KiB.
constexpr size_t kFileBufferSize = 64 * 1024;

}  // namespace

IntelHexParser::IntelHexParser(std::string path, uint32_t chunkSize)
    : path_(std::move(path)), chunkSize_(chunkSize) {}

IntelHexParser::~IntelHexParser() {
    close();
}

bool IntelHexParser::open() {
    // Closing first also clears every parse field, so a reopened file starts again from its first
    // line.
    close();
    if (path_.empty()) return false;
    file_ = std::fopen(path_.c_str(), "rb");
    if (file_ == nullptr) return false;
    std::setvbuf(file_, nullptr, _IOFBF, kFileBufferSize);
    return true;
}

void IntelHexParser::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    clearState();
}

void IntelHexParser::reset() {
    close();
}

void IntelHexParser::clearState() {
    textFill_ = 0;
    lineCounter_ = 0;
    endOfFile_ = false;
    recordSize_ = 0;
    pending_ = false;
    pendingPlaced_ = 0;
    addressKnown_ = false;
    currentAddress_ = 0;
    upperAddress_ = 0;
    startAddressSeen_ = false;
    chunkAddress_ = 0;
    chunkComplete_ = false;
    chunkHoldsData_ = false;
}

bool IntelHexParser::getNextChunk(uint8_t* chunk, uint32_t& address, uint32_t& fill) {
    if (chunk == nullptr || file_ == nullptr || chunkSize_ == 0) fail("Invalid input!", __LINE__);
    fill = 0;
    // Once the end-of-file record has been parsed, later calls return false with fill 0.
    if (endOfFile_) return false;
    if (addressKnown_) {
        // After the first chunk, each chunk starts at currentAddress_, which must be a multiple of
        // chunkSize_ counted from address 0. With a chunk size of 1024, a jump to 0x0400 is
        // accepted and one to 0x0410 throws.
        if (currentAddress_ % chunkSize_ != 0) fail("Invalid line address", __LINE__);
        startChunk(currentAddress_, address);
    }
    std::fill(chunk, chunk + chunkSize_, 0xFF);
    chunkComplete_ = false;
    chunkHoldsData_ = false;

    // record_ still holds the record set aside by the last call; completing that chunk stopped
    // line parsing, so nothing has overwritten it.
    if (pending_) {
        std::printf("Using remaining data from last line\n");
        placePendingData(chunk, fill);
    }
    while (!chunkComplete_ && !endOfFile_) {
        splitLines(chunk, address, fill);
        if (chunkComplete_ || endOfFile_) break;
        readMoreText();
    }
    // Always sets fill to chunkSize_ if any data byte landed and to 0 if none, replacing the
    // partial counts set along the way.
    completeChunk(fill);
    // Returns false already on the call that parses the end-of-file record, though that chunk's
    // data and fill are still set.
    return !endOfFile_;
}

void IntelHexParser::startChunk(uint64_t address, uint32_t& addressOut) {
    // A packet that reaches past 4 GiB would wrap onto the bottom of the board's memory.
    if (address + chunkSize_ > kAddressSpace) fail("Data address passes the 4 GiB limit", __LINE__);
    chunkAddress_ = address;
    addressOut = static_cast<uint32_t>(address);
}

void IntelHexParser::completeChunk(uint32_t& fill) {
    chunkComplete_ = true;
    fill = chunkHoldsData_ ? chunkSize_ : 0;
}

void IntelHexParser::placePendingData(uint8_t* chunk, uint32_t& fill) {
    const size_t dataLength = record_[kLengthByte];
    // Capped at chunkSize_ for a rest longer than a chunk; the chunk is then closed and the
    // remainder waits for the next call.
    const size_t count = std::min<size_t>(dataLength - pendingPlaced_, chunkSize_);
    std::memcpy(chunk, &record_[kDataStart + pendingPlaced_], count);
    pendingPlaced_ += count;
    currentAddress_ += count;
    fill = static_cast<uint32_t>(count);
    if (count > 0) chunkHoldsData_ = true;
    if (pendingPlaced_ == dataLength) {
        pending_ = false;
    } else {
        completeChunk(fill);
    }
}

void IntelHexParser::splitLines(uint8_t* chunk, uint32_t& address, uint32_t& fill) {
    size_t position = 0;
    // Lines are taken only while the chunk is open, so any lines after a completing record stay
    // buffered for the next call.
    while (!chunkComplete_ && !endOfFile_ && position < textFill_) {
        const char* start = text_.data() + position;
        const size_t available = textFill_ - position;
        const char* lineEnd = static_cast<const char*>(std::memchr(start, '\n', available));
        const size_t scanned = lineEnd != nullptr ? static_cast<size_t>(lineEnd - start) : available;
        const char* colon = static_cast<const char*>(std::memchr(start, ':', scanned));
        if (colon != nullptr) {
            const size_t rest = scanned - static_cast<size_t>(colon + 1 - start);
            // Checked before the line end is known, so a second colon fails even in a line that
            // has only partly been read.
            if (std::memchr(colon + 1, ':', rest) != nullptr) {
                std::printf("Parse Error on line: %i\n", lineCounter_ + 1);
                fail("Invalid file: Encountered ':' at least twice", __LINE__);
            }
        }
        // A line without its line feed waits for more text, so the end-of-file record needs one
        // too; otherwise readMoreText throws at end of input.
        if (lineEnd == nullptr) break;
        ++lineCounter_;
        // Every line, a blank one included, must hold a colon; any text before the colon is
        // ignored.
        if (colon == nullptr) {
            std::printf("Warning: missed starting on line: %i\n", lineCounter_);
            fail("Missed starting marker!", __LINE__);
        }
        parseCountedLine(colon, static_cast<size_t>(lineEnd + 1 - colon), chunk, address, fill);
        position += static_cast<size_t>(lineEnd + 1 - start);
    }
    if (position > 0) {
        std::memmove(text_.data(), text_.data() + position, textFill_ - position);
        textFill_ -= position;
    }
}

void IntelHexParser::parseCountedLine(const char* line, size_t length, uint8_t* chunk, uint32_t& address,
                                      uint32_t& fill) {
    try {
        parseLine(line, length, chunk, address, fill);
    } catch (...) {
        std::printf("Parse Error on line: %i\n", lineCounter_);
        throw;
    }
}

void IntelHexParser::readMoreText() {
    // A full buffer here means not even one line end fitted into it.
    if (textFill_ == text_.size())
        fail("Failed parsing any data lines and now out of buffer room. aborting", __LINE__);
    const size_t got = std::fread(text_.data() + textFill_, 1, text_.size() - textFill_, file_);
    if (got > 0) {
        textFill_ += got;
        return;
    }
    // A zero-byte read ends parsing either way: a stream error, or end of input before the
    // end-of-file record.
    if (std::ferror(file_)) fail("Error reading input file", __LINE__);
    throw AppException(
        "No more input data and end marker not located (after line " + std::to_string(lineCounter_) + ")",
        __LINE__, kSource);
}

void IntelHexParser::parseLine(const char* line, size_t length, uint8_t* chunk, uint32_t& address,
                               uint32_t& fill) {
    if (line == nullptr || length == 0 || line[0] != ':') fail("Invalid input to parseLine!", __LINE__);
    decodeRecord(line + 1, length - 1);
    // Fewer than four bytes lack even the length, address and type fields.
    if (recordSize_ < 4) throw "Invalid line format. Not enough bytes";
    const size_t dataLength = record_[kLengthByte];
    if (recordSize_ != kRecordOverhead + dataLength) throw "Not enough data bytes in line";

    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < recordSize_; ++i) sum += record_[i];
    // The checksum is the two's complement of the 8-bit sum of all bytes before it: for
    // :00000001FF the sum is 1 and the checksum 0xFF.
    if (((256 - sum % 256) % 256) != record_[recordSize_ - 1]) {
        fail("Invalid checksum encountered in file", __LINE__);
    }

    const uint8_t* data = &record_[kDataStart];
    switch (record_[kTypeByte]) {
        case kData:
            placeData(chunk, address, fill);
            break;
        case kEndOfFile:
            endOfFile_ = true;
            break;
        case kExtendedSegmentAddress:
            fail("Extended segment address not supported", __LINE__);
        case kStartSegmentAddress:
            fail("Start segment address not supported", __LINE__);
        case kExtendedLinearAddress:
            if (dataLength != 2) fail("Invalid data", __LINE__);
            // Bytes 0x08 0x00 give an upper address of 0x08000000, which is ORed with each later
            // data record's 16-bit address.
            upperAddress_ = static_cast<uint32_t>(data[0] << 8 | data[1]) << 16;
            break;
        case kStartLinearAddress:
            // The address where the core starts executing. It says nothing about where bytes
            // load, so it neither moves the data nor starts a chunk.
            if (startAddressSeen_) {
                std::printf("Already handled SLAR: :%02x%04x\n", static_cast<unsigned>(dataLength),
                            static_cast<unsigned>(record_[kAddressHigh] << 8 | record_[kAddressLow]));
                break;
            }
            if (dataLength != 4) fail("Invalid data", __LINE__);
            startAddressSeen_ = true;
            break;
        default:
            fail("Unknown line format in file", __LINE__);
    }
}

void IntelHexParser::decodeRecord(const char* digits, size_t length) {
    const size_t end = digitsEnd(digits, length);
    // Rounded up so that an odd digit count is measured too; the odd digit itself then fails
    // below.
    if ((end + 1) / 2 > kMaxRecordBytes) fail("Invalid params!", __LINE__);
    recordSize_ = 0;
    for (size_t i = 0; i < end; i += 2) {
        const int high = hexValue(digits[i]);
        const int low = i + 1 < end ? hexValue(digits[i + 1]) : -1;
        if ((high | low) < 0) throw "Invalid byte format in data";
        record_[recordSize_++] = static_cast<uint8_t>(high << 4 | low);
    }
}

void IntelHexParser::placeData(uint8_t* chunk, uint32_t& address, uint32_t& fill) {
    const size_t dataLength = record_[kLengthByte];
    const uint64_t recordAddress =
        upperAddress_ | static_cast<uint32_t>(record_[kAddressHigh] << 8 | record_[kAddressLow]);
    if (recordAddress + dataLength > kAddressSpace) fail("Data address passes the 4 GiB limit", __LINE__);
    // The first data record fixes the first chunk's start at its own address, whether aligned or
    // not.
    if (!addressKnown_) {
        startChunk(recordAddress, address);
        currentAddress_ = recordAddress;
        addressKnown_ = true;
    }
    const uint8_t* data = &record_[kDataStart];

    // Only a move below the chunk's start is refused; an earlier address inside the chunk just
    // overwrites at its offset.
    if (recordAddress < chunkAddress_) {
        std::printf("Address moved backwards\n");
        fail("Not currently handled backward jumping", __LINE__);
    }
    const uint64_t offset = recordAddress - chunkAddress_;
    // The whole record waits for the next call, whose chunk starts at this record's address, so a
    // gap of whole chunks produces no 0xFF chunks in between.
    if (offset >= chunkSize_) {
        std::printf("This write has jumped too far beyond our chunk.\n");
        pending_ = true;
        pendingPlaced_ = 0;
        currentAddress_ = recordAddress;
        completeChunk(fill);
        return;
    }
    if (offset + dataLength <= chunkSize_) {
        std::memcpy(chunk + offset, data, dataLength);
        fill = static_cast<uint32_t>(offset + dataLength);
        // The next byte is expected after this record, wherever an earlier gap left the one before.
        currentAddress_ = recordAddress + dataLength;
        if (dataLength > 0) chunkHoldsData_ = true;
        return;
    }
    std::printf("Write is crossing chunks\n");
    // Example with chunkSize_ 1024: 16 bytes at offset 1016 place 8 bytes here, and
    // placePendingData puts the other 8 at the start of the next chunk.
    const size_t placed = static_cast<size_t>(chunkSize_ - offset);
    std::memcpy(chunk + offset, data, placed);
    pending_ = true;
    pendingPlaced_ = placed;
    currentAddress_ = recordAddress + placed;
    chunkHoldsData_ = true;
    completeChunk(fill);
}
