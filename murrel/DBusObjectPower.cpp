/*
 * Publishes the unit's power state on the bus and turns battery samples into that state.
 * UpdateBatteryStateSamples drives it: it re-reads the battery attribute record from the device
 * now and then, feeds each pack its sample, works out the system power level and permitted actions
 * from the packs, and gathers what changed in `changed` until one PropertiesChanged announcement
 * carries it. Ioctls to the events device run through OnDevice, and a new drain mode is kept only
 * when the driver accepts it. The Korrin codecs at the end put LevelIcons on the wire as a
 * "sassas" struct and read it back.
 */
#include "DBusObjectPower.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "DeviceIo.h"
#include "base/Log.h"
#include "clients/VuzazeContract.h"
#include "common/BoardPaths.h"
#include "common/VuzazeDevice.h"
#include "korrin/Members.h"

namespace Vuzazed {

namespace {

// These properties are flagged so that sd-bus puts their new values in the PropertiesChanged
// signal. BatteryDrainMode does not get the flag.
constexpr uint64_t kEmitsChange = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;

// The flags in the order their properties are listed in an announcement.
constexpr std::array<std::pair<bool powerPropertiesChanged_t::*, const char*>, 8> kPropertyOrder{{
    {&powerPropertiesChanged_t::ActivePowerSource, "ActivePowerSource"},
    {&powerPropertiesChanged_t::BatteryTypes, "BatteryTypes"},
    {&powerPropertiesChanged_t::LowBatteryWarnings, "LowBatteryWarnings"},
    {&powerPropertiesChanged_t::BatteryLevelIcons, "BatteryLevelIcons"},
    {&powerPropertiesChanged_t::BatteryVoltages, "BatteryVoltages"},
    {&powerPropertiesChanged_t::BatteryChargePercentages, "BatteryChargePercentages"},
    {&powerPropertiesChanged_t::SystemPowerLevel, "SystemPowerLevel"},
    {&powerPropertiesChanged_t::PermittedActions, "PermittedActions"},
}};

// Sets the generic failed error with a constant text and returns sd_bus_error_set_const's negative
// result, so a handler can return this value directly.
int Fail(sd_bus_error* error, const char* text) {
    return sd_bus_error_set_const(error, SD_BUS_ERROR_FAILED, text);
}

// The power object's own answers: a value that cannot be put on the wire is answered with its
// text, and a new drain mode that cannot be read off its message (sd-bus checks its type first,
// so only a malformed message from a peer gets there) is logged.
constexpr auto kTypesFailure = Korrin::Failure::Answer("Failed to attach battery types");
constexpr auto kVoltagesFailure = Korrin::Failure::Answer("Failed to attach voltage readings");
constexpr auto kPercentagesFailure =
    Korrin::Failure::Answer("Failed to attach battery charge percentage readings");
constexpr auto kIconsFailure = Korrin::Failure::Answer("Failed to attach battery level icons");
constexpr auto kWarningsFailure = Korrin::Failure::Answer("Failed to attach battery warning states");
constexpr auto kLevelFailure = Korrin::Failure::Answer("Failed to attach power level");
constexpr auto kActionsFailure = Korrin::Failure::Answer("Failed to attach permitted actions");
constexpr auto kDrainModeUnread =
    Korrin::Failure::Logged("DBusObjectPower::SetBatteryDrainMode sd_bus_message_read() failed");

}  // namespace

// The vtable is built before registering. A negative result from either step is only logged, and
// the constructor never throws.
DBusObjectPower::DBusObjectPower(sd_bus* bus) : DbusObject(kObjectPath, kInterface) {
    int r = InitializeVtable();
    if (r >= 0) r = Register(bus);
    if (r < 0) Log(LOG_ERR, "%s: Failed to register power vtable: %d", __PRETTY_FUNCTION__, r);
}

// Five methods, eight read-only properties and one writable one. The announced names come from
// kPropertyOrder's text, so they must match the names registered here.
int DBusObjectPower::InitializeVtable() {
    using P = DBusObjectPower;
    return Korrin::BuildVtable(
        vtable,
        {
            Korrin::Method<&P::GetBatteryInfo>(contract::power::GetBatteryInfo),
            Korrin::Method<&P::GetBatteryUpdateState>(contract::power::GetBatteryUpdateState),
            Korrin::Method<&P::GetBatteryUpdateDirection>(contract::power::GetBatteryUpdateDirection),
            Korrin::Method<&P::RequestBatteryData>(contract::power::RequestBatteryData),
            Korrin::Method<&P::GetPowerSufficientForAction>(contract::power::GetPowerSufficientForAction),
            Korrin::ReadOnlyProperty<&P::ActivePowerSourceProperty>(contract::power::ActivePowerSource,
                                                                    kEmitsChange),
            Korrin::ReadOnlyProperty<&P::BatteryTypesProperty, &kTypesFailure>(contract::power::BatteryTypes,
                                                                               kEmitsChange),
            Korrin::ReadOnlyProperty<&P::BatteryVoltagesProperty, &kVoltagesFailure>(
                contract::power::BatteryVoltages, kEmitsChange),
            Korrin::ReadOnlyProperty<&P::BatteryChargePercentagesProperty, &kPercentagesFailure>(
                "BatteryChargePercentages", kEmitsChange),
            Korrin::ReadOnlyProperty<&P::BatteryLevelIconsProperty, &kIconsFailure>(
                contract::power::BatteryLevelIcons, kEmitsChange),
            Korrin::ReadOnlyProperty<&P::LowBatteryWarningsProperty, &kWarningsFailure>(
                contract::power::LowBatteryWarnings, kEmitsChange),
            Korrin::ReadOnlyProperty<&P::SystemPowerLevelProperty, &kLevelFailure>(
                contract::power::SystemPowerLevel, kEmitsChange),
            Korrin::ReadOnlyProperty<&P::PermittedActionsProperty, &kActionsFailure>(
                contract::power::PermittedActions, kEmitsChange),
            Korrin::Property<&P::BatteryDrainModeProperty, &P::SetBatteryDrainModeProperty,
                             &kDrainModeUnread>("BatteryDrainMode"),
        });
}

// ---- battery samples ----

void DBusObjectPower::UpdateBatteryStateSamples(const BatteryPair& voltages, const BatteryPair& percentages) {
    // The counter only advances while the record is valid. The record is re-read on the call where
    // the counter reaches kRefreshSamples, and on every call while it is invalid.
    if (infoValid) ++refreshCounter;
    const bool refreshed = !infoValid || refreshCounter >= kRefreshSamples;
    if (refreshed) {
        infoValid = GetBatInfo(batteryInfo);
        refreshCounter = 0;
        // A failed read drops this whole sample: no pack sees these voltages, and the next call
        // tries to read again.
        if (!infoValid) return;
    }

    // The right pack's record alone decides the active power source.
    const int32_t source = batteryInfo.battery_info[RIGHT_BATT_INDEX].power_source;
    if (source != activePowerSource) {
        Log(LOG_INFO, "DBusObjectPower UpdateBatteryStateSamples - Power source changed from %i to %i\n",
            static_cast<int>(activePowerSource), static_cast<int>(source));
        activePowerSource = static_cast<ActivePowerSource>(source);
        changed.ActivePowerSource = true;
    }

    for (int n : {RIGHT_BATT_INDEX, LEFT_BATT_INDEX}) {
        // TakeType's result marks the types as changed.
        if (batteries[n].TakeType(static_cast<PelkoType>(batteryInfo.battery_info[n].pelko_type))) {
            changed.BatteryTypes = true;
        }
        // AddSample may set flags in `changed`. It is also given `announced` for its own use.
        batteries[n].AddSample(voltages[n], percentages[n], announced, changed);
    }

    // The derived values are recomputed after the samples, so they already reflect this call's
    // readings.
    UpdateSystemPowerLevel();
    UpdatePermittedActions();

    // Announced only with fresh attribute values, once both packs have settled. A voltage drift on
    // its own is not worth a signal: it rides along with the next announcement.
    if (!refreshed || !batteries[RIGHT_BATT_INDEX].Settled() || !batteries[LEFT_BATT_INDEX].Settled()) return;
    // The check for a worthwhile change runs on a copy, so a voltage flag set in `changed` still
    // reaches the announcement.
    powerPropertiesChanged_t worthAnnouncing = changed;
    worthAnnouncing.BatteryVoltages = false;
    bool any = false;
    // Any flag other than the voltages makes the announcement worth sending.
    for (const auto& entry : kPropertyOrder) any = any || worthAnnouncing.*entry.first;
    if (!any) return;

    // The announcement lists every flag still set, including the voltages.
    PowerPropertiesChanged(changed);
    // Once set, the voltages stay in every later announcement.
    const bool voltagesChanged = changed.BatteryVoltages;
    // After an announcement every flag is cleared except the voltage flag.
    changed = powerPropertiesChanged_t{};
    changed.BatteryVoltages = voltagesChanged;
}

// The level drops a step only when both packs carry the warning, and external power always gives
// normal. For example, both packs at kLow but only the right one at kImminent gives
// SYSTEM_POWER_LOW_BATTERY. Shutdown-now needs both packs at kShutdown.
void DBusObjectPower::UpdateSystemPowerLevel() {
    auto both = [this](BatteryPack::Warning w) {
        return batteries[RIGHT_BATT_INDEX].Warned(w) && batteries[LEFT_BATT_INDEX].Warned(w);
    };
    SystemPowerLevel level = SYSTEM_POWER_SHUTDOWN_NOW;
    if (activePowerSource == POWER_SOURCE_EXTERNAL || !both(BatteryPack::kLow)) {
        level = SYSTEM_POWER_NORMAL;
    } else if (!both(BatteryPack::kImminent)) {
        level = SYSTEM_POWER_LOW_BATTERY;
    } else if (!both(BatteryPack::kShutdown)) {
        level = SYSTEM_POWER_IMMINENT_FAILURE;
    }
    if (level != systemPowerLevel) {
        systemPowerLevel = level;
        changed.SystemPowerLevel = true;
    }
}

void DBusObjectPower::UpdatePermittedActions() {
    // Each action is compared with the stored permission, and the flag is raised only on a
    // difference.
    for (int a = 0; a < kPermittedActionCount; ++a) {
        const bool permitted = PowerSufficientForAction(a);
        if (permitted != permittedActions.action[a]) {
            permittedActions.action[a] = permitted;
            changed.PermittedActions = true;
        }
    }
}

bool DBusObjectPower::PowerSufficientForAction(int action) const {
    // An action out of range is never permitted. In range, external power or either pack being
    // sufficient is enough.
    if (action < 0 || action >= kPermittedActionCount) return false;
    return activePowerSource == POWER_SOURCE_EXTERNAL || batteries[RIGHT_BATT_INDEX].SufficientFor(action) ||
           batteries[LEFT_BATT_INDEX].SufficientFor(action);
}

void DBusObjectPower::PowerPropertiesChanged(powerPropertiesChanged_t& flags) {
    // Names are gathered in kPropertyOrder's order, and the flags are only read.
    std::vector<std::string> names;
    for (const auto& entry : kPropertyOrder) {
        if (flags.*entry.first) names.emplace_back(entry.second);
    }
    Log(LOG_DEBUG, "%s: Emitting change to properties:", __PRETTY_FUNCTION__);
    for (const std::string& name : names) Log(LOG_DEBUG, "%s", name.c_str());
    // A failed emit is only logged. The caller clears the flags anyway, so those changes wait for
    // the next announcement.
    if (EmitPropertiesChanged(names) < 0) {
        Log(LOG_ERR, "%s: Failed to emit property change to one or more of:", __PRETTY_FUNCTION__);
        for (const std::string& name : names) Log(LOG_ERR, "%s", name.c_str());
    }
}

// ---- battery attributes ----

bool DBusObjectPower::GetBatInfo(bat_info_to_ui& info) {
    // The function name is passed so that VuzazeDevice's log lines name this caller.
    return VuzazeDevice::GetBatInfo(info, __PRETTY_FUNCTION__);
}

ActivePowerSource DBusObjectPower::ReadActivePowerSource() {
    return VuzazeDevice::ReadActivePowerSource(__PRETTY_FUNCTION__);
}

int32_t DBusObjectPower::BatteryUpdateState() {
    // Reads the right battery's "update_state:" field through VuzazeDevice.
    return VuzazeDevice::RightBatteryNumber(__PRETTY_FUNCTION__, "update_state:", 0, 2, 0);
}

int32_t DBusObjectPower::BatteryUpdateDirection() {
    // Reads the right battery's "update_direction:" field through VuzazeDevice.
    return VuzazeDevice::RightBatteryNumber(__PRETTY_FUNCTION__, "update_direction:", -1, 1, -1);
}

// ---- methods ----

void DBusObjectPower::GetBatteryInfo(bool& ok, batteryInfo_t& right, batteryInfo_t& left) {
    bat_info_to_ui info{};
    ok = GetBatInfo(info);
    if (!ok) {
        Log(LOG_INFO, "DBusObjectPower::GetBatInfo - DBusObjectPower::GetBatInfo failed");
        // After a failed read the caller gets an all-zero record with ok false, never a partly
        // filled one.
        info = bat_info_to_ui{};
    }
    right = info.battery_info[RIGHT_BATT_INDEX];
    left = info.battery_info[LEFT_BATT_INDEX];
}

void DBusObjectPower::GetBatteryUpdateState(int32_t& state) const {
    state = BatteryUpdateState();
}

void DBusObjectPower::GetBatteryUpdateDirection(int32_t& direction) const {
    direction = BatteryUpdateDirection();
}

int DBusObjectPower::EventsIoctl(unsigned long request, long argument) {
    // Off the loop within the call bound: a driver that does not answer the ioctl fails it (and
    // the next ones at once until it answers) instead of stopping the daemon.
    return OnDevice(
        paths::kArmEvents,
        [request, argument] {
            DeviceIo& io = DeviceIo::Current();
            // The device is opened afresh for each request and closed before the lambda returns.
            const int fd = io.Open(paths::kArmEvents, O_RDONLY | O_NONBLOCK);
            // An open failure returns kEventsNotOpened, which lets callers tell it apart from a
            // failed ioctl.
            if (fd < 0) return kEventsNotOpened;
            const int r = io.Ioctl(fd, request, argument);
            io.Close(fd);
            // Any negative ioctl result becomes -1, and OnDevice's fallback is also -1. Zero and
            // positive results pass through unchanged.
            return r < 0 ? -1 : r;
        },
        -1);
}

void DBusObjectPower::RequestBatteryData(bool& requested) {
    const int r = EventsIoctl(kIoctlRequestBatteryData, 0);
    // An open failure is printed to stdout, not logged, and the method still replies with
    // requested false.
    if (r == kEventsNotOpened) {
        std::printf(
            "DBusObjectPower Error: Failed to open [%s]. Battery charge information may not available during "
            "viral update",
            paths::kArmEvents);
        std::fflush(stdout);
        requested = false;
        return;
    }
    // Only a zero ioctl result counts as requested, so a positive result also answers false.
    requested = r == 0;
}

int DBusObjectPower::GetPowerSufficientForAction(sd_bus_error* error, int32_t action,
                                                 int32_t& sufficient) const {
    // An invalid action becomes a bus error here, not the plain false that
    // PowerSufficientForAction would give.
    if (action < 0 || action >= kPermittedActionCount) {
        Log(LOG_WARNING, "Invalid action value (%i)", action);
        return Fail(error, "Invalid action value");
    }
    // Judged from the values held at this moment, whatever the last announcement said.
    sufficient = PowerSufficientForAction(action) ? 1 : 0;
    return 0;
}

// ---- properties ----

int32_t DBusObjectPower::ActivePowerSourceProperty() const {
    return static_cast<int32_t>(activePowerSource);
}

std::vector<uint32_t> DBusObjectPower::BatteryTypesProperty() const {
    // The low 16 bits, as the attribute's field holds them: the initial -1 reads 65535.
    auto wire = [](PelkoType t) { return static_cast<uint32_t>(static_cast<uint16_t>(t)); };
    // The right pack comes first in every two-element property, matching the order of the sample
    // arrays.
    return {wire(batteries[RIGHT_BATT_INDEX].Type()), wire(batteries[LEFT_BATT_INDEX].Type())};
}

std::vector<int32_t> DBusObjectPower::BatteryVoltagesProperty() const {
    return {batteries[RIGHT_BATT_INDEX].Voltage(), batteries[LEFT_BATT_INDEX].Voltage()};
}

std::vector<int32_t> DBusObjectPower::BatteryChargePercentagesProperty() const {
    return {batteries[RIGHT_BATT_INDEX].Percentage(), batteries[LEFT_BATT_INDEX].Percentage()};
}

LevelIcons DBusObjectPower::BatteryLevelIconsProperty() const {
    const BatteryPack& right = batteries[RIGHT_BATT_INDEX];
    const BatteryPack& left = batteries[LEFT_BATT_INDEX];
    // Each pack contributes its current icon and the list of icons it can show, right pack first.
    return {{right.Icon(), right.AvailableIcons()}, {left.Icon(), left.AvailableIcons()}};
}

std::vector<bool> DBusObjectPower::LowBatteryWarningsProperty() const {
    return {batteries[RIGHT_BATT_INDEX].Warned(BatteryPack::kLow),
            batteries[LEFT_BATT_INDEX].Warned(BatteryPack::kLow)};
}

int32_t DBusObjectPower::SystemPowerLevelProperty() const {
    return static_cast<int32_t>(systemPowerLevel);
}

std::vector<bool> DBusObjectPower::PermittedActionsProperty() const {
    // The fixed array is copied into a vector of bool, one entry per action, in index order.
    return std::vector<bool>(std::begin(permittedActions.action), std::end(permittedActions.action));
}

int32_t DBusObjectPower::BatteryDrainModeProperty() const {
    return static_cast<int32_t>(drainMode);
}

int DBusObjectPower::SetBatteryDrainModeProperty(int32_t mode, sd_bus_error* error) {
    // Modes outside BATTERY_DRAIN_MODE_MIN..BATTERY_DRAIN_MODE_MAX reach neither the driver nor
    // the stored value.
    if (mode < BATTERY_DRAIN_MODE_MIN || mode > BATTERY_DRAIN_MODE_MAX) {
        Log(LOG_WARNING, "Invalid drain mode value (%i)", mode);
        return Fail(error, "Invalid drain mode value");
    }
    const int r = EventsIoctl(kIoctlDrainMode, mode);
    if (r == kEventsNotOpened) {
        std::printf("DBusObjectPower Error: Failed to open [%s]. Expect broken battery drain mode",
                    paths::kArmEvents);
        std::fflush(stdout);
    } else {
        // The driver's answer decides: a mode it did not take is not the mode in force.
        if (r == 0) drainMode = static_cast<BatteryDrainMode>(mode);
        // A positive driver answer replies with success but keeps the previous mode. For example,
        // r = 1 succeeds while drainMode stays unchanged.
        if (r >= 0) return 0;
    }
    // An open failure, a failed ioctl and OnDevice's fallback all end here with the same bus
    // error.
    Log(LOG_ERR, "DBusObjectPower::SetBatteryDrainMode failed to set drain mode");
    return Fail(error, "Failed to set drain mode");
}

}  // namespace Vuzazed

