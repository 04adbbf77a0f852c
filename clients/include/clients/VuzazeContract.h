#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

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
// Signals.
constexpr const char* kKeyPressEvent = "KeyPressEvent";
constexpr const char* kMagnometerEvent = "MagnometerEvent";
constexpr const char* kFaultEvent = "FaultEvent";
constexpr const char* kBatteryEvent = "BatteryEvent";
constexpr const char* kVideoStatusChanged = "VideoStatusChanged";
constexpr const char* kReelStatusChanged = "ReelStatusChanged";
constexpr const char* kDatalinkEvent = "DatalinkEvent";
// The signals the server emits and its client takes: key, time, state, press duration; the video
// status.
inline const Korrin::Signal<int32_t, int32_t, int32_t, int32_t> KeyPressEvent{kKeyPressEvent};
inline const Korrin::Signal<int32_t> VideoStatusChanged{kVideoStatusChanged};
// Properties.
constexpr const char* kGetVuzazeSwVersion = "GetVuzazeSwVersion";
constexpr const char* kGetVuzazeHwVersion = "GetVuzazeHwVersion";
constexpr const char* kGetKeypadPicVersion = "GetKeypadPicVersion";
constexpr const char* kGetPowerKey = "GetPowerKey";
constexpr const char* kRemoteIP = "RemoteIP";
constexpr const char* kRemoteDBusAddress = "RemoteDBusAddress";
constexpr const char* kVideoStatus = "VideoStatus";
// Methods.
constexpr const char* kGetPowerStates = "GetPowerStates";
constexpr const char* kSetPowerState = "SetPowerState";
constexpr const char* kSetPowerTimeout = "SetPowerTimeout";
constexpr const char* kGetKeyPadState = "GetKeyPadState";
// GetKeyPadState answers an "i" for each of the 18 keys the board reports (1: held), then one for
// each of the 5 LEDs (its state).
constexpr size_t kKeyPadStateValues = 18 + 5;
constexpr const char* kSetLedState = "SetLedState";
constexpr const char* kSetLedStates = "SetLedStates";
constexpr const char* kGetMagSensorState = "GetMagSensorState";
constexpr const char* kGetTestString = "GetTestString";
constexpr const char* kGetFixedLenTestString = "GetFixedLenTestString";
constexpr const char* kLoopTestStatus = "LoopTestStatus";
constexpr const char* kCheckStreamStatus = "CheckStreamStatus";
constexpr const char* kBeepBuzzer = "BeepBuzzer";
constexpr const char* kCtrlDlUsClk = "CtrlDlUsClk";
constexpr const char* kGetVideoDetected = "GetVideoDetected";
constexpr const char* kGetGpsVersion = "GetGpsVersion";
constexpr const char* kSetForcePowerDown = "SetForcePowerDown";
constexpr const char* kSetRemote = "SetRemote";
constexpr const char* kSetLocal = "SetLocal";
// Called by the client but not served: the service publishes the status as kVideoStatus only.
constexpr const char* kGetVideoStatus = "GetVideoStatus";
// The declarations, with their types.
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> GetVuzazeSwVersion{kGetVuzazeSwVersion};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> GetVuzazeHwVersion{kGetVuzazeHwVersion};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> GetKeypadPicVersion{kGetKeypadPicVersion};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> GetPowerKey{kGetPowerKey};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> RemoteIP{kRemoteIP};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> RemoteDBusAddress{kRemoteDBusAddress};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> VideoStatus{kVideoStatus};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<bool, bool, bool, bool, bool>> GetPowerStates{
    kGetPowerStates};
inline constexpr Korrin::MethodOf<Korrin::In<int32_t, int32_t>, Korrin::Out<bool>> SetPowerState{
    kSetPowerState};
inline constexpr Korrin::MethodOf<Korrin::In<uint32_t>, Korrin::Out<bool>> SetPowerTimeout{kSetPowerTimeout};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::OutOf<int32_t, kKeyPadStateValues>> GetKeyPadState{
    kGetKeyPadState};
