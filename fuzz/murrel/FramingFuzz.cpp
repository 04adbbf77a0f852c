// The ArmMessage walk over arbitrary bytes, once as the event parser walks a read of
// /dev/arm-events and once as the GPS query walks the answers on /dev/arm-comms. A message handed
// out beyond the read, an offset past its end, or a walk that does not end is a crash.
#include <cstddef>
#include <cstdint>

#include "common/ArmMessage.h"

namespace {

volatile uint64_t gSink;

void CheckInside(const uint8_t* data, size_t size, const ArmMessageView& m) {
    if (m.records < data || m.records > data + size) __builtin_trap();
    if (m.length > static_cast<size_t>(data + size - m.records)) __builtin_trap();
}

uint64_t DecodeEvents(const ArmMessageView& m) {
    uint64_t sum = 0;
    switch (m.type) {
        case ARM_EVT_KEYS:
            m.ForEachRecord<ArmKeyRecord>([&](const ArmKeyRecord& r) { sum += r.key + r.time + r.state; });
            break;
        case ARM_EVT_GENERAL:
            m.ForEachRecord<ArmGenRecord>(
                [&](const ArmGenRecord& r) { sum += r.type + static_cast<uint32_t>(r.value); });
            break;
        case ARM_EVT_BATTERY:
            m.ForEachRecord<ArmBatteryRecord>([&](const ArmBatteryRecord& r) {
                sum += r.right.voltage_sense + r.left.charge_perc + r.left.status;
            });
            break;
        case ARM_EVT_DLS:
            m.ForEachRecord<ArmDlsRecord>([&](const ArmDlsRecord& r) { sum += r.id + r.state; });
            break;
        default:
            break;
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t sum = 0;
    ArmWalkResult events = WalkArmMessages(data, size, [&](const ArmMessageView& m) {
        CheckInside(data, size, m);
        sum += DecodeEvents(m);
    });
    if (events.offset > size || events.messages > size / ArmMessage::kHeaderSize) __builtin_trap();

    ArmWalkResult answers = WalkArmMessages(data, size, [&](const ArmMessageView& m) {
        CheckInside(data, size, m);
        bool keepGoing = true;
        if (m.type == ARM_COMM_PIC_RESPONSE) {
            m.ForEachRecord<ArmDataRecord>([&](const ArmDataRecord& r) {
                sum += r.data[0] + r.data[ArmDataRecord::kDataSize - 1];
                keepGoing = r.length != 0;
                return keepGoing;
            });
        } else if (m.type == ARM_COMM_I2C_DATA) {
            m.ForEachRecord<ArmI2cRecord>(
                [&](const ArmI2cRecord& r) { sum += r.bus + r.data[r.length & 0xFF]; });
        }
        return keepGoing;
    });
    if (answers.offset > size) __builtin_trap();
    gSink = sum;
    return 0;
}
