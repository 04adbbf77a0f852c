#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "Task.h"
#include "common/ArmMessage.h"

// What the listeners share: the device descriptor, the broken-data flag and the handling of one
// read of a board device (ArmMessages back to back, common/ArmMessage.h).
class ArmListener : public Task {
public:
    static constexpr size_t kReadSize = 4096;

    // Handles the result of one read(): `got` bytes of `data`, or -1 with errno set. Prints the
    // messages, or why there are none, and dumps the bytes when they look broken. 1 while the
    // device is open.
    int handleRead(const uint8_t* data, ssize_t got);

    bool brokenData() const { return brokenData_; }

protected:
    // Takes one message whose records lie inside the bytes read.
    virtual void handleMessage(const ArmMessageView& message) = 0;
    // The perror text of a failed read.
    virtual const char* readErrorText() const = 0;
    // Runs once the device is open, before the first read.
    virtual void beforeLoop() {}

    // Opens the device read-only and non-blocking and handles one read at each readiness (100 ms
    // after it) until the process is stopped. -1 when the device does not open.
    int runDeviceLoop(const char* unitPath);
    // One read of at most kReadSize bytes, handled; 0 once the descriptor is closed.
    int readOnce();

    int fd_ = -1;
    bool brokenData_ = false;
};
