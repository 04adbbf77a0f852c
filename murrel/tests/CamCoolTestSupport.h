#pragma once

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DeviceIo.h"

namespace camcooltest {

// The board driver's devices as a test sees them: every open, write and ioctl is recorded, and
// chosen opens or writes (counted from 0 per kind) fail.
class RecordingDevices final : public Vuzazed::DeviceIo {
public:
    struct Packet {
        uint32_t release;
        uint32_t press;
        bool operator==(const Packet& o) const { return release == o.release && press == o.press; }
    };
    struct IoctlCall {
        std::string device;
        unsigned long request;
        long argument;
        bool operator==(const IoctlCall& o) const {
            return device == o.device && request == o.request && argument == o.argument;
        }
    };

    std::set<int> failOpens;
    std::set<int> failWrites;

    std::vector<Packet> packets;  // the virtual keypad packets written, in order
    std::vector<IoctlCall> ioctls;
    std::vector<std::string> opens;  // "<path> <access mode>"
    int openNow = 0;                 // descriptors not closed yet
    bool malformedPacket = false;    // a write that was not a well-formed 20-byte packet

    int Open(const std::string& unitPath, int flags) override;
    ssize_t Read(int fd, void* buffer, size_t size) override;
    ssize_t Write(int fd, const void* data, size_t size) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, long argument) override;
    int WaitReadable(int fd, int timeoutMs) override;

    void Clear();

private:
    std::vector<std::pair<int, std::string>> descriptors_;
    int nextFd_ = 70;
    int opensSeen_ = 0;
    int writesSeen_ = 0;
};

// For GoogleTest's messages.
void PrintTo(const RecordingDevices::Packet& p, std::ostream* out);
void PrintTo(const RecordingDevices::IoctlCall& c, std::ostream* out);

}  // namespace camcooltest
