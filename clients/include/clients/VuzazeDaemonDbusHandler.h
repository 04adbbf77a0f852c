#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "clients/ClientFrame.h"
#include "clients/VuzazeContract.h"
#include "korrin/DbusListener.h"
#include "korrin/PropertyMaps.h"

namespace Vuzazed {

// The objects of the board daemon's service the client calls, each bound to the service.
namespace objects {
inline constexpr clients::RemoteObject kControl{contract::kServiceName, contract::control::kPath,
                                                contract::control::kInterface};
inline constexpr clients::RemoteObject kCamera{contract::kServiceName, contract::camera::kPath,
                                               contract::camera::kInterface};
inline constexpr clients::RemoteObject kCooling{contract::kServiceName, contract::cooling::kPath,
                                                contract::cooling::kInterface};
inline constexpr clients::RemoteObject kPower{contract::kServiceName, contract::power::kPath,
                                              contract::power::kInterface};
inline constexpr clients::RemoteObject kReel{contract::kServiceName, contract::reel::kPath,
                                             contract::reel::kInterface};
inline constexpr clients::RemoteObject kReelDistance{contract::kServiceName, contract::reel_distance::kPath,
                                                     contract::reel_distance::kInterface};
}  // namespace objects

// The rows of every member the client uses, each named as its failure texts name it.

// Root object, Control interface.
inline constexpr auto VUZAZE_DAEMON_PROP_VIDEO_STATUS =
    objects::kControl.Property(contract::control::VideoStatus, "VUZAZE_DAEMON_PROP_VIDEO_STATUS");
// The three version reads log nothing of their own.
inline constexpr auto VUZAZE_DAEMON_PROP_SW_VERSION =
    objects::kControl.Property(contract::control::GetVuzazeSwVersion);
inline constexpr auto VUZAZE_DAEMON_PROP_HW_VERSION =
    objects::kControl.Property(contract::control::GetVuzazeHwVersion);
inline constexpr auto VUZAZE_DAEMON_PROP_PIC_VERSION =
    objects::kControl.Property(contract::control::GetKeypadPicVersion);
inline constexpr auto VUZAZE_DAEMON_PROP_REMOTE_IP =
    objects::kControl.Property(contract::control::RemoteIP, "VUZAZE_DAEMON_PROP_REMOTE_IP");
inline constexpr auto VUZAZE_DAEMON_PROP_REMOTE_DBUS_ADDR =
    objects::kControl.Property(contract::control::RemoteDBusAddress, "VUZAZE_DAEMON_PROP_REMOTE_DBUS_ADDR");

inline constexpr auto VUZAZE_DAEMON_METHOD_GET_VIDEO_STATUS =
    objects::kControl.Method(contract::control::GetVideoStatus);
inline constexpr auto VUZAZE_DAEMON_METHOD_SET_LED_STATE =
    objects::kControl.Method(contract::control::SetLedState)
        .CallFailed("sd_bus_call_method SetLedState failed (r = %d)");
inline constexpr auto VUZAZE_DAEMON_METHOD_BEEP_BUZZER =
    objects::kControl.Method(contract::control::BeepBuzzer)
        .ReadFailed("BeepBuzzer: sd_bus_message_read failed (r = %d)");
inline constexpr auto VUZAZE_DAEMON_METHOD_SET_POWER_STATE =
    objects::kControl.Method(contract::control::SetPowerState)
        .ReadFailed("SetPowerState: sd_bus_message_read failed (r = %d)");
inline constexpr auto VUZAZE_DAEMON_METHOD_GET_POWER_STATES =
    objects::kControl.Method(contract::control::GetPowerStates);
inline constexpr auto VUZAZE_DAEMON_METHOD_SET_REMOTE =
    objects::kControl.Method(contract::control::SetRemote)
        .OpenOrCallFailed("Failed to set remote credentials for VuzazeDaemon: %d, %s");
inline constexpr auto VUZAZE_DAEMON_METHOD_SET_LOCAL =
    objects::kControl.Method(contract::control::SetLocal)
        .OpenOrCallFailed("Failed to clear remote credentials for VuzazeDaemon: %d, %s");

// Camera object.
inline constexpr auto VUZAZE_DAEMON_PROP_CAMERA_LED_BRIGHTNESS =
    objects::kCamera.Property(contract::camera::Brightness, "VUZAZE_DAEMON_PROP_CAMERA_LED_BRIGHTNESS");
inline constexpr auto VUZAZE_DAEMON_PROP_CAMERA_SONDE =
    objects::kCamera.Property(contract::camera::Sonde, "VUZAZE_DAEMON_PROP_CAMERA_SONDE");
inline constexpr auto VUZAZE_DAEMON_PROP_CAMERA_ATEX =
    objects::kCamera.Property(contract::camera::Atex, "VUZAZE_DAEMON_PROP_CAMERA_ATEX");

// Cooling object.
inline constexpr auto VUZAZE_DAEMON_PROP_COOLING_CPU_TEMP =
    objects::kCooling.Property(contract::cooling::CpuTemp, "VUZAZE_DAEMON_PROP_COOLING_CPU_TEMP");
inline constexpr auto VUZAZE_DAEMON_PROP_COOLING_FAN_SPEED =
    objects::kCooling.Property(contract::cooling::FanSpeed, "VUZAZE_DAEMON_PROP_COOLING_FAN_SPEED");
inline constexpr auto VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_MODE =
    objects::kCooling.Property(contract::cooling::FanCtrlMode, "VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_MODE");
inline constexpr auto VUZAZE_DAEMON_PROP_COOLING_MANUAL_FAN_SPEED = objects::kCooling.Property(
    contract::cooling::ManualFanSpeed, "VUZAZE_DAEMON_PROP_COOLING_MANUAL_FAN_SPEED");
inline constexpr auto VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_RANGE_MIN_TEMP = objects::kCooling.Property(
    contract::cooling::FanCtrlRangeMinTemp, "VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_RANGE_MIN_TEMP");
inline constexpr auto VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_RANGE_MAX_TEMP = objects::kCooling.Property(
    contract::cooling::FanCtrlRangeMaxTemp, "VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_RANGE_MAX_TEMP");
inline constexpr auto VUZAZE_DAEMON_PROP_COOLING_CPU_TEMP_AVG_PERIOD = objects::kCooling.Property(
    contract::cooling::CpuTempAvgPeriod, "VUZAZE_DAEMON_PROP_COOLING_CPU_TEMP_AVG_PERIOD");
inline constexpr auto VUZAZE_DAEMON_PROP_COOLING_EMIT_STATUS_CHANGES = objects::kCooling.Property(
    contract::cooling::EmitStatusChanges, "VUZAZE_DAEMON_PROP_COOLING_EMIT_STATUS_CHANGES");

// Power object.
inline constexpr auto POWER_PROP_ACTIVE_POWER_SOURCE =
    objects::kPower.Property(contract::power::ActivePowerSource, "POWER_PROP_ACTIVE_POWER_SOURCE");
inline constexpr auto POWER_PROP_POWER_LEVEL =
    objects::kPower.Property(contract::power::SystemPowerLevel, "POWER_PROP_POWER_LEVEL");
inline constexpr auto POWER_PROP_BATTERY_DRAIN_MODE =
    objects::kPower.Property(contract::power::BatteryDrainMode, "POWER_PROP_BATTERY_DRAIN_MODE");
inline constexpr auto POWER_PROP_BATTERY_VOLTAGES =
    objects::kPower.Property(contract::power::BatteryVoltages, "POWER_PROP_BATTERY_VOLTAGES");
inline constexpr auto POWER_PROP_BATTERY_CHARGE_PERCENTAGES = objects::kPower.Property(
    contract::power::BatteryChargePercentages, "POWER_PROP_BATTERY_CHARGE_PERCENTAGES");
inline constexpr auto POWER_PROP_BATTERY_TYPES =
    objects::kPower.Property(contract::power::BatteryTypes, "POWER_PROP_BATTERY_TYPES");
inline constexpr auto POWER_PROP_LOW_BATTERY_WARNINGS =
    objects::kPower.Property(contract::power::LowBatteryWarnings, "POWER_PROP_LOW_BATTERY_WARNINGS");
inline constexpr auto POWER_PROP_PERMITTED_ACTIONS =
    objects::kPower.Property(contract::power::PermittedActions, "POWER_PROP_PERMITTED_ACTIONS");
// Read step by step with sd_bus_get_property, each step logging its own failure.
inline constexpr auto POWER_PROP_BATTERY_LEVEL_ICONS =
    objects::kPower.Property(contract::power::BatteryLevelIcons);

inline constexpr auto POWER_METHOD_GET_POWER_SUFFICIENT_FOR_ACTION =
    objects::kPower.Method(contract::power::GetPowerSufficientForAction)
        .OpenFailed("GetPowerSufficientForAction: sd_bus_open_user failed r = %d\n")
        .CallFailed("GetPowerSufficientForAction: sd_bus_call_method failed (r = %d)")
        .ReadFailed("GetPowerSufficientForAction: sd_bus_message_read failed (r = %d)");
inline constexpr auto POWER_METHOD_GET_BATTERY_UPDATE_STATE =
    objects::kPower.Method(contract::power::GetBatteryUpdateState)
        .CallFailed("sd_bus_call_method GetBatteryUpdate failed (r = %d)")
        .ReadFailed("sd_bus_message_read failed (r = %d)");
inline constexpr auto POWER_METHOD_GET_BATTERY_UPDATE_DIRECTION =
    objects::kPower.Method(contract::power::GetBatteryUpdateDirection)
        .CallFailed("sd_bus_call_method GetBatteryUpdateDirection failed (r = %d)")
        .ReadFailed("sd_bus_message_read failed (r = %d)");
inline constexpr auto POWER_METHOD_REQUEST_BATTERY_DATA =
    objects::kPower.Method(contract::power::RequestBatteryData)
        .OpenFailed("RequestGetBatteryData: sd_bus_open_user failed r = %d")
        .CallFailed("RequestGetBatteryData: sd_bus_call_method failed (r = %d)")
        .ReadFailed("RequestGetBatteryData: sd_bus_message_read failed (r = %d)");
// The service's success flag, then the right pack's record and the left pack's.
inline constexpr auto POWER_METHOD_GET_BATTERY_INFO =
    objects::kPower.Method(contract::power::GetBatteryInfo)
        .Calling("libkorrin - VuzazeDaemonDbusHandler::GetBatteryInfo calling %s dbus method.\n")
        .CallFailed(
            "libkorrin - VuzazeDaemonDbusHandler::GetBatteryInfo sd_bus_call_method GetBatInfo failed (r = "
            "%d), %s\n")
        .Reading("libkorrin - VuzazeDaemonDbusHandler::GetBatteryInfo reading returned message.\n")
        .ReadFailed(
            "libkorrin - VuzazeDaemonDbusHandler::GetBatteryInfo sd_bus_message_read failed (r = %d)");

// Reel objects.
inline constexpr auto VUZAZE_DAEMON_PROP_REEL_CONNECTED =
    objects::kReel.Property(contract::reel::Connected, "VUZAZE_DAEMON_PROP_REEL_CONNECTED");
inline constexpr auto VUZAZE_DAEMON_PROP_REEL_STATUS =
    objects::kReel.Property(contract::reel::Status, "VUZAZE_DAEMON_PROP_REEL_STATUS");
inline constexpr auto VUZAZE_DAEMON_PROP_REEL_SERIAL_NUMBER =
    objects::kReel.Property(contract::reel::SerialNumber, "VUZAZE_DAEMON_PROP_REEL_SERIAL_NUMBER");
inline constexpr auto VUZAZE_DAEMON_PROP_REEL_DIST_MODE =
    objects::kReelDistance.Property(contract::reel_distance::Mode, "VUZAZE_DAEMON_PROP_REEL_DIST_MODE");
inline constexpr auto VUZAZE_DAEMON_PROP_REEL_DIST_ABS =
    objects::kReelDistance.Property(contract::reel_distance::Absolute, "VUZAZE_DAEMON_PROP_REEL_DIST_ABS");
inline constexpr auto VUZAZE_DAEMON_PROP_REEL_DIST_REL =
    objects::kReelDistance.Property(contract::reel_distance::Relative, "VUZAZE_DAEMON_PROP_REEL_DIST_REL");
inline constexpr auto VUZAZE_DAEMON_PROP_REEL_COUNT_MODE =
    objects::kReelDistance.Property(contract::reel_distance::CountMode, "VUZAZE_DAEMON_PROP_REEL_COUNT_MODE");
inline constexpr auto VUZAZE_DAEMON_PROP_REEL_COUNT =
    objects::kReelDistance.Property(contract::reel_distance::Count, "VUZAZE_DAEMON_PROP_REEL_COUNT");
inline constexpr auto VUZAZE_DAEMON_METHOD_REEL_OVERLAY =
    objects::kReel.Method(contract::reel::Overlay)
        .OpenOrCallFailed("Failed to set analog reel display: %d, %s");

// The reel's count mode.
enum CountMode : uint32_t {
    COUNT_MODE_ABSOLUTE = 0,
    COUNT_MODE_RELATIVE = 1,
    COUNT_MODE_UNKNOWN = 2,
};

// Results of OpenBus.
constexpr int OPENED_LOCAL_BUS = 1;
constexpr int OPENED_REMOTE_BUS = 2;

// The client of the Vuzuru board daemon. Static members call the service on a connection of their
// own; an instance on the daemon's event loop turns the service's signals into the signals below.
//
// The camera and reel members live in source files of their own, so programs that do not call
// them (the Bluetooth and system daemons) do not carry them.
class VuzazeDaemonDbusHandler : public Korrin::DbusListener {
public:
    explicit VuzazeDaemonDbusHandler(sd_event* loop);
    ~VuzazeDaemonDbusHandler() override;

