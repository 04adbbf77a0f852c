#include "DBusEventsHandler.h"

#include <any>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "DBusObjectCamera.h"
#include "DBusObjectCooling.h"
#include "DBusObjectKeypad.h"
#include "DBusObjectPower.h"
#include "DBusObjectReel.h"
#include "VuzazeBus.h"
#include "VuzazeDevice.h"
#include "base/Log.h"
#include "common/OrvoArmControl.h"
#include "korrin/RemoteBus.h"
#include "murrel/ArmMessage.h"

namespace Vuzazed {

namespace {

namespace vt = sdbus_utils::vtable;

constexpr const char* kBatteryEventSignature = "uyyquqqqqquuuyuyyquqqqqquuuy";
// Keys 18 and 19 are the virtual keypad's Ctrl and Shift, which the board never reports as held.
constexpr size_t kReportedKeys = 18;
constexpr unsigned kGpsPowerState = 1;

// ---- replies ----------------------------------------------------------------------------------

int ReplyBool(sd_bus_message* m, bool value) {
    return sd_bus_reply_method_return(m, "b", static_cast<int>(value));
}

// (found, number) from a board read that reports whether it found its key.
template <bool (*Read)(int&)>
int ReplyFoundNumber(sd_bus_message* m, void*, sd_bus_error*) {
    int value = 0;
    const bool found = Read(value);
    return sd_bus_reply_method_return(m, "bi", static_cast<int>(found), static_cast<int32_t>(value));
}

int ReplyFoundText(sd_bus_message* m, bool found, const std::string& text) {
    return sd_bus_reply_method_return(m, "bs", static_cast<int>(found), text.c_str());
}

// ---- board methods ----------------------------------------------------------------------------

int GetPowerStates(sd_bus_message* m, void*, sd_bus_error*) {
    std::vector<bool> states;
    if (!VuzazeDevice::GetPowerStates(states)) return -1;
    return sd_bus_reply_method_return(m, "bbbbb", static_cast<int>(states[0]), static_cast<int>(states[1]),
                                      static_cast<int>(states[2]), static_cast<int>(states[3]),
                                      static_cast<int>(states[4]));
}

int SetPowerState(sd_bus_message* m, void*, sd_bus_error*) {
    int32_t index = 0;
    int32_t on = 0;
    int r = sd_bus_message_read(m, "ii", &index, &on);
    if (r < 0) return r;
    // A negative index is no power state either; the board layer refuses the indexes past its table.
    const bool done = index >= 0 && VuzazeDevice::SetPowerState(static_cast<unsigned>(index), on != 0);
    return ReplyBool(m, done);
}

int SetPowerTimeout(sd_bus_message* m, void*, sd_bus_error*) {
    uint32_t timeout = 0;
    int r = sd_bus_message_read(m, "u", &timeout);
    if (r < 0) return r;
    return ReplyBool(m, VuzazeDevice::SetPowerTimeout(timeout));
}

int GetKeyPadState(sd_bus_message* m, void*, sd_bus_error*) {
    std::vector<bool> keys;
    std::vector<ArmOrvo::LedStates> leds;
    if (!VuzazeDevice::GetKeyPadState(keys, leds)) return -1;

    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    for (size_t i = 0; r >= 0 && i < kReportedKeys; ++i) {
        r = sd_bus_message_append(reply, "i", static_cast<int32_t>(keys[i] ? 1 : 0));
    }
    for (size_t i = 0; r >= 0 && i < leds.size(); ++i) {
        r = sd_bus_message_append(reply, "i", static_cast<int32_t>(leds[i]));
    }
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int RefuseLedState(sd_bus_error* error, uint32_t led, uint32_t state) {
    Log(LOG_WARNING, "Refused state %u for LED %u: not a LED state", state, led);
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "LED state %u is not one of the states 0 to 3",
                             state);
}

int SetLedState(sd_bus_message* m, void*, sd_bus_error* error) {
    uint32_t led = 0;
    uint32_t state = 0;
    int r = sd_bus_message_read(m, "uu", &led, &state);
    if (r < 0) return r;
    // A LED past the five is no LED: nothing is written whatever the state, and the reply stays
    // empty, as for a write the board did not take.
    if (led < VuzazeDevice::kLedCount && !VuzazeDevice::IsLedState(state)) {
        return RefuseLedState(error, led, state);
    }
    VuzazeDevice::SetLedState(led, state);
    return sd_bus_reply_method_return(m, "");
}

int SetLedStates(sd_bus_message* m, void*, sd_bus_error* error) {
    uint32_t s[VuzazeDevice::kLedCount] = {};
    int r = sd_bus_message_read(m, "uuuuu", &s[0], &s[1], &s[2], &s[3], &s[4]);
    if (r < 0) return r;
    std::vector<ArmOrvo::LedStates> states;
    for (uint32_t led = 0; led < VuzazeDevice::kLedCount; ++led) {
        // Checked before any LED is written, so a refused call changes none of them.
        if (!VuzazeDevice::IsLedState(s[led])) return RefuseLedState(error, led, s[led]);
        states.push_back(static_cast<ArmOrvo::LedStates>(s[led]));
    }
    return ReplyBool(m, VuzazeDevice::SetLedStates(states));
}

int GetMagSensorState(sd_bus_message* m, void*, sd_bus_error*) {
    return ReplyBool(m, VuzazeDevice::GetMagSensorState());
}

int GetTestString(sd_bus_message* m, void*, sd_bus_error*) {
    std::string text;
    const bool found = VuzazeDevice::GetTestString(text);
    return ReplyFoundText(m, found, text);
}

int GetFixedLenTestString(sd_bus_message* m, void*, sd_bus_error*) {
    int32_t length = 0;
    int r = sd_bus_message_read(m, "i", &length);
    if (r < 0) return r;
    std::string text;
    const bool found = VuzazeDevice::GetFixedLenTestString(text, length);
    return ReplyFoundText(m, found, text);
}

int BeepBuzzer(sd_bus_message* m, void*, sd_bus_error*) {
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
    int r = sd_bus_message_read(m, "uuu", &a, &b, &c);
    if (r < 0) return r;
    return ReplyBool(m, VuzazeDevice::BeepBuzzer(a, b, c));
}

int CtrlDlUsClk(sd_bus_message* m, void*, sd_bus_error*) {
    int32_t state = 0;
    int r = sd_bus_message_read(m, "i", &state);
    if (r < 0) return r;
    return ReplyBool(m, VuzazeDevice::CtrlDlUsClk(state) > 0);
}

int GetVideoDetected(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "i", static_cast<int32_t>(VuzazeDevice::GetVideoDetected()));
}

int GetGpsVersion(sd_bus_message* m, void*, sd_bus_error*) {
    int mode = 0;
    int version = 0;
    const bool failed = VuzazeDevice::GetGpsPicInfo(mode, version) != 0;
    if (failed) {
        mode = 0;
        version = 0;
    }
    return sd_bus_reply_method_return(m, "biu", static_cast<int>(failed), static_cast<int32_t>(mode),
                                      static_cast<uint32_t>(version));
}

int SetForcePowerDown(sd_bus_message* m, void*, sd_bus_error*) {
    int on = 0;
    int r = sd_bus_message_read(m, "b", &on);
    if (r < 0) return r;
    return ReplyBool(m, VuzazeDevice::SetForcePowerDown(on != 0));
}

// ---- board properties -------------------------------------------------------------------------

struct VersionProperty {
    const char* name;
    std::string (*read)();
};

constexpr VersionProperty kVersionProperties[] = {
    {"GetVuzazeSwVersion", VuzazeDevice::GetVuzazeSwVersion},
    {"GetVuzazeHwVersion", VuzazeDevice::GetVuzazeHwVersion},
    {"GetKeypadPicVersion", VuzazeDevice::GetKeypadPicVersion},
};

// Each version is read from the board on every Get.
int GetVersion(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
               sd_bus_error*) {
    for (const VersionProperty& p : kVersionProperties) {
        if (std::string_view(property) == p.name) return sd_bus_message_append(reply, "s", p.read().c_str());
    }
    return -ENOENT;
}

int GetPowerKey(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "i", static_cast<int32_t>(VuzazeDevice::GetPowerKey()));
}

