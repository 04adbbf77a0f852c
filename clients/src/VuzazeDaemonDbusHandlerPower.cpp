// Power state: the power object's members and the two power-rail methods of the root object.
#include <cerrno>
#include <iterator>

#include "base/Log.h"
#include "clients/VuzazeDaemonDbusHandler.h"

namespace Vuzazed {

namespace {

// Reads a two-battery array into (left, right): the service lists the right battery first. Any
// length but two, the empty array of a failed read included, is -1 with both left as they were.
template <typename Element, typename Out>
int ReadPair(const clients::Property<std::vector<Element>>& row, Out& left, Out& right, const char* caller) {
    std::vector<Element> values;
    // The read's own result is not kept. The size check below alone decides what this returns.
    clients::Get(row, values, caller);
    if (values.size() != 2) return -1;
    // static_cast lets one template serve int, bool and PelkoType outputs. For example, a voltages
    // array of any numeric element type lands in two ints.
    left = static_cast<Out>(values[LEFT_BATT_INDEX]);
    right = static_cast<Out>(values[RIGHT_BATT_INDEX]);
    return 0;
}

// The record's fields in the order the log lists them.
struct BatteryField {
    const char* name;
    // Set for numeric fields, whose value is widened to unsigned for %u, and null for text fields.
    unsigned (*number)(const batteryInfo_t&);
    // Set for text fields instead. In every entry of kBatteryFields exactly one of the two
    // pointers is non-null.
    const char* (*text)(const batteryInfo_t&);
};

// Captureless lambdas convert to the plain function pointers of BatteryField. Logging one more
// record field means adding one entry here, at its place in the log order.
const BatteryField kBatteryFields[] = {
    {"update_state", [](const batteryInfo_t& b) -> unsigned { return b.update_state; }, nullptr},
    {"update_direction", [](const batteryInfo_t& b) -> unsigned { return b.update_direction; }, nullptr},
    {"power_source", [](const batteryInfo_t& b) -> unsigned { return b.power_source; }, nullptr},
    {"pelko_type", [](const batteryInfo_t& b) -> unsigned { return b.pelko_type; }, nullptr},
    {"serial_num", nullptr, [](const batteryInfo_t& b) -> const char* { return b.serial_num; }},
    {"manu_date", nullptr, [](const batteryInfo_t& b) -> const char* { return b.manu_date; }},
    {"bat_capacity", [](const batteryInfo_t& b) -> unsigned { return b.bat_capacity; }, nullptr},
    {"bat_chrg_dischrg_cycle", [](const batteryInfo_t& b) -> unsigned { return b.bat_chrg_dischrg_cycle; },
     nullptr},
    {"bat_vs", [](const batteryInfo_t& b) -> unsigned { return b.bat_vs; }, nullptr},
    {"bat_hw", [](const batteryInfo_t& b) -> unsigned { return b.bat_hw; }, nullptr},
    {"bat_self_soft_vs", [](const batteryInfo_t& b) -> unsigned { return b.bat_self_soft_vs; }, nullptr},
    {"bat_itf_soft_vs", [](const batteryInfo_t& b) -> unsigned { return b.bat_itf_soft_vs; }, nullptr},
    {"bat_charger_soft_vs", [](const batteryInfo_t& b) -> unsigned { return b.bat_charger_soft_vs; },
     nullptr},
};

// Prints one INFO line per table entry. `index` is only the label shown inside the brackets, for
// example "RIGHT_BATT_INDEX".
void LogBattery(const batteryInfo_t& battery, const char* index) {
    for (const BatteryField& field : kBatteryFields) {
        // Each entry has exactly one accessor, so the null test alone chooses between the number
        // and text formats.
        if (field.number)
            Log(LOG_INFO, "bI.battery_info[%s].%s %u.\n", index, field.name, field.number(battery));
        else
            Log(LOG_INFO, "bI.battery_info[%s].%s %s.\n", index, field.name, field.text(battery));
    }
}

// Reads one battery's icon and list of available icons from the "(sassas)" structure. Every step
// runs even when an earlier one failed, accumulating into `r`; a failed array entry skips that
// list and its exit.
void ReadIcons(sd_bus_message* m, int& r, std::string& icon, std::vector<std::string>& available,
               bool right) {
    const char* text = nullptr;
    // A null message gives -EINVAL here and at the array step below, so a missing reply still logs
    // both failures.
    r |= m ? sd_bus_message_read(m, "s", &text) : -EINVAL;
    if (r <= 0) {
        if (right)
            Log(LOG_ERR, "sd_bus_message_read(m, s, &cPtr) for right battery returned %i\n", r);
        else
            Log(LOG_ERR, "sd_bus_message_read(m, s, &cPtr) for left battery returned %i\n", r);
    } else {
        icon = text;
    }
    // The array is entered even after a failed icon read, so a failure here logs a line of its
    // own.
    int entered = m ? sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") : -EINVAL;
    r |= entered;
    if (entered < 0) {
        if (right)
            Log(LOG_ERR,
                "sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, s) for right battery returned %i\n",
                entered);
        else
            Log(LOG_ERR,
                "sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, s) for left battery returned %i\n",
                entered);
        return;
    }
    while (sd_bus_message_read(m, "s", &text) > 0) available.emplace_back(text);
    int exited = sd_bus_message_exit_container(m);
    r |= exited;
    if (exited < 0) {
        if (right)
            Log(LOG_ERR, "sd_bus_message_exit_container(m) for right battery returned %i\n", exited);
        else
            Log(LOG_ERR, "sd_bus_message_exit_container(m) for left battery returned %i\n", exited);
    }
}

}  // namespace

// POWER_SOURCE_UNREADABLE is handed to GetOr together with the output. The drain-mode getter below
// passes BATTERY_DRAIN_MODE_0 the same way.
int VuzazeDaemonDbusHandler::GetPowerSource(ActivePowerSource& source) {
    return clients::GetOr(POWER_PROP_ACTIVE_POWER_SOURCE, source, POWER_SOURCE_UNREADABLE,
                          __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetSystemPowerLevel(SystemPowerLevel& level) {
    return clients::Get(POWER_PROP_POWER_LEVEL, level, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetBatteryDrainMode(BatteryDrainMode& mode) {
    return clients::GetOr(POWER_PROP_BATTERY_DRAIN_MODE, mode, BATTERY_DRAIN_MODE_0, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetBatteryDrainMode(BatteryDrainMode& mode) {
    return clients::Set(POWER_PROP_BATTERY_DRAIN_MODE, mode, __PRETTY_FUNCTION__);
}

// The four two-battery readers all go through ReadPair, so each returns -1 unless the array holds
// exactly two entries, and maps the right-first order to (left, right).
int VuzazeDaemonDbusHandler::ReadBatteryVoltages(int& left, int& right) {
    return ReadPair(POWER_PROP_BATTERY_VOLTAGES, left, right, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::ReadBatteryChargePercentages(int& left, int& right) {
    return ReadPair(POWER_PROP_BATTERY_CHARGE_PERCENTAGES, left, right, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetBatteryTypes(PelkoType& left, PelkoType& right) {
    return ReadPair(POWER_PROP_BATTERY_TYPES, left, right, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetLowBatteryWarnings(bool& left, bool& right) {
    return ReadPair(POWER_PROP_LOW_BATTERY_WARNINGS, left, right, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetPermittedActions(permittedActions_t& actions) {
    std::vector<bool> values;
    clients::Get(POWER_PROP_PERMITTED_ACTIONS, values, __PRETTY_FUNCTION__);
    // The reply must hold exactly as many flags as actions.action has entries. Any other count, an
    // empty reply included, returns -1 and writes nothing.
    if (values.size() != std::size(actions.action)) return -1;
    for (size_t i = 0; i < values.size(); ++i) actions.action[i] = values[i];
    return 0;
}

int VuzazeDaemonDbusHandler::GetAllPowerProperties(sdbus_utils::TypedPropertyMap& properties) {
    // With a null bus the exchange goes to the bus the object row names. GetAllReelProperties, by
    // contrast, passes the bus that OpenBus chose.
    return clients::GetAll(objects::kPower, nullptr, properties);
}

int VuzazeDaemonDbusHandler::GetPowerSufficientForAction(int action, bool& sufficient) {
    // Starts false, so a failed call answers "not sufficient". On success a nonzero int32 reply,
    // for example 1, becomes true.
    sufficient = false;
    int32_t reply = 0;
    int r = clients::Call(POWER_METHOD_GET_POWER_SUFFICIENT_FOR_ACTION, action, reply);
    if (r >= 0) sufficient = reply != 0;
    return r;
}

int VuzazeDaemonDbusHandler::GetBatteryUpdateState(bool& updating) {
    // Unlike the other flags here, a failed call leaves `updating` true. Only a successful reply
    // of 0 clears it.
    updating = true;
    int32_t reply = 0;
    int r = clients::Call(POWER_METHOD_GET_BATTERY_UPDATE_STATE, reply);
    if (r >= 0) updating = reply != 0;
    return r;
}

int VuzazeDaemonDbusHandler::GetBatteryUpdateDirection(int& direction) {
    return clients::Call(POWER_METHOD_GET_BATTERY_UPDATE_DIRECTION, direction);
}

int VuzazeDaemonDbusHandler::RequestGetBatteryData(bool& accepted) {
    // Cleared first. The frame writes outputs only after reading a whole reply, so a failed call
    // leaves `accepted` false.
    accepted = false;
    return clients::Call(POWER_METHOD_REQUEST_BATTERY_DATA, accepted);
}

int VuzazeDaemonDbusHandler::GetBatteryInfo(bat_info_to_ui& info) {
    Log(LOG_INFO, "libkorrin - VuzazeDaemonDbusHandler::GetBatteryInfo start\n");
    bool ok = false;
    // The reply carries the ok flag and then the right battery's record before the left's, the
    // same right-first order ReadPair maps.
    int r = clients::Call(POWER_METHOD_GET_BATTERY_INFO, ok, info.battery_info[RIGHT_BATT_INDEX],
                          info.battery_info[LEFT_BATT_INDEX]);
    if (r < 0) return r;
    Log(LOG_INFO, "libkorrin - VuzazeDaemonDbusHandler::GetBatteryInfo message parsed successfully.\n");

    // A false flag still returns the call's non-negative result. Only the log line and the skipped
    // record dump tell it apart from success.
    if (!ok) {
        Log(LOG_ERR,
            "libkorrin - VuzazeDaemonDbusHandler::GetBatteryInfo %s method reported battery info read "
            "failure",
            contract::power::GetBatteryInfo.Name());
    } else {
        Log(LOG_INFO,
            "libkorrin - VuzazeDaemonDbusHandler::GetBatteryInfo %s method returned sucessful info "
            "collection.\n",
            contract::power::GetBatteryInfo.Name());
        LogBattery(info.battery_info[RIGHT_BATT_INDEX], "RIGHT_BATT_INDEX");
        LogBattery(info.battery_info[LEFT_BATT_INDEX], "LEFT_BATT_INDEX");
    }
    return r;
}

int VuzazeDaemonDbusHandler::GetBatteryLevelIcons(std::string& leftIcon,
                                                  std::vector<std::string>& leftAvailableIcons,
                                                  std::string& rightIcon,
                                                  std::vector<std::string>& rightAvailableIcons) {
    // Both lists are cleared because ReadIcons only appends. The two icon strings are assigned
    // only when their own read succeeds.
    leftAvailableIcons.clear();
    rightAvailableIcons.clear();
    // Without a reply every step fails, so each still logs its own line.
    return clients::ReadProperty(
        POWER_PROP_BATTERY_LEVEL_ICONS, "sd_bus_get_property(BatteryLevelIcons) returned %i\n",
        [&](sd_bus_message* m, int r) {
            const char* contents = Korrin::Codec<batteryLevelIcons_t>::Contents();
            int entered = m ? sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, contents) : -EINVAL;
            r |= entered;
            if (entered < 0)
                Log(LOG_ERR, "sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, sassas) returned %i\n",
                    entered);
            // Right before left, the order the structure holds them.
            ReadIcons(m, r, rightIcon, rightAvailableIcons, true);
            ReadIcons(m, r, leftIcon, leftAvailableIcons, false);
            int exited = m ? sd_bus_message_exit_container(m) : -EINVAL;
            r |= exited;
            if (exited < 0) Log(LOG_ERR, "sd_bus_message_exit_container(m) sassas returned %i\n", exited);
            // r starts as ReadProperty's result and is ORed with each step's. Any negative step
            // keeps the sign bit set, so the final value stays negative.
            return r;
        });
}

// Power rails of the root object.

int VuzazeDaemonDbusHandler::SetPowerState(int index, int on, bool& done) {
    // Cleared before the call, so a failed call reports the rail as not switched.
    done = false;
    return clients::Call(VUZAZE_DAEMON_METHOD_SET_POWER_STATE, index, on, done);
}

int VuzazeDaemonDbusHandler::GetPowerStates(std::map<std::string, bool>& states) {
    // Five reply flags, mapped by position: keys[i] names flags[i], so flags[1] is stored under
    // "gps".
    bool flags[5] = {};
    int r = clients::Call(VUZAZE_DAEMON_METHOD_GET_POWER_STATES, flags[0], flags[1], flags[2], flags[3],
                          flags[4]);
    if (r < 0) return r;
    const char* const keys[] = {"system", "gps", "camera", "usb_h", "usb_p"};
    // emplace leaves any key already in `states` at its old value, so only keys that are missing
    // are filled in.
    for (size_t i = 0; i < std::size(keys); ++i) states.emplace(keys[i], flags[i]);
    return r;
}

}  // namespace Vuzazed