    // Subscribes the nine signals of the service; 0, or the combined result after a failure (the
    // instance is then disconnected).
    int Listen();

    // Control interface.
    static int GetPropVideoStatus(int32_t& status);
    // The service publishes the video status as a property only: this call always fails against it.
    static int GetVideoStatus(int32_t& status);
    static int SetLedState(uint32_t led, uint32_t value);
    // The board's refusal is only logged: a non-negative result says the reply was read.
    static int BeepBuzzer(uint32_t duration, uint32_t period, uint32_t count);
    static int GetVuzazeSwVersion(std::string& version);
    static int GetVuzazeHwVersion(std::string& version);
    static int GetPicVersion(std::string& version);
    static int SetPowerState(int index, int on, bool& done);
    // Inserts "system", "gps", "camera", "usb_h" and "usb_p"; keys the map holds keep their value.
    static int GetPowerStates(std::map<std::string, bool>& states);

    // Camera object.
    static int GetCameraLedBrightness(int& brightness);
    static int SetCameraLedBrightness(int brightness);
    static int GetCameraSonde(bool& sonde);
    static int SetCameraSonde(bool sonde);
    static int GetCameraAtex(bool& atex);
    static int SetCameraAtex(bool atex);

    // Cooling object. Setters only read their argument.
    static int GetCPUtempC(int16_t& temperature);
    static int GetFanSpeed(uint8_t& speed);
    static int SetFanCtrlMode(std::string& mode);
    static int GetFanCtrlMode(std::string& mode);
    static int SetManualFanSpeed(uint8_t& speed);
    static int GetManualFanSpeed(uint8_t& speed);
    static int SetFanCtrlRangeMinTempC(int16_t& temperature);
    static int GetFanCtrlRangeMinTempC(int16_t& temperature);
    static int SetFanCtrlRangeMaxTempC(int16_t& temperature);
    static int GetFanCtrlRangeMaxTempC(int16_t& temperature);
    static int SetCPUtempAveragingPeriod(uint8_t& period);
    static int GetCPUtempAveragingPeriod(uint8_t& period);
    static int SetEmitStatusChanges(bool& emit);
    static int GetEmitStatusChanges(bool& emit);

