#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The board driver's programming device, held by one run at a time: a second run that finds it
// locked is refused instead of interleaving its packets with the first one's. Every packet goes
// out in one write that waits at most the device's own time-out, so a driver that stops taking
// data, or a device that goes away, ends the run with a message instead of a hang or a silent
// death by SIGPIPE.
class ProgramDevice {
public:
    // The longest the driver may take to accept one packet, a flash sector's erase included.
    static constexpr int kPacketTimeoutMs = 10000;

    enum class OpenResult {
        Opened,
        Failed,  // no such device, or it cannot be opened for writing
        Busy,    // another run holds it
    };

    ProgramDevice() = default;
    ~ProgramDevice();
    ProgramDevice(const ProgramDevice&) = delete;
    ProgramDevice& operator=(const ProgramDevice&) = delete;

    // Opens the device write-only (never creating it) and locks it for as long as this object
    // lives.
    OpenResult open(const std::string& path);

    // One packet in one write, then synced. False after printing why, with the packet's number.
    bool writePacket(uint32_t packet, const uint8_t* bytes, size_t size);

private:
    // Waits until the device takes data, at most until `deadline` (monotonic milliseconds);
    // false after printing why it did not.
    bool waitWritable(uint32_t packet, int64_t deadline);

    int fd_ = -1;
    struct sigaction pipeAction_ {};  // SIGPIPE's handling before the device was opened
};
