#pragma once

#include <systemd/sd-bus.h>

#include <string>

#include "base/Handles.h"
#include "korrin/Vtable.h"

namespace Korrin {

// One interface of an object that carries several (see DbusObjectMultiInterface).
// A derived class fills `vtable` in its constructor with the sdbus_utils::vtable builders.
// Its handlers get `userdata` as given to the constructor, or the interface itself (as a
// DbusInterface*) when that is null.
class DbusInterface {
public:
    DbusInterface(const std::string& interface, const std::string& objectPath, sd_bus* bus, void* userdata);
    virtual ~DbusInterface();
    DbusInterface(const DbusInterface&) = delete;
    DbusInterface& operator=(const DbusInterface&) = delete;

    // Registers the vtable under the interface's name at its path. 0 or a negative errno
    // (-EALREADY when registered, -ENOTCONN without a bus).
    int Register();
    // Withdraws the registration; safe when not registered.
    void Unregister();

    bool IsRegistered() const { return static_cast<bool>(slot_); }
    sd_bus* GetBus() const { return bus_; }
    const std::string& Interface() const { return interface_; }
    const std::string& ObjectPath() const { return objectPath_; }

protected:
    sdbus_utils::vtable::Vtable vtable;

private:
    std::string interface_;
    std::string objectPath_;
    sd_bus* bus_;
    void* userdata_;
    base::Slot slot_;
};

}  // namespace Korrin