// 1 with the video present, 0 while it is lost, -1 when the board state cannot be had. A failing
// getter would fail every GetAll and every PropertiesChanged that carries this property.
int GetVideoStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                   sd_bus_error*) {
    int mode = 0;
    int powerUpKey = 0;
    uint32_t faultWord = 0;
    int32_t status = -1;
    if (lc::OrvoArmControl::GetArmState(mode, powerUpKey, faultWord)) {
        status = (faultWord & FLT_VideoLoss) ? 0 : 1;
    } else {
        Log(LOG_ERR, "Get video status, failed to read fault status");
    }
    return sd_bus_message_append(reply, "i", status);
}

// ---- settings ---------------------------------------------------------------------------------

using Setting = std::pair<std::string, std::any>;

// The value of a changed setting when it came with the D-Bus type the key has; null otherwise,
// and the key is then ignored.
template <typename T>
const T* SettingValue(const std::string& name, const Setting& setting, const char* signature) {
    if (setting.first != signature) {
        Log(LOG_WARNING, "Setting %s ignored: type %s, expected %s", name.c_str(), setting.first.c_str(),
            signature);
        return nullptr;
    }
    const T* value = std::any_cast<T>(&setting.second);
    if (value == nullptr) Log(LOG_WARNING, "Setting %s ignored: no value", name.c_str());
    return value;
}

}  // namespace

