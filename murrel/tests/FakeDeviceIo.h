#pragma once

#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "DeviceIo.h"

namespace murreltest {

using DeviceBytes = std::vector<uint8_t>;

// The board driver's devices (/dev/arm-*) as a unit test plays them: each path has a script of
// what its opens, reads, writes and ioctls give, and every call is recorded. A path marked
// `system` is the real device (a FIFO of the bench) with only the failures of its script added.
// A path the test did not script opens as a device that takes every write and has nothing to read.
class FakeDeviceIo final : public Vuzazed::DeviceIo {
public:
    // What one read gives: the bytes (cut to the reader's buffer), or -1 with `error`. `wait` is
    // what WaitReadable gives while this chunk is next: > 0 readable, 0 timed out, < 0 failed.
    struct Chunk {
        int wait = 1;
        int error = 0;
        DeviceBytes bytes;
    };
    struct IoctlCall {
        std::string device;
        unsigned long request;
        long argument;
        bool operator==(const IoctlCall& o) const {
            return device == o.device && request == o.request && argument == o.argument;
        }
    };

    struct Device {
        // Failures; opens and writes are counted from 0 per device.
        std::set<int> failOpens;
        std::set<int> failOpenModes;  // O_RDONLY, O_WRONLY or O_RDWR: every open in that mode fails
        int openErrno = ENOENT;
        std::set<int> failWrites;
        bool failEveryWrite = false;
        int writeErrno = EIO;
        int failReads = 0;  // so many next reads fail with EIO; negative: every read does
        int ioctlResult = 0;
        int ioctlErrno = EIO;  // errno when ioctlResult < 0

        // What reads deliver, in order. Empty: WaitReadable times out and a read gives EAGAIN.
        std::deque<Chunk> reads;
        // The device's answer to each write that went through (e.g. queue a chunk to read).
        std::function<void(const DeviceBytes& written, Device& self)> onWrite;
        bool system = false;

        // Recorded.
        std::vector<DeviceBytes> writes;
        int opensSeen = 0;
        int writesSeen = 0;
    };

    // The script of a unit path, made on first use.
    Device& At(const std::string& unitPath) { return devices_[unitPath]; }

    // Every call in order: "open <path> r|w|rw", "ioctl <path> 0x<request> <argument>",
    // "close <path>"; a failed call ends in " failed".
    std::vector<std::string> calls;
    std::vector<IoctlCall> ioctls;           // the ioctls that reached a device
    std::vector<std::string> Opens() const;  // "<path> r|w|rw" of each open asked for
    size_t OpenDescriptors() const { return open_.size(); }
    // Forgets what was recorded; the scripts stay.
    void Clear();

    int Open(const std::string& unitPath, int flags) override;
    ssize_t Read(int fd, void* buffer, size_t size) override;
    ssize_t Write(int fd, const void* data, size_t size) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, long argument) override;
    int WaitReadable(int fd, int timeoutMs) override;

private:
    struct Descriptor {
        std::string path;
        int mode;
    };
    const Descriptor* Find(int fd) const;

    std::map<std::string, Device> devices_;
    std::map<int, Descriptor> open_;
    // Far above what the kernel hands out to a test, so a played descriptor never meets a real one.
    int nextFd_ = 1000;
};

void PrintTo(const FakeDeviceIo::IoctlCall& c, std::ostream* out);

}  // namespace murreltest
