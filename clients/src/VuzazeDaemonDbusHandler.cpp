#include "clients/VuzazeDaemonDbusHandler.h"

#include <cstring>
#include <iterator>

#include "base/Log.h"

namespace Vuzazed {

namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kObjectManagerInterface = "org.freedesktop.DBus.ObjectManager";

VuzazeDaemonDbusHandler* Self(void* userdata) {
    return static_cast<VuzazeDaemonDbusHandler*>(static_cast<Korrin::DbusListener*>(userdata));
}

class ListenLog : public clients::ListenFailureLog {
public:
    explicit ListenLog(const char* caller) : caller_(caller) {}
    void ConnectFailed(int) const override { Log(LOG_ERR, "Failed to connect to the dbus, %s", caller_); }
    void RegisterFailed(const char* label) const override {
        Log(LOG_ERR, "Failed to register %s signal, %s", label, caller_);
    }
    void ListenerFailed(int) const override { Log(LOG_ERR, "Failed to init signal listeners, %s", caller_); }

private:
    const char* caller_;
};

}  // namespace

VuzazeDaemonDbusHandler::VuzazeDaemonDbusHandler(sd_event* loop) : Korrin::DbusListener(loop) {}

VuzazeDaemonDbusHandler::~VuzazeDaemonDbusHandler() {
    // The subscriptions go before the signals they feed.
    Disconnect();
}

int VuzazeDaemonDbusHandler::Listen() {
    using H = VuzazeDaemonDbusHandler;
    const clients::SignalRow rows[] = {
        {"VideoStatusChanged", VUZAZE_DAEMON_ROOT_PATH, VUZAZE_DAEMON_CONTROL_INTERFACE, "VideoStatusChanged",
         &H::VideoStatusChangedHandler},
        {"KeyPressEvent", VUZAZE_DAEMON_ROOT_PATH, VUZAZE_DAEMON_CONTROL_INTERFACE, "KeyPressEvent",
         &H::KeyPressEventHandler},
        {"ReelPropertiesChanged", VUZAZE_DAEMON_REEL_PATH, kPropertiesInterface, "PropertiesChanged",
         &H::ReelPropertiesChanged},
        {"ReelDistancePropertiesChanged", VUZAZE_DAEMON_REEL_DISTANCE_PATH, kPropertiesInterface,
         "PropertiesChanged", &H::ReelDistancePropertiesChanged},
        {"PowerPropertiesChanged", VUZAZE_DAEMON_POWER_PATH, kPropertiesInterface, "PropertiesChanged",
         &H::PowerPropertiesChanged},
        {"CoolingPropertiesChanged", VUZAZE_DAEMON_COOLING_PATH, kPropertiesInterface, "PropertiesChanged",
         &H::CoolingPropertiesChanged},
        {"PropertiesChanged", VUZAZE_DAEMON_ROOT_PATH, kPropertiesInterface, "PropertiesChanged",
         &H::ControlPropertiesChanged},
        {"InterfacesAdded", VUZAZE_DAEMON_ROOT_PATH, kObjectManagerInterface, "InterfacesAdded",
         &H::InterfacesAddedHandler},
        {"InterfacesRemoved", VUZAZE_DAEMON_ROOT_PATH, kObjectManagerInterface, "InterfacesRemoved",
         &H::InterfacesRemovedHandler},
    };
    return clients::ListenEach(*this, VUZAZE_DAEMON_BUS_NAME, rows, std::size(rows),
                               ListenLog(__PRETTY_FUNCTION__));
}

int VuzazeDaemonDbusHandler::VideoStatusChangedHandler(sd_bus_message* message, void* userdata,
                                                       sd_bus_error*) {
    Log(LOG_DEBUG, "Properties changed, %s", __PRETTY_FUNCTION__);
    int32_t status = 0;
    int r = sd_bus_message_read(message, "i", &status);
    if (r < 0) {
        Log(LOG_ERR, "Failed to read interface");
        return r;
    }
    Self(userdata)->VideoStatusChangedSignal.emit(status);
    return r;
}

