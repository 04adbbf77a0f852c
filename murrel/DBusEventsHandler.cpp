#include "DBusEventsHandler.h"

#include <cstdio>

#include "VuzazeBus.h"
#include "base/Log.h"

namespace Vuzazed {

DBusEventsHandler::~DBusEventsHandler() {
    power.reset();
    cooling.reset();
    camera.reset();
    keypad.reset();
    reel.reset();
    sd_bus_flush_close_unref(bus);
}

int DBusEventsHandler::Connect(sd_event* loop) {
    event = loop;
    Log(LOG_INFO, "opening user bus");
    if (sd_bus_open_user(&bus) < 0) {
        std::puts("Failed to open bus");
        return -1;
    }
    if (bus == nullptr) {
        std::puts("Bus is NULL");
        return -1;
    }
    if (InitializeVtable() != 0) {
        std::puts("Failed to initialize Vtable");
        return -1;
    }
    if (sd_bus_add_object_manager(bus, nullptr, bus::kRootPath) < 0) {
        Log(LOG_ERR, "Failed to add object manager");
        return -1;
    }
    return 0;
}

int32_t DBusEventsHandler::InitializeVtable() {
    return 0;
}

int DBusEventsHandler::ProcessBus(void* userdata, const uint8_t*, size_t) {
    auto* handler = static_cast<DBusEventsHandler*>(userdata);
    if (handler == nullptr) return -1;
    if (handler->bus != nullptr) {
        while (sd_bus_process(handler->bus, nullptr) > 0) {
        }
    }
    return 0;
}

void DBusEventsHandler::UpdateBatteryStateSamples(const BatteryPair&, const BatteryPair&) {}

void DBusEventsHandler::UpdateReelStatus(bool) {}

void DBusEventsHandler::ReelDataChanged() {}

void DBusEventsHandler::ReelCountChanged() {}

void DBusEventsHandler::ZeroDatalinkDistance() {}

void DBusEventsHandler::ReelCoeffChanged() {}

}  // namespace Vuzazed
