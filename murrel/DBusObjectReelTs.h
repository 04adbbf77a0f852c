#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <list>

#include "korrin/Vtable.h"

namespace Vuzazed {

// The reel counter's calibration coefficients as the board reports them:
// /com/velmora/common/Vuzaze1/reel/ts. Every Get reads the board afresh; a change that the board
// reports is announced 100 ms later.
class DBusObjectReelTs {
public:
    static constexpr const char* kPath = "/com/velmora/common/Vuzaze1/reel/ts";
    static constexpr const char* kInterface = "com.velmora.common.Vuzaze1.reel";
    static constexpr uint64_t kAnnouncementDelayUs = 100000;

    // Registers the object and announces it (InterfacesAdded).
    DBusObjectReelTs(sd_bus* bus, sd_event* event);
    // Cancels pending announcements and withdraws the object (InterfacesRemoved).
    ~DBusObjectReelTs();
    DBusObjectReelTs(const DBusObjectReelTs&) = delete;
    DBusObjectReelTs& operator=(const DBusObjectReelTs&) = delete;

    // The board reported new coefficients: announces all of them 100 ms from now. Every report
    // gets an announcement of its own.
    void ReelCoeffChanged();

private:
    void InitializeVtable();
    void Announce();

    static int OnAnnouncementDue(sd_event_source* source, uint64_t usec, void* userdata);
    static int GetProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                           sd_bus_message* reply, void* userdata, sd_bus_error* error);

    sd_bus* bus;
    sd_event* event;
    sdbus_utils::vtable::Vtable vtable;
    sd_bus_slot* slot = nullptr;
    // One one-shot timer per pending announcement; each is released when it has fired.
    std::list<sd_event_source*> pendingAnnouncements;
};

}  // namespace Vuzazed
