#pragma once

#include <systemd/sd-bus.h>

#include "base/Handles.h"

namespace ControllerDaemon {

// A user-bus connection of its own for an owner object. Nothing in the daemon uses it.
class DbusInterface {
public:
    explicit DbusInterface(void* owner);
    virtual ~DbusInterface();
    DbusInterface(const DbusInterface&) = delete;
    DbusInterface& operator=(const DbusInterface&) = delete;

    virtual int Run() { return 0; }

    sd_bus* GetBus() const { return bus_.get(); }

private:
    [[maybe_unused]] void* owner_;  // kept for the owner's callbacks; none reads it yet
    base::Bus bus_;                 // flushed, closed and released with the object
};

}  // namespace ControllerDaemon