inline constexpr Korrin::MethodOf<Korrin::In<uint32_t, uint32_t>> SetLedState{kSetLedState};
inline constexpr Korrin::MethodOf<Korrin::In<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>,
                                  Korrin::Out<bool>>
    SetLedStates{kSetLedStates};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<bool>> GetMagSensorState{kGetMagSensorState};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<bool, std::string>> GetTestString{kGetTestString};
inline constexpr Korrin::MethodOf<Korrin::In<int32_t>, Korrin::Out<bool, std::string>> GetFixedLenTestString{
    kGetFixedLenTestString};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<bool, int32_t>> LoopTestStatus{kLoopTestStatus};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<bool, int32_t>> CheckStreamStatus{
    kCheckStreamStatus};
inline constexpr Korrin::MethodOf<Korrin::In<uint32_t, uint32_t, uint32_t>, Korrin::Out<bool>> BeepBuzzer{
    kBeepBuzzer};
inline constexpr Korrin::MethodOf<Korrin::In<int32_t>, Korrin::Out<bool>> CtrlDlUsClk{kCtrlDlUsClk};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<int32_t>> GetVideoDetected{kGetVideoDetected};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<bool, int32_t, uint32_t>> GetGpsVersion{
    kGetGpsVersion};
inline constexpr Korrin::MethodOf<Korrin::In<bool>, Korrin::Out<bool>> SetForcePowerDown{kSetForcePowerDown};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>> SetRemote{kSetRemote};
inline constexpr Korrin::MethodOf<> SetLocal{kSetLocal};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<int32_t>> GetVideoStatus{kGetVideoStatus};
}  // namespace control

namespace camera {
constexpr const char* kPath = "/com/velmora/common/Vuzaze1/camera";
constexpr const char* kInterface = "com.velmora.common.Vuzaze1.camera";
constexpr const char* kSonde = "Sonde";
constexpr const char* kAtex = "Atex";
constexpr const char* kBrightness = "Brightness";
// The declarations, with their types.
inline constexpr Korrin::PropertyOf<bool> Sonde{kSonde};
inline constexpr Korrin::PropertyOf<bool> Atex{kAtex};
inline constexpr Korrin::PropertyOf<int32_t> Brightness{kBrightness};
}  // namespace camera

// One boolean property per key of the virtual keypad.
namespace keypad {
constexpr const char* kPath = "/com/velmora/common/Vuzaze1/keypad";
constexpr const char* kInterface = "com.velmora.common.Vuzaze1.keypad";
constexpr const char* kKeyUp = "KeyUp";
constexpr const char* kKeyDown = "KeyDown";
constexpr const char* kKeyLeft = "KeyLeft";
constexpr const char* kKeyRight = "KeyRight";
constexpr const char* kKeySelect = "KeySelect";
constexpr const char* kKeyZero = "KeyZero";
constexpr const char* kKeySonde = "KeySonde";
constexpr const char* kKeyBrightness = "KeyBrightness";
constexpr const char* kKeyMenu = "KeyMenu";
constexpr const char* kKeyVideo = "KeyVideo";
constexpr const char* kKeyPhoto = "KeyPhoto";
constexpr const char* kKeyMic = "KeyMic";
constexpr const char* kKeyFolder = "KeyFolder";
constexpr const char* kKeyPencil = "KeyPencil";
constexpr const char* kKeyStar = "KeyStar";
constexpr const char* kCtrlKeyPhoto = "CtrlKeyPhoto";
constexpr const char* kCtrlShiftKeyPhoto = "CtrlShiftKeyPhoto";
// The declarations, with their types.
inline constexpr Korrin::PropertyOf<bool> KeyUp{kKeyUp};
inline constexpr Korrin::PropertyOf<bool> KeyDown{kKeyDown};
inline constexpr Korrin::PropertyOf<bool> KeyLeft{kKeyLeft};
inline constexpr Korrin::PropertyOf<bool> KeyRight{kKeyRight};
inline constexpr Korrin::PropertyOf<bool> KeySelect{kKeySelect};
inline constexpr Korrin::PropertyOf<bool> KeyZero{kKeyZero};
inline constexpr Korrin::PropertyOf<bool> KeySonde{kKeySonde};
inline constexpr Korrin::PropertyOf<bool> KeyBrightness{kKeyBrightness};
inline constexpr Korrin::PropertyOf<bool> KeyMenu{kKeyMenu};
inline constexpr Korrin::PropertyOf<bool> KeyVideo{kKeyVideo};
inline constexpr Korrin::PropertyOf<bool> KeyPhoto{kKeyPhoto};
inline constexpr Korrin::PropertyOf<bool> KeyMic{kKeyMic};
inline constexpr Korrin::PropertyOf<bool> KeyFolder{kKeyFolder};
inline constexpr Korrin::PropertyOf<bool> KeyPencil{kKeyPencil};
inline constexpr Korrin::PropertyOf<bool> KeyStar{kKeyStar};
inline constexpr Korrin::PropertyOf<bool> CtrlKeyPhoto{kCtrlKeyPhoto};
inline constexpr Korrin::PropertyOf<bool> CtrlShiftKeyPhoto{kCtrlShiftKeyPhoto};
}  // namespace keypad

