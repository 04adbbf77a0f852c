#pragma once

#include <systemd/sd-bus.h>

#include <array>
#include <cstdint>
#include <string>

#include "BatteryPack.h"
#include "DBusEventsHandler.h"
#include "clients/PowerTypes.h"
#include "korrin/Vtable.h"

namespace Vuzazed {

// /com/velmora/common/Vuzaze1/power: the two battery packs as averaged voltages and percentages,
// level icons, warnings, a system power level and the permitted actions, fed by the board's
// battery events and the two battery attributes, which tell each pack's type and the power
// source.
class DBusObjectPower {
public:
    static constexpr const char* kObjectPath = "/com/velmora/common/Vuzaze1/power";
    static constexpr const char* kInterface = "com.velmora.common.Vuzaze1.power";
    static constexpr const char* kRightBattery = "/sys/arm0/right_battery";
    static constexpr const char* kLeftBattery = "/sys/arm0/left_battery";
    // The battery attributes are read again at every this many samples.
    static constexpr int kRefreshSamples = 5;
    // ioctls on /dev/arm-events.
    static constexpr unsigned long kIoctlDrainMode = 0x40040504;
    static constexpr unsigned long kIoctlRequestBatteryData = 0x40040506;

    // Registers the object on `bus`; a failure is logged and leaves it unregistered.
    explicit DBusObjectPower(sd_bus* bus);
    ~DBusObjectPower();
    DBusObjectPower(const DBusObjectPower&) = delete;
    DBusObjectPower& operator=(const DBusObjectPower&) = delete;

    bool Registered() const { return slot != nullptr; }

    // One battery record of the board: right then left.
    void UpdateBatteryStateSamples(const BatteryPair& voltages, const BatteryPair& percentages);

    // Reads both battery attributes into `info` and the power source into both records. False when
    // an attribute or the power source cannot be read.
    bool GetBatInfo(bat_info_to_ui& info);
    // The keys of one battery attribute's text that are present and have a value.
    static void FetchBatInfo(const std::string& text, batteryInfo_t& info);
    // "power_source:" of the right battery: 0 to 3, else -1.
    static ActivePowerSource ReadActivePowerSource();
    // "update_state:" (0 to 2, else 0) and "update_direction:" (-1 to 1, else -1) of the right
    // battery.
    static int32_t BatteryUpdateState();
    static int32_t BatteryUpdateDirection();

    // Announces the flagged properties in one PropertiesChanged.
    void PowerPropertiesChanged(powerPropertiesChanged_t& changed);

    // Whether `action` (0 to 3) is permitted by the values held now.
    bool PowerSufficientForAction(int action) const;

    ActivePowerSource GetActivePowerSource() const { return activePowerSource; }
    const BatteryPack& Battery(int index) const { return batteries[index]; }
    SystemPowerLevel GetSystemPowerLevel() const { return systemPowerLevel; }
    const permittedActions_t& GetPermittedActions() const { return permittedActions; }
    BatteryDrainMode GetBatteryDrainMode() const { return drainMode; }

private:
    int32_t InitializeVtable();
    void UpdateSystemPowerLevel();
    void UpdatePermittedActions();

    static int GetBatteryInfo(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int GetBatteryUpdateState(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int GetBatteryUpdateDirection(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int RequestBatteryData(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int GetPowerSufficientForAction(sd_bus_message* m, void* userdata, sd_bus_error* error);

    using Getter = int(sd_bus* bus, const char* path, const char* interface, const char* property,
                       sd_bus_message* reply, void* userdata, sd_bus_error* error);
    using Setter = int(sd_bus* bus, const char* path, const char* interface, const char* property,
                       sd_bus_message* value, void* userdata, sd_bus_error* error);
    static Getter GetActivePowerSourceProperty;
    static Getter GetBatteryTypes;
    static Getter GetBatteryVoltages;
    static Getter GetBatteryChargePercentages;
    static Getter GetBatteryLevelIcons;
    static Getter GetLowBatteryWarnings;
    static Getter GetSystemPowerLevelProperty;
    static Getter GetPermittedActionsProperty;
    static Getter GetBatteryDrainModeProperty;
    static Setter SetBatteryDrainMode;

    sd_bus* bus;
    sdbus_utils::vtable::Vtable vtable;
    sd_bus_slot* slot = nullptr;

    bool infoValid = false;
    int refreshCounter = 0;
    bat_info_to_ui batteryInfo{};
    ActivePowerSource activePowerSource = POWER_SOURCE_UNREADABLE;
    std::array<BatteryPack, 2> batteries{BatteryPack("Right"), BatteryPack("Left")};
    BatteryPack::Announced announced;
    BatteryDrainMode drainMode = static_cast<BatteryDrainMode>(3);
    SystemPowerLevel systemPowerLevel = SYSTEM_POWER_NORMAL;
    permittedActions_t permittedActions;
    powerPropertiesChanged_t changed;
};

}  // namespace Vuzazed
