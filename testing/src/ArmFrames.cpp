/*
 * Serializes test records into fixed-size little-endian byte layouts and wraps them in frames
 * whose 8-byte header holds a type word and a length word. Each Encode builds its record through a
 * Writer, which appends integers low byte first, zero-pads gaps and widens variable data to a
 * fixed field. Take then checks the total against the record's expected size. Frame puts the
 * records' byte count in the header, FrameWithLength lets a caller choose any length word, and
 * Concat joins framed messages into one stream.
 */
#include "testing/ArmFrames.h"

#include <cstring>
#include <stdexcept>

namespace testbench::arm {

namespace {

class Writer {
public:
    void U8(uint8_t v) { bytes_.push_back(v); }
    // Low byte first: 0x1234 appends 0x34 then 0x12, and U32 does the same over four bytes.
    void U16(uint16_t v) {
        for (int i = 0; i < 2; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
    // Always takes exactly width bytes, zero-filled, then copies data to the front; a 3-byte
    // payload in a 256-byte field leaves 253 trailing zeros.
    void Data(const Bytes& data, size_t width) {
        if (data.size() > width) throw std::invalid_argument("record data longer than its field");
        size_t at = bytes_.size();
        bytes_.resize(at + width, 0);
        if (!data.empty()) std::memcpy(bytes_.data() + at, data.data(), data.size());
    }
    // Enforces that the written fields add up to the record's fixed size; the buffer is moved out,
    // so a Writer serves one record only.
    Bytes Take(size_t expectedSize) {
        if (bytes_.size() != expectedSize) throw std::logic_error("record encoded to the wrong size");
        return std::move(bytes_);
    }

private:
    Bytes bytes_;
};

}  // namespace

Bytes Encode(const KeyRecord& r) {
    Writer w;
    w.U32(r.key);
    w.U32(r.timeStamp);
    w.U32(r.state);
    return w.Take(12);
}

Bytes Encode(const GeneralRecord& r) {
    Writer w;
    w.U32(r.type);
    w.U32(static_cast<uint32_t>(r.value));
    return w.Take(8);
}

// Fields run 4+1+1+2+4 bytes, then one 16-bit word per cell, 2 padding bytes, three 32-bit times,
// status and 3 padding bytes; Take throws unless the cell words bring this to exactly 40.
Bytes Encode(const BatteryStatus& r) {
    Writer w;
    w.U32(r.charge);
    w.U8(r.chargePercent);
    w.U8(r.temperature);
    w.U16(r.voltageSense);
    w.U32(r.currentSense);
    for (uint16_t cell : r.cellVoltage) w.U16(cell);
    w.Zeros(2);
    w.U32(r.timeUp);
    w.U32(r.dischargeTime);
    w.U32(r.chargeTime);
    w.U8(r.status);
    w.Zeros(3);
    return w.Take(40);
}

Bytes Encode(const BatteryRecord& r) {
    // Right pack first, then left, giving two 40-byte blocks back to back.
    Bytes out = Encode(r.right);
    Bytes left = Encode(r.left);
    out.insert(out.end(), left.begin(), left.end());
    return out;
}

Bytes Encode(const DlsRecord& r) {
    Writer w;
    w.U8(r.id);
    w.Zeros(3);
    w.U32(r.state);
    return w.Take(8);
}

Bytes Encode(const DataRecord& r) {
    Writer w;
    w.U32(static_cast<uint32_t>(r.count));
    w.Data(r.data, 256);
    return w.Take(260);
}

Bytes Encode(const I2cRecord& r) {
    Writer w;
    w.U32(r.bus);
    w.U32(r.address);
    w.U32(r.reg);
    w.U32(r.count);
    w.Data(r.data, 256);
    return w.Take(272);
}

Bytes FrameWithLength(uint32_t type, uint32_t lengthWord, const Bytes& records) {
    Writer w;
    w.U32(type);
    w.U32(lengthWord);
    Bytes out = w.Take(8);
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

// The length word counts only the records, not the header: one KeyRecord gives length 12 in a
// 20-byte frame.
Bytes Frame(uint32_t type, const Bytes& records) {
    return FrameWithLength(type, static_cast<uint32_t>(records.size()), records);
}

Bytes Concat(const std::vector<Bytes>& messages) {
    Bytes all;
    for (const auto& m : messages) all.insert(all.end(), m.begin(), m.end());
    return all;
}

}  // namespace testbench::arm