namespace cooling {
constexpr const char* kPath = "/com/velmora/common/Vuzaze1/cooling";
constexpr const char* kInterface = "com.velmora.common.Vuzaze1.cooling";
constexpr const char* kFanCtrlMode = "FanCtrlMode";
constexpr const char* kManualFanSpeed = "ManualFanSpeed";
constexpr const char* kFanCtrlRangeMinTemp = "FanCtrlRangeMinTemp";
constexpr const char* kFanCtrlRangeMaxTemp = "FanCtrlRangeMaxTemp";
constexpr const char* kCpuTempAvgPeriod = "CpuTempAvgPeriod";
constexpr const char* kEmitStatusChanges = "EmitStatusChanges";
constexpr const char* kCpuTemp = "CpuTemp";
constexpr const char* kFanSpeed = "FanSpeed";
// The declarations, with their types.
inline constexpr Korrin::PropertyOf<std::string> FanCtrlMode{kFanCtrlMode};
inline constexpr Korrin::PropertyOf<uint8_t> ManualFanSpeed{kManualFanSpeed};
inline constexpr Korrin::PropertyOf<int16_t> FanCtrlRangeMinTemp{kFanCtrlRangeMinTemp};
inline constexpr Korrin::PropertyOf<int16_t> FanCtrlRangeMaxTemp{kFanCtrlRangeMaxTemp};
inline constexpr Korrin::PropertyOf<uint8_t> CpuTempAvgPeriod{kCpuTempAvgPeriod};
inline constexpr Korrin::PropertyOf<bool> EmitStatusChanges{kEmitStatusChanges};
inline constexpr Korrin::ReadOnlyPropertyOf<int16_t> CpuTemp{kCpuTemp};
inline constexpr Korrin::ReadOnlyPropertyOf<uint8_t> FanSpeed{kFanSpeed};
}  // namespace cooling

