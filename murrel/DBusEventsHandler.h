#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "korrin/PropertyMaps.h"
#include "korrin/Vtable.h"

namespace Vuzazed {

class DBusObjectReel;
class DBusObjectKeypad;
class DBusObjectCamera;
class DBusObjectCooling;
class DBusObjectPower;

// Two values per battery pack: the right battery at index 0, the left at index 1.
using BatteryPair = std::array<int32_t, 2>;

// Owns murrel's user-bus connection and the root object /com/velmora/common/Vuzaze1 with its
// Control interface and object manager, creates the child objects below it, passes the board
// events that concern those objects on to them, and keeps the board in step with the settings.
class DBusEventsHandler {
public:
    DBusEventsHandler() = default;
    virtual ~DBusEventsHandler();
    DBusEventsHandler(const DBusEventsHandler&) = delete;
    DBusEventsHandler& operator=(const DBusEventsHandler&) = delete;

    // Opens the user bus, registers the root object and its children and adds the object manager
    // at the root. 0 on success, -1 on any failure.
    int Connect(sd_event* event);

    // Registers the Control interface on the root path, then creates the child objects. -1 (and
    // no child) when the registration fails, else 0.
    int32_t InitializeVtable();

    sd_bus* GetBus() const { return bus; }
    sd_event* GetEvent() const { return event; }
    const std::string& GetRemoteIP() const { return RemoteIP; }
    const std::string& GetRemoteDBusAddress() const { return RemoteDBusAddress; }

    // The bus processing callback (an EventsSource::Callback with the handler as user data): runs
    // sd_bus_process until it has nothing more to do. -1 without a handler, else 0.
    static int ProcessBus(void* userdata, const uint8_t* buffer, size_t length);

    // Board events for the child objects. Each child is created by the root object's registration;
    // until it exists its pointer is null and the event has no one to go to.
    virtual void UpdateBatteryStateSamples(const BatteryPair& voltages, const BatteryPair& percentages);
    virtual void UpdateReelStatus(bool connected);
    virtual void ReelDataChanged();
    virtual void ReelCountChanged();
    virtual void ZeroDatalinkDistance();
    virtual void ReelCoeffChanged();

    // Slots on the settings client's section signals: each walks the changed keys in order and
    // acts on those it knows when their D-Bus type is the expected one.
    void ReelSettingsChanged(sdbus_utils::TypedPropertyMap& properties);
    void GpsSettingsChanged(sdbus_utils::TypedPropertyMap& properties);
    void CoolingSettingsChanged(sdbus_utils::TypedPropertyMap& properties);

protected:
    sd_bus* bus = nullptr;
    sd_event* event = nullptr;
    std::shared_ptr<DBusObjectReel> reel;
    std::shared_ptr<DBusObjectKeypad> keypad;
    std::shared_ptr<DBusObjectCamera> camera;
    std::shared_ptr<DBusObjectCooling> cooling;
    std::shared_ptr<DBusObjectPower> power;

private:
    // The members of the Control interface that use the handler's own state; the board members
    // need nothing but the board.
    static int SetRemote(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int SetLocal(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int GetRemoteProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                                 sd_bus_message* reply, void* userdata, sd_bus_error* error);

    int32_t BuildControlVtable();

    sdbus_utils::vtable::Vtable vtable;
    sd_bus_slot* vtableSlot = nullptr;
    std::string RemoteIP;
    std::string RemoteDBusAddress;
};

}  // namespace Vuzazed
