#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StartupSettings.h"
#include "base/Handles.h"
#include "clients/SettingsBindings.h"
#include "clients/VuzazeContract.h"
#include "common/ArmMessage.h"
#include "common/ArmOrvo.h"
#include "common/VuzazeDevice.h"
#include "korrin/Codec.h"
#include "korrin/DbusObject.h"
#include "korrin/Members.h"
#include "korrin/PropertyMaps.h"

namespace Vuzazed {

class DBusObjectReel;
class DBusObjectKeypad;
class DBusObjectCamera;
class DBusObjectCooling;
class DBusObjectPower;

// The reply of GetKeyPadState: the keys the board reports as held, then the LED states, each as
// an "i".
struct KeyPadReply {
    // Keys 18 and 19 are the virtual keypad's Ctrl and Shift, which the board never reports as held.
    static constexpr size_t kReportedKeys = 18;
    std::vector<bool> keys;
    std::vector<ArmOrvo::LedStates> leds;
};

// The address a client asks murrel to reach it at (SetRemote's two arguments). An argument that
// cannot be read leaves `readable` false, so that SetRemote answers with its own error.
struct RemoteAddress {
    std::string ip;
    std::string address;
    bool readable = false;
};

}  // namespace Vuzazed

// How the records of the Control interface travel: several values in a row, not a struct. The
// two that murrel only sends have no Read, the argument it only receives no Append.
template <>
struct Korrin::Codec<ArmBatteryStatus> {
    static const char* Signature() { return "uyyquqqqqquuuy"; }
    static int Append(sd_bus_message* m, const ArmBatteryStatus& in);
};

template <>
struct Korrin::Codec<Vuzazed::KeyPadReply> {
    using Carries = Korrin::OutOf<int32_t, Vuzazed::contract::control::kKeyPadStateValues>;
    static const char* Signature();
    static int Append(sd_bus_message* m, const Vuzazed::KeyPadReply& in);
};

template <>
struct Korrin::Codec<Vuzazed::RemoteAddress> {
    using Carries = Korrin::In<std::string, std::string>;
    static const char* Signature() { return "ss"; }
    // Never fails: what cannot be read is marked so.
    static int Read(sd_bus_message* m, Vuzazed::RemoteAddress& out);
};

namespace Vuzazed {

// Owns murrel's user-bus connection and the root object /com/velmora/common/Vuzaze1 with its
// Control interface (the object manager at the root comes with DBusEventsSource's service),
// creates the child objects below it, passes the board
// events that concern those objects on to them, and keeps the board in step with the settings.
class DBusEventsHandler : public Korrin::DbusObject {
public:
    // The signals of the Control interface. The device handler emits them; DatalinkEvent goes out
    // from this interface too, although the interface does not declare it.
    static inline const Korrin::Signal<int32_t, int32_t, int32_t, int32_t>& KeyPressEvent =
        contract::control::KeyPressEvent;
    static inline const Korrin::Signal<int32_t>& MagnometerEvent = contract::control::MagnometerEvent;
    static inline const Korrin::Signal<int32_t>& FaultEvent = contract::control::FaultEvent;
    // Declared for clients, never emitted: the right, then the left battery.
    static inline const Korrin::Signal<ArmBatteryStatus, ArmBatteryStatus>& BatteryEvent =
        contract::control::BatteryEvent;
    static inline const Korrin::Signal<int32_t>& VideoStatusChanged = contract::control::VideoStatusChanged;
    static inline const Korrin::Signal<int32_t>& ReelStatusChanged = contract::control::ReelStatusChanged;
    static inline const Korrin::Signal<uint8_t, uint32_t>& DatalinkEvent = contract::control::DatalinkEvent;

    DBusEventsHandler();
    ~DBusEventsHandler() override;
    DBusEventsHandler(const DBusEventsHandler&) = delete;
    DBusEventsHandler& operator=(const DBusEventsHandler&) = delete;

    // Opens the user bus and registers the root object and its children. 0 on success, -1 on any
    // failure.
    int Connect(sd_event* event);

    // The start-up reads the objects' settings through `reads` (set before Connect), which
    // outlives the handler, and a change of them tells it so.
    void ReadStartupSettingsThrough(StartupSettings* reads) { startupSettings = reads; }

    // Does on the board what the objects' start could not do in the start-up's time; false while
    // some of it is still left (the board had no time for it again).
    bool CatchUp();