namespace power {
constexpr const char* kPath = "/com/velmora/common/Vuzaze1/power";
constexpr const char* kInterface = "com.velmora.common.Vuzaze1.power";
// Properties.
constexpr const char* kActivePowerSource = "ActivePowerSource";
constexpr const char* kBatteryTypes = "BatteryTypes";
constexpr const char* kBatteryVoltages = "BatteryVoltages";
constexpr const char* kBatteryChargePercentages = "BatteryChargePercentages";
constexpr const char* kBatteryLevelIcons = "BatteryLevelIcons";
constexpr const char* kLowBatteryWarnings = "LowBatteryWarnings";
constexpr const char* kSystemPowerLevel = "SystemPowerLevel";
constexpr const char* kPermittedActions = "PermittedActions";
constexpr const char* kBatteryDrainMode = "BatteryDrainMode";
// Methods.
constexpr const char* kGetBatteryInfo = "GetBatteryInfo";
constexpr const char* kGetBatteryUpdateState = "GetBatteryUpdateState";
constexpr const char* kGetBatteryUpdateDirection = "GetBatteryUpdateDirection";
constexpr const char* kRequestBatteryData = "RequestBatteryData";
constexpr const char* kGetPowerSufficientForAction = "GetPowerSufficientForAction";
// The declarations, with their types.
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> ActivePowerSource{kActivePowerSource};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<uint32_t>> BatteryTypes{kBatteryTypes};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<int32_t>> BatteryVoltages{kBatteryVoltages};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<int32_t>> BatteryChargePercentages{
    kBatteryChargePercentages};
inline constexpr Korrin::ReadOnlyPropertyOf<batteryLevelIcons_t> BatteryLevelIcons{kBatteryLevelIcons};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<bool>> LowBatteryWarnings{kLowBatteryWarnings};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> SystemPowerLevel{kSystemPowerLevel};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<bool>> PermittedActions{kPermittedActions};
inline constexpr Korrin::PropertyOf<int32_t> BatteryDrainMode{kBatteryDrainMode};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<bool, batteryInfo_t, batteryInfo_t>>
    GetBatteryInfo{kGetBatteryInfo};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<int32_t>> GetBatteryUpdateState{
    kGetBatteryUpdateState};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<int32_t>> GetBatteryUpdateDirection{
    kGetBatteryUpdateDirection};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<bool>> RequestBatteryData{kRequestBatteryData};
inline constexpr Korrin::MethodOf<Korrin::In<int32_t>, Korrin::Out<int32_t>> GetPowerSufficientForAction{
    kGetPowerSufficientForAction};
}  // namespace power

// The reel and its sub-objects exist only while a reel is connected; all four carry one
// interface.
namespace reel {
constexpr const char* kPath = "/com/velmora/common/Vuzaze1/reel";
constexpr const char* kInterface = "com.velmora.common.Vuzaze1.reel";
constexpr const char* kConnected = "Connected";
constexpr const char* kStatus = "Status";
constexpr const char* kType = "Type";
constexpr const char* kOdometer = "Odometer";
constexpr const char* kFirmwareVersion = "FirmwareVersion";
constexpr const char* kTimeDateOverlay = "TimeDateOverlay";
constexpr const char* kCountOverlay = "CountOverlay";
constexpr const char* kTextOverlay = "TextOverlay";
constexpr const char* kCableLen = "CableLen";
constexpr const char* kCountType = "CountType";
constexpr const char* kTypeValue = "TypeValue";
constexpr const char* kSerialNumber = "SerialNumber";
constexpr const char* kBremstockSerialNumber = "BremstockSerialNumber";
// The sub-objects' paths, as properties.
constexpr const char* kDistance = "Distance";
constexpr const char* kTs = "Ts";
constexpr const char* kDatalinkTests = "DatalinkTests";
// Methods.
constexpr const char* kOverlay = "overlay";
// The declarations, with their types.
inline constexpr Korrin::ReadOnlyPropertyOf<bool> Connected{kConnected};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Status{kStatus};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> Type{kType};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Odometer{kOdometer};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> FirmwareVersion{kFirmwareVersion};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> TimeDateOverlay{kTimeDateOverlay};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> CountOverlay{kCountOverlay};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> TextOverlay{kTextOverlay};
inline constexpr Korrin::PropertyOf<int32_t> CableLen{kCableLen};
inline constexpr Korrin::PropertyOf<int32_t> CountType{kCountType};
inline constexpr Korrin::PropertyOf<int32_t> TypeValue{kTypeValue};
inline constexpr Korrin::PropertyOf<std::string> SerialNumber{kSerialNumber};
inline constexpr Korrin::PropertyOf<std::string> BremstockSerialNumber{kBremstockSerialNumber};
inline constexpr Korrin::ReadOnlyPropertyOf<Korrin::ObjectPath> Distance{kDistance};
inline constexpr Korrin::ReadOnlyPropertyOf<Korrin::ObjectPath> Ts{kTs};
inline constexpr Korrin::ReadOnlyPropertyOf<Korrin::ObjectPath> DatalinkTests{kDatalinkTests};
inline constexpr Korrin::MethodOf<Korrin::In<int32_t>> Overlay{kOverlay};
}  // namespace reel

