#pragma once

// Fakes of what the controller's device side drives: GPIO lines that record what they were asked,
// and a key source whose descriptor is an eventfd, readable while events wait for a dispatch.
// Shared by the unit tests and the benchmarks.
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "GpioLines.h"
#include "KeySource.h"
#include "SoundManager.h"
#include "base/Handles.h"

namespace hestortest {

// What the fake chip offers and what it was asked.
struct GpioState {
    bool chip = true;
    bool micLine = true;
    bool spkrLine = true;
    bool grant = true;
    int valueResult = 0;                // what set/get answer when not 0 (a failing line)
    std::map<unsigned, int> requested;  // offset -> initial value
    std::map<unsigned, int> level;
    std::vector<std::string> consumers;
    int touches = 0;  // set or get calls that reached a line
    int released = 0;
};

class FakeLine : public ControllerDaemon::GpioLine {
public:
    FakeLine(GpioState& s, unsigned offset) : s_(s), offset_(offset) {}
    int RequestOutput(const std::string& consumer, int initialValue) override {
        s_.consumers.push_back(consumer);
        if (!s_.grant) return -1;
        s_.requested[offset_] = initialValue;
        s_.level[offset_] = initialValue;
        return 0;
    }
    int SetValue(int value) override {
        ++s_.touches;
        if (s_.valueResult) return s_.valueResult;
        s_.level[offset_] = value;
        return 0;
    }
    int GetValue() override {
        ++s_.touches;
        return s_.valueResult ? s_.valueResult : s_.level[offset_];
    }
    void Release() override { ++s_.released; }

private:
    GpioState& s_;
    unsigned offset_;
};

class FakeChip : public ControllerDaemon::GpioChip {
public:
    explicit FakeChip(GpioState& s) : s_(s) {}
    std::unique_ptr<ControllerDaemon::GpioLine> GetLine(unsigned offset) override {
        using ControllerDaemon::SoundManager;
        const bool present = offset == SoundManager::kMicLineOffset    ? s_.micLine
                             : offset == SoundManager::kSpkrLineOffset ? s_.spkrLine
                                                                       : false;
        return present ? std::make_unique<FakeLine>(s_, offset) : nullptr;
    }

private:
    GpioState& s_;
};

class FakeGpio : public ControllerDaemon::Gpio {
public:
    explicit FakeGpio(GpioState& s) : s_(s) {}
    std::unique_ptr<ControllerDaemon::GpioChip> OpenChip(const std::string& name) override {
        opened.push_back(name);
        return s_.chip ? std::make_unique<FakeChip>(s_) : nullptr;
    }
    std::vector<std::string> opened;

private:
    GpioState& s_;
};

// Queued key events, with the eventfd readable while some wait for a dispatch.
struct FakeQueue {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::deque<ControllerDaemon::InputEvent> arrived;  // before Dispatch
    std::deque<ControllerDaemon::InputEvent> ready;    // after Dispatch, for NextEvent
    int dispatches = 0;
    FakeQueue() = default;
    FakeQueue(const FakeQueue&) = delete;
    FakeQueue& operator=(const FakeQueue&) = delete;
    ~FakeQueue() { close(fd); }

    void Push(const std::vector<ControllerDaemon::InputEvent>& events) {
        arrived.insert(arrived.end(), events.begin(), events.end());
        uint64_t one = 1;
        if (write(fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one))
            throw std::runtime_error("FakeQueue: the eventfd takes no write");
    }
};

class FakeSource : public ControllerDaemon::KeySource {
public:
    explicit FakeSource(FakeQueue& q) : q_(q) {}
    int Fd() const override { return q_.fd; }
    void Dispatch() override {
        ++q_.dispatches;
        uint64_t count;
        (void)read(q_.fd, &count, sizeof count);
        q_.ready.insert(q_.ready.end(), q_.arrived.begin(), q_.arrived.end());
        q_.arrived.clear();
    }
    std::optional<ControllerDaemon::InputEvent> NextEvent() override {
        if (q_.ready.empty()) return std::nullopt;
        ControllerDaemon::InputEvent e = q_.ready.front();
        q_.ready.pop_front();
        return e;
    }

private:
    FakeQueue& q_;
};

inline ControllerDaemon::InputEvent Key(uint32_t key, uint32_t time, uint32_t state) {
    return ControllerDaemon::InputEvent{true, key, time, state};
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = getenv(name);
        if (old) old_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// PATH with `folder` first.
inline std::string PathWithFirst(const std::string& folder) {
    const char* path = getenv("PATH");
    return folder + ":" + (path ? path : "/usr/bin:/bin");
}

// Counts the connections that come to the user bus: dbus-daemon announces each new unique name.
class NewConnections {
public:
    NewConnections() {
        if (sd_bus_open_user(bus_.out()) < 0 ||
            sd_bus_match_signal(bus_.get(), slot_.out(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameOwnerChanged", OnChanged, this) < 0)
            throw std::runtime_error("NewConnections: cannot watch the bus");
    }
    // Those that came up to now: a round trip to the bus first takes in what it sent before.
    size_t Count() {
        base::Error error;
        base::Message reply;
        if (sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetId", error.get(), reply.out(), "") < 0)
            throw std::runtime_error("NewConnections: the bus does not answer");
        while (sd_bus_process(bus_.get(), nullptr) > 0) {
        }
        return count_;
    }

private:
    static int OnChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
        const char *name = nullptr, *from = nullptr, *to = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &from, &to) >= 0 && name[0] == ':' && from[0] == '\0')
            ++static_cast<NewConnections*>(userdata)->count_;
        return 0;
    }

    base::Bus bus_;
    base::Slot slot_;
    size_t count_ = 0;
};

}  // namespace hestortest
