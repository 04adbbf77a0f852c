/*
 * Takes a bus name through a Service and serves one interface at one object path, plus any
 * DbusObjects added while running. Members are gathered into the vtable before Start. Start closes
 * the vtable, starts the service, and registers the vtable only if some member was added. Stop
 * unregisters the added objects, then the main vtable, then stops the service.
 */
#include "korrin/DbusServer.h"

#include <cerrno>
#include <cstring>

#include "base/Log.h"
#include "korrin/PrescribedVtable.h"

namespace Korrin {

namespace vt = sdbus_utils::vtable;

DbusServer::DbusServer(const std::string& busName, const std::string& objectPath,
                       const std::string& interface, bool allowReplacement, bool replaceExisting,
                       sd_event* loop, const std::string& objectManagerPath)
    : objectPath_(objectPath),
      interface_(interface),
      service_({busName, loop,
                (allowReplacement ? uint64_t{SD_BUS_NAME_ALLOW_REPLACEMENT} : 0u) |
                    (replaceExisting ? uint64_t{SD_BUS_NAME_REPLACE_EXISTING} : 0u),
                objectManagerPath}) {
    // The vtable opens here, so AddMembers can append rows until Start closes it.
    vt::AddStart(vtable_, 0);
}

DbusServer::~DbusServer() {
    Stop();
}

int DbusServer::AddMembers(const std::vector<Member>& rows) {
    int r = Korrin::AddMembers(vtable_, rows);
    // An empty row list leaves hasMembers_ as it was, so a server with no members registers
    // nothing at its path.
    if (r >= 0 && !rows.empty()) hasMembers_ = true;
    return r;
}

int DbusServer::Start() {
    if (GetBus()) return -EALREADY;
    // After the first Start the vtable is already closed, so a Start after Stop does not add a
    // second end.
    if (!vtable_.Closed()) vt::AddEnd(vtable_);
    int r = service_.Start();
    if (r < 0) {
        const char* name = BusName().c_str();
        if (service_.FailedStep() == Service::Step::Name)
            Log(LOG_ERR, "Korrin::DbusServer: cannot take the name %s: %s", name, strerror(-r));
        else if (service_.FailedStep() == Service::Step::Attach)
            Log(LOG_ERR, "Korrin::DbusServer: cannot attach %s to the event loop: %s", name, strerror(-r));
        else if (service_.FailedStep() == Service::Step::ObjectManager)
            Log(LOG_ERR, "Korrin::DbusServer: cannot add the object manager of %s: %s", name, strerror(-r));
        else
            Log(LOG_ERR, "Korrin::DbusServer: cannot open the user bus for %s: %s", name, strerror(-r));
        return r;
    }
    if (hasMembers_) {
        r = vtable_.Register(GetBus(), vtableSlot_.out(), objectPath_, interface_,
                             static_cast<DbusServer*>(this));
        if (r < 0) {
            Log(LOG_ERR, "Korrin::DbusServer: cannot register %s at %s: %s", interface_.c_str(),
                objectPath_.c_str(), strerror(-r));
            // Stop undoes the name and connection taken above, so a failed registration leaves
            // nothing started.
            Stop();
            return r;
        }
    }
    return 0;
}

void DbusServer::Stop() {
    // Objects go while the service's bus is still open, so each can still emit its removal.
    for (auto& object : objects_) object->Unregister();
    objects_.clear();
    vtableSlot_.reset();
    service_.Stop();
}

int DbusServer::AddObject(std::shared_ptr<DbusObject> object) {
    if (!GetBus()) return -ENOTCONN;
    if (!object) return -EINVAL;
    int r = object->Register(GetBus());
    if (r < 0) {
        Log(LOG_ERR, "Korrin::DbusServer: cannot add %s at %s: %s", object->Interface().c_str(),
            object->ObjectPath().c_str(), strerror(-r));
        return r;
    }
    objects_.push_back(std::move(object));
    return 0;
}

}  // namespace Korrin
