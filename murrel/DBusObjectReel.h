#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <memory>

#include "korrin/Vtable.h"

namespace Vuzazed {

class DBusObjectReelDistance;
class DBusObjectReelTs;
class DBusObjectReelDatalinkTests;

// The reel: /com/velmora/common/Vuzaze1/reel with its distance, coefficient and datalink test
// objects below it. The four exist on the bus only while a reel is connected; each announces
// itself with InterfacesAdded when it appears and InterfacesRemoved when it goes, so clients of
// the root's object manager follow the reel. Every property reads the board when asked.
class DBusObjectReel {
public:
    static constexpr const char* kPath = "/com/velmora/common/Vuzaze1/reel";
    static constexpr const char* kInterface = "com.velmora.common.Vuzaze1.reel";

    // Builds the vtable and brings the objects in line with the board: a reel that is connected
    // already gets its objects at once.
    DBusObjectReel(sd_bus* bus, sd_event* event);
    // Withdraws whatever is on the bus.
    ~DBusObjectReel();
    DBusObjectReel(const DBusObjectReel&) = delete;
    DBusObjectReel& operator=(const DBusObjectReel&) = delete;

    // A reel connected (the counter is reset and, unless its firmware reads "0", the objects are
    // created and the reel's identity announced) or disconnected (the objects go).
    void UpdateReelStatus(bool connected);
    // Registers the reel object unless it is registered already, then creates whichever
    // sub-objects are missing. Returns the registration's result (0 when it was registered).
    int32_t CreateObjects();
    void DestroyObjects();

    // The board changed the reel's data: announces it while the reel object is on the bus.
    void ReelDataChanged();
    // Passed on to the sub-objects while they exist.
    void ReelCountChanged();
    void ZeroDatalinkDistance();
    void ReelCoeffChanged();

    bool Registered() const { return slot != nullptr; }

private:
    void InitializeVtable();
    // The distance, coefficient and datalink test objects, each created only when missing; each
    // registers and announces itself.
    void CreateSubObjects();
    void DestroySubObjects();

    static int GetObjectPath(sd_bus* bus, const char* path, const char* interface, const char* property,
                             sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int GetProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                           sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int SetProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                           sd_bus_message* value, void* userdata, sd_bus_error* error);
    static int SetOverlay(sd_bus_message* message, void* userdata, sd_bus_error* error);

    sd_bus* bus;
    sd_event* event;
    sdbus_utils::vtable::Vtable vtable;
    sd_bus_slot* slot = nullptr;
    std::unique_ptr<DBusObjectReelDistance> distance;
    std::unique_ptr<DBusObjectReelTs> ts;
    std::unique_ptr<DBusObjectReelDatalinkTests> datalinkTests;
};

}  // namespace Vuzazed
