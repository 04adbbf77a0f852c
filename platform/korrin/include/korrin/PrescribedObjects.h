#pragma once

// Kept for the interface the platform library promises (Korrin::DbusObjectMultiInterface and
// Korrin::DbusInterface), not for new code: no program of the unit serves through them. An object
// is a Korrin::DbusObject built from typed rows (korrin/Members.h); an object with several
// interfaces is one DbusObject per interface at the same path.

#include <systemd/sd-bus.h>

#include <map>
#include <memory>
#include <string>

#include "base/Handles.h"
#include "korrin/PrescribedVtable.h"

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

// An object path that carries several interfaces. A derived holder puts its interfaces into
// `interfaces`, keyed by interface name, and calls Register().
class DbusObjectMultiInterface {
public:
    DbusObjectMultiInterface(const std::string& objectPath, sd_bus* bus);
    virtual ~DbusObjectMultiInterface();
    DbusObjectMultiInterface(const DbusObjectMultiInterface&) = delete;
    DbusObjectMultiInterface& operator=(const DbusObjectMultiInterface&) = delete;

    // Registers every interface of the map. An entry must be non-null, named by its key and at
    // this object's path and on its bus (-EINVAL otherwise). All or nothing: on a failure the
    // interfaces registered so far are withdrawn and the negative errno is returned.
    int Register();
    // Withdraws every interface of the map; safe when not registered.
    void Unregister();

    sd_bus* GetBus() const { return bus_; }
    const std::string& ObjectPath() const { return objectPath_; }

protected:
    std::map<std::string, std::shared_ptr<DbusInterface>> interfaces;

private:
    std::string objectPath_;
    sd_bus* bus_;
};

}  // namespace Korrin
