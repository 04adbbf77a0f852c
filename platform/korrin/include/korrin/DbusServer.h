#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Handles.h"
#include "korrin/DbusObject.h"
#include "korrin/PrescribedServer.h"
#include "korrin/Service.h"
#include "korrin/Vtable.h"

namespace Korrin {

// A service on the user bus: one connection, one bus name, one object path with an interface of
// its own (typed rows, AddMembers) and any further objects added with AddObject. It starts
// through a Korrin::Service, the start alone, which a program whose objects are all DbusObjects
// uses without a server.
//
// Start attaches the connection to the loop with sd_bus_attach_event; losing the bus then ends
// the loop with -ENOTCONN (see AttachToLoop). With a null loop the connection is attached to
// nothing. Handlers of the server's own interface get the server (a DbusServer*) as userdata.
class DbusServer : public VtableCalls<DbusServer> {
public:
    using MemberHolder = DbusServer;

    // `allowReplacement` and `replaceExisting` are the name request's
    // SD_BUS_NAME_ALLOW_REPLACEMENT and SD_BUS_NAME_REPLACE_EXISTING; with both false a taken
    // name makes Start fail. A non-empty `objectManagerPath` gets the service's object manager
    // (Korrin::Service), in place before the name is taken.
    DbusServer(const std::string& busName, const std::string& objectPath, const std::string& interface,
               bool allowReplacement, bool replaceExisting, sd_event* loop,
               const std::string& objectManagerPath = {});
    virtual ~DbusServer();
    DbusServer(const DbusServer&) = delete;
    DbusServer& operator=(const DbusServer&) = delete;

    // Typed rows (korrin/Members.h) of the server's own interface, appended in order; only before
    // the first Start (-EBUSY after).
    int AddMembers(const std::vector<Member>& rows);

    // Announces a change of properties of the server's own interface; emits one of its signals.
    int EmitPropertiesChanged(const std::vector<std::string>& names) const {
        return Korrin::EmitPropertiesChanged(GetBus(), objectPath_, interface_, names);
    }
    template <typename... Args>
    int Emit(const Signal<Args...>& signal, const Args&... args) const {
        return signal.Emit(GetBus(), objectPath_, interface_, args...);
    }

    // Starts the service (Korrin::Service: user bus, loop, object manager, name), then registers
    // the own interface (when it has members). 0 or a negative errno (-EALREADY when started); a
    // failure leaves nothing open.
    int Start();
    // The step of the service's start that failed the last Start (Step::None after a start).
    Service::Step FailedStep() const { return service_.FailedStep(); }
    // Withdraws the objects and the service and closes the connection. Safe when not started.
    void Stop();

    // Registers the object on the server's connection and keeps it until Stop. Needs Start
    // first (-ENOTCONN). 0 or a negative errno.
    int AddObject(std::shared_ptr<DbusObject> object);

    // The server's connection, null until Start.
    sd_bus* GetBus() const { return service_.GetBus(); }
    const std::string& BusName() const { return service_.Name(); }
    const std::string& ObjectPath() const { return objectPath_; }
    const std::string& Interface() const { return interface_; }

private:
    std::string objectPath_;
    std::string interface_;
    sdbus_utils::vtable::Vtable vtable_;
    bool hasMembers_ = false;
    Service service_;
    base::Slot vtableSlot_;
    std::vector<std::shared_ptr<DbusObject>> objects_;
};

}  // namespace Korrin
