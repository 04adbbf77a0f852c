#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-event.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "KeySource.h"
#include "base/Handles.h"

// The keypad's keys, as the kernel's keyboard events of seat "seat0", read on the daemon's loop.
class KeyPad {
public:
    // (key, time in ms, state: 1 pressed, 0 released), once per keyboard key event.
    sigc::signal<void, uint32_t, uint32_t, uint32_t> keyEvent;

    // The events handed on in one callback of the loop: a burst of input is handed on in slices,
    // and the loop answers its other sources between them.
    static constexpr size_t kEventsPerCallback = 64;

    // Without a source, or when a step of the set-up fails, the keypad stays silent.
    explicit KeyPad(sd_event* event);
    KeyPad(sd_event* event, std::unique_ptr<ControllerDaemon::KeySource> source);
    ~KeyPad();
    KeyPad(const KeyPad&) = delete;
    KeyPad& operator=(const KeyPad&) = delete;

    // Reads what arrived and hands on the first slice of the queued events; the rest follow from
    // the loop, a slice per round.
    void Dispatch();
    static int OnInput(sd_event_source* source, int fd, uint32_t revents, void* userdata);

private:
    // Emits the next queued event if it is a key; false when none is queued.
    bool HandOnNext();
    void HandOnSlice();
    static int OnMore(sd_event_source* source, void* userdata);

    sd_event* event_;
    std::unique_ptr<ControllerDaemon::KeySource> source_;
    base::EventSource io_;
    base::EventSource more_;  // the next slice, on the loop's next round
};
