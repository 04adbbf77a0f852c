#pragma once

#include <systemd/sd-event.h>

#include <functional>
#include <string>

#include "base/Handles.h"
#include "korrin/DbusListener.h"

// Follows BlueZ on the system bus without ever waiting for it: who owns org.bluez now, and when
// BlueZ announces its adapter hci0. The daemon serves from the start and brings its radio up
// whenever both are there, also when BlueZ comes (back) later.
class BluezWatch {
public:
    // Called on the loop when BlueZ gets or loses its name, and when it adds the adapter.
    using Handler = std::function<void()>;

    BluezWatch(sd_event* loop, Handler changed);
    BluezWatch(const BluezWatch&) = delete;
    BluezWatch& operator=(const BluezWatch&) = delete;

    // Opens a system-bus connection on the loop and subscribes; only the bus daemon is asked who
    // owns org.bluez (within the call bound), never BlueZ itself. What it found is handed on from
    // the loop, not from within Start. 0 or a negative errno.
    int Start();
    bool Present() const { return !owner.empty(); }

private:
    static int OnFirstLook(sd_event_source* source, void* userdata);
    void SetOwner(const std::string& name);
    void Notify();

    sd_event* loop;
    Handler changed;
    std::string owner;
    Korrin::DbusListener listener;
    base::EventSource firstLook;
};