    // Power object. Pairs come back as (left, right): left is element 1 of the service's array.
    static int GetPowerSource(ActivePowerSource& source);
    static int GetSystemPowerLevel(SystemPowerLevel& level);
    static int GetBatteryDrainMode(BatteryDrainMode& mode);
    static int SetBatteryDrainMode(BatteryDrainMode& mode);
    static int ReadBatteryVoltages(int& left, int& right);
    static int ReadBatteryChargePercentages(int& left, int& right);
    static int GetBatteryTypes(PelkoType& left, PelkoType& right);
    static int GetLowBatteryWarnings(bool& left, bool& right);
    static int GetPermittedActions(permittedActions_t& actions);
    static int GetAllPowerProperties(sdbus_utils::TypedPropertyMap& properties);
    // False whenever the service cannot be asked: no recording starts while the board is out of reach.
    static int GetPowerSufficientForAction(int action, bool& sufficient);
    static int GetBatteryUpdateState(bool& updating);
    static int GetBatteryUpdateDirection(int& direction);
    static int RequestGetBatteryData(bool& accepted);
    // The service's own success flag reaches only the log.
    static int GetBatteryInfo(bat_info_to_ui& info);
    static int GetBatteryLevelIcons(std::string& leftIcon, std::vector<std::string>& leftAvailableIcons,
                                    std::string& rightIcon, std::vector<std::string>& rightAvailableIcons);

