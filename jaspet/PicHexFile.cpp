/*
 * Turns Intel HEX text into the command list for an update. read gathers the file's characters
 * into lines, addLine decodes each line's digits into bytes, addRecord checks length and checksum
 * and dispatches by record type, and addData packs program records into slots of a block, which
 * sendBlock completes with address and checksum and queues as PROGRAM_BLOCK. Records in the
 * configuration area become CONFIG_BLOCK commands instead. The upper address, the block being
 * filled and its slot count, and the end flag carry over from record to record. The first refusal
 * is kept with its line number and stops all further parsing, and finish requires the end record
 * and sends a partly filled block.
 */
#include "PicHexFile.h"

#include <algorithm>
#include <cinttypes>
#include <utility>

namespace {

// Only these three record types are accepted; any other refuses the file.
enum RecordType : uint8_t {
    kData = 0,
    kEndOfFile = 1,
    kExtendedLinearAddress = 4,
};

// A decoded record: length, address (big-endian), type, data..., checksum.
constexpr size_t kAddressHigh = 1;
constexpr size_t kAddressLow = 2;
constexpr size_t kTypeByte = 3;
constexpr size_t kDataStart = 4;
// A record is this many bytes plus the value of its length byte. Example: ":00000001FF" is 5 bytes
// with length 0, and 01 + FF sums to 0x100.
constexpr size_t kRecordOverhead = 5;

// An erased program word reads 0x3FFF, stored low byte first.
constexpr uint8_t kErasedEven = 0xFF;
// So each untouched word of a block reads FF 3F.
constexpr uint8_t kErasedOdd = 0x3F;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An empty line counts as blank too.
bool blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Takes 64 bits, so an expected address of 2^32 prints in full as 0x100000000.
std::string hex32(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
    return text;
}

}  // namespace

PicHexFile::PicHexFile(lc::PicUpdateDevType device) : device_(device) {}

// Only the first error and its line are kept; the result is always false, so callers can return it
// directly.
bool PicHexFile::refuse(std::string text) {
    if (error_.empty()) {
        error_ = std::move(text);
        errorLine_ = line_;
    }
    return false;
}

