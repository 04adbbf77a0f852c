#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <functional>
#include <string>

#include "base/Handles.h"

// Follows BlueZ on the system bus without ever waiting for it: who owns org.bluez now, and when
// BlueZ announces its adapter hci0. The daemon serves from the start and brings its radio up
// whenever both are there, also when BlueZ comes (back) later.
class BluezWatch {
public:
    // Called on the loop when BlueZ gets or loses its name, and when it adds the adapter.
    using Handler = std::function<void()>;

    BluezWatch(sd_event* loop, Handler changed);
    ~BluezWatch();
    BluezWatch(const BluezWatch&) = delete;
    BluezWatch& operator=(const BluezWatch&) = delete;

    // Opens a system-bus connection on the loop, subscribes, and asks the bus daemon for the
    // name's owner; the answer comes later. 0 or a negative errno.
    int Start();
    bool Present() const { return !owner.empty(); }

private:
    static int OnOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int OnOwnerReply(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int OnInterfacesAdded(sd_bus_message* message, void* userdata, sd_bus_error* error);
    void SetOwner(const std::string& name);
    void Notify();

    sd_event* loop;
    Handler changed;
    std::string owner;
    base::Bus bus;
    base::Slot lost;
    base::Slot ownerMatch;
    base::Slot addedMatch;
    base::Slot ownerCall;
};