namespace reel_distance {
constexpr const char* kPath = "/com/velmora/common/Vuzaze1/reel/distance";
constexpr const char* kInterface = reel::kInterface;
constexpr const char* kMode = "Mode";
constexpr const char* kAbsolute = "Absolute";
constexpr const char* kRelative = "Relative";
constexpr const char* kTotal = "Total";
constexpr const char* kReset = "Reset";
// Called by the client but not served.
constexpr const char* kCountMode = "CountMode";
constexpr const char* kCount = "Count";
// The declarations, with their types.
inline constexpr Korrin::PropertyOf<std::string> Mode{kMode};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Absolute{kAbsolute};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Relative{kRelative};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Total{kTotal};
inline constexpr Korrin::PropertyOf<bool> Reset{kReset};
inline constexpr Korrin::PropertyOf<uint32_t> CountMode{kCountMode};
inline constexpr Korrin::PropertyOf<int32_t> Count{kCount};
}  // namespace reel_distance

// The reel's calibration coefficients.
namespace reel_ts {
constexpr const char* kPath = "/com/velmora/common/Vuzaze1/reel/ts";
constexpr const char* kInterface = reel::kInterface;
constexpr const char* kApplied = "Applied";
constexpr const char* kAppliedName = "AppliedName";
constexpr const char* kFx1Base = "Fx1Base";
constexpr const char* kFx1Exp = "Fx1Exp";
constexpr const char* kFx2Base = "Fx2Base";
constexpr const char* kFx2Exp = "Fx2Exp";
constexpr const char* kFx3Base = "Fx3Base";
constexpr const char* kFx3Exp = "Fx3Exp";
constexpr const char* kUx1Base = "Ux1Base";
constexpr const char* kUx1Exp = "Ux1Exp";
constexpr const char* kUx2Base = "Ux2Base";
constexpr const char* kUx2Exp = "Ux2Exp";
constexpr const char* kUx3Base = "Ux3Base";
constexpr const char* kUx3Exp = "Ux3Exp";
// The declarations, with their types.
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Applied{kApplied};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> AppliedName{kAppliedName};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Fx1Base{kFx1Base};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Fx1Exp{kFx1Exp};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Fx2Base{kFx2Base};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Fx2Exp{kFx2Exp};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Fx3Base{kFx3Base};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Fx3Exp{kFx3Exp};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Ux1Base{kUx1Base};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Ux1Exp{kUx1Exp};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Ux2Base{kUx2Base};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Ux2Exp{kUx2Exp};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Ux3Base{kUx3Base};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Ux3Exp{kUx3Exp};
}  // namespace reel_ts

namespace reel_datalink_tests {
constexpr const char* kPath = "/com/velmora/common/Vuzaze1/reel/datalinktests";
constexpr const char* kInterface = reel::kInterface;
constexpr const char* kEnabled = "Enabled";
constexpr const char* kResults = "Results";
constexpr const char* kNumberOfTests = "NumberOfTests";
constexpr const char* kFailures = "Failures";
// The declarations, with their types.
inline constexpr Korrin::PropertyOf<bool> Enabled{kEnabled};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> Results{kResults};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> NumberOfTests{kNumberOfTests};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> Failures{kFailures};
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
