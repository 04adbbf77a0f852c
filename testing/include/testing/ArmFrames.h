#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The board driver's framing of what its devices deliver, written independently of the unit's own
// parser so that a test of the parser is not a test of the parser against itself: each message is
// a little-endian type word and length word, then fixed-size little-endian records.
namespace testbench::arm {

using Bytes = std::vector<uint8_t>;

// Type words. /dev/arm-events:
constexpr uint32_t kEventKeys = 0xFEEDBE01;
constexpr uint32_t kEventGeneral = 0xFEEDBE02;
constexpr uint32_t kEventBattery = 0xFEEDBE03;
constexpr uint32_t kEventDls = 0xFEEDBE04;
// /dev/arm-comms:
constexpr uint32_t kCommBtData = 0xFEEDBE01;
constexpr uint32_t kCommI2cData = 0xFEEDBE02;
constexpr uint32_t kCommPicResponse = 0xFEEDBE03;
// /dev/arm-sensors:
constexpr uint32_t kSensorGpsData = 0xFEEDBE01;

// Types of a general record.
constexpr uint32_t kGenMagSensor = 1;
constexpr uint32_t kGenCountChanged = 2;
constexpr uint32_t kGenFaultCode = 3;
constexpr uint32_t kGenReelChanged = 5;
constexpr uint32_t kGenReelCoeffChanged = 6;

// Bits of the fault word.
constexpr uint32_t kFaultVideoLoss = 0x08;
constexpr uint32_t kFaultVideoRecover = 0x10;
constexpr uint32_t kFaultPowerCritical = 0x20;
constexpr uint32_t kFaultReelConn = 0x200;
constexpr uint32_t kFaultReelDisconn = 0x400;

struct KeyRecord {  // 12 bytes
    uint32_t key = 0;
    uint32_t timeStamp = 0;
    uint32_t state = 0;  // 1 pressed, anything else released
};

struct GeneralRecord {  // 8 bytes
    uint32_t type = 0;
    int32_t value = 0;
};

struct BatteryStatus {  // 40 bytes; defaults are a healthy pack
    uint32_t charge = 5200;
    uint8_t chargePercent = 80;
    uint8_t temperature = 27;
    uint16_t voltageSense = 18200;  // mV
    uint32_t currentSense = 850;
    std::array<uint16_t, 5> cellVoltage{3640, 3640, 3640, 3640, 3640};
    uint32_t timeUp = 3600;
    uint32_t dischargeTime = 3400;
    uint32_t chargeTime = 0;
    uint8_t status = 0;
};

struct BatteryRecord {  // 80 bytes
    BatteryStatus right;
    BatteryStatus left;
};

struct DlsRecord {  // 8 bytes
    uint8_t id = 0;
    uint32_t state = 0;
};

struct DataRecord {     // 260 bytes
    int32_t count = 0;  // valid bytes of data
    Bytes data;         // at most 256; the rest of the record is zero
};

struct I2cRecord {  // 272 bytes
    uint32_t bus = 0;
    uint32_t address = 0;
    uint32_t reg = 0;
    uint32_t count = 0;
    Bytes data;  // at most 256
};

Bytes Encode(const KeyRecord& r);
Bytes Encode(const GeneralRecord& r);
Bytes Encode(const BatteryStatus& r);
Bytes Encode(const BatteryRecord& r);
Bytes Encode(const DlsRecord& r);
Bytes Encode(const DataRecord& r);
Bytes Encode(const I2cRecord& r);

// A message: type word, the records' total length, the records.
Bytes Frame(uint32_t type, const Bytes& records);
// The same with a length word of the caller's choosing, for malformed input.
Bytes FrameWithLength(uint32_t type, uint32_t lengthWord, const Bytes& records);

template <class Record>
Bytes Frame(uint32_t type, const std::vector<Record>& records) {
    Bytes all;
    for (const auto& r : records) {
        Bytes one = Encode(r);
        all.insert(all.end(), one.begin(), one.end());
    }
    return Frame(type, all);
}

inline Bytes KeyMessage(const std::vector<KeyRecord>& r) {
    return Frame(kEventKeys, r);
}
inline Bytes GeneralMessage(const std::vector<GeneralRecord>& r) {
    return Frame(kEventGeneral, r);
}
inline Bytes BatteryMessage(const std::vector<BatteryRecord>& r) {
    return Frame(kEventBattery, r);
}
inline Bytes DlsMessage(const std::vector<DlsRecord>& r) {
    return Frame(kEventDls, r);
}
inline Bytes PicResponseMessage(const std::vector<DataRecord>& r) {
    return Frame(kCommPicResponse, r);
}

// Messages back to back, as one read of a device delivers them.
Bytes Concat(const std::vector<Bytes>& messages);

}  // namespace testbench::arm
