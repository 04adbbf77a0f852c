#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Vuzazed {

class DBusObjectReel;
class DBusObjectKeypad;
class DBusObjectCamera;
class DBusObjectCooling;
class DBusObjectPower;

// Two values per battery pack: the right battery at index 0, the left at index 1.
using BatteryPair = std::array<int32_t, 2>;

// Owns murrel's user-bus connection and the objects of com.velmora.common.Vuzaze1, and passes the
// board events that concern those objects on to them.
class DBusEventsHandler {
public:
    DBusEventsHandler() = default;
    virtual ~DBusEventsHandler();
    DBusEventsHandler(const DBusEventsHandler&) = delete;
    DBusEventsHandler& operator=(const DBusEventsHandler&) = delete;

    // Opens the user bus, registers the root object and its children and adds the object manager
    // at the root. 0 on success, -1 on any failure.
    int Connect(sd_event* event);

    // Registers the root object's Control interface and creates the child objects. This is the
    // hook where the root object and its children join; nothing is registered yet.
    int32_t InitializeVtable();

    sd_bus* GetBus() const { return bus; }
    sd_event* GetEvent() const { return event; }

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

protected:
    sd_bus* bus = nullptr;
    sd_event* event = nullptr;
    std::shared_ptr<DBusObjectReel> reel;
    std::shared_ptr<DBusObjectKeypad> keypad;
    std::shared_ptr<DBusObjectCamera> camera;
    std::shared_ptr<DBusObjectCooling> cooling;
    std::shared_ptr<DBusObjectPower> power;
};

}  // namespace Vuzazed
