#pragma once

#include <systemd/sd-bus.h>

#include <string>
#include <vector>

#include "base/Handles.h"
#include "korrin/Members.h"
#include "korrin/Vtable.h"

namespace Korrin {

// One interface at one object path, added to a server with DbusServer::AddObject or registered
// on a bus of the owner's with Register. A derived class builds `vtable` in its constructor from
// typed rows (Korrin::BuildVtable, korrin/Members.h). Handlers get the object as userdata, as a
// DbusObject*; the rows cast it back themselves.
class DbusObject {
public:
    using MemberHolder = DbusObject;

    // How the object's coming and going reaches the object manager above its path.
    enum class Presence {
        // It lives as long as its service: GetManagedObjects lists it, nothing is announced.
        Listed,
        // It comes and goes while the service runs: a registration announces it
        // (InterfacesAdded, with its properties), the end of the registration withdraws it
        // (InterfacesRemoved), also when the object goes.
        Announced,
    };

    DbusObject(const std::string& objectPath, const std::string& interface,
               Presence presence = Presence::Listed);
    virtual ~DbusObject();
    DbusObject(const DbusObject&) = delete;
    DbusObject& operator=(const DbusObject&) = delete;

    // Registers the vtable on `bus`, then announces an Announced object. 0 or a negative errno
    // (-EALREADY when registered); an announcement that fails is logged, the registration stays.
    int Register(sd_bus* bus);
    // Withdraws the registration, then an Announced object from the object manager (unless the
    // connection is closed: nobody is left to tell). Safe when not registered.
    void Unregister();

    bool IsRegistered() const { return static_cast<bool>(slot_); }
    // The bus it is registered on (for emitting signals), null when not registered.
    sd_bus* GetBus() const { return bus_.get(); }
    const std::string& ObjectPath() const { return objectPath_; }
    const std::string& Interface() const { return interface_; }

    // Announces a change of the named properties; 0 or a negative errno (-ENOTCONN when not
    // registered).
    int EmitPropertiesChanged(const std::vector<std::string>& names) const {
        return Korrin::EmitPropertiesChanged(GetBus(), objectPath_, interface_, names);
    }
    // Emits one of the object's signals from its path and interface.
    template <typename... Args>
    int Emit(const Signal<Args...>& signal, const Args&... args) const {
        return signal.Emit(GetBus(), objectPath_, interface_, args...);
    }

protected:
    sdbus_utils::vtable::Vtable vtable;

private:
    void Announce() const;
    void Withdraw(sd_bus* bus) const;

    std::string objectPath_;
    std::string interface_;
    Presence presence_;
    base::BusRef bus_;
    base::Slot slot_;
};

}  // namespace Korrin