    // Registers the Control interface on the root path, then creates the child objects. -1 (and
    // no child) when the registration fails, else 0.
    int32_t InitializeVtable();

    // The connection the handler opened, also before (or without) the root object's registration.
    sd_bus* GetBus() const { return bus.get(); }
    sd_event* GetEvent() const { return event; }
    const std::string& GetRemoteIP() const { return RemoteIP; }
    const std::string& GetRemoteDBusAddress() const { return RemoteDBusAddress; }

    // The bus source's callback (an EventsSource::Callback with the handler as user data). The
    // loop dispatches the connection itself (sd_bus_attach_event): what arrives, what waits to be
    // sent, the time-outs, and what was read ahead while a call blocked, so nothing is left to
    // run here. -1 without a handler, else 0.
    static int ProcessBus(void* userdata, const uint8_t* buffer, size_t length);

    // Board events for the child objects. Each child is created by the root object's registration;
    // until it exists its pointer is null and the event has no one to go to.
    virtual void UpdateBatteryStateSamples(const BatteryPair& voltages, const BatteryPair& percentages);
    virtual void UpdateReelStatus(bool connected);
    virtual void ReelDataChanged();
    virtual void ReelCountChanged();
    virtual void ZeroDatalinkDistance();
    virtual void ReelCoeffChanged();

    // Slots on the settings client's section signals: each walks the changed keys in order and
    // acts on those it knows when their D-Bus type is the expected one.
    void ReelSettingsChanged(sdbus_utils::TypedPropertyMap& properties);
    void GpsSettingsChanged(sdbus_utils::TypedPropertyMap& properties);
    void CoolingSettingsChanged(sdbus_utils::TypedPropertyMap& properties);

    // The board's ATEX mode and GPS power follow these settings, read at start-up (before the
    // handler exists) and on every change.
    static const SettingsTable& ReelSettings();
    static const SettingsTable& GpsSettings();

protected:
    base::Bus bus;
    sd_event* event = nullptr;
    std::shared_ptr<DBusObjectReel> reel;
    std::shared_ptr<DBusObjectKeypad> keypad;
    std::shared_ptr<DBusObjectCamera> camera;
    std::shared_ptr<DBusObjectCooling> cooling;
    std::shared_ptr<DBusObjectPower> power;

private:
    // The Control interface. Each member is a thin call into the board, except the remote
    // address, which is the handler's own state.
    std::string SwVersion() const { return VuzazeDevice::GetVuzazeSwVersion(); }
    std::string HwVersion() const { return VuzazeDevice::GetVuzazeHwVersion(); }
    std::string KeypadPicVersion() const { return VuzazeDevice::GetKeypadPicVersion(); }
    int32_t PowerKey() const { return VuzazeDevice::GetPowerKey(); }
    int32_t VideoStatus() const;
    std::string RemoteIp() const { return RemoteIP; }
    std::string RemoteBusAddress() const { return RemoteDBusAddress; }

    int GetPowerStates(bool& system, bool& gps, bool& camera, bool& usbh, bool& usbp);
    void SetPowerState(int32_t index, int32_t on, bool& done);
    void SetPowerTimeout(uint32_t timeout, bool& done);
    int GetKeyPadState(KeyPadReply& state);
    int SetLedState(sd_bus_error* error, uint32_t led, uint32_t state);
    int SetLedStates(sd_bus_error* error, uint32_t led0, uint32_t led1, uint32_t led2, uint32_t led3,
                     uint32_t led4, bool& done);
    void GetMagSensorState(bool& closed);
    void GetTestString(bool& found, std::string& text);
    void GetFixedLenTestString(int32_t length, bool& found, std::string& text);
    // (found, number) from a board read that reports whether it found its key.
    template <bool (*Read)(int&)>
    void FoundNumber(bool& found, int32_t& value);
    void BeepBuzzer(uint32_t a, uint32_t b, uint32_t c, bool& done);
    void CtrlDlUsClk(int32_t state, bool& done);
    void GetVideoDetected(int32_t& detected);
    void GetGpsVersion(bool& failed, int32_t& mode, uint32_t& version);
    void SetForcePowerDown(bool on, bool& done);
    int SetRemote(sd_bus_error* error, const RemoteAddress& remote);
    void SetLocal();

    int32_t built = -1;  // of the Control vtable
    StartupSettings* startupSettings = nullptr;
    std::string RemoteIP;
    std::string RemoteDBusAddress;
};

}  // namespace Vuzazed
