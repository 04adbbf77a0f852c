#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <memory>

#include "KeySource.h"
#include "base/Handles.h"

// The keypad's keys, as the kernel's keyboard events of seat "seat0", read on the daemon's loop.
class KeyPad {
public:
    // (key, time in ms, state: 1 pressed, 0 released), once per keyboard key event.
    sigc::signal<void, uint32_t, uint32_t, uint32_t> keyEvent;

    // Without a source, or when a step of the set-up fails, the keypad stays silent.
    explicit KeyPad(sd_event* event);
    KeyPad(sd_event* event, std::unique_ptr<ControllerDaemon::KeySource> source);
    ~KeyPad();
    KeyPad(const KeyPad&) = delete;
    KeyPad& operator=(const KeyPad&) = delete;

    void Dispatch();
    static int OnInput(sd_event_source* source, int fd, uint32_t revents, void* userdata);

private:
    std::unique_ptr<ControllerDaemon::KeySource> source_;
    base::EventSource io_;
};
