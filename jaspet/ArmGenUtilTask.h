#pragma once

#include "Task.h"

// Prints the board's software version.
class ArmGenUtilTask : public Task {
public:
    const char* name() const override { return "Arm-gen_util test"; }
    int run() override;
};
