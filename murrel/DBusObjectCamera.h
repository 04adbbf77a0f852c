#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>

#include "clients/VuzazeContract.h"
#include "korrin/DbusObject.h"

namespace Vuzazed {

// The camera head's sonde, ATEX mode and LED brightness. The board keeps all three in its count
// attribute, so the object holds no state: every Get reads the board and every Set writes it.
class DBusObjectCamera : public Korrin::DbusObject {
public:
    static constexpr const char* kPath = contract::camera::kPath;
    static constexpr const char* kInterface = contract::camera::kInterface;

    explicit DBusObjectCamera(sd_bus* bus);
    DBusObjectCamera(const DBusObjectCamera&) = delete;
    DBusObjectCamera& operator=(const DBusObjectCamera&) = delete;

private:
    void InitializeVtable(sd_bus* bus);

    int GetCameraSonde(bool& on);
    int SetCameraSonde(bool on);
    int GetCameraAtex(bool& on);
    int SetCameraAtex(bool on);
    int GetCameraLedBrightness(int32_t& brightness);
    int SetCameraLedBrightness(int32_t brightness);
};

}  // namespace Vuzazed
