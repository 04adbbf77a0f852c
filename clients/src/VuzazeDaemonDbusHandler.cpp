#include "clients/VuzazeDaemonDbusHandler.h"

#include <cstring>
#include <iterator>

#include "base/Log.h"

namespace Vuzazed {

namespace {

constexpr const char* kPropertiesChanged = "PropertiesChanged";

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
    namespace c = contract;
    using clients::kObjectManagerInterface;
    using clients::kPropertiesInterface;
    const clients::SignalRow rows[] = {
        {"VideoStatusChanged", c::control::kPath, c::control::kInterface, c::control::kVideoStatusChanged,
         &H::VideoStatusChangedHandler},
        {"KeyPressEvent", c::control::kPath, c::control::kInterface, c::control::kKeyPressEvent,
         &H::KeyPressEventHandler},
        {"ReelPropertiesChanged", c::reel::kPath, kPropertiesInterface, kPropertiesChanged,
         &H::ReelPropertiesChanged},
        {"ReelDistancePropertiesChanged", c::reel_distance::kPath, kPropertiesInterface, kPropertiesChanged,
         &H::ReelDistancePropertiesChanged},
        {"PowerPropertiesChanged", c::power::kPath, kPropertiesInterface, kPropertiesChanged,
         &H::PowerPropertiesChanged},
        {"CoolingPropertiesChanged", c::cooling::kPath, kPropertiesInterface, kPropertiesChanged,
         &H::CoolingPropertiesChanged},
        {"PropertiesChanged", c::control::kPath, kPropertiesInterface, kPropertiesChanged,
         &H::ControlPropertiesChanged},
        {"InterfacesAdded", c::control::kPath, kObjectManagerInterface, "InterfacesAdded",
         &H::InterfacesAddedHandler},
        {"InterfacesRemoved", c::control::kPath, kObjectManagerInterface, "InterfacesRemoved",
         &H::InterfacesRemovedHandler},
    };
    return clients::ListenEach(*this, c::kServiceName, rows, std::size(rows), ListenLog(__PRETTY_FUNCTION__));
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
    if (std::strcmp(interface, contract::control::kInterface) != 0) return r;
    sdbus_utils::PropertyMap properties;
    r = sdbus_utils::ParseProperties(message, properties);
    if (r < 0) {
        Log(LOG_ERR, "ParseProperties failed:%d", r);
        return r;
    }
    Self(userdata)->ControlPropertiesChangedSignal.emit(contract::control::kPath, properties);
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
    return clients::Get(VUZAZE_DAEMON_PROP_VIDEO_STATUS, status, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetVideoStatus(int32_t& status) {
    return clients::Call(VUZAZE_DAEMON_METHOD_GET_VIDEO_STATUS, status);
}

int VuzazeDaemonDbusHandler::SetLedState(uint32_t led, uint32_t value) {
    return clients::Call(VUZAZE_DAEMON_METHOD_SET_LED_STATE, led, value);
}

int VuzazeDaemonDbusHandler::BeepBuzzer(uint32_t duration, uint32_t period, uint32_t count) {
    bool beeped = false;
    int r = clients::Call(VUZAZE_DAEMON_METHOD_BEEP_BUZZER, duration, period, count, beeped);
    if (r >= 0 && !beeped)
        Log(LOG_ERR, "BeepBuzzer: the board did not beep (reply %d)", static_cast<int>(beeped));
    return r;
}

int VuzazeDaemonDbusHandler::GetVuzazeSwVersion(std::string& version) {
    return clients::Get(VUZAZE_DAEMON_PROP_SW_VERSION, version, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetVuzazeHwVersion(std::string& version) {
    return clients::Get(VUZAZE_DAEMON_PROP_HW_VERSION, version, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetPicVersion(std::string& version) {
    return clients::Get(VUZAZE_DAEMON_PROP_PIC_VERSION, version, __PRETTY_FUNCTION__);
}

// Cooling object.

int VuzazeDaemonDbusHandler::GetCPUtempC(int16_t& temperature) {
    return clients::Get(VUZAZE_DAEMON_PROP_COOLING_CPU_TEMP, temperature, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetFanSpeed(uint8_t& speed) {
    return clients::Get(VUZAZE_DAEMON_PROP_COOLING_FAN_SPEED, speed, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetFanCtrlMode(std::string& mode) {
    return clients::Set(VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_MODE, mode, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetFanCtrlMode(std::string& mode) {
    return clients::Get(VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_MODE, mode, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetManualFanSpeed(uint8_t& speed) {
    return clients::Set(VUZAZE_DAEMON_PROP_COOLING_MANUAL_FAN_SPEED, speed, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetManualFanSpeed(uint8_t& speed) {
    return clients::Get(VUZAZE_DAEMON_PROP_COOLING_MANUAL_FAN_SPEED, speed, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetFanCtrlRangeMinTempC(int16_t& temperature) {
    return clients::Set(VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_RANGE_MIN_TEMP, temperature, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetFanCtrlRangeMinTempC(int16_t& temperature) {
    return clients::Get(VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_RANGE_MIN_TEMP, temperature, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetFanCtrlRangeMaxTempC(int16_t& temperature) {
    return clients::Set(VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_RANGE_MAX_TEMP, temperature, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetFanCtrlRangeMaxTempC(int16_t& temperature) {
    return clients::Get(VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_RANGE_MAX_TEMP, temperature, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetCPUtempAveragingPeriod(uint8_t& period) {
    return clients::Set(VUZAZE_DAEMON_PROP_COOLING_CPU_TEMP_AVG_PERIOD, period, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetCPUtempAveragingPeriod(uint8_t& period) {
    return clients::Get(VUZAZE_DAEMON_PROP_COOLING_CPU_TEMP_AVG_PERIOD, period, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetEmitStatusChanges(bool& emit) {
    return clients::Set(VUZAZE_DAEMON_PROP_COOLING_EMIT_STATUS_CHANGES, emit, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetEmitStatusChanges(bool& emit) {
    return clients::Get(VUZAZE_DAEMON_PROP_COOLING_EMIT_STATUS_CHANGES, emit, __PRETTY_FUNCTION__);
}

}  // namespace Vuzazed
