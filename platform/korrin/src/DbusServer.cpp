#include "korrin/DbusServer.h"

#include <cerrno>
#include <cstring>

#include "base/Log.h"
#include "korrin/DbusConnector.h"
#include "korrin/OpenBus.h"

namespace Korrin {

namespace vt = sdbus_utils::vtable;

DbusServer::DbusServer(const std::string& busName, const std::string& objectPath,
                       const std::string& interface, bool allowReplacement, bool replaceExisting,
                       sd_event* loop)
    : busName_(busName),
      objectPath_(objectPath),
      interface_(interface),
      nameFlags_((allowReplacement ? SD_BUS_NAME_ALLOW_REPLACEMENT : 0) |
                 (replaceExisting ? SD_BUS_NAME_REPLACE_EXISTING : 0)),
      loop_(loop) {
    vt::AddStart(vtable_, 0);
}

DbusServer::~DbusServer() {
    Stop();
}

int DbusServer::AddVtableMethod(const std::string& member, const std::string& inSignature,
                                const std::string& outSignature, sd_bus_message_handler_t handler,
                                uint64_t flags) {
    int r = vt::AddVtableMethod(vtable_, member, inSignature, outSignature, handler, flags);
    if (r >= 0) hasMembers_ = true;
    return r;
}

int DbusServer::AddVtableProperty(const std::string& member, const std::string& signature,
                                  sd_bus_property_get_t getter, sd_bus_property_set_t setter,
                                  uint64_t flags) {
    int r = vt::AddProperty(vtable_, member, signature, getter, setter, flags);
    if (r >= 0) hasMembers_ = true;
    return r;
}

int DbusServer::AddVtablePropertyReadOnly(const std::string& member, const std::string& signature,
                                          sd_bus_property_get_t getter, uint64_t flags) {
    int r = vt::AddPropertyReadOnly(vtable_, member, signature, getter, flags);
    if (r >= 0) hasMembers_ = true;
    return r;
}

int DbusServer::AddVtableSignal(const std::string& member, const std::string& signature, uint64_t flags) {
    int r = vt::AddSignal(vtable_, member, signature, flags);
    if (r >= 0) hasMembers_ = true;
    return r;
}

int DbusServer::AddMembers(const std::vector<Member>& rows) {
    int r = Korrin::AddMembers(vtable_, rows);
    if (r >= 0 && !rows.empty()) hasMembers_ = true;
    return r;
}

int DbusServer::Start() {
    if (bus_) return -EALREADY;
    if (!vtable_.Closed()) vt::AddEnd(vtable_);
    int r = OpenUserBus(bus_);
    if (r < 0) {
        Log(LOG_ERR, "Korrin::DbusServer: cannot open the user bus for %s: %s", busName_.c_str(),
            strerror(-r));
        return r;
    }
    if (hasMembers_) {
        r = vtable_.Register(bus_.get(), vtableSlot_.out(), objectPath_, interface_,
                             static_cast<DbusServer*>(this));
        if (r < 0)
            Log(LOG_ERR, "Korrin::DbusServer: cannot register %s at %s: %s", interface_.c_str(),
                objectPath_.c_str(), strerror(-r));
    }
    if (r >= 0) {
        r = sd_bus_request_name(bus_.get(), busName_.c_str(), nameFlags_);
        if (r < 0)
            Log(LOG_ERR, "Korrin::DbusServer: cannot take the name %s: %s", busName_.c_str(), strerror(-r));
    }
    if (r >= 0 && loop_) {
        r = AttachToLoop(bus_.get(), loop_, lostSlot_);
        if (r < 0)
            Log(LOG_ERR, "Korrin::DbusServer: cannot attach %s to the event loop: %s", busName_.c_str(),
                strerror(-r));
    }
    if (r < 0) {
        Stop();
        return r;
    }
    return 0;
}

void DbusServer::Stop() {
    for (auto& object : objects_) object->Unregister();
    objects_.clear();
    lostSlot_.reset();
    vtableSlot_.reset();
    if (bus_) {
        sd_bus_detach_event(bus_.get());
        bus_.reset();
    }
}

int DbusServer::AddObject(std::shared_ptr<DbusObject> object) {
    if (!bus_) return -ENOTCONN;
    if (!object) return -EINVAL;
    int r = object->Register(bus_.get());
    if (r < 0) {
        Log(LOG_ERR, "Korrin::DbusServer: cannot add %s at %s: %s", object->Interface().c_str(),
            object->ObjectPath().c_str(), strerror(-r));
        return r;
    }
    objects_.push_back(std::move(object));
    return 0;
}

}  // namespace Korrin
