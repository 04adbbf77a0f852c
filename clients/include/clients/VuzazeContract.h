#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "common/ArmMessage.h"
#include "common/PowerTypes.h"
#include "korrin/Codec.h"
#include "korrin/Members.h"

// The contract of com.velmora.common.Vuzaze1, the board daemon's service: its bus name, every
// object with its path, interface and member names, and how the records it sends travel. The
// daemon serves these names and its client calls them, so both sides read them from here and
// cannot drift apart.
namespace Vuzazed::contract {

constexpr const char* kServiceName = "com.velmora.common.Vuzaze1";

// The root object: the Control interface, and the object manager of every object below it.
namespace control {
constexpr const char* kPath = "/com/velmora/common/Vuzaze1";
constexpr const char* kInterface = "com.velmora.common.Vuzaze1.Control";
// The signals the server emits and its client takes: key, time, state, press duration; the video
// status.
inline const Korrin::Signal<int32_t, int32_t, int32_t, int32_t> KeyPressEvent{"KeyPressEvent"};
inline const Korrin::Signal<int32_t> VideoStatusChanged{"VideoStatusChanged"};
// The signals only the server uses. BatteryEvent (the right, then the left battery) is declared
// and never emitted; its record travels by the server's codec. DatalinkEvent goes out from this
// interface although the interface does not declare it.
inline const Korrin::Signal<int32_t> MagnometerEvent{"MagnometerEvent"};
inline const Korrin::Signal<int32_t> FaultEvent{"FaultEvent"};
inline const Korrin::Signal<ArmBatteryStatus, ArmBatteryStatus> BatteryEvent{"BatteryEvent"};
inline const Korrin::Signal<int32_t> ReelStatusChanged{"ReelStatusChanged"};
inline const Korrin::Signal<uint8_t, uint32_t> DatalinkEvent{"DatalinkEvent"};
// GetKeyPadState answers an "i" for each of the 18 keys the board reports (1: held), then one for
// each of the 5 LEDs (its state).
constexpr size_t kKeyPadStateValues = 18 + 5;
// The declarations, with their types.
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> GetVuzazeSwVersion{"GetVuzazeSwVersion"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> GetVuzazeHwVersion{"GetVuzazeHwVersion"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> GetKeypadPicVersion{"GetKeypadPicVersion"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> GetPowerKey{"GetPowerKey"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> RemoteIP{"RemoteIP"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> RemoteDBusAddress{"RemoteDBusAddress"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> VideoStatus{"VideoStatus"};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<bool, bool, bool, bool, bool>> GetPowerStates{
    "GetPowerStates"};
inline constexpr Korrin::MethodOf<Korrin::In<int32_t, int32_t>, Korrin::Out<bool>> SetPowerState{
    "SetPowerState"};
inline constexpr Korrin::MethodOf<Korrin::In<uint32_t>, Korrin::Out<bool>> SetPowerTimeout{"SetPowerTimeout"};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::OutOf<int32_t, kKeyPadStateValues>> GetKeyPadState{
    "GetKeyPadState"};
inline constexpr Korrin::MethodOf<Korrin::In<uint32_t, uint32_t>> SetLedState{"SetLedState"};
inline constexpr Korrin::MethodOf<Korrin::In<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>,
                                  Korrin::Out<bool>>
    SetLedStates{"SetLedStates"};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<bool>> GetMagSensorState{"GetMagSensorState"};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<bool, std::string>> GetTestString{
    "GetTestString"};
inline constexpr Korrin::MethodOf<Korrin::In<int32_t>, Korrin::Out<bool, std::string>> GetFixedLenTestString{
    "GetFixedLenTestString"};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<bool, int32_t>> LoopTestStatus{"LoopTestStatus"};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<bool, int32_t>> CheckStreamStatus{
    "CheckStreamStatus"};
inline constexpr Korrin::MethodOf<Korrin::In<uint32_t, uint32_t, uint32_t>, Korrin::Out<bool>> BeepBuzzer{
    "BeepBuzzer"};
inline constexpr Korrin::MethodOf<Korrin::In<int32_t>, Korrin::Out<bool>> CtrlDlUsClk{"CtrlDlUsClk"};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<int32_t>> GetVideoDetected{"GetVideoDetected"};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<bool, int32_t, uint32_t>> GetGpsVersion{
    "GetGpsVersion"};
inline constexpr Korrin::MethodOf<Korrin::In<bool>, Korrin::Out<bool>> SetForcePowerDown{"SetForcePowerDown"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>> SetRemote{"SetRemote"};
inline constexpr Korrin::MethodOf<> SetLocal{"SetLocal"};
// Called by the client but not served: the service publishes the status as VideoStatus only.
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<int32_t>> GetVideoStatus{"GetVideoStatus"};
}  // namespace control

namespace camera {
constexpr const char* kPath = "/com/velmora/common/Vuzaze1/camera";
constexpr const char* kInterface = "com.velmora.common.Vuzaze1.camera";
// The declarations, with their types.
inline constexpr Korrin::PropertyOf<bool> Sonde{"Sonde"};
inline constexpr Korrin::PropertyOf<bool> Atex{"Atex"};
inline constexpr Korrin::PropertyOf<int32_t> Brightness{"Brightness"};
}  // namespace camera

// One boolean property per key of the virtual keypad.
namespace keypad {
constexpr const char* kPath = "/com/velmora/common/Vuzaze1/keypad";
constexpr const char* kInterface = "com.velmora.common.Vuzaze1.keypad";
// The declarations, with their types.
inline constexpr Korrin::PropertyOf<bool> KeyUp{"KeyUp"};
inline constexpr Korrin::PropertyOf<bool> KeyDown{"KeyDown"};
inline constexpr Korrin::PropertyOf<bool> KeyLeft{"KeyLeft"};
inline constexpr Korrin::PropertyOf<bool> KeyRight{"KeyRight"};
inline constexpr Korrin::PropertyOf<bool> KeySelect{"KeySelect"};
inline constexpr Korrin::PropertyOf<bool> KeyZero{"KeyZero"};
inline constexpr Korrin::PropertyOf<bool> KeySonde{"KeySonde"};
inline constexpr Korrin::PropertyOf<bool> KeyBrightness{"KeyBrightness"};
inline constexpr Korrin::PropertyOf<bool> KeyMenu{"KeyMenu"};
inline constexpr Korrin::PropertyOf<bool> KeyVideo{"KeyVideo"};
inline constexpr Korrin::PropertyOf<bool> KeyPhoto{"KeyPhoto"};
inline constexpr Korrin::PropertyOf<bool> KeyMic{"KeyMic"};
inline constexpr Korrin::PropertyOf<bool> KeyFolder{"KeyFolder"};
inline constexpr Korrin::PropertyOf<bool> KeyPencil{"KeyPencil"};
inline constexpr Korrin::PropertyOf<bool> KeyStar{"KeyStar"};
inline constexpr Korrin::PropertyOf<bool> CtrlKeyPhoto{"CtrlKeyPhoto"};
inline constexpr Korrin::PropertyOf<bool> CtrlShiftKeyPhoto{"CtrlShiftKeyPhoto"};
}  // namespace keypad

namespace cooling {
constexpr const char* kPath = "/com/velmora/common/Vuzaze1/cooling";
constexpr const char* kInterface = "com.velmora.common.Vuzaze1.cooling";
// The declarations, with their types.
inline constexpr Korrin::PropertyOf<std::string> FanCtrlMode{"FanCtrlMode"};
inline constexpr Korrin::PropertyOf<uint8_t> ManualFanSpeed{"ManualFanSpeed"};
inline constexpr Korrin::PropertyOf<int16_t> FanCtrlRangeMinTemp{"FanCtrlRangeMinTemp"};
inline constexpr Korrin::PropertyOf<int16_t> FanCtrlRangeMaxTemp{"FanCtrlRangeMaxTemp"};
inline constexpr Korrin::PropertyOf<uint8_t> CpuTempAvgPeriod{"CpuTempAvgPeriod"};
inline constexpr Korrin::PropertyOf<bool> EmitStatusChanges{"EmitStatusChanges"};
inline constexpr Korrin::ReadOnlyPropertyOf<int16_t> CpuTemp{"CpuTemp"};
inline constexpr Korrin::ReadOnlyPropertyOf<uint8_t> FanSpeed{"FanSpeed"};
}  // namespace cooling

namespace power {
constexpr const char* kPath = "/com/velmora/common/Vuzaze1/power";
constexpr const char* kInterface = "com.velmora.common.Vuzaze1.power";
// The declarations, with their types.
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> ActivePowerSource{"ActivePowerSource"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<uint32_t>> BatteryTypes{"BatteryTypes"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<int32_t>> BatteryVoltages{"BatteryVoltages"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<int32_t>> BatteryChargePercentages{
    "BatteryChargePercentages"};
inline constexpr Korrin::ReadOnlyPropertyOf<batteryLevelIcons_t> BatteryLevelIcons{"BatteryLevelIcons"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<bool>> LowBatteryWarnings{"LowBatteryWarnings"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> SystemPowerLevel{"SystemPowerLevel"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<bool>> PermittedActions{"PermittedActions"};
inline constexpr Korrin::PropertyOf<int32_t> BatteryDrainMode{"BatteryDrainMode"};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<bool, batteryInfo_t, batteryInfo_t>>
    GetBatteryInfo{"GetBatteryInfo"};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<int32_t>> GetBatteryUpdateState{
    "GetBatteryUpdateState"};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<int32_t>> GetBatteryUpdateDirection{
    "GetBatteryUpdateDirection"};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<bool>> RequestBatteryData{"RequestBatteryData"};
inline constexpr Korrin::MethodOf<Korrin::In<int32_t>, Korrin::Out<int32_t>> GetPowerSufficientForAction{
    "GetPowerSufficientForAction"};
}  // namespace power

// The reel and its sub-objects exist only while a reel is connected; all four carry one
// interface.
namespace reel {
constexpr const char* kPath = "/com/velmora/common/Vuzaze1/reel";
constexpr const char* kInterface = "com.velmora.common.Vuzaze1.reel";
// The declarations, with their types; Distance, Ts and DatalinkTests are the sub-objects' paths.
inline constexpr Korrin::ReadOnlyPropertyOf<bool> Connected{"Connected"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Status{"Status"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> Type{"Type"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Odometer{"Odometer"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> FirmwareVersion{"FirmwareVersion"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> TimeDateOverlay{"TimeDateOverlay"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> CountOverlay{"CountOverlay"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> TextOverlay{"TextOverlay"};
inline constexpr Korrin::PropertyOf<int32_t> CableLen{"CableLen"};
inline constexpr Korrin::PropertyOf<int32_t> CountType{"CountType"};
inline constexpr Korrin::PropertyOf<int32_t> TypeValue{"TypeValue"};
inline constexpr Korrin::PropertyOf<std::string> SerialNumber{"SerialNumber"};
inline constexpr Korrin::PropertyOf<std::string> BremstockSerialNumber{"BremstockSerialNumber"};
inline constexpr Korrin::ReadOnlyPropertyOf<Korrin::ObjectPath> Distance{"Distance"};
inline constexpr Korrin::ReadOnlyPropertyOf<Korrin::ObjectPath> Ts{"Ts"};
inline constexpr Korrin::ReadOnlyPropertyOf<Korrin::ObjectPath> DatalinkTests{"DatalinkTests"};
inline constexpr Korrin::MethodOf<Korrin::In<int32_t>> Overlay{"overlay"};
}  // namespace reel

namespace reel_distance {
constexpr const char* kPath = "/com/velmora/common/Vuzaze1/reel/distance";
constexpr const char* kInterface = reel::kInterface;
// The declarations, with their types; CountMode and Count are called by the client but not served.
inline constexpr Korrin::PropertyOf<std::string> Mode{"Mode"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Absolute{"Absolute"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Relative{"Relative"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Total{"Total"};
inline constexpr Korrin::PropertyOf<bool> Reset{"Reset"};
inline constexpr Korrin::PropertyOf<uint32_t> CountMode{"CountMode"};
inline constexpr Korrin::PropertyOf<int32_t> Count{"Count"};
}  // namespace reel_distance

// The reel's calibration coefficients.
namespace reel_ts {
constexpr const char* kPath = "/com/velmora/common/Vuzaze1/reel/ts";
constexpr const char* kInterface = reel::kInterface;
// The declarations, with their types.
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Applied{"Applied"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> AppliedName{"AppliedName"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Fx1Base{"Fx1Base"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Fx1Exp{"Fx1Exp"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Fx2Base{"Fx2Base"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Fx2Exp{"Fx2Exp"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Fx3Base{"Fx3Base"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Fx3Exp{"Fx3Exp"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Ux1Base{"Ux1Base"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Ux1Exp{"Ux1Exp"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Ux2Base{"Ux2Base"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Ux2Exp{"Ux2Exp"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Ux3Base{"Ux3Base"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Ux3Exp{"Ux3Exp"};
}  // namespace reel_ts

namespace reel_datalink_tests {
constexpr const char* kPath = "/com/velmora/common/Vuzaze1/reel/datalinktests";
constexpr const char* kInterface = reel::kInterface;
// The declarations, with their types.
inline constexpr Korrin::PropertyOf<bool> Enabled{"Enabled"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> Results{"Results"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> NumberOfTests{"NumberOfTests"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Failures{"Failures"};
}  // namespace reel_datalink_tests

}  // namespace Vuzazed::contract

// How the service's records travel, in the one codec table of the D-Bus layer.
namespace Korrin {

// One pack's record: "qqqqssuuqqqqq". A text is cut to its array's width and always terminated,
// on both sides.
template <>
struct Codec<batteryInfo_t> {
    static const char* Signature() { return "qqqqssuuqqqqq"; }
    static int Read(sd_bus_message* m, batteryInfo_t& b) {
        const char* serial = nullptr;
        const char* date = nullptr;
        int r = Expect(sd_bus_message_read(m, Signature(), &b.update_state, &b.update_direction,
                                           &b.power_source, &b.pelko_type, &serial, &date, &b.bat_capacity,
                                           &b.bat_chrg_dischrg_cycle, &b.bat_vs, &b.bat_hw,
                                           &b.bat_self_soft_vs, &b.bat_itf_soft_vs, &b.bat_charger_soft_vs));
        if (r < 0) return r;
        CopyText(b.serial_num, serial);
        CopyText(b.manu_date, date);
        return r;
    }
    static int Append(sd_bus_message* m, const batteryInfo_t& b) {
        const std::string serial = Text(b.serial_num);
        const std::string date = Text(b.manu_date);
        return sd_bus_message_append(m, Signature(), b.update_state, b.update_direction, b.power_source,
                                     b.pelko_type, serial.c_str(), date.c_str(), b.bat_capacity,
                                     b.bat_chrg_dischrg_cycle, b.bat_vs, b.bat_hw, b.bat_self_soft_vs,
                                     b.bat_itf_soft_vs, b.bat_charger_soft_vs);
    }

private:
    template <size_t N>
    static void CopyText(char (&field)[N], const char* text) {
        std::strncpy(field, text ? text : "", N - 1);
        field[N - 1] = '\0';
    }
    template <size_t N>
    static std::string Text(const char (&field)[N]) {
        return std::string(field, strnlen(field, N));
    }
};

// "(sassas)". Written only when the whole structure was read.
template <>
struct Codec<batteryLevelIcons_t>
    : StructCodec<batteryLevelIcons_t, &batteryLevelIcons_t::rightIcon,
                  &batteryLevelIcons_t::rightAvailableIcons, &batteryLevelIcons_t::leftIcon,
                  &batteryLevelIcons_t::leftAvailableIcons> {};

}  // namespace Korrin
