/*
 * Connects a client to the board daemon over D-Bus: Listen subscribes to the daemon's signals and
 * re-emits each one on a member signal of this handler, and the other methods each read or write
 * one property, or call one method, through the clients frame's Get, Set and Call rows. Listen
 * builds a table of label-and-subscription rows and hands the whole table to ListenEach at once.
 * ListenLog turns each kind of failure into a log line that names the caller. The member signals
 * are fed by those subscriptions, which is why the destructor disconnects first.
 */
#include "clients/VuzazeDaemonDbusHandler.h"

#include <cstring>
#include <iterator>

#include "base/Log.h"
#include "clients/SignalReaders.h"

namespace Vuzazed {

namespace {

// Failure log handed to ListenEach. Each hook writes one error line that ends with the caller text
// given at construction, and RegisterFailed also names the row's label so the refused subscription
// can be found. The error codes passed to the hooks are not printed.
class ListenLog : public clients::ListenFailureLog {
public:
    explicit ListenLog(const char* caller) : caller_(caller) {}
    void ConnectFailed(int) const override { Log(LOG_ERR, "Failed to connect to the dbus, %s", caller_); }
    void RegisterFailed(const char* label) const override {
        Log(LOG_ERR, "Failed to register %s signal, %s", label, caller_);
    }
    void ListenerFailed(int) const override { Log(LOG_ERR, "Failed to init signal listeners, %s", caller_); }

private:
    // Not owned. Listen passes __PRETTY_FUNCTION__, a string with static storage, so it is still
    // valid inside every hook.
    const char* caller_;
};

}  // namespace

VuzazeDaemonDbusHandler::VuzazeDaemonDbusHandler(sd_event* loop) : Korrin::DbusListener(loop) {}

VuzazeDaemonDbusHandler::~VuzazeDaemonDbusHandler() {
    // The subscriptions go before the signals they feed.
    Disconnect();
}

// The returned value is ListenEach's: 0 when every row is registered, and negative if connecting,
// any registration or the listener setup failed. Each row's label is the text RegisterFailed logs
// for that row.
int VuzazeDaemonDbusHandler::Listen() {
    namespace c = contract;
    using clients::kObjectManagerInterface;
    using clients::kPropertiesInterface;
    const char* const service = c::kServiceName;
    // control and objects share the service and the control path and differ only in interface: the
    // daemon's own signals on one, and the ObjectManager add and remove signals on the other.
    const Korrin::SignalMatch control{service, c::control::kPath, c::control::kInterface};
    const Korrin::SignalMatch objects{service, c::control::kPath, kObjectManagerInterface};
    // Builds the row for one object path's PropertiesChanged signal. The typed map goes to
    // whichever member signal `signal` points at, so the four object rows below differ only in
    // label, path, member and caller text. For example, the reel row matches c::reel::kPath and
    // emits ReelPropertiesChangedSignal. A map that cannot be read is reported through
    // TypedPropertiesUnread with that caller.
    auto changes = [this, service](const char* label, const char* path,
                                   TypedSignal VuzazeDaemonDbusHandler::*signal, const char* caller) {
        return clients::SignalRow{
            label, Korrin::Subscription(
                       {service, path, kPropertiesInterface}, Korrin::kTypedPropertiesChanged,
                       [this, signal](const std::string&, sdbus_utils::TypedPropertyMap changed) {
                           // Each object has one interface, so its name is not compared.
                           (this->*signal).emit(changed);
                       },
                       clients::TypedPropertiesUnread(caller))};
    };
    // Row order shapes the log. In ListenEach a refused row and every row after it each log their
    // own register line, followed by one listener line, so moving a row changes which labels
    // appear.
    const clients::SignalRow rows[] = {
        {"VideoStatusChanged", Korrin::Subscription(
                                   control, c::control::VideoStatusChanged,
                                   [this](int32_t status) {
                                       Log(LOG_DEBUG, "Properties changed, %s", __PRETTY_FUNCTION__);
                                       VideoStatusChangedSignal.emit(status);
                                   },
                                   clients::UnreadText("Failed to read interface"))},
        // The fourth value, the press duration, is not read.
        {"KeyPressEvent",
         Korrin::Subscription(
             control, c::control::KeyPressEvent,
             [this](int32_t key, int32_t time, int32_t state) { KeyPressSignal.emit(key, time, state); },
             clients::UnreadText("controller: failed read key press d-bus message\n"))},
        changes("ReelPropertiesChanged", c::reel::kPath,
                &VuzazeDaemonDbusHandler::ReelPropertiesChangedSignal,
                "VuzazeDaemonDbusHandler::ReelPropertiesChanged"),
        changes("ReelDistancePropertiesChanged", c::reel_distance::kPath,
                &VuzazeDaemonDbusHandler::ReelDistancePropertiesChangedSignal,
                "VuzazeDaemonDbusHandler::ReelDistancePropertiesChanged"),
        changes("PowerPropertiesChanged", c::power::kPath,
                &VuzazeDaemonDbusHandler::PowerPropertiesChangedSignal,
                "VuzazeDaemonDbusHandler::PowerPropertiesChanged"),
        changes("CoolingPropertiesChanged", c::cooling::kPath,
                &VuzazeDaemonDbusHandler::CoolingPropertiesChangedSignal,
                "VuzazeDaemonDbusHandler::CoolingPropertiesChanged"),
        {"PropertiesChanged",
         Korrin::Subscription(
             {service, c::control::kPath, kPropertiesInterface}, Korrin::kPropertiesChanged,
             [this](const std::string& interface, sdbus_utils::PropertyMap changed) {
                 // Changes from any other interface on the control path are dropped here.
                 if (interface != contract::control::kInterface) return;
                 // The path is the constant control path, because this subscription matches only
                 // that path.
                 ControlPropertiesChangedSignal.emit(contract::control::kPath, changed);
             },
             clients::PropertiesUnread)},
        // Only the path is read: every object that comes or goes is reported once per signal,
        // whatever interfaces it carries.
        {"InterfacesAdded",
         Korrin::Subscription(
             objects, Korrin::kInterfacesAdded,
             [this](const Korrin::ObjectPath& path) { ObjectChangedSignal.emit(path.path, true); },
             clients::UnreadText("Failed to read interface"))},
        {"InterfacesRemoved",
         Korrin::Subscription(
             objects, Korrin::kInterfacesRemoved,
             [this](const Korrin::ObjectPath& path) { ObjectChangedSignal.emit(path.path, false); },
             clients::UnreadText("Failed to read interface"))},
    };
    // std::size(rows) is nine. The ListenLog temporary lives until ListenEach returns.
    return clients::ListenEach(*this, rows, std::size(rows), ListenLog(__PRETTY_FUNCTION__));
}

// Control interface.

int VuzazeDaemonDbusHandler::GetPropVideoStatus(int32_t& status) {
    // Reads the video status as a property. GetVideoStatus below asks for it by a method call
    // instead, and each returns the result of its own route.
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
    // The reply's boolean lands in `beeped`. A failed call returns its negative result with no
    // extra line, so the extra error appears only when the call succeeded but the reply says the
    // board did not beep.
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

// Each cooling setting pairs a Set and a Get on the same property row. For example, SetFanCtrlMode
// and GetFanCtrlMode both use VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_MODE.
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
