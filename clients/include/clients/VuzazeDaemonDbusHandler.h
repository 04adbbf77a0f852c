#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "clients/ClientFrame.h"
#include "korrin/DbusListener.h"
#include "korrin/PropertyMaps.h"
#include "murrel/PowerTypes.h"

namespace Vuzazed {

// Where the Vuzuru board daemon serves the board.
constexpr const char* VUZAZE_DAEMON_BUS_NAME = "com.velmora.common.Vuzaze1";
constexpr const char* VUZAZE_DAEMON_ROOT_PATH = "/com/velmora/common/Vuzaze1";
constexpr const char* VUZAZE_DAEMON_CONTROL_INTERFACE = "com.velmora.common.Vuzaze1.Control";
constexpr const char* VUZAZE_DAEMON_CAMERA_PATH = "/com/velmora/common/Vuzaze1/camera";
constexpr const char* VUZAZE_DAEMON_CAMERA_INTERFACE = "com.velmora.common.Vuzaze1.camera";
constexpr const char* VUZAZE_DAEMON_COOLING_PATH = "/com/velmora/common/Vuzaze1/cooling";
constexpr const char* VUZAZE_DAEMON_COOLING_INTERFACE = "com.velmora.common.Vuzaze1.cooling";
constexpr const char* VUZAZE_DAEMON_POWER_PATH = "/com/velmora/common/Vuzaze1/power";
constexpr const char* VUZAZE_DAEMON_POWER_INTERFACE = "com.velmora.common.Vuzaze1.power";
constexpr const char* VUZAZE_DAEMON_REEL_PATH = "/com/velmora/common/Vuzaze1/reel";
constexpr const char* VUZAZE_DAEMON_REEL_DISTANCE_PATH = "/com/velmora/common/Vuzaze1/reel/distance";
constexpr const char* VUZAZE_DAEMON_REEL_INTERFACE = "com.velmora.common.Vuzaze1.reel";

// The members the client calls, each named as the failure texts name it.
template <typename T>
using Property = clients::Property<T>;

// Root object, Control interface.
constexpr Property<int32_t> VUZAZE_DAEMON_PROP_VIDEO_STATUS{VUZAZE_DAEMON_ROOT_PATH,
                                                            VUZAZE_DAEMON_CONTROL_INTERFACE, "VideoStatus",
                                                            "VUZAZE_DAEMON_PROP_VIDEO_STATUS"};
// The three version reads log nothing of their own.
constexpr Property<std::string> VUZAZE_DAEMON_PROP_SW_VERSION{
    VUZAZE_DAEMON_ROOT_PATH, VUZAZE_DAEMON_CONTROL_INTERFACE, "GetVuzazeSwVersion", nullptr};
constexpr Property<std::string> VUZAZE_DAEMON_PROP_HW_VERSION{
    VUZAZE_DAEMON_ROOT_PATH, VUZAZE_DAEMON_CONTROL_INTERFACE, "GetVuzazeHwVersion", nullptr};
constexpr Property<std::string> VUZAZE_DAEMON_PROP_PIC_VERSION{
    VUZAZE_DAEMON_ROOT_PATH, VUZAZE_DAEMON_CONTROL_INTERFACE, "GetKeypadPicVersion", nullptr};
constexpr Property<std::string> VUZAZE_DAEMON_PROP_REMOTE_IP{
    VUZAZE_DAEMON_ROOT_PATH, VUZAZE_DAEMON_CONTROL_INTERFACE, "RemoteIP", "VUZAZE_DAEMON_PROP_REMOTE_IP"};
constexpr Property<std::string> VUZAZE_DAEMON_PROP_REMOTE_DBUS_ADDR{
    VUZAZE_DAEMON_ROOT_PATH, VUZAZE_DAEMON_CONTROL_INTERFACE, "RemoteDBusAddress",
    "VUZAZE_DAEMON_PROP_REMOTE_DBUS_ADDR"};

constexpr clients::Method VUZAZE_DAEMON_METHOD_GET_VIDEO_STATUS{
    VUZAZE_DAEMON_ROOT_PATH, VUZAZE_DAEMON_CONTROL_INTERFACE, "GetVideoStatus", "", "i"};
constexpr clients::Method VUZAZE_DAEMON_METHOD_SET_LED_STATE{
    VUZAZE_DAEMON_ROOT_PATH, VUZAZE_DAEMON_CONTROL_INTERFACE, "SetLedState", "uu", ""};
constexpr clients::Method VUZAZE_DAEMON_METHOD_BEEP_BUZZER{
    VUZAZE_DAEMON_ROOT_PATH, VUZAZE_DAEMON_CONTROL_INTERFACE, "BeepBuzzer", "uuu", "b"};
constexpr clients::Method VUZAZE_DAEMON_METHOD_SET_POWER_STATE{
    VUZAZE_DAEMON_ROOT_PATH, VUZAZE_DAEMON_CONTROL_INTERFACE, "SetPowerState", "ii", "b"};
constexpr clients::Method VUZAZE_DAEMON_METHOD_GET_POWER_STATES{
    VUZAZE_DAEMON_ROOT_PATH, VUZAZE_DAEMON_CONTROL_INTERFACE, "GetPowerStates", "", "bbbbb"};
constexpr clients::Method VUZAZE_DAEMON_METHOD_SET_REMOTE{
    VUZAZE_DAEMON_ROOT_PATH, VUZAZE_DAEMON_CONTROL_INTERFACE, "SetRemote", "ss", ""};
constexpr clients::Method VUZAZE_DAEMON_METHOD_SET_LOCAL{VUZAZE_DAEMON_ROOT_PATH,
                                                         VUZAZE_DAEMON_CONTROL_INTERFACE, "SetLocal", "", ""};

// Camera object.
constexpr Property<int32_t> VUZAZE_DAEMON_PROP_CAMERA_LED_BRIGHTNESS{
    VUZAZE_DAEMON_CAMERA_PATH, VUZAZE_DAEMON_CAMERA_INTERFACE, "Brightness",
    "VUZAZE_DAEMON_PROP_CAMERA_LED_BRIGHTNESS"};
constexpr Property<bool> VUZAZE_DAEMON_PROP_CAMERA_SONDE{
    VUZAZE_DAEMON_CAMERA_PATH, VUZAZE_DAEMON_CAMERA_INTERFACE, "Sonde", "VUZAZE_DAEMON_PROP_CAMERA_SONDE"};
constexpr Property<bool> VUZAZE_DAEMON_PROP_CAMERA_ATEX{
    VUZAZE_DAEMON_CAMERA_PATH, VUZAZE_DAEMON_CAMERA_INTERFACE, "Atex", "VUZAZE_DAEMON_PROP_CAMERA_ATEX"};

// Cooling object.
constexpr Property<int16_t> VUZAZE_DAEMON_PROP_COOLING_CPU_TEMP{VUZAZE_DAEMON_COOLING_PATH,
                                                                VUZAZE_DAEMON_COOLING_INTERFACE, "CpuTemp",
                                                                "VUZAZE_DAEMON_PROP_COOLING_CPU_TEMP"};
constexpr Property<uint8_t> VUZAZE_DAEMON_PROP_COOLING_FAN_SPEED{VUZAZE_DAEMON_COOLING_PATH,
                                                                 VUZAZE_DAEMON_COOLING_INTERFACE, "FanSpeed",
                                                                 "VUZAZE_DAEMON_PROP_COOLING_FAN_SPEED"};
constexpr Property<std::string> VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_MODE{
    VUZAZE_DAEMON_COOLING_PATH, VUZAZE_DAEMON_COOLING_INTERFACE, "FanCtrlMode",
    "VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_MODE"};
constexpr Property<uint8_t> VUZAZE_DAEMON_PROP_COOLING_MANUAL_FAN_SPEED{
    VUZAZE_DAEMON_COOLING_PATH, VUZAZE_DAEMON_COOLING_INTERFACE, "ManualFanSpeed",
    "VUZAZE_DAEMON_PROP_COOLING_MANUAL_FAN_SPEED"};
constexpr Property<int16_t> VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_RANGE_MIN_TEMP{
    VUZAZE_DAEMON_COOLING_PATH, VUZAZE_DAEMON_COOLING_INTERFACE, "FanCtrlRangeMinTemp",
    "VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_RANGE_MIN_TEMP"};
constexpr Property<int16_t> VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_RANGE_MAX_TEMP{
    VUZAZE_DAEMON_COOLING_PATH, VUZAZE_DAEMON_COOLING_INTERFACE, "FanCtrlRangeMaxTemp",
    "VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_RANGE_MAX_TEMP"};
constexpr Property<uint8_t> VUZAZE_DAEMON_PROP_COOLING_CPU_TEMP_AVG_PERIOD{
    VUZAZE_DAEMON_COOLING_PATH, VUZAZE_DAEMON_COOLING_INTERFACE, "CpuTempAvgPeriod",
    "VUZAZE_DAEMON_PROP_COOLING_CPU_TEMP_AVG_PERIOD"};
constexpr Property<bool> VUZAZE_DAEMON_PROP_COOLING_EMIT_STATUS_CHANGES{
    VUZAZE_DAEMON_COOLING_PATH, VUZAZE_DAEMON_COOLING_INTERFACE, "EmitStatusChanges",
    "VUZAZE_DAEMON_PROP_COOLING_EMIT_STATUS_CHANGES"};

// Power object.
constexpr Property<int32_t> POWER_PROP_ACTIVE_POWER_SOURCE{VUZAZE_DAEMON_POWER_PATH,
                                                           VUZAZE_DAEMON_POWER_INTERFACE, "ActivePowerSource",
                                                           "POWER_PROP_ACTIVE_POWER_SOURCE"};
constexpr Property<int32_t> POWER_PROP_POWER_LEVEL{VUZAZE_DAEMON_POWER_PATH, VUZAZE_DAEMON_POWER_INTERFACE,
                                                   "SystemPowerLevel", "POWER_PROP_POWER_LEVEL"};
constexpr Property<int32_t> POWER_PROP_BATTERY_DRAIN_MODE{VUZAZE_DAEMON_POWER_PATH,
                                                          VUZAZE_DAEMON_POWER_INTERFACE, "BatteryDrainMode",
                                                          "POWER_PROP_BATTERY_DRAIN_MODE"};
constexpr Property<std::vector<int32_t>> POWER_PROP_BATTERY_VOLTAGES{
    VUZAZE_DAEMON_POWER_PATH, VUZAZE_DAEMON_POWER_INTERFACE, "BatteryVoltages",
    "POWER_PROP_BATTERY_VOLTAGES"};
constexpr Property<std::vector<int32_t>> POWER_PROP_BATTERY_CHARGE_PERCENTAGES{
    VUZAZE_DAEMON_POWER_PATH, VUZAZE_DAEMON_POWER_INTERFACE, "BatteryChargePercentages",
    "POWER_PROP_BATTERY_CHARGE_PERCENTAGES"};
constexpr Property<std::vector<uint32_t>> POWER_PROP_BATTERY_TYPES{
    VUZAZE_DAEMON_POWER_PATH, VUZAZE_DAEMON_POWER_INTERFACE, "BatteryTypes", "POWER_PROP_BATTERY_TYPES"};
constexpr Property<std::vector<bool>> POWER_PROP_LOW_BATTERY_WARNINGS{
    VUZAZE_DAEMON_POWER_PATH, VUZAZE_DAEMON_POWER_INTERFACE, "LowBatteryWarnings",
    "POWER_PROP_LOW_BATTERY_WARNINGS"};
constexpr Property<std::vector<bool>> POWER_PROP_PERMITTED_ACTIONS{
    VUZAZE_DAEMON_POWER_PATH, VUZAZE_DAEMON_POWER_INTERFACE, "PermittedActions",
    "POWER_PROP_PERMITTED_ACTIONS"};
// Read with sd_bus_get_property: "(sassas)" has no sdbus_utils type.
constexpr const char* POWER_PROP_BATTERY_LEVEL_ICONS = "BatteryLevelIcons";
constexpr const char* POWER_PROP_BATTERY_LEVEL_ICONS_SIGNATURE = "(sassas)";

constexpr clients::Method POWER_METHOD_GET_POWER_SUFFICIENT_FOR_ACTION{
    VUZAZE_DAEMON_POWER_PATH, VUZAZE_DAEMON_POWER_INTERFACE, "GetPowerSufficientForAction", "i", "i"};
constexpr clients::Method POWER_METHOD_GET_BATTERY_UPDATE_STATE{
    VUZAZE_DAEMON_POWER_PATH, VUZAZE_DAEMON_POWER_INTERFACE, "GetBatteryUpdateState", "", "i"};
constexpr clients::Method POWER_METHOD_GET_BATTERY_UPDATE_DIRECTION{
    VUZAZE_DAEMON_POWER_PATH, VUZAZE_DAEMON_POWER_INTERFACE, "GetBatteryUpdateDirection", "", "i"};
constexpr clients::Method POWER_METHOD_REQUEST_BATTERY_DATA{
    VUZAZE_DAEMON_POWER_PATH, VUZAZE_DAEMON_POWER_INTERFACE, "RequestBatteryData", "", "b"};
constexpr clients::Method POWER_METHOD_GET_BATTERY_INFO{VUZAZE_DAEMON_POWER_PATH,
                                                        VUZAZE_DAEMON_POWER_INTERFACE, "GetBatteryInfo", "",
                                                        "bqqqqssuuqqqqqqqqqssuuqqqqq"};

// Reel objects.
constexpr Property<bool> VUZAZE_DAEMON_PROP_REEL_CONNECTED{
    VUZAZE_DAEMON_REEL_PATH, VUZAZE_DAEMON_REEL_INTERFACE, "Connected", "VUZAZE_DAEMON_PROP_REEL_CONNECTED"};
constexpr Property<int32_t> VUZAZE_DAEMON_PROP_REEL_STATUS{
    VUZAZE_DAEMON_REEL_PATH, VUZAZE_DAEMON_REEL_INTERFACE, "Status", "VUZAZE_DAEMON_PROP_REEL_STATUS"};
constexpr Property<std::string> VUZAZE_DAEMON_PROP_REEL_SERIAL_NUMBER{
    VUZAZE_DAEMON_REEL_PATH, VUZAZE_DAEMON_REEL_INTERFACE, "SerialNumber",
    "VUZAZE_DAEMON_PROP_REEL_SERIAL_NUMBER"};
constexpr Property<std::string> VUZAZE_DAEMON_PROP_REEL_DIST_MODE{VUZAZE_DAEMON_REEL_DISTANCE_PATH,
                                                                  VUZAZE_DAEMON_REEL_INTERFACE, "Mode",
                                                                  "VUZAZE_DAEMON_PROP_REEL_DIST_MODE"};
constexpr Property<int32_t> VUZAZE_DAEMON_PROP_REEL_DIST_ABS{VUZAZE_DAEMON_REEL_DISTANCE_PATH,
                                                             VUZAZE_DAEMON_REEL_INTERFACE, "Absolute",
                                                             "VUZAZE_DAEMON_PROP_REEL_DIST_ABS"};
constexpr Property<int32_t> VUZAZE_DAEMON_PROP_REEL_DIST_REL{VUZAZE_DAEMON_REEL_DISTANCE_PATH,
                                                             VUZAZE_DAEMON_REEL_INTERFACE, "Relative",
                                                             "VUZAZE_DAEMON_PROP_REEL_DIST_REL"};
constexpr Property<uint32_t> VUZAZE_DAEMON_PROP_REEL_COUNT_MODE{VUZAZE_DAEMON_REEL_DISTANCE_PATH,
                                                                VUZAZE_DAEMON_REEL_INTERFACE, "CountMode",
                                                                "VUZAZE_DAEMON_PROP_REEL_COUNT_MODE"};
constexpr Property<int32_t> VUZAZE_DAEMON_PROP_REEL_COUNT{
    VUZAZE_DAEMON_REEL_DISTANCE_PATH, VUZAZE_DAEMON_REEL_INTERFACE, "Count", "VUZAZE_DAEMON_PROP_REEL_COUNT"};
constexpr clients::Method VUZAZE_DAEMON_METHOD_REEL_OVERLAY{VUZAZE_DAEMON_REEL_PATH,
                                                            VUZAZE_DAEMON_REEL_INTERFACE, "overlay", "i", ""};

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

    static int VideoStatusChangedHandler(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int KeyPressEventHandler(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int ReelPropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int ReelDistancePropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int PowerPropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int CoolingPropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int ControlPropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int InterfacesAddedHandler(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int InterfacesRemovedHandler(sd_bus_message* message, void* userdata, sd_bus_error* error);

    static int EmitTypedChanges(sd_bus_message* message, void* userdata,
                                TypedSignal VuzazeDaemonDbusHandler::*signal, const char* caller);
    static int EmitObjectChanged(sd_bus_message* message, void* userdata, bool added);
};

}  // namespace Vuzazed
