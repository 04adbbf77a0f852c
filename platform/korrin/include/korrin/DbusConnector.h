#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "base/Handles.h"
#include "korrin/OpenBus.h"

namespace Korrin {

// Attaches `bus` to `loop` (sd_bus_attach_event) and arranges that losing the bus ends the loop
// with -ENOTCONN, so sd_event_loop returns a failure and the service manager restarts the daemon
// instead of the daemon living on deaf. `lostSlot` receives the slot of that arrangement; release
// it (sd_bus_slot_unref) before closing the bus on purpose. 0 or a negative errno.
int AttachToLoop(sd_bus* bus, sd_event* loop, sd_bus_slot** lostSlot);
// The same, with the slot in its owner.
int AttachToLoop(sd_bus* bus, sd_event* loop, base::Slot& lostSlot);

// Owns one connection to the user bus or the system bus for a client that listens on an sd-event
// loop. The loop may be null: the connection is then opened but attached to nothing, and its
// owner processes it by hand (GetBus()).
class DbusConnector {
public:
    // The step of a Connect that failed.
    enum class Step { None, Open, Attach };

    explicit DbusConnector(sd_event* loop, BusKind bus = BusKind::User);
    virtual ~DbusConnector();
    DbusConnector(const DbusConnector&) = delete;
    DbusConnector& operator=(const DbusConnector&) = delete;

    // Opens the connection and attaches it to the loop. 0 (also when already
    // connected) or a negative errno, in which case nothing is left open and FailedStep names
    // the step.
    int Connect();
    Step FailedStep() const { return failed_; }
    // Drops the connection and everything that hangs on it. Safe when not connected, and twice.
    // Always 0.
    virtual int Disconnect();

    bool IsConnected() const { return static_cast<bool>(bus_); }
    sd_bus* GetBus() const { return bus_.get(); }
    sd_event* GetEvent() const { return loop_; }

private:
    sd_event* loop_;
    BusKind kind_;
    Step failed_ = Step::None;
    base::Bus bus_;
    base::Slot lost_;
};

}  // namespace Korrin
