#include "korrin/DbusConnector.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/Log.h"

namespace Korrin {

namespace {

// sd-bus synthesises this signal on the connection itself when the bus goes away, after it has
// detached the connection from its loop: the loop comes as userdata, held by the slot.
int OnBusLost(sd_bus_message*, void* data, sd_bus_error*) {
    sd_event* loop = static_cast<sd_event*>(data);
    // A loop that is ending already keeps its own exit code.
    if (sd_event_get_state(loop) == SD_EVENT_EXITING || sd_event_get_state(loop) == SD_EVENT_FINISHED)
        return 0;
    Log(LOG_ERR, "Korrin: the D-Bus connection is lost, ending the event loop");
    sd_event_exit(loop, -ENOTCONN);
    return 0;
}

void ReleaseLoop(void* loop) {
    sd_event_unref(static_cast<sd_event*>(loop));
}

}  // namespace

int AttachToLoop(sd_bus* bus, sd_event* loop, sd_bus_slot** lostSlot) {
    if (!bus || !loop || !lostSlot) return -EINVAL;
    int r = sd_bus_attach_event(bus, loop, SD_EVENT_PRIORITY_NORMAL);
    if (r < 0) return r;
    sd_bus_slot* slot = nullptr;
    r = sd_bus_match_signal(bus, &slot, "org.freedesktop.DBus.Local", "/org/freedesktop/DBus/Local",
                            "org.freedesktop.DBus.Local", "Disconnected", OnBusLost, loop);
    if (r < 0) {
        sd_bus_detach_event(bus);
        return r;
    }
    sd_event_ref(loop);
    sd_bus_slot_set_destroy_callback(slot, ReleaseLoop);
    *lostSlot = slot;
    // A connection still authenticating when its owner blocks (a start-up waiting on a neighbour
    // before the loop runs) would run out sd-bus's authentication time-out and be dropped the
    // moment the loop starts: finish its start now, while the bus daemon answers at once. A
    // remote bus is left to finish on the loop: its peer may take long.
    const char* address = nullptr;
    const char* unique = nullptr;
    if (sd_bus_get_address(bus, &address) >= 0 && address && std::strncmp(address, "unix:", 5) == 0)
        sd_bus_get_unique_name(bus, &unique);
    return 0;
}

int AttachToLoop(sd_bus* bus, sd_event* loop, base::Slot& lostSlot) {
    sd_bus_slot* slot = nullptr;
    int r = AttachToLoop(bus, loop, &slot);
    if (r >= 0) lostSlot.reset(slot);
    return r;
}

DbusConnector::DbusConnector(sd_event* loop, BusKind bus) : loop_(loop), kind_(bus) {}

DbusConnector::~DbusConnector() {
    DbusConnector::Disconnect();
}

int DbusConnector::Connect() {
    if (bus_) return 0;
    base::Bus bus;
    failed_ = Step::Open;
    int r = OpenBus(kind_, bus);
    if (r < 0) return r;
    failed_ = Step::Attach;
    if (loop_ && (r = AttachToLoop(bus.get(), loop_, lost_)) < 0) return r;
    failed_ = Step::None;
    bus_ = std::move(bus);
    return 0;
}

int DbusConnector::Disconnect() {
    lost_.reset();
    if (bus_) {
        sd_bus_detach_event(bus_.get());
        bus_.reset();
    }
    return 0;
}

}  // namespace Korrin
