#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>

#include "korrin/Vtable.h"

namespace Vuzazed {

// The camera head's sonde, ATEX mode and LED brightness. The board keeps all three in its count
// attribute, so the object holds no state: every Get reads the board and every Set writes it.
class DBusObjectCamera {
public:
    static constexpr const char* kPath = "/com/velmora/common/Vuzaze1/camera";
    static constexpr const char* kInterface = "com.velmora.common.Vuzaze1.camera";

    explicit DBusObjectCamera(sd_bus* bus);
    ~DBusObjectCamera();
    DBusObjectCamera(const DBusObjectCamera&) = delete;
    DBusObjectCamera& operator=(const DBusObjectCamera&) = delete;

private:
    void InitializeVtable();

    static int32_t GetCameraSonde(sd_bus* bus, const char* path, const char* interface, const char* property,
                                  sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int32_t SetCameraSonde(sd_bus* bus, const char* path, const char* interface, const char* property,
                                  sd_bus_message* value, void* userdata, sd_bus_error* error);
    static int32_t GetCameraAtex(sd_bus* bus, const char* path, const char* interface, const char* property,
                                 sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int32_t SetCameraAtex(sd_bus* bus, const char* path, const char* interface, const char* property,
                                 sd_bus_message* value, void* userdata, sd_bus_error* error);
    static int32_t GetCameraLedBrightness(sd_bus* bus, const char* path, const char* interface,
                                          const char* property, sd_bus_message* reply, void* userdata,
                                          sd_bus_error* error);
    static int32_t SetCameraLedBrightness(sd_bus* bus, const char* path, const char* interface,
                                          const char* property, sd_bus_message* value, void* userdata,
                                          sd_bus_error* error);

    sd_bus* bus;
    sdbus_utils::vtable::Vtable vtable;
    sd_bus_slot* slot = nullptr;
};

}  // namespace Vuzazed
