/*
 * The sensor listener: ArmListener supplies the device loop, and this class supplies the message
 * handler and read-error text.
 */
#pragma once

#include "ArmListener.h"

// Prints the GPS data messages of /dev/arm-sensors.
class ArmSensorTestTask : public ArmListener {
public:
    const char* name() const override { return "Arm-sensor test"; }
    int run() override;

protected:
    void handleMessage(const ArmMessageView& message) override;
    const char* readErrorText() const override { return "Arm-sensor read error"; }
};
