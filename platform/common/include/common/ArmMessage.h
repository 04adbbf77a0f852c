#pragma once

// The framing of everything the Vuzuru board driver delivers on /dev/arm-events, /dev/arm-comms and
// /dev/arm-sensors, and the fixed record layouts inside it. Shared by murrel and jaspet.
//
// One read of a device returns one or more messages back to back:
//
//   offset 0  uint32  type word (its meaning depends on the device)
//   offset 4  uint32  length in bytes of the records that follow
//   offset 8  length  records of the type's fixed size, back to back
//
// All numbers are little-endian unless a field says otherwise. Records are decoded field by field
// from byte offsets, never by casting the read buffer, so alignment and host byte order do not
// matter. The in-memory structs mirror the wire layout and their sizes are checked below. What is
// written to /dev/arm-comms is the board library's request (common/ArmCommRequest.h).

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace armframe {

inline uint16_t LoadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t LoadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint32_t LoadBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace armframe

// ---------------------------------------------------------------------------------------------
// Message header and type words

struct ArmMessage {
    static constexpr size_t kHeaderSize = 8;
    uint32_t type;
    uint32_t length;
};
static_assert(sizeof(ArmMessage) == ArmMessage::kHeaderSize, "ArmMessage header is 8 bytes");

// /dev/arm-events
constexpr uint32_t ARM_EVT_KEYS = 0xFEEDBE01;
constexpr uint32_t ARM_EVT_GENERAL = 0xFEEDBE02;
constexpr uint32_t ARM_EVT_BATTERY = 0xFEEDBE03;
constexpr uint32_t ARM_EVT_DLS = 0xFEEDBE04;
// /dev/arm-comms
constexpr uint32_t ARM_COMM_BT_DATA = 0xFEEDBE01;
constexpr uint32_t ARM_COMM_I2C_DATA = 0xFEEDBE02;
constexpr uint32_t ARM_COMM_PIC_RESPONSE = 0xFEEDBE03;
// /dev/arm-sensors
constexpr uint32_t ARM_SENSOR_GPS_DATA = 0xFEEDBE01;

// Types of an ArmGenRecord.
enum ArmGenType : uint32_t {
    ARM_GEN_MAG_SENSOR = 1,
    ARM_GEN_COUNT_CHANGED = 2,
    ARM_GEN_FAULT_CODE = 3,
    ARM_GEN_REEL_CHANGED = 5,
    ARM_GEN_REEL_COEFF_CHANGED = 6,
};

// Bits of the board's fault word (the ARM_GEN_FAULT_CODE value and the board state).
enum ArmFaultBits : uint32_t {
    FLT_VideoLoss = 0x08,
    FLT_VideoRecover = 0x10,
    FLT_PowerCritical = 0x20,
    FLT_ReelConn = 0x200,
    FLT_ReelDisconn = 0x400,
};

// Datalink event ids of an ArmDlsRecord that the daemon acts on.
constexpr uint8_t ARM_DLS_KEYPAD_LED = 3;
constexpr uint8_t ARM_DLS_ZERO_DISTANCE = 4;

// ---------------------------------------------------------------------------------------------
// Records

struct ArmKeyRecord {
    static constexpr size_t kSize = 12;
    uint32_t key;
    uint32_t time;
    uint32_t state;  // 1 pressed, any other value released

    static ArmKeyRecord Decode(const uint8_t* p) {
        return {armframe::LoadLe32(p), armframe::LoadLe32(p + 4), armframe::LoadLe32(p + 8)};
    }
};
static_assert(sizeof(ArmKeyRecord) == ArmKeyRecord::kSize, "ArmKeyRecord is 12 bytes");

struct ArmGenRecord {
    static constexpr size_t kSize = 8;
    uint32_t type;
    int32_t value;

    static ArmGenRecord Decode(const uint8_t* p) {
        return {armframe::LoadLe32(p), static_cast<int32_t>(armframe::LoadLe32(p + 4))};
    }
};
static_assert(sizeof(ArmGenRecord) == ArmGenRecord::kSize, "ArmGenRecord is 8 bytes");

struct ArmBatteryStatus {
    static constexpr size_t kSize = 40;
    uint32_t charge;
    uint8_t charge_perc;
    uint8_t temperature;
    uint16_t voltage_sense;
    uint32_t current_sense;
    uint16_t cell_1_voltage;
    uint16_t cell_2_voltage;
    uint16_t cell_3_voltage;
    uint16_t cell_4_voltage;
    uint16_t cell_5_voltage;
    uint8_t padding1[2];
    uint32_t time_up;
    uint32_t dischrg_time;
    uint32_t chrg_time;
    uint8_t status;  // carried along, not interpreted
    uint8_t padding2[3];

    static ArmBatteryStatus Decode(const uint8_t* p) {
        using armframe::LoadLe16;
        using armframe::LoadLe32;
        ArmBatteryStatus s{};
        s.charge = LoadLe32(p);
        s.charge_perc = p[4];
        s.temperature = p[5];
        s.voltage_sense = LoadLe16(p + 6);
        s.current_sense = LoadLe32(p + 8);
        s.cell_1_voltage = LoadLe16(p + 12);
        s.cell_2_voltage = LoadLe16(p + 14);
        s.cell_3_voltage = LoadLe16(p + 16);
        s.cell_4_voltage = LoadLe16(p + 18);
        s.cell_5_voltage = LoadLe16(p + 20);
        s.time_up = LoadLe32(p + 24);
        s.dischrg_time = LoadLe32(p + 28);
        s.chrg_time = LoadLe32(p + 32);
        s.status = p[36];
        return s;
    }
};
static_assert(sizeof(ArmBatteryStatus) == ArmBatteryStatus::kSize, "ArmBatteryStatus is 40 bytes");
static_assert(offsetof(ArmBatteryStatus, voltage_sense) == 6, "voltage_sense at 6");
static_assert(offsetof(ArmBatteryStatus, cell_5_voltage) == 20, "cell_5_voltage at 20");
static_assert(offsetof(ArmBatteryStatus, time_up) == 24, "time_up at 24");
static_assert(offsetof(ArmBatteryStatus, status) == 36, "status at 36");

struct ArmBatteryRecord {
    static constexpr size_t kSize = 80;
    ArmBatteryStatus right;
    ArmBatteryStatus left;

    static ArmBatteryRecord Decode(const uint8_t* p) {
        return {ArmBatteryStatus::Decode(p), ArmBatteryStatus::Decode(p + ArmBatteryStatus::kSize)};
    }
};
static_assert(sizeof(ArmBatteryRecord) == ArmBatteryRecord::kSize, "ArmBatteryRecord is 80 bytes");

struct ArmDlsRecord {
    static constexpr size_t kSize = 8;
    uint8_t id;
    uint8_t padding[3];
    uint32_t state;

    static ArmDlsRecord Decode(const uint8_t* p) { return {p[0], {0, 0, 0}, armframe::LoadLe32(p + 4)}; }
};
static_assert(sizeof(ArmDlsRecord) == ArmDlsRecord::kSize, "ArmDlsRecord is 8 bytes");
static_assert(offsetof(ArmDlsRecord, state) == 4, "state at 4");

struct ArmDataRecord {
    static constexpr size_t kSize = 260;
    static constexpr size_t kDataSize = 256;
    int32_t length;  // number of valid data bytes, as the board reports it
    uint8_t data[kDataSize];

    static ArmDataRecord Decode(const uint8_t* p) {
        ArmDataRecord r{};
        r.length = static_cast<int32_t>(armframe::LoadLe32(p));
        for (size_t i = 0; i < kDataSize; ++i) r.data[i] = p[4 + i];
        return r;
    }
};
static_assert(sizeof(ArmDataRecord) == ArmDataRecord::kSize, "ArmDataRecord is 260 bytes");

struct ArmI2cRecord {
    static constexpr size_t kSize = 272;
    static constexpr size_t kDataSize = 256;
    uint32_t bus;
    uint32_t address;
    uint32_t reg;
    uint32_t length;  // number of valid data bytes, as the board reports it
    uint8_t data[kDataSize];

    static ArmI2cRecord Decode(const uint8_t* p) {
        using armframe::LoadLe32;
        ArmI2cRecord r{};
        r.bus = LoadLe32(p);
        r.address = LoadLe32(p + 4);
        r.reg = LoadLe32(p + 8);
        r.length = LoadLe32(p + 12);
        for (size_t i = 0; i < kDataSize; ++i) r.data[i] = p[16 + i];
        return r;
    }
};
static_assert(sizeof(ArmI2cRecord) == ArmI2cRecord::kSize, "ArmI2cRecord is 272 bytes");

// ---------------------------------------------------------------------------------------------
// Which device carries which type, its name and its record size.

enum class ArmDevice { Events, Comms, Sensors };

struct ArmMessageKind {
    ArmDevice device;
    uint32_t type;
    const char* name;
    size_t recordSize;
};

constexpr ArmMessageKind kArmMessageKinds[] = {
    {ArmDevice::Events, ARM_EVT_KEYS, "ARM_EVT_KEYS", ArmKeyRecord::kSize},
    {ArmDevice::Events, ARM_EVT_GENERAL, "ARM_EVT_GENERAL", ArmGenRecord::kSize},
    {ArmDevice::Events, ARM_EVT_BATTERY, "ARM_EVT_BATTERY", ArmBatteryRecord::kSize},
    {ArmDevice::Events, ARM_EVT_DLS, "ARM_EVT_DLS", ArmDlsRecord::kSize},
    {ArmDevice::Comms, ARM_COMM_BT_DATA, "ARM_COMM_BT_DATA", ArmDataRecord::kSize},
    {ArmDevice::Comms, ARM_COMM_I2C_DATA, "ARM_COMM_I2C_DATA", ArmI2cRecord::kSize},
    {ArmDevice::Comms, ARM_COMM_PIC_RESPONSE, "ARM_COMM_PIC_RESPONSE", ArmDataRecord::kSize},
    {ArmDevice::Sensors, ARM_SENSOR_GPS_DATA, "ARM_SENSOR_GPS_DATA", ArmDataRecord::kSize},
};

// The kind of a type word on a device, or null when the device does not send that type.
inline const ArmMessageKind* FindArmMessageKind(ArmDevice device, uint32_t type) {
    for (const auto& kind : kArmMessageKinds)
        if (kind.device == device && kind.type == type) return &kind;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The walk over one read.

// One message of a read. `records` points at the bytes after the header, and all `length` of them
// lie inside the bytes read: the walk never hands out a message that runs past them.
struct ArmMessageView {
    uint32_t type;
    uint32_t length;
    const uint8_t* records;

    // Whole records of `Record` in the message; a trailing partial record is not counted.
    template <typename Record>
    size_t RecordCount() const {
        return length / Record::kSize;
    }

    template <typename Record>
    Record RecordAt(size_t index) const {
        return Record::Decode(records + index * Record::kSize);
    }

    // Calls handle(record) for each whole record in order; stops early when handle returns false
    // (only for handlers that return bool). Returns how many records were handled.
    template <typename Record, typename Handle>
    size_t ForEachRecord(Handle&& handle) const {
        const size_t count = RecordCount<Record>();
        for (size_t i = 0; i < count; ++i) {
            if constexpr (std::is_same_v<decltype(handle(RecordAt<Record>(i))), bool>) {
                if (!handle(RecordAt<Record>(i))) return i + 1;
            } else {
                handle(RecordAt<Record>(i));
            }
        }
        return count;
    }
};

enum class ArmWalkEnd {
    Complete,   // every message header that fits was handled
    Truncated,  // a message's length runs past the bytes read; it and what follows were dropped
    Stopped,    // the visitor asked to stop
};

struct ArmWalkResult {
    size_t messages = 0;  // messages handed to the visitor
    ArmWalkEnd end = ArmWalkEnd::Complete;
    size_t offset = 0;           // where the walk ended
    uint32_t droppedLength = 0;  // the length word of the dropped message (Truncated only)
};

// Walks the messages of one read of `size` bytes, calling visit(const ArmMessageView&) for each.
// visit may return bool: false stops the walk. A message is visited while its header starts at
// least nine bytes before the end of the read (so a header flush with the end, which could carry
// no records, is not visited). The walk never reads past `size`, its offsets cannot overflow, it
// stops at the first message whose length runs past the bytes read, and each step moves forward by
// at least the 8-byte header, so no length word makes it loop.
template <typename Visit>
ArmWalkResult WalkArmMessages(const uint8_t* data, size_t size, Visit&& visit) {
    ArmWalkResult result;
    if (data == nullptr) return result;
    size_t offset = 0;
    while (size - offset > ArmMessage::kHeaderSize) {
        const uint8_t* header = data + offset;
        const ArmMessageView view{armframe::LoadLe32(header), armframe::LoadLe32(header + 4),
                                  header + ArmMessage::kHeaderSize};
        const size_t available = size - offset - ArmMessage::kHeaderSize;
        if (view.length > available) {
            result.end = ArmWalkEnd::Truncated;
            result.droppedLength = view.length;
            break;
        }
        ++result.messages;
        offset += ArmMessage::kHeaderSize + view.length;
        if constexpr (std::is_same_v<decltype(visit(view)), bool>) {
            if (!visit(view)) {
                result.end = ArmWalkEnd::Stopped;
                break;
            }
        } else {
            visit(view);
        }
    }
    result.offset = offset;
    return result;
}
