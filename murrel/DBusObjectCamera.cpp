/*
 * Exposes the camera head's sonde, ATEX mode and LED brightness as read-write properties. Each Get
 * and Set calls one board function through two small templates, which log a failure and turn it
 * into -1 so that sd-bus answers the client with an error. The constructor builds and registers
 * the vtable at once; a failure there is only logged, and the object then stays off the bus.
 */
#include "DBusObjectCamera.h"

#include "base/Log.h"
#include "clients/VuzazeContract.h"
#include "common/VuzazeDevice.h"

namespace Vuzazed {

namespace {

// One Get: read the board. `handler` names the D-Bus handler for the log.
template <typename T>
int ReadBoardValue(T& value, const char* handler, bool (*read)(T&), const char* readName) {
    // `handler` and `readName` only label the log line; the board read's boolean result alone
    // decides between 0 and -1.
    if (!read(value)) {
        Log(LOG_ERR, "%s: %s failed", handler, readName);
        return -1;
    }
    return 0;
}

// One Set: write the board.
template <typename T>
int WriteBoardValue(T value, const char* handler, bool (*write)(T), const char* writeName) {
    if (!write(value)) {
        Log(LOG_ERR, "%s: %s failed", handler, writeName);
        return -1;
    }
    return 0;
}

}  // namespace

DBusObjectCamera::DBusObjectCamera(sd_bus* bus) : DbusObject(kPath, kInterface) {
    InitializeVtable(bus);
}

void DBusObjectCamera::InitializeVtable(sd_bus* bus) {
    using C = DBusObjectCamera;
    // The board may change these behind our back, so clients are told they can change, but the
    // object never announces a change itself.
    const uint64_t flags = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
    // Each property pairs a getter with a setter from below, and all share the EMITS_CHANGE flag.
    int r = Korrin::BuildVtable(
        vtable, {
                    Korrin::Property<&C::GetCameraSonde, &C::SetCameraSonde>(contract::camera::Sonde, flags),
                    Korrin::Property<&C::GetCameraAtex, &C::SetCameraAtex>(contract::camera::Atex, flags),
                    Korrin::Property<&C::GetCameraLedBrightness, &C::SetCameraLedBrightness>(
                        contract::camera::Brightness, flags),
                });
    // Registration is skipped when the build failed, and the single log line covers both failures.
    if (r >= 0) r = Register(bus);
    if (r < 0) Log(LOG_ERR, "%s: Failed to register camera vtable: %d", __PRETTY_FUNCTION__, r);
}

int DBusObjectCamera::GetCameraSonde(bool& on) {
    return ReadBoardValue(on, __PRETTY_FUNCTION__, VuzazeDevice::GetReelSonde, "VuzazeDevice::GetReelSonde");
}

int DBusObjectCamera::SetCameraSonde(bool on) {
    return WriteBoardValue(on, __PRETTY_FUNCTION__, VuzazeDevice::SetReelSonde, "VuzazeDevice::SetReelSonde");
}

int DBusObjectCamera::GetCameraAtex(bool& on) {
    return ReadBoardValue(on, __PRETTY_FUNCTION__, VuzazeDevice::GetReelAtex, "VuzazeDevice::GetReelAtex");
}

int DBusObjectCamera::SetCameraAtex(bool on) {
    return WriteBoardValue(on, __PRETTY_FUNCTION__, VuzazeDevice::SetReelAtex, "VuzazeDevice::SetReelAtex");
}

int DBusObjectCamera::GetCameraLedBrightness(int32_t& brightness) {
    return ReadBoardValue(brightness, __PRETTY_FUNCTION__, VuzazeDevice::GetCameraLedBrightness,
                          "VuzazeDevice::GetCameraLedBrightness");
}

int DBusObjectCamera::SetCameraLedBrightness(int32_t brightness) {
    return WriteBoardValue(brightness, __PRETTY_FUNCTION__, VuzazeDevice::SetCameraLedBrightness,
                           "VuzazeDevice::SetCameraLedBrightness");
}

}  // namespace Vuzazed
