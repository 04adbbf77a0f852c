/*
 * Listens on /dev/arm-sensors through ArmListener's loop and prints the length of each GPS data
 * record; any other message type is reported by its type.
 */
#include "ArmSensorTestTask.h"

#include <cstdio>

int ArmSensorTestTask::run() {
    return runDeviceLoop("/dev/arm-sensors");
}

void ArmSensorTestTask::handleMessage(const ArmMessageView& message) {
    if (message.type != ARM_SENSOR_GPS_DATA) {
        std::printf("Unknown sensor data: 0x%08X\n", message.type);
        return;
    }
    message.ForEachRecord<ArmDataRecord>([](const ArmDataRecord& record) {
        std::printf("Gps Data Recv. Len = %d\n", record.length);
        std::puts("Gonna do some GPS parsing soon.");
    });
}