    // Remote bus.
    static int SetRemote(const std::string& ip, const std::string& busAddress);
    static int SetLocal();
    static int GetRemoteIP(std::string& ip);
    static int GetRemoteDbusAddr(std::string& address);
    // Opens the remote bus the service names (OPENED_REMOTE_BUS) or, while either of its two
    // addresses is empty, the local user bus (OPENED_LOCAL_BUS); -1 when neither opens. The caller
    // releases the connection with sd_bus_close_unref: nothing is left to flush, and a flush would
    // wait for a remote peer that may never answer.
    static int OpenBus(sd_bus** bus);

    // Reel objects; they exist only while a reel is connected.
    static int GetReelStatus(int32_t& status);
    static int GetReelSerialNumber(std::string& serialNumber);
    static int SetReelSerialNumber(std::string serialNumber);
    static int GetReelDistanceSoftwareMode(std::string& mode);
    static int SetReelDistanceSoftwareMode(std::string mode);
    static int GetReelDistanceAbsolute(int32_t& distance);
    // The service's Absolute is read-only: this always fails against it.
    static int SetReelDistanceAbsolute(int32_t distance);
    static int GetReelDistanceRelative(int32_t& distance);
    // The service has no CountMode or Count: these four always fail against it.
    static int GetReelCountMode(CountMode& mode);
    static int SetReelCountMode(CountMode mode);
    static int GetReelCount(int& count);
    static int ZeroReelCount();
    static int SetAnalogReelDisplay(int value);
    // In remote mode a reel counts as connected without asking the remote service.
    static int GetReelConnected(bool& connected);
    static int GetAllReelProperties(sdbus_utils::TypedPropertyMap& properties);

    sigc::signal<void, int> VideoStatusChangedSignal;
    sigc::signal<void, int, int, int> KeyPressSignal;
    sigc::signal<void, sdbus_utils::TypedPropertyMap&> ReelPropertiesChangedSignal;
    sigc::signal<void, sdbus_utils::TypedPropertyMap&> ReelDistancePropertiesChangedSignal;
    sigc::signal<void, sdbus_utils::TypedPropertyMap&> PowerPropertiesChangedSignal;
    sigc::signal<void, sdbus_utils::TypedPropertyMap&> CoolingPropertiesChangedSignal;
    sigc::signal<void, const std::string&, bool> ObjectChangedSignal;
    sigc::signal<void, const std::string&, sdbus_utils::PropertyMap&> ControlPropertiesChangedSignal;

private:
    using TypedSignal = sigc::signal<void, sdbus_utils::TypedPropertyMap&>;
};

}  // namespace Vuzazed