// ---- the handler ------------------------------------------------------------------------------

DBusEventsHandler::~DBusEventsHandler() {
    RemoteIP.clear();
    RemoteDBusAddress.clear();
    // sd-bus reads the vtable while it withdraws the registration, so that goes first.
    sd_bus_slot_unref(vtableSlot);
    vtableSlot = nullptr;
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

int32_t DBusEventsHandler::BuildControlVtable() {
    if (vtable.Closed()) return 0;
    const uint64_t emitsChange = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
    int r = vt::AddStart(vtable);
    const auto add = [&r](int result) {
        if (r >= 0) r = result;
    };
    add(vt::AddSignal(vtable, "KeyPressEvent", "iiii"));
    add(vt::AddSignal(vtable, "MagnometerEvent", "i"));
    add(vt::AddSignal(vtable, "FaultEvent", "i"));
    add(vt::AddSignal(vtable, "BatteryEvent", kBatteryEventSignature));
    add(vt::AddSignal(vtable, "VideoStatusChanged", "i"));
    add(vt::AddSignal(vtable, "ReelStatusChanged", "i"));
    add(vt::AddPropertyReadOnly(vtable, "GetVuzazeSwVersion", "s", GetVersion));
    add(vt::AddPropertyReadOnly(vtable, "GetVuzazeHwVersion", "s", GetVersion));
    add(vt::AddPropertyReadOnly(vtable, "GetKeypadPicVersion", "s", GetVersion));
    add(vt::AddPropertyReadOnly(vtable, "GetPowerKey", "i", Vuzazed::GetPowerKey));
    add(vt::AddVtableMethod(vtable, "GetPowerStates", "", "bbbbb", Vuzazed::GetPowerStates));
    add(vt::AddVtableMethod(vtable, "SetPowerState", "ii", "b", Vuzazed::SetPowerState));
    add(vt::AddVtableMethod(vtable, "SetPowerTimeout", "u", "b", Vuzazed::SetPowerTimeout));
    add(vt::AddVtableMethod(vtable, "GetKeyPadState", "",
                            std::string(kReportedKeys + VuzazeDevice::kLedCount, 'i'),
                            Vuzazed::GetKeyPadState));
    add(vt::AddVtableMethod(vtable, "SetLedState", "uu", "", Vuzazed::SetLedState));
    add(vt::AddVtableMethod(vtable, "SetLedStates", "uuuuu", "b", Vuzazed::SetLedStates));
    add(vt::AddVtableMethod(vtable, "GetMagSensorState", "", "b", Vuzazed::GetMagSensorState));
    add(vt::AddVtableMethod(vtable, "GetTestString", "", "bs", Vuzazed::GetTestString));
    add(vt::AddVtableMethod(vtable, "GetFixedLenTestString", "i", "bs", Vuzazed::GetFixedLenTestString));
    add(vt::AddVtableMethod(vtable, "LoopTestStatus", "", "bi",
                            ReplyFoundNumber<VuzazeDevice::LoopTestStatus>));
    add(vt::AddVtableMethod(vtable, "CheckStreamStatus", "", "bi",
                            ReplyFoundNumber<VuzazeDevice::CheckStreamStatus>));
    add(vt::AddVtableMethod(vtable, "BeepBuzzer", "uuu", "b", Vuzazed::BeepBuzzer));
    add(vt::AddVtableMethod(vtable, "CtrlDlUsClk", "i", "b", Vuzazed::CtrlDlUsClk));
    add(vt::AddVtableMethod(vtable, "GetVideoDetected", "", "i", Vuzazed::GetVideoDetected));
    add(vt::AddVtableMethod(vtable, "GetGpsVersion", "", "biu", Vuzazed::GetGpsVersion));
    add(vt::AddVtableMethod(vtable, "SetForcePowerDown", "b", "b", Vuzazed::SetForcePowerDown));
    add(vt::AddVtableMethod(vtable, "SetRemote", "ss", "", SetRemote));
    add(vt::AddVtableMethod(vtable, "SetLocal", "", "", SetLocal));
    add(vt::AddPropertyReadOnly(vtable, "RemoteIP", "s", GetRemoteProperty));
    add(vt::AddPropertyReadOnly(vtable, "RemoteDBusAddress", "s", GetRemoteProperty));
    add(vt::AddPropertyReadOnly(vtable, "VideoStatus", "i", Vuzazed::GetVideoStatus, emitsChange));
    add(vt::AddEnd(vtable));
    return r;
}

int32_t DBusEventsHandler::InitializeVtable() {
    int r = BuildControlVtable();
    if (r >= 0) r = vtable.Register(bus, &vtableSlot, bus::kRootPath, bus::kControlInterface, this);
    if (r < 0) {
        Log(LOG_ERR, "%s: Failed to register main vtable: %d", __PRETTY_FUNCTION__, r);
        return -1;
    }

    // The objects below the root, each registering itself on the bus, in this order.
    camera = std::make_shared<DBusObjectCamera>(bus);
    keypad = std::make_shared<DBusObjectKeypad>(bus);
    power = std::make_shared<DBusObjectPower>(bus);
    cooling = std::make_shared<DBusObjectCooling>(bus, event);
    reel = std::make_shared<DBusObjectReel>(bus, event);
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

int DBusEventsHandler::SetRemote(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<DBusEventsHandler*>(userdata);
    const char* ip = nullptr;
    const char* address = nullptr;
    if (sd_bus_message_read(m, "ss", &ip, &address) < 0) {
        return sd_bus_error_set_const(error, SD_BUS_ERROR_FAILED, "Failed to read IP/Dbus address");
    }
    if (!Korrin::IsIpLiteral(ip)) {
        return sd_bus_error_set_const(error, SD_BUS_ERROR_INVALID_ARGS,
                                      "The remote IP must be a literal IPv4 or IPv6 address");
    }
    if (!Korrin::IsRemoteBusAddress(ip, address)) {
        return sd_bus_error_set_const(error, SD_BUS_ERROR_INVALID_ARGS,
                                      "The remote D-Bus address must be tcp:host=<remote IP>,port=<1-65535>");
    }
    self->RemoteIP = ip;
    self->RemoteDBusAddress = address;
    return sd_bus_reply_method_return(m, "");
}

int DBusEventsHandler::SetLocal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<DBusEventsHandler*>(userdata);
    self->RemoteIP.clear();
    self->RemoteDBusAddress.clear();
    return sd_bus_reply_method_return(m, "");
}

int DBusEventsHandler::GetRemoteProperty(sd_bus*, const char*, const char*, const char* property,
                                         sd_bus_message* reply, void* userdata, sd_bus_error*) {
    const auto* self = static_cast<const DBusEventsHandler*>(userdata);
    const std::string& value =
        std::string_view(property) == "RemoteIP" ? self->RemoteIP : self->RemoteDBusAddress;
    return sd_bus_message_append(reply, "s", value.c_str());
}

void DBusEventsHandler::UpdateBatteryStateSamples(const BatteryPair& voltages,
                                                  const BatteryPair& percentages) {
    if (power) power->UpdateBatteryStateSamples(voltages, percentages);
}

void DBusEventsHandler::UpdateReelStatus(bool connected) {
    if (reel) reel->UpdateReelStatus(connected);
}

void DBusEventsHandler::ReelDataChanged() {
    if (reel) reel->ReelDataChanged();
}

void DBusEventsHandler::ReelCountChanged() {
    if (reel) reel->ReelCountChanged();
}

void DBusEventsHandler::ZeroDatalinkDistance() {
    if (reel) reel->ZeroDatalinkDistance();
}

void DBusEventsHandler::ReelCoeffChanged() {
    if (reel) reel->ReelCoeffChanged();
}

// ---- settings slots ---------------------------------------------------------------------------

void DBusEventsHandler::ReelSettingsChanged(sdbus_utils::TypedPropertyMap& properties) {
    for (const auto& [name, setting] : properties) {
        if (name != "atex") continue;
        if (const bool* atex = SettingValue<bool>(name, setting, "b")) {
            Log(LOG_INFO, "%s: Setting atex via settings..", "ReelSettingsChanged");
            VuzazeDevice::SetReelAtex(*atex);
        }
    }
}

void DBusEventsHandler::GpsSettingsChanged(sdbus_utils::TypedPropertyMap& properties) {
    for (const auto& [name, setting] : properties) {
        Log(LOG_INFO, "name: %s", name.c_str());
        if (name != "enabled") continue;
        if (const bool* enabled = SettingValue<bool>(name, setting, "b")) {
            VuzazeDevice::SetPowerState(kGpsPowerState, *enabled);
        }
    }
}

void DBusEventsHandler::CoolingSettingsChanged(sdbus_utils::TypedPropertyMap& properties) {
    for (const auto& [name, setting] : properties) {
        Log(LOG_INFO, "name: %s", name.c_str());
        if (name == "fanCtrlMode") {
            if (const auto* mode = SettingValue<std::string>(name, setting, "s"); mode && cooling) {
                cooling->SetFanCtrlMode(*mode);
            }
        } else if (name == "manualFanSpeed") {
            if (const auto* speed = SettingValue<uint32_t>(name, setting, "u"); speed && cooling) {
                cooling->SetManualFanSpeed(static_cast<uint8_t>(*speed));
            }
        } else if (name == "fanCtrlRangeMinTempC") {
            if (const auto* low = SettingValue<int32_t>(name, setting, "i"); low && cooling) {
                cooling->SetFanCtrlRangeMinTemp(static_cast<int16_t>(*low));
            }
        } else if (name == "fanCtrlRangeMaxTempC") {
            if (const auto* high = SettingValue<int32_t>(name, setting, "i"); high && cooling) {
                cooling->SetFanCtrlRangeMaxTemp(static_cast<int16_t>(*high));
            }
        } else if (name == "cpuTempAvgPeriod") {
            if (const auto* period = SettingValue<uint32_t>(name, setting, "u"); period && cooling) {
                cooling->SetCPUtempAveragingPeriod(static_cast<uint8_t>(*period));
            }
        } else if (name == "emitStatusChanges") {
            if (const auto* emit = SettingValue<bool>(name, setting, "b"); emit && cooling) {
                cooling->SetEmitStatusChanges(*emit);
            }
        }
    }
}

}  // namespace Vuzazed