// ---- the records of the interface ----

namespace Korrin {

namespace {

// Indexed by the pack index, in the same way as `packs` in Append.
const char* const kSides[2] = {"right", "left"};

}  // namespace

int Codec<Vuzazed::LevelIcons>::Append(sd_bus_message* m, const Vuzazed::LevelIcons& icons) {
    // Every failure is logged and returned as -EIO, whatever sd-bus reported.
    if (sd_bus_message_open_container(m, SD_BUS_TYPE_STRUCT, "sassas") < 0) {
        Log(LOG_ERR, "DBusObjectPower::GetBatteryLevelIcons Failed to open struct sassas");
        return -EIO;
    }
    const Vuzazed::PackIcons* packs[2] = {&icons.right, &icons.left};
    // Fields go out in the order right icon, right list, left icon, left list, which matches
    // "sassas".
    for (int n : {RIGHT_BATT_INDEX, LEFT_BATT_INDEX}) {
        if (Codec<std::string>::Append(m, packs[n]->icon) < 0) {
            Log(LOG_ERR, "DBusObjectPower::GetBatteryLevelIcons Failed to append %s battery icon %s",
                kSides[n], packs[n]->icon.c_str());
            return -EIO;
        }
        if (Codec<std::vector<std::string>>::Append(m, packs[n]->available) < 0) {
            Log(LOG_ERR, "DBusObjectPower::GetBatteryLevelIcons Failed to append %s battery available icons",
                kSides[n]);
            return -EIO;
        }
    }
    if (sd_bus_message_close_container(m) < 0) {
        Log(LOG_ERR, "DBusObjectPower::GetBatteryLevelIcons Failed to close struct sassas");
        return -EIO;
    }
    return 0;
}

// The struct as the contract carries it, then in its two packs.
int Codec<Vuzazed::LevelIcons>::Read(sd_bus_message* m, Vuzazed::LevelIcons& out) {
    batteryLevelIcons_t read;
    // A negative result from the contract's own struct codec is passed straight back.
    int r = Codec<batteryLevelIcons_t>::Read(m, read);
    if (r < 0) return r;
    out = {{std::move(read.rightIcon), std::move(read.rightAvailableIcons)},
           {std::move(read.leftIcon), std::move(read.leftAvailableIcons)}};
    // Returns 1 on success.
    return 1;
}

}  // namespace Korrin