int VuzazeDaemonDbusHandler::KeyPressEventHandler(sd_bus_message* message, void* userdata, sd_bus_error*) {
    // The fourth value, the press duration, is not passed on.
    int32_t key = 0, time = 0, state = 0;
    int r = sd_bus_message_read(message, "iii", &key, &time, &state);
    if (r < 0) {
        Log(LOG_ERR, "controller: failed read key press d-bus message\n");
        return r;
    }
    Self(userdata)->KeyPressSignal.emit(key, time, state);
    return r;
}

int VuzazeDaemonDbusHandler::EmitTypedChanges(sd_bus_message* message, void* userdata,
                                              TypedSignal VuzazeDaemonDbusHandler::*signal,
                                              const char* caller) {
    // Each object has one interface, so its name is not compared.
    int r = sd_bus_message_skip(message, "s");
    if (r < 0) {
        Log(LOG_ERR, "%s: Failed to skip interface string", caller);
        return r;
    }
    sdbus_utils::TypedPropertyMap properties;
    r = sdbus_utils::ParsePropertiesWithType(message, properties);
    if (r < 0) {
        Log(LOG_ERR, "%s: ParsePropertiesWithType failed:%d", caller, r);
        return -1;
    }
    (Self(userdata)->*signal).emit(properties);
    return r;
}

