#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The unit's power values: the board library reads them off the battery attributes, the board
// daemon serves them on com.velmora.common.Vuzaze1 and its client reads them (their codecs are in
// clients/VuzazeContract.h). Every two-element battery array holds the right battery at index 0.

constexpr int RIGHT_BATT_INDEX = 0;
constexpr int LEFT_BATT_INDEX = 1;

// Where the unit takes its power from, as the right battery attribute reports it. 1 to 3 are the
// driver's battery states and are passed on as they come; only 0 means anything to murrel.
enum ActivePowerSource : int32_t {
    POWER_SOURCE_UNREADABLE = -1,
    POWER_SOURCE_EXTERNAL = 0,
    POWER_SOURCE_BATTERY_STATE_1 = 1,
    POWER_SOURCE_BATTERY_STATE_2 = 2,
    POWER_SOURCE_BATTERY_STATE_3 = 3,
};

// The battery type. 0, 2 and 4 are judged by voltage (2 and 4 report no charge percentage), 1 by
// charge percentage. A pack may report any number: one the unit does not know raises no warning
// and is never sufficient.
enum PelkoType : int32_t {
    PELKO_TYPE_UNKNOWN = -1,  // before the first reading
    PELKO_TYPE_VOLTAGE_0 = 0,
    PELKO_TYPE_PERCENTAGE = 1,
    PELKO_TYPE_VOLTAGE_2 = 2,
    PELKO_TYPE_NONE = 3,  // no battery in the slot
    PELKO_TYPE_VOLTAGE_4 = 4,
};

enum SystemPowerLevel : int32_t {
    SYSTEM_POWER_NORMAL = 0,
    SYSTEM_POWER_LOW_BATTERY = 1,
    SYSTEM_POWER_IMMINENT_FAILURE = 2,
    SYSTEM_POWER_SHUTDOWN_NOW = 3,
};

// Passed to the driver as it is; what each mode does is the driver's business.
enum BatteryDrainMode : int32_t {
    BATTERY_DRAIN_MODE_0 = 0,
    BATTERY_DRAIN_MODE_1 = 1,
    BATTERY_DRAIN_MODE_2 = 2,
    BATTERY_DRAIN_MODE_3 = 3,
    BATTERY_DRAIN_MODE_MIN = BATTERY_DRAIN_MODE_0,
    BATTERY_DRAIN_MODE_MAX = BATTERY_DRAIN_MODE_3,
};

constexpr int kPermittedActionCount = 4;

// Actions 0 to 3 (true = permitted); a recording asks about action 0.
struct permittedActions_t {
    bool action[kPermittedActionCount] = {true, true, true, true};
};

// What one battery attribute tells about its pack.
struct batteryInfo_t {
    uint16_t update_state;
    uint16_t update_direction;
    uint16_t power_source;
    uint16_t pelko_type;
    char serial_num[13];
    char manu_date[11];
    uint32_t bat_capacity;
    uint32_t bat_chrg_dischrg_cycle;
    uint16_t bat_vs;
    uint16_t bat_hw;
    uint16_t bat_self_soft_vs;
    uint16_t bat_itf_soft_vs;
    uint16_t bat_charger_soft_vs;
};

struct bat_info_to_ui {
    batteryInfo_t battery_info[2];
};

// The power object's BatteryLevelIcons "(sassas)": each pack's icon and the icons it may show,
// right pack first.
struct batteryLevelIcons_t {
    std::string rightIcon;
    std::vector<std::string> rightAvailableIcons;
    std::string leftIcon;
    std::vector<std::string> leftAvailableIcons;
};

namespace Vuzazed {

// Two values per battery pack: the right battery at index 0, the left at index 1.
using BatteryPair = std::array<int32_t, 2>;

// The board daemon's own bookkeeping: which power properties changed since they were last announced, in the
// order they are listed.
struct powerPropertiesChanged_t {
    bool ActivePowerSource = false;
    bool BatteryTypes = false;
    bool LowBatteryWarnings = false;
    bool BatteryLevelIcons = false;
    bool BatteryVoltages = false;
    bool BatteryChargePercentages = false;
    bool SystemPowerLevel = false;
    bool PermittedActions = false;
};

}  // namespace Vuzazed
