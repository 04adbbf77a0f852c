/*
 * Implements the root object's Control interface and hands out the board's events to the objects
 * below it. The constructor only builds the vtable rows (signals, read-only properties and
 * methods) and keeps the build result in `built`. Connect then opens the user bus, and
 * InitializeVtable registers that vtable and creates the five child objects. Board events that
 * arrive later are passed to the child that owns them, and each event is dropped while that child
 * is still null. The settings slots apply the changed keys through static tables and report them
 * to the StartupSettings reader. The remote IP and D-Bus address are the only state the handler
 * keeps for itself. The Codec specialisations at the top lay out the records as rows of basic
 * values rather than as structs.
 */
#include "DBusEventsHandler.h"

#include <cstdio>
#include <string>
#include <vector>

#include "ArmCommLink.h"
#include "DBusObjectCamera.h"
#include "DBusObjectCooling.h"
#include "DBusObjectKeypad.h"
#include "DBusObjectPower.h"
#include "DBusObjectReel.h"
#include "VuzazeBus.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "clients/VuzazeContract.h"
#include "common/ArmMessage.h"
#include "common/OrvoArmControl.h"
#include "common/VuzazeDevice.h"
#include "korrin/OpenBus.h"
#include "korrin/RemoteBus.h"

// Appends the fourteen fields in the order that Signature() lists their types, so the field list
// and that string must always change together.
int Korrin::Codec<ArmBatteryStatus>::Append(sd_bus_message* m, const ArmBatteryStatus& in) {
    return sd_bus_message_append(m, Signature(), in.charge, in.charge_perc, in.temperature, in.voltage_sense,
                                 in.current_sense, in.cell_1_voltage, in.cell_2_voltage, in.cell_3_voltage,
                                 in.cell_4_voltage, in.cell_5_voltage, in.time_up, in.dischrg_time,
                                 in.chrg_time, in.status);
}

const char* Korrin::Codec<Vuzazed::KeyPadReply>::Signature() {
    // The signature has one "i" per value: kReportedKeys key flags followed by kLedCount LED
    // states, so 18 keys and 5 LEDs give 23 characters. It lives in a function-local static so the
    // returned pointer stays valid after the call.
    static const std::string signature(Vuzazed::KeyPadReply::kReportedKeys + Vuzazed::VuzazeDevice::kLedCount,
                                       'i');
    return signature.c_str();
}

// Ties the local counts to the contract's count at compile time, so the Carries type
// (kKeyPadStateValues int32s) and the built signature cannot drift apart.
static_assert(Vuzazed::KeyPadReply::kReportedKeys + Vuzazed::VuzazeDevice::kLedCount ==
                  Vuzazed::contract::control::kKeyPadStateValues,
              "the key pad state has the contract's number of values");

int Korrin::Codec<Vuzazed::KeyPadReply>::Append(sd_bus_message* m, const Vuzazed::KeyPadReply& in) {
    int r = 0;
    // Each loop stops at the first negative result from sd_bus_message_append, and that result is
    // returned. A key past the end of in.keys is sent as 0 (not held), so a short vector from the
    // board still yields exactly kReportedKeys values.
    for (size_t i = 0; r >= 0 && i < Vuzazed::KeyPadReply::kReportedKeys; ++i) {
        const bool held = i < in.keys.size() && in.keys[i];
        r = sd_bus_message_append(m, "i", static_cast<int32_t>(held ? 1 : 0));
    }
    for (size_t i = 0; r >= 0 && i < Vuzazed::VuzazeDevice::kLedCount; ++i) {
        // A missing LED is padded with LED_OFF, so the reply always carries kLedCount LED values
        // and matches the signature.
        const int32_t led = i < in.leds.size() ? static_cast<int32_t>(in.leds[i]) : ArmOrvo::LED_OFF;
        r = sd_bus_message_append(m, "i", led);
    }
    return r;
}

// Reads both strings in one go. The ip and address fields are filled only when ReadAll returns a
// positive value, and otherwise they keep their defaults. Returning 1 here lets the call reach
// SetRemote, which then answers with the error.
int Korrin::Codec<Vuzazed::RemoteAddress>::Read(sd_bus_message* m, Vuzazed::RemoteAddress& out) {
    std::string ip;
    std::string address;
    out.readable = Korrin::ReadAll(m, ip, address) > 0;
    if (out.readable) {
        out.ip = std::move(ip);
        out.address = std::move(address);
    }
    return 1;
}