bool PicHexFile::addLine(std::string_view line) {
    if (refused()) return false;
    ++line_;
    // Checked before the line end is stripped, so the limit counts the line feed too.
    if (line.size() > kMaxLineLength) return refuse("Line longer than 200 characters");
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are skipped even after the end record.
    if (blank(line)) return true;
    if (ended_) return refuse("Line after the end record");
    if (line.front() != ':') return refuse("Invalid start character in HEX file.");
    line.remove_prefix(1);
    if (line.size() % 2 != 0) return refuse("Invalid byte format in data");
    std::vector<uint8_t> record;
    record.reserve(line.size() / 2);
    for (size_t i = 0; i < line.size(); i += 2) {
        const int high = hexValue(line[i]);
        const int low = hexValue(line[i + 1]);
        if (high < 0 || low < 0) return refuse("Invalid byte format in data");
        record.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return addRecord(record);
}

bool PicHexFile::addRecord(const std::vector<uint8_t>& record) {
    // The size test comes first, so record[0] is never read from an empty record.
    if (record.size() < kRecordOverhead || record.size() != kRecordOverhead + record[0]) {
        return refuse("Invalid num bytes in line");
    }
    unsigned sum = 0;
    for (uint8_t byte : record) sum += byte;
    // The sum includes the checksum byte, so a good record sums to a multiple of 256.
    if (sum % 256 != 0) return refuse("Invalid checksum");

    const uint8_t* data = record.data() + kDataStart;
    const size_t length = record[0];
    switch (record[kTypeByte]) {
        case kData: {
            // The 16-bit field is ORed with the upper address of the last type 4 record, which is
            // 0 before any.
            const uint32_t field = static_cast<uint32_t>(record[kAddressHigh] << 8 | record[kAddressLow]);
            return addData(upperAddress_ | field, data, length);
        }
        case kEndOfFile:
            ended_ = true;
            return true;
        case kExtendedLinearAddress:
            if (length != 2) return refuse("Extended address record without two data bytes");
            // Example: data 00 01 sets the upper address to 0x00010000.
            upperAddress_ = static_cast<uint32_t>(data[0] << 8 | data[1]) << 16;
            return true;
        default:
            return refuse("Record type " + std::to_string(record[kTypeByte]) + " not handled");
    }
}

bool PicHexFile::addData(uint32_t address, const uint8_t* data, size_t length) {
    const bool batteryFamily = device_ >= lc::PIC_DEV_BATTERY && device_ <= lc::PIC_DEV_AC_ADAPTER;
    if (upperAddress_ == kConfigArea) {
        if (length > kConfigSize)
            return refuse("Configuration record of " + std::to_string(length) + " bytes: at most 14");
        // The GPS board's bootloader keeps its configuration as it is.
        if (device_ == lc::PIC_DEV_GPS) return true;
        // One command per record, padded with 0xFF up to kConfigSize.
        Command config{lc::PIC_CMD_CONFIG_BLOCK, std::vector<uint8_t>(kConfigSize, 0xFF)};
        std::copy(data, data + length, config.payload.begin());
        commands_.push_back(std::move(config));
        return true;
    }
    // Only the GPS board's program memory lies below 64 KiB; the rest of its file is not its own.
    if (upperAddress_ != 0 && !batteryFamily) return true;

    if (length > kSlotSize)
        return refuse("Program record of " + std::to_string(length) + " bytes: at most 16");
    // The first record of a block fixes its address and refills the data area with the erased
    // pattern, so a short slot leaves erased bytes behind it.
    if (filledSlots_ == 0) {
        blockAddress_ = address;
        for (size_t i = kBlockDataStart; i < kBlockSize - 1; ++i) {
            block_[i] = (i - kBlockDataStart) % 2 == 0 ? kErasedEven : kErasedOdd;
        }
    } else {
        // Each record must start exactly a slot after the previous one: with two slots filled, the
        // next must be at blockAddress_ + 2 * kSlotSize, even when the record before was shorter
        // than a slot.
        const uint64_t expected = uint64_t{blockAddress_} + kSlotSize * filledSlots_;
        if (address != expected) {
            return refuse("Program record at " + hex32(address) + ", its block wants " + hex32(expected));
        }
    }
    std::copy(data, data + length, block_.begin() + kBlockDataStart + kSlotSize * filledSlots_);
    if (++filledSlots_ == kSlots) sendBlock();
    return true;
}

void PicHexFile::sendBlock() {
    block_[0] = static_cast<uint8_t>(blockAddress_ >> 24);
    block_[1] = static_cast<uint8_t>(blockAddress_ >> 16);
    block_[2] = static_cast<uint8_t>(blockAddress_ >> 8);
    block_[3] = static_cast<uint8_t>(blockAddress_);
    unsigned sum = 0;
    for (size_t i = 0; i < kBlockSize - 1; ++i) sum += block_[i];
    // Makes all bytes of the block sum to 0 mod 256. Example: a sum of 0x3A5 gives 0x5B, and a sum
    // of 0x300 gives 0x100, which the cast stores as 0.
    block_[kBlockSize - 1] = static_cast<uint8_t>(0x100 - sum % 256);
    // The GPS board's bootloader takes each erased word the other way round.
    if (device_ == lc::PIC_DEV_GPS) {
        for (size_t i = kBlockDataStart; i + 1 < kBlockSize - 1; i += 2) {
            // Only pairs reading 3F FF become FF 3F; a swap keeps the sum, so the checksum still
            // holds.
            if (block_[i] == kErasedOdd && block_[i + 1] == kErasedEven) std::swap(block_[i], block_[i + 1]);
        }
    }
    commands_.push_back({lc::PIC_CMD_PROGRAM_BLOCK, std::vector<uint8_t>(block_.begin(), block_.end())});
    filledSlots_ = 0;
}

bool PicHexFile::finish() {
    if (refused()) return false;
    if (!ended_) return refuse("No end record");
    // A partial block goes out with erased fill in its empty slots.
    if (filledSlots_ > 0) sendBlock();
    return true;
}

bool PicHexFile::read(FILE* file) {
    std::string line;
    while (!refused()) {
        const int c = std::getc(file);
        if (c == EOF) break;
        line.push_back(static_cast<char>(c));
        // One character past the limit is enough to refuse the line.
        if (c == '\n' || line.size() > kMaxLineLength) {
            addLine(line);
            line.clear();
        }
    }
    if (refused()) return false;
    // A read error is charged to the line after the last one counted.
    if (std::ferror(file)) {
        ++line_;
        return refuse("File Read Error.");
    }
    // A last line without a line feed is still parsed.
    if (!line.empty()) addLine(line);
    return finish();
}