int VuzazeDaemonDbusHandler::ReelPropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    return EmitTypedChanges(message, userdata, &VuzazeDaemonDbusHandler::ReelPropertiesChangedSignal,
                            __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::ReelDistancePropertiesChanged(sd_bus_message* message, void* userdata,
                                                           sd_bus_error*) {
    return EmitTypedChanges(message, userdata, &VuzazeDaemonDbusHandler::ReelDistancePropertiesChangedSignal,
                            __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::PowerPropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    return EmitTypedChanges(message, userdata, &VuzazeDaemonDbusHandler::PowerPropertiesChangedSignal,
                            __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::CoolingPropertiesChanged(sd_bus_message* message, void* userdata,
                                                      sd_bus_error*) {
    return EmitTypedChanges(message, userdata, &VuzazeDaemonDbusHandler::CoolingPropertiesChangedSignal,
                            __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::ControlPropertiesChanged(sd_bus_message* message, void* userdata,
                                                      sd_bus_error*) {
    const char* interface = nullptr;
    int r = sd_bus_message_read(message, "s", &interface);
    if (r < 0) {
        Log(LOG_ERR, "Failed to read interface");
        return r;
    }
    if (std::strcmp(interface, VUZAZE_DAEMON_CONTROL_INTERFACE) != 0) return r;
    sdbus_utils::PropertyMap properties;
    r = sdbus_utils::ParseProperties(message, properties);
    if (r < 0) {
        Log(LOG_ERR, "ParseProperties failed:%d", r);
        return r;
    }
    Self(userdata)->ControlPropertiesChangedSignal.emit(VUZAZE_DAEMON_ROOT_PATH, properties);
    return r;
}

int VuzazeDaemonDbusHandler::EmitObjectChanged(sd_bus_message* message, void* userdata, bool added) {
    // Only the path is read: every object that comes or goes is reported once per signal,
    // whatever interfaces it carries.
    const char* path = nullptr;
    int r = sd_bus_message_read(message, "o", &path);
    if (r < 0) {
        Log(LOG_ERR, "Failed to read interface");
        return r;
    }
    Self(userdata)->ObjectChangedSignal.emit(path, added);
    return r;
}

int VuzazeDaemonDbusHandler::InterfacesAddedHandler(sd_bus_message* message, void* userdata, sd_bus_error*) {
    return EmitObjectChanged(message, userdata, true);
}

int VuzazeDaemonDbusHandler::InterfacesRemovedHandler(sd_bus_message* message, void* userdata,
                                                      sd_bus_error*) {
    return EmitObjectChanged(message, userdata, false);
}

// Control interface.

int VuzazeDaemonDbusHandler::GetPropVideoStatus(int32_t& status) {
    return clients::GetProperty(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_PROP_VIDEO_STATUS, status,
                                __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetVideoStatus(int32_t& status) {
    const clients::Method& method = VUZAZE_DAEMON_METHOD_GET_VIDEO_STATUS;
    clients::ShortCall call;
    int32_t read = 0;
    int r = call.Open();
    if (r >= 0) r = call.Call(VUZAZE_DAEMON_BUS_NAME, method);
    if (r >= 0) r = call.Read(method, &read);
    if (r >= 0) status = read;
    return r;
}

int VuzazeDaemonDbusHandler::SetLedState(uint32_t led, uint32_t value) {
    clients::ShortCall call;
    int r = call.Open();
    if (r < 0) return r;
    r = call.Call(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_METHOD_SET_LED_STATE, led, value);
    if (r < 0) Log(LOG_ERR, "sd_bus_call_method SetLedState failed (r = %d)", r);
    return r;
}

int VuzazeDaemonDbusHandler::BeepBuzzer(uint32_t duration, uint32_t period, uint32_t count) {
    const clients::Method& method = VUZAZE_DAEMON_METHOD_BEEP_BUZZER;
    clients::ShortCall call;
    int r = call.Open();
    if (r >= 0) r = call.Call(VUZAZE_DAEMON_BUS_NAME, method, duration, period, count);
    if (r < 0) return r;
    int beeped = 0;
    r = call.Read(method, &beeped);
    if (r < 0)
        Log(LOG_ERR, "BeepBuzzer: sd_bus_message_read failed (r = %d)", r);
    else if (beeped != 1)
        Log(LOG_ERR, "BeepBuzzer: the board did not beep (reply %d)", beeped);
    return r;
}

int VuzazeDaemonDbusHandler::GetVuzazeSwVersion(std::string& version) {
    return clients::GetProperty(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_PROP_SW_VERSION, version,
                                __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetVuzazeHwVersion(std::string& version) {
    return clients::GetProperty(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_PROP_HW_VERSION, version,
                                __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetPicVersion(std::string& version) {
    return clients::GetProperty(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_PROP_PIC_VERSION, version,
                                __PRETTY_FUNCTION__);
}

// Cooling object.

int VuzazeDaemonDbusHandler::GetCPUtempC(int16_t& temperature) {
    return clients::GetProperty(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_PROP_COOLING_CPU_TEMP, temperature,
                                __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetFanSpeed(uint8_t& speed) {
    return clients::GetProperty(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_PROP_COOLING_FAN_SPEED, speed,
                                __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetFanCtrlMode(std::string& mode) {
    return clients::SetProperty(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_MODE, mode,
                                __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetFanCtrlMode(std::string& mode) {
    return clients::GetProperty(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_MODE, mode,
                                __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetManualFanSpeed(uint8_t& speed) {
    return clients::SetProperty(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_PROP_COOLING_MANUAL_FAN_SPEED, speed,
                                __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetManualFanSpeed(uint8_t& speed) {
    return clients::GetProperty(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_PROP_COOLING_MANUAL_FAN_SPEED, speed,
                                __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetFanCtrlRangeMinTempC(int16_t& temperature) {
    return clients::SetProperty(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_RANGE_MIN_TEMP,
                                temperature, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetFanCtrlRangeMinTempC(int16_t& temperature) {
    return clients::GetProperty(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_RANGE_MIN_TEMP,
                                temperature, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetFanCtrlRangeMaxTempC(int16_t& temperature) {
    return clients::SetProperty(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_RANGE_MAX_TEMP,
                                temperature, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetFanCtrlRangeMaxTempC(int16_t& temperature) {
    return clients::GetProperty(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_RANGE_MAX_TEMP,
                                temperature, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetCPUtempAveragingPeriod(uint8_t& period) {
    return clients::SetProperty(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_PROP_COOLING_CPU_TEMP_AVG_PERIOD,
                                period, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetCPUtempAveragingPeriod(uint8_t& period) {
    return clients::GetProperty(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_PROP_COOLING_CPU_TEMP_AVG_PERIOD,
                                period, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetEmitStatusChanges(bool& emit) {
    return clients::SetProperty(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_PROP_COOLING_EMIT_STATUS_CHANGES, emit,
                                __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetEmitStatusChanges(bool& emit) {
    return clients::GetProperty(VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_PROP_COOLING_EMIT_STATUS_CHANGES, emit,
                                __PRETTY_FUNCTION__);
}

}  // namespace Vuzazed