namespace Vuzazed {

namespace {

// Logs the refusal and fills `error` with InvalidArgs. It returns sd_bus_error_setf's negative
// result, so the method handler reports failure to the caller.
int RefuseLedState(sd_bus_error* error, uint32_t led, uint32_t state) {
    Log(LOG_WARNING, "Refused state %u for LED %u: not a LED state", state, led);
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "LED state %u is not one of the states 0 to 3",
                             state);
}

// Each key of a change is named in the log before it is acted on; without bindings (no cooling
// object yet) it is only named.
void NameAndApply(const Settingsd::SettingsBindings* bindings, const sdbus_utils::TypedPropertyMap& changed) {
    // The key is clipped before it goes into the log line.
    auto name = [](const std::string& key) { Log(LOG_INFO, "name: %s", base::Clipped(key).c_str()); };
    if (bindings) {
        bindings->Apply(changed, name);
    } else {
        for (const auto& entry : changed) name(entry.first);
    }
}

}  // namespace

// ---- the handler ------------------------------------------------------------------------------

DBusEventsHandler::DBusEventsHandler() : DbusObject(bus::kRootPath, bus::kControlInterface) {
    using H = DBusEventsHandler;
    // Registration cannot happen here because no bus is open yet. The build result is kept so that
    // InitializeVtable can refuse to register a vtable that failed to build.
    built = Korrin::BuildVtable(
        vtable,
        {
            KeyPressEvent.Row(),
            MagnometerEvent.Row(),
            FaultEvent.Row(),
            BatteryEvent.Row(),
            VideoStatusChanged.Row(),
            ReelStatusChanged.Row(),
            Korrin::ReadOnlyProperty<&H::SwVersion>(contract::control::GetVuzazeSwVersion),
            Korrin::ReadOnlyProperty<&H::HwVersion>(contract::control::GetVuzazeHwVersion),
            Korrin::ReadOnlyProperty<&H::KeypadPicVersion>(contract::control::GetKeypadPicVersion),
            Korrin::ReadOnlyProperty<&H::PowerKey>(contract::control::GetPowerKey),
            Korrin::Method<&H::GetPowerStates>(contract::control::GetPowerStates),
            Korrin::Method<&H::SetPowerState>(contract::control::SetPowerState),
            Korrin::Method<&H::SetPowerTimeout>(contract::control::SetPowerTimeout),
            Korrin::Method<&H::GetKeyPadState>(contract::control::GetKeyPadState),
            Korrin::Method<&H::SetLedState>(contract::control::SetLedState),
            Korrin::Method<&H::SetLedStates>(contract::control::SetLedStates),
            Korrin::Method<&H::GetMagSensorState>(contract::control::GetMagSensorState),
            Korrin::Method<&H::GetTestString>(contract::control::GetTestString),
            Korrin::Method<&H::GetFixedLenTestString>(contract::control::GetFixedLenTestString),
            Korrin::Method<&H::FoundNumber<VuzazeDevice::LoopTestStatus>>(contract::control::LoopTestStatus),
            Korrin::Method<&H::FoundNumber<VuzazeDevice::CheckStreamStatus>>(
                contract::control::CheckStreamStatus),
            Korrin::Method<&H::BeepBuzzer>(contract::control::BeepBuzzer),
            Korrin::Method<&H::CtrlDlUsClk>(contract::control::CtrlDlUsClk),
            Korrin::Method<&H::GetVideoDetected>(contract::control::GetVideoDetected),
            Korrin::Method<&H::GetGpsVersion>(contract::control::GetGpsVersion),
            Korrin::Method<&H::SetForcePowerDown>(contract::control::SetForcePowerDown),
            Korrin::Method<&H::SetRemote>(contract::control::SetRemote),
            Korrin::Method<&H::SetLocal>(contract::control::SetLocal),
            Korrin::ReadOnlyProperty<&H::RemoteIp>(contract::control::RemoteIP),
            Korrin::ReadOnlyProperty<&H::RemoteBusAddress>(contract::control::RemoteDBusAddress),
            Korrin::ReadOnlyProperty<&H::VideoStatus>(contract::control::VideoStatus,
                                                      SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        });
}

// The remote address is cleared first. The child objects are released only after the root's vtable
// has been withdrawn.
DBusEventsHandler::~DBusEventsHandler() {
    RemoteIP.clear();
    RemoteDBusAddress.clear();
    // sd-bus reads the vtable while it withdraws the registration, so that goes first.
    Unregister();
    power.reset();
    cooling.reset();
    camera.reset();
    keypad.reset();
    reel.reset();
}

// `event` is stored before the bus is opened because InitializeVtable passes it to the cooling and
// reel objects. Each failure prints a line to stdout and returns -1.
int DBusEventsHandler::Connect(sd_event* loop) {
    event = loop;
    Log(LOG_INFO, "opening user bus");
    if (Korrin::OpenUserBus(bus) < 0) {
        std::puts("Failed to open bus");
        return -1;
    }
    // A successful open is still checked for a null handle before anything is registered on it.
    if (!bus) {
        std::puts("Bus is NULL");
        return -1;
    }
    if (InitializeVtable() != 0) {
        std::puts("Failed to initialize Vtable");
        return -1;
    }
    // The object manager at the root comes with the service's start (DBusEventsSource), before
    // the name is taken.
    return 0;
}

// Starting from `built` makes a failed vtable build fail in the same way as a failed Register, so
// no child object is created in either case.
int32_t DBusEventsHandler::InitializeVtable() {
    int r = built;
    if (r >= 0) r = Register(bus.get());
    if (r < 0) {
        Log(LOG_ERR, "%s: Failed to register main vtable: %d", __PRETTY_FUNCTION__, r);
        return -1;
    }

    // The objects below the root, each registering itself on the bus, in this order.
    camera = std::make_shared<DBusObjectCamera>(bus.get());
    keypad = std::make_shared<DBusObjectKeypad>(bus.get());
    power = std::make_shared<DBusObjectPower>(bus.get());
    // Cooling receives the event loop for its timer and the StartupSettings reader, which must be
    // set through ReadStartupSettingsThrough before Connect.
    cooling = std::make_shared<DBusObjectCooling>(bus.get(), event, startupSettings);
    reel = std::make_shared<DBusObjectReel>(bus.get(), event);
    return 0;
}

bool DBusEventsHandler::CatchUp() {
    // A missing child counts as done. Both CatchUp calls always run, even when the first returns
    // false, because each result is taken into its own constant before they are combined: cooling
    // false and reel true give false.
    const bool fan = !cooling || cooling->CatchUp();
    const bool reelStatus = !reel || reel->CatchUp();
    return fan && reelStatus;
}

int DBusEventsHandler::ProcessBus(void* userdata, const uint8_t*, size_t) {
    // The buffer and length are ignored; only a null handler counts as failure.
    return userdata == nullptr ? -1 : 0;
}

// ---- the Control interface --------------------------------------------------------------------

// 1 with the video present, 0 while it is lost, -1 when the board state cannot be had. A failing
// getter would fail every GetAll and every PropertiesChanged that carries this property.
int32_t DBusEventsHandler::VideoStatus() const {
    int mode = 0;
    int powerUpKey = 0;
    uint32_t faultWord = 0;
    // Only faultWord is used; the mode and power-up key are read because the board call fills all
    // three.
    if (lc::OrvoArmControl::GetArmState(mode, powerUpKey, faultWord)) {
        // The video is reported lost (0) exactly when the FLT_VideoLoss bit is set in the fault
        // word.
        return (faultWord & FLT_VideoLoss) ? 0 : 1;
    }
    Log(LOG_ERR, "Get video status, failed to read fault status");
    return -1;
}

int DBusEventsHandler::GetPowerStates(bool& system, bool& gps, bool& camera, bool& usbh, bool& usbp) {
    std::vector<bool> states;
    // A failed board read makes the whole method call fail. On success, indexes 0 to 4 map to
    // system, GPS, camera, USB host and USB peripheral, in that order.
    if (!VuzazeDevice::GetPowerStates(states)) return -1;
    system = states[0];
    gps = states[1];
    camera = states[2];
    usbh = states[3];
    usbp = states[4];
    return 0;
}

// Any nonzero `on` means on. For example, index -1 sets done to false without the board being
// asked.
void DBusEventsHandler::SetPowerState(int32_t index, int32_t on, bool& done) {
    // A negative index is no power state either; the board layer refuses the indexes past its table.
    done = index >= 0 && VuzazeDevice::SetPowerState(static_cast<unsigned>(index), on != 0);
}

void DBusEventsHandler::SetPowerTimeout(uint32_t timeout, bool& done) {
    done = VuzazeDevice::SetPowerTimeout(timeout);
}

int DBusEventsHandler::GetKeyPadState(KeyPadReply& state) {
    // The vectors are passed through as the board fills them; the codec pads them to the fixed
    // counts when the reply is built.
    return VuzazeDevice::GetKeyPadState(state.keys, state.leds) ? 0 : -1;
}

int DBusEventsHandler::SetLedState(sd_bus_error* error, uint32_t led, uint32_t state) {
    // A LED past the five is no LED: nothing is written whatever the state, and the reply stays
    // empty, as for a write the board did not take.
    if (led < VuzazeDevice::kLedCount && !VuzazeDevice::IsLedState(state)) {
        // The call fails and no LED is written.
        return RefuseLedState(error, led, state);
    }
    // The board's result is not checked here, and the method answers with an empty reply either
    // way.
    VuzazeDevice::SetLedState(led, state);
    return 0;
}

int DBusEventsHandler::SetLedStates(sd_bus_error* error, uint32_t led0, uint32_t led1, uint32_t led2,
                                    uint32_t led3, uint32_t led4, bool& done) {
    // Packs the five arguments into an array indexed by LED number, so the loop can check and
    // convert each one in turn.
    const uint32_t s[VuzazeDevice::kLedCount] = {led0, led1, led2, led3, led4};
    std::vector<ArmOrvo::LedStates> states;
    for (uint32_t led = 0; led < VuzazeDevice::kLedCount; ++led) {
        // Checked before any LED is written, so a refused call changes none of them.
        if (!VuzazeDevice::IsLedState(s[led])) return RefuseLedState(error, led, s[led]);
        states.push_back(static_cast<ArmOrvo::LedStates>(s[led]));
    }
    // A write the board refuses gives done = false, but the method call itself still succeeds.
    done = VuzazeDevice::SetLedStates(states);
    return 0;
}

void DBusEventsHandler::GetMagSensorState(bool& closed) {
    closed = VuzazeDevice::GetMagSensorState();
}

void DBusEventsHandler::GetTestString(bool& found, std::string& text) {
    // `found` carries the board's success flag, and `text` holds whatever the board wrote.
    found = VuzazeDevice::GetTestString(text);
}

void DBusEventsHandler::GetFixedLenTestString(int32_t length, bool& found, std::string& text) {
    found = VuzazeDevice::GetFixedLenTestString(text, length);
}

template <bool (*Read)(int&)>
void DBusEventsHandler::FoundNumber(bool& found, int32_t& value) {
    // Zero-initialised, so `value` is 0 when Read reports failure without writing to `number`.
    int number = 0;
    found = Read(number);
    value = number;
}

void DBusEventsHandler::BeepBuzzer(uint32_t a, uint32_t b, uint32_t c, bool& done) {
    done = VuzazeDevice::BeepBuzzer(a, b, c);
}

void DBusEventsHandler::CtrlDlUsClk(int32_t state, bool& done) {
    // Only a positive board result counts as done; 0 or a negative value gives false.
    done = VuzazeDevice::CtrlDlUsClk(state) > 0;
}

void DBusEventsHandler::GetVideoDetected(int32_t& detected) {
    detected = VuzazeDevice::GetVideoDetected();
}

void DBusEventsHandler::GetGpsVersion(bool& failed, int32_t& mode, uint32_t& version) {
    int gpsMode = 0;
    int gpsVersion = 0;
    // GetGpsPicInfo returns 0 on success. Any other value sets `failed`, and then mode and version
    // are sent as 0 instead of whatever the locals held.
    failed = ArmCommLink::GetGpsPicInfo(gpsMode, gpsVersion) != 0;
    mode = failed ? 0 : gpsMode;
    version = failed ? 0 : static_cast<uint32_t>(gpsVersion);
}

void DBusEventsHandler::SetForcePowerDown(bool on, bool& done) {
    done = VuzazeDevice::SetForcePowerDown(on);
}

int DBusEventsHandler::SetRemote(sd_bus_error* error, const RemoteAddress& remote) {
    // The checks run in order: an unreadable argument gives Failed, a non-literal IP gives
    // InvalidArgs, and an address that does not match that IP gives InvalidArgs. Only a call that
    // passes all three replaces the stored remote, so a refused call keeps the previous one.
    if (!remote.readable) {
        return sd_bus_error_set_const(error, SD_BUS_ERROR_FAILED, "Failed to read IP/Dbus address");
    }
    if (!Korrin::IsIpLiteral(remote.ip)) {
        return sd_bus_error_set_const(error, SD_BUS_ERROR_INVALID_ARGS,
                                      "The remote IP must be a literal IPv4 or IPv6 address");
    }
    if (!Korrin::IsRemoteBusAddress(remote.ip, remote.address)) {
        return sd_bus_error_set_const(error, SD_BUS_ERROR_INVALID_ARGS,
                                      "The remote D-Bus address must be tcp:host=<remote IP>,port=<1-65535>");
    }
    RemoteIP = remote.ip;
    RemoteDBusAddress = remote.address;
    return 0;
}

void DBusEventsHandler::SetLocal() {
    // After this, the RemoteIP and RemoteDBusAddress properties read as empty strings.
    RemoteIP.clear();
    RemoteDBusAddress.clear();
}

// ---- board events for the child objects -------------------------------------------------------

void DBusEventsHandler::UpdateBatteryStateSamples(const BatteryPair& voltages,
                                                  const BatteryPair& percentages) {
    // Each forwarder below checks its child pointer because events can arrive before
    // InitializeVtable has created the children.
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

const SettingsTable& DBusEventsHandler::ReelSettings() {
    // Built once, on the first call. The change handler logs and then writes the ATEX mode, and
    // the start-up handler writes it without logging.
    static const SettingsTable table(
        "reel", {Settingsd::Bind<bool>("atex",
                                       [](const bool& atex) {
                                           Log(LOG_INFO, "%s: Setting atex via settings..",
                                               "ReelSettingsChanged");
                                           VuzazeDevice::SetReelAtex(atex);
                                       })
                     .FailureName("atex_state")
                     .AtStartup([](const bool& atex) { VuzazeDevice::SetReelAtex(atex); })});
    return table;
}

const SettingsTable& DBusEventsHandler::GpsSettings() {
    // The GPS "enabled" setting switches the board's GPS power state, the same state that
    // SetPowerState changes by index.
    static const SettingsTable table("gps", {Settingsd::Bind<bool>("enabled", [](const bool& enabled) {
                                                 VuzazeDevice::SetPowerState(VuzazeDevice::kGpsPowerState,
                                                                             enabled);
                                             }).FailureName("gps_enabled")});
    return table;
}

void DBusEventsHandler::ReelSettingsChanged(sdbus_utils::TypedPropertyMap& properties) {
    // Reel keys are applied directly, without the per-key log line that the GPS and cooling slots
    // write through NameAndApply.
    ReelSettings().bindings.Apply(properties);
    if (startupSettings) startupSettings->Heard(ReelSettings(), properties);
}

void DBusEventsHandler::GpsSettingsChanged(sdbus_utils::TypedPropertyMap& properties) {
    NameAndApply(&GpsSettings().bindings, properties);
    if (startupSettings) startupSettings->Heard(GpsSettings(), properties);
}

void DBusEventsHandler::CoolingSettingsChanged(sdbus_utils::TypedPropertyMap& properties) {
    // Without a cooling object the keys are only logged and the reader is not told, since there is
    // no cooling table to report.
    NameAndApply(cooling ? &cooling->Settings().bindings : nullptr, properties);
    if (cooling && startupSettings) startupSettings->Heard(cooling->Settings(), properties);
}

}  // namespace Vuzazed
