#include "DBusObjectCamera.h"

#include <type_traits>

#include "VuzazeDevice.h"
#include "base/Log.h"

namespace Vuzazed {

namespace {

namespace vt = sdbus_utils::vtable;

// The wire form of a board value: booleans travel as "b" in an int, the brightness as "i".
template <typename T>
struct Wire;
template <>
struct Wire<bool> {
    static constexpr const char* kType = "b";
    using Raw = int;
};
template <>
struct Wire<int> {
    static constexpr const char* kType = "i";
    using Raw = int32_t;
};

// One Get: read the board, append the value. `handler` names the D-Bus handler for the log.
template <typename T>
int32_t ReplyWithBoardValue(sd_bus_message* reply, const char* handler, bool (*read)(T&),
                            const char* readName) {
    T value{};
    if (!read(value)) {
        Log(LOG_ERR, "%s: %s failed", handler, readName);
        return -1;
    }
    int r = sd_bus_message_append(reply, Wire<T>::kType, static_cast<typename Wire<T>::Raw>(value));
    if (r < 0) Log(LOG_ERR, "%s: sd_bus_message_append failed", handler);
    return r;
}

// One Set: read the value, write the board.
template <typename T>
int32_t WriteBoardValue(sd_bus_message* message, const char* handler, bool (*write)(T), const char* writeName,
                        bool logReadFailure) {
    typename Wire<T>::Raw raw{};
    int r = sd_bus_message_read(message, Wire<T>::kType, &raw);
    if (r < 0) {
        if (logReadFailure) Log(LOG_ERR, "%s: sd_bus_message_read failed", handler);
        return r;
    }
    T value;
    if constexpr (std::is_same_v<T, bool>) {
        value = raw != 0;
    } else {
        value = raw;
    }
    if (!write(value)) {
        Log(LOG_ERR, "%s: %s failed", handler, writeName);
        return -1;
    }
    return 0;
}

}  // namespace

DBusObjectCamera::DBusObjectCamera(sd_bus* bus) : bus(bus) {
    InitializeVtable();
}

DBusObjectCamera::~DBusObjectCamera() {
    sd_bus_slot_unref(slot);
}

void DBusObjectCamera::InitializeVtable() {
    // The board may change these behind our back, so clients are told they can change, but the
    // object never announces a change itself.
    const uint64_t flags = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
    vt::AddStart(vtable);
    vt::AddProperty(vtable, "Sonde", "b", GetCameraSonde, SetCameraSonde, flags);
    vt::AddProperty(vtable, "Atex", "b", GetCameraAtex, SetCameraAtex, flags);
    vt::AddProperty(vtable, "Brightness", "i", GetCameraLedBrightness, SetCameraLedBrightness, flags);
    vt::AddEnd(vtable);
    int r = vtable.Register(bus, &slot, kPath, kInterface, this);
    if (r < 0) Log(LOG_ERR, "%s: Failed to register camera vtable: %d", __PRETTY_FUNCTION__, r);
}

int32_t DBusObjectCamera::GetCameraSonde(sd_bus*, const char*, const char*, const char*,
                                         sd_bus_message* reply, void*, sd_bus_error*) {
    return ReplyWithBoardValue(reply, __PRETTY_FUNCTION__, VuzazeDevice::GetReelSonde,
                               "VuzazeDevice::GetReelSonde");
}

int32_t DBusObjectCamera::SetCameraSonde(sd_bus*, const char*, const char*, const char*,
                                         sd_bus_message* value, void*, sd_bus_error*) {
    return WriteBoardValue(value, __PRETTY_FUNCTION__, VuzazeDevice::SetReelSonde,
                           "VuzazeDevice::SetReelSonde", true);
}

int32_t DBusObjectCamera::GetCameraAtex(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                        void*, sd_bus_error*) {
    return ReplyWithBoardValue(reply, __PRETTY_FUNCTION__, VuzazeDevice::GetReelAtex,
                               "VuzazeDevice::GetReelAtex");
}

int32_t DBusObjectCamera::SetCameraAtex(sd_bus*, const char*, const char*, const char*, sd_bus_message* value,
                                        void*, sd_bus_error*) {
    return WriteBoardValue(value, __PRETTY_FUNCTION__, VuzazeDevice::SetReelAtex, "VuzazeDevice::SetReelAtex",
                           true);
}

int32_t DBusObjectCamera::GetCameraLedBrightness(sd_bus*, const char*, const char*, const char*,
                                                 sd_bus_message* reply, void*, sd_bus_error*) {
    return ReplyWithBoardValue(reply, __PRETTY_FUNCTION__, VuzazeDevice::GetCameraLedBrightness,
                               "VuzazeDevice::GetCameraLedBrightness");
}

int32_t DBusObjectCamera::SetCameraLedBrightness(sd_bus*, const char*, const char*, const char*,
                                                 sd_bus_message* value, void*, sd_bus_error*) {
    // A brightness that cannot be read is left to sd-bus's own error.
    return WriteBoardValue(value, __PRETTY_FUNCTION__, VuzazeDevice::SetCameraLedBrightness,
                           "VuzazeDevice::SetCameraLedBrightness", false);
}

}  // namespace Vuzazed
