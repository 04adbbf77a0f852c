#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Where the keypad's key events come from: libinput on udev by default, a fake in unit tests.
// The keypad only needs a descriptor to wait on, a way to read what arrived and the events.

namespace ControllerDaemon {

struct InputEvent {
    bool keyboardKey = false;  // only keyboard key events carry the three values below
    uint32_t key = 0;          // Linux input key code
    uint32_t time = 0;         // milliseconds
    uint32_t state = 0;        // 1 pressed, 0 released
};

class KeySource {
public:
    virtual ~KeySource() = default;
    // Readable when Dispatch has something to read.
    virtual int Fd() const = 0;
    virtual void Dispatch() = 0;
    // The next queued event, empty once none is left.
    virtual std::optional<InputEvent> NextEvent() = 0;
};

// The input devices of `seat` through libinput. Null, with the failed step logged, when udev,
// libinput or the seat cannot be had.
std::unique_ptr<KeySource> OpenSeat(const std::string& seat);

}  // namespace ControllerDaemon
