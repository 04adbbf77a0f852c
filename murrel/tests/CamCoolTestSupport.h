#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DeviceIo.h"

namespace camcooltest {

// An object's connection and a client connection on the test's user bus, both on one loop of
// the test: a call from the client is answered while the loop runs, all in this thread.
class LoopbackBus {
public:
    LoopbackBus();
    ~LoopbackBus();
    LoopbackBus(const LoopbackBus&) = delete;
    LoopbackBus& operator=(const LoopbackBus&) = delete;

    sd_bus* Server() const { return server_; }
    sd_event* Event() const { return event_; }

    // org.freedesktop.DBus.Properties.Set with a value of D-Bus type `type`; "" on success, else
    // "<error name>: <error message>".
    template <typename T>
    std::string Set(const std::string& path, const std::string& interface, const std::string& name,
                    const char* type, T value) {
        sd_bus_message* m = NewCall(path, "Set");
        sd_bus_message_append(m, "ssv", interface.c_str(), name.c_str(), type, value);
        return Call(m, nullptr);
    }
    // org.freedesktop.DBus.Properties.Get; the value as text (booleans 0 or 1), or "error: ..."
    std::string Get(const std::string& path, const std::string& interface, const std::string& name);
    // Names of the properties GetAll returns, or "error: ..."
    std::string GetAllNames(const std::string& path, const std::string& interface);

private:
    sd_bus_message* NewCall(const std::string& path, const char* member);
    std::string Call(sd_bus_message* call, std::string* value);
    static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);

    sd_event* event_ = nullptr;
    sd_bus* server_ = nullptr;
    sd_bus* client_ = nullptr;
    bool replied_ = false;
    std::string error_;
    std::string value_;
    bool wantNames_ = false;
};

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
