#pragma once

#include <systemd/sd-bus.h>

#include <string>

#include "korrin/Vtable.h"

namespace Korrin {

// One interface at one object path, added to a server with DbusServer::AddObject.
// A derived class fills `vtable` in its constructor with the sdbus_utils::vtable builders
// (AddStart ... AddEnd). Its handlers get the object as userdata, as a DbusObject*:
// static_cast<Derived*>(static_cast<Korrin::DbusObject*>(userdata)).
class DbusObject {
public:
    DbusObject(const std::string& objectPath, const std::string& interface);
    virtual ~DbusObject();
    DbusObject(const DbusObject&) = delete;
    DbusObject& operator=(const DbusObject&) = delete;

    // Registers the vtable on `bus`. 0 or a negative errno (-EALREADY when registered).
    int Register(sd_bus* bus);
    // Withdraws the registration; safe when not registered.
    void Unregister();

    bool IsRegistered() const { return slot_ != nullptr; }
    // The bus it is registered on (for emitting signals), null when not registered.
    sd_bus* GetBus() const { return bus_; }
    const std::string& ObjectPath() const { return objectPath_; }
    const std::string& Interface() const { return interface_; }

protected:
    sdbus_utils::vtable::Vtable vtable;

private:
    std::string objectPath_;
    std::string interface_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
};

}  // namespace Korrin
