#pragma once

#include <systemd/sd-bus.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "BatteryPack.h"
#include "clients/VuzazeContract.h"
#include "common/PowerTypes.h"
#include "korrin/Codec.h"
#include "korrin/DbusObject.h"

namespace Vuzazed {

// One pack's level icon and the icons it can show.
struct PackIcons {
    std::string icon;
    std::vector<std::string> available;
};

// BatteryLevelIcons: the right pack, then the left one.
struct LevelIcons {
    PackIcons right;
    PackIcons left;
};

}  // namespace Vuzazed

namespace Korrin {

// "(sassas)". A part that cannot be appended is logged by name.
template <>
struct Codec<Vuzazed::LevelIcons> {
    using Carries = In<batteryLevelIcons_t>;
    static const char* Signature() { return "(sassas)"; }
    static int Read(sd_bus_message* m, Vuzazed::LevelIcons& out);
    static int Append(sd_bus_message* m, const Vuzazed::LevelIcons& icons);
};

}  // namespace Korrin

namespace Vuzazed {

// /com/velmora/common/Vuzaze1/power: the two battery packs as averaged voltages and percentages,
// level icons, warnings, a system power level and the permitted actions, fed by the board's
// battery events and the two battery attributes, which tell each pack's type and the power
// source.
class DBusObjectPower : public Korrin::DbusObject {
public:
    static constexpr const char* kObjectPath = contract::power::kPath;
    static constexpr const char* kInterface = contract::power::kInterface;
    // The battery attributes are read again at every this many samples.
    static constexpr int kRefreshSamples = 5;
    // ioctls on /dev/arm-events.
    static constexpr unsigned long kIoctlDrainMode = 0x40040504;
    static constexpr unsigned long kIoctlRequestBatteryData = 0x40040506;

    // Registers the object on `bus`; a failure is logged and leaves it unregistered.
    explicit DBusObjectPower(sd_bus* bus);

    bool Registered() const { return IsRegistered(); }

    // One battery record of the board: right then left.
    void UpdateBatteryStateSamples(const BatteryPair& voltages, const BatteryPair& percentages);

    // Reads both battery attributes into `info` and the power source into both records. False when
    // an attribute or the power source cannot be read.
    bool GetBatInfo(bat_info_to_ui& info);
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
    int InitializeVtable();
    void UpdateSystemPowerLevel();
    void UpdatePermittedActions();

    // The methods.
    void GetBatteryInfo(bool& ok, batteryInfo_t& right, batteryInfo_t& left);
    void GetBatteryUpdateState(int32_t& state) const;
    void GetBatteryUpdateDirection(int32_t& direction) const;
    void RequestBatteryData(bool& requested);
    // One ioctl on the event device, opened for it: its result, -1 when it failed or did not
    // answer in time, kEventsNotOpened when the device could not be opened.
    static constexpr int kEventsNotOpened = -2;
    static int EventsIoctl(unsigned long request, long argument);
    int GetPowerSufficientForAction(sd_bus_error* error, int32_t action, int32_t& sufficient) const;

    // The properties as they travel; every two-element array holds the right battery first.
    int32_t ActivePowerSourceProperty() const;
    std::vector<uint32_t> BatteryTypesProperty() const;
    std::vector<int32_t> BatteryVoltagesProperty() const;
    std::vector<int32_t> BatteryChargePercentagesProperty() const;
    LevelIcons BatteryLevelIconsProperty() const;
    std::vector<bool> LowBatteryWarningsProperty() const;
    int32_t SystemPowerLevelProperty() const;
    std::vector<bool> PermittedActionsProperty() const;
    int32_t BatteryDrainModeProperty() const;
    int SetBatteryDrainModeProperty(int32_t mode, sd_bus_error* error);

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
