#pragma once

#include <sys/types.h>

#include <cstdint>

#include "Task.h"

// Dumps the bytes of the board's serial line /dev/ttyARM0.
class ArmTtyTestTask : public Task {
public:
    const char* name() const override { return "Arm-tty test"; }
    // -1 when the line does not open; runs until the process is stopped otherwise.
    int run() override;

    // Handles the result of one read(): `got` bytes of `data`, or -1 with errno set.
    int handleRead(const uint8_t* data, ssize_t got);
    bool brokenData() const { return brokenData_; }

private:
    int fd_ = -1;
    bool brokenData_ = false;
};
