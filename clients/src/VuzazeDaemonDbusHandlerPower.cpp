// Power state: the power object's members and the two power-rail methods of the root object.
#include <cerrno>
#include <cstring>
#include <iterator>

#include "base/Log.h"
#include "clients/VuzazeDaemonDbusHandler.h"

namespace Vuzazed {

namespace {

// Reads a two-battery array into (left, right): the service lists the right battery first. Any
// length but two, the empty array of a failed read included, is -1 with both left as they were.
template <typename Element, typename Out>
int ReadPair(const Property<std::vector<Element>>& property, Out& left, Out& right, const char* caller) {
    std::vector<Element> values;
    clients::GetProperty(VUZAZE_DAEMON_BUS_NAME, property, values, caller);
    if (values.size() != 2) return -1;
    left = static_cast<Out>(values[LEFT_BATT_INDEX]);
    right = static_cast<Out>(values[RIGHT_BATT_INDEX]);
    return 0;
}

// Copies a text of the reply into a record's array, cut to leave room for the terminator.
template <size_t N>
void CopyText(char (&field)[N], const char* text) {
    std::strncpy(field, text ? text : "", N - 1);
    field[N - 1] = '\0';
}

int ReadBattery(sd_bus_message* reply, batteryInfo_t& battery) {
    const char* serial = nullptr;
    const char* date = nullptr;
    int r = sd_bus_message_read(reply, "qqqqssuuqqqqq", &battery.update_state, &battery.update_direction,
                                &battery.power_source, &battery.pelko_type, &serial, &date,
                                &battery.bat_capacity, &battery.bat_chrg_dischrg_cycle, &battery.bat_vs,
                                &battery.bat_hw, &battery.bat_self_soft_vs, &battery.bat_itf_soft_vs,
                                &battery.bat_charger_soft_vs);
    if (r < 0) return r;
    CopyText(battery.serial_num, serial);
    CopyText(battery.manu_date, date);
    return r;
}

// The record's fields in the order the log lists them.
struct BatteryField {
    const char* name;
    unsigned (*number)(const batteryInfo_t&);
    const char* (*text)(const batteryInfo_t&);
};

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

void LogBattery(const batteryInfo_t& battery, const char* index) {
    for (const BatteryField& field : kBatteryFields) {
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
    r |= m ? sd_bus_message_read(m, "s", &text) : -EINVAL;
    if (r <= 0) {
        if (right)
            Log(LOG_ERR, "sd_bus_message_read(m, s, &cPtr) for right battery returned %i\n", r);
        else
            Log(LOG_ERR, "sd_bus_message_read(m, s, &cPtr) for left battery returned %i\n", r);
    } else {
        icon = text;
    }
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

int VuzazeDaemonDbusHandler::GetPowerSource(ActivePowerSource& source) {
    return clients::GetEnumProperty(VUZAZE_DAEMON_BUS_NAME, POWER_PROP_ACTIVE_POWER_SOURCE, source,
                                    POWER_SOURCE_UNREADABLE, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetSystemPowerLevel(SystemPowerLevel& level) {
    int32_t value = 0;
    int r = clients::GetProperty(VUZAZE_DAEMON_BUS_NAME, POWER_PROP_POWER_LEVEL, value, __PRETTY_FUNCTION__);
    if (r >= 0) level = static_cast<SystemPowerLevel>(value);
    return r;
}

int VuzazeDaemonDbusHandler::GetBatteryDrainMode(BatteryDrainMode& mode) {
    return clients::GetEnumProperty(VUZAZE_DAEMON_BUS_NAME, POWER_PROP_BATTERY_DRAIN_MODE, mode,
                                    BATTERY_DRAIN_MODE_0, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetBatteryDrainMode(BatteryDrainMode& mode) {
    return clients::SetProperty(VUZAZE_DAEMON_BUS_NAME, POWER_PROP_BATTERY_DRAIN_MODE,
                                static_cast<int32_t>(mode), __PRETTY_FUNCTION__);
}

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
    clients::GetProperty(VUZAZE_DAEMON_BUS_NAME, POWER_PROP_PERMITTED_ACTIONS, values, __PRETTY_FUNCTION__);
    if (values.size() != std::size(actions.action)) return -1;
    for (size_t i = 0; i < values.size(); ++i) actions.action[i] = values[i];
    return 0;
}

int VuzazeDaemonDbusHandler::GetAllPowerProperties(sdbus_utils::TypedPropertyMap& properties) {
    return sdbus_utils::GetAllProperties(nullptr, VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_POWER_PATH,
                                         VUZAZE_DAEMON_POWER_INTERFACE, properties);
}

int VuzazeDaemonDbusHandler::GetPowerSufficientForAction(int action, bool& sufficient) {
    const clients::Method& method = POWER_METHOD_GET_POWER_SUFFICIENT_FOR_ACTION;
    sufficient = false;
    clients::ShortCall call;
    int32_t reply = 0;
    int r = call.Open();
    if (r < 0)
        Log(LOG_ERR, "GetPowerSufficientForAction: sd_bus_open_user failed r = %d\n", r);
    else if ((r = call.Call(VUZAZE_DAEMON_BUS_NAME, method, static_cast<int32_t>(action))) < 0)
        Log(LOG_ERR, "GetPowerSufficientForAction: sd_bus_call_method failed (r = %d)", r);
    else if ((r = call.Read(method, &reply)) < 0)
        Log(LOG_ERR, "GetPowerSufficientForAction: sd_bus_message_read failed (r = %d)", r);
    else
        sufficient = reply != 0;
    return r;
}

int VuzazeDaemonDbusHandler::GetBatteryUpdateState(bool& updating) {
    const clients::Method& method = POWER_METHOD_GET_BATTERY_UPDATE_STATE;
    updating = true;
    clients::ShortCall call;
    int32_t reply = 0;
    int r = call.Open();
    if (r < 0) return r;
    if ((r = call.Call(VUZAZE_DAEMON_BUS_NAME, method)) < 0)
        Log(LOG_ERR, "sd_bus_call_method GetBatteryUpdate failed (r = %d)", r);
    else if ((r = call.Read(method, &reply)) < 0)
        Log(LOG_ERR, "sd_bus_message_read failed (r = %d)", r);
    else
        updating = reply != 0;
    return r;
}

int VuzazeDaemonDbusHandler::GetBatteryUpdateDirection(int& direction) {
    const clients::Method& method = POWER_METHOD_GET_BATTERY_UPDATE_DIRECTION;
    clients::ShortCall call;
    int r = call.Open();
    if (r < 0) return r;
    if ((r = call.Call(VUZAZE_DAEMON_BUS_NAME, method)) < 0)
        Log(LOG_ERR, "sd_bus_call_method GetBatteryUpdateDirection failed (r = %d)", r);
    else if ((r = call.Read(method, &direction)) < 0)
        Log(LOG_ERR, "sd_bus_message_read failed (r = %d)", r);
    return r;
}

int VuzazeDaemonDbusHandler::RequestGetBatteryData(bool& accepted) {
    const clients::Method& method = POWER_METHOD_REQUEST_BATTERY_DATA;
    accepted = false;
    clients::ShortCall call;
    int reply = 0;
    int r = call.Open();
    if (r < 0)
        Log(LOG_ERR, "RequestGetBatteryData: sd_bus_open_user failed r = %d", r);
    else if ((r = call.Call(VUZAZE_DAEMON_BUS_NAME, method)) < 0)
        Log(LOG_ERR, "RequestGetBatteryData: sd_bus_call_method failed (r = %d)", r);
    else if ((r = call.Read(method, &reply)) < 0)
        Log(LOG_ERR, "RequestGetBatteryData: sd_bus_message_read failed (r = %d)", r);
    else
        accepted = reply != 0;
    return r;
}

int VuzazeDaemonDbusHandler::GetBatteryInfo(bat_info_to_ui& info) {
    Log(LOG_INFO, "libkorrin - VuzazeDaemonDbusHandler::GetBatteryInfo start\n");
    clients::ShortCall call;
    int r = call.Open();
    if (r < 0) return r;

    Log(LOG_INFO, "libkorrin - VuzazeDaemonDbusHandler::GetBatteryInfo calling %s dbus method.\n",
        "GetBatteryInfo");
    r = call.Call(VUZAZE_DAEMON_BUS_NAME, POWER_METHOD_GET_BATTERY_INFO);
    if (r < 0) {
        Log(LOG_ERR,
            "libkorrin - VuzazeDaemonDbusHandler::GetBatteryInfo sd_bus_call_method GetBatInfo failed (r = "
            "%d), %s\n",
            r, call.ErrorText());
        return r;
    }

    Log(LOG_INFO, "libkorrin - VuzazeDaemonDbusHandler::GetBatteryInfo reading returned message.\n");
    int ok = 0;
    r = sd_bus_message_read(call.Reply(), "b", &ok);
    if (r >= 0) r = ReadBattery(call.Reply(), info.battery_info[RIGHT_BATT_INDEX]);
    if (r >= 0) r = ReadBattery(call.Reply(), info.battery_info[LEFT_BATT_INDEX]);
    if (r < 0) {
        Log(LOG_ERR,
            "libkorrin - VuzazeDaemonDbusHandler::GetBatteryInfo sd_bus_message_read failed (r = %d)", r);
        return r;
    }
    Log(LOG_INFO, "libkorrin - VuzazeDaemonDbusHandler::GetBatteryInfo message parsed successfully.\n");

    if (!ok) {
        Log(LOG_ERR,
            "libkorrin - VuzazeDaemonDbusHandler::GetBatteryInfo %s method reported battery info read "
            "failure",
            "GetBatteryInfo");
    } else {
        Log(LOG_INFO,
            "libkorrin - VuzazeDaemonDbusHandler::GetBatteryInfo %s method returned sucessful info "
            "collection.\n",
            "GetBatteryInfo");
        LogBattery(info.battery_info[RIGHT_BATT_INDEX], "RIGHT_BATT_INDEX");
        LogBattery(info.battery_info[LEFT_BATT_INDEX], "LEFT_BATT_INDEX");
    }
    return r;
}

int VuzazeDaemonDbusHandler::GetBatteryLevelIcons(std::string& leftIcon,
                                                  std::vector<std::string>& leftAvailableIcons,
                                                  std::string& rightIcon,
                                                  std::vector<std::string>& rightAvailableIcons) {
    leftAvailableIcons.clear();
    rightAvailableIcons.clear();
    clients::ShortCall call;
    int r = call.Open();
    if (r < 0) return r;

    r = sd_bus_get_property(call.Bus(), VUZAZE_DAEMON_BUS_NAME, VUZAZE_DAEMON_POWER_PATH,
                            VUZAZE_DAEMON_POWER_INTERFACE, POWER_PROP_BATTERY_LEVEL_ICONS, call.Error(),
                            call.ReplyOut(), POWER_PROP_BATTERY_LEVEL_ICONS_SIGNATURE);
    if (r < 0) Log(LOG_ERR, "sd_bus_get_property(BatteryLevelIcons) returned %i\n", r);
    // Without a reply every step fails, so each still logs its own line.
    sd_bus_message* m = call.Reply();

    int entered = m ? sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "sassas") : -EINVAL;
    r |= entered;
    if (entered < 0)
        Log(LOG_ERR, "sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, sassas) returned %i\n", entered);
    ReadIcons(m, r, rightIcon, rightAvailableIcons, true);
    ReadIcons(m, r, leftIcon, leftAvailableIcons, false);
    int exited = m ? sd_bus_message_exit_container(m) : -EINVAL;
    r |= exited;
    if (exited < 0) Log(LOG_ERR, "sd_bus_message_exit_container(m) sassas returned %i\n", exited);
    return r;
}

// Power rails of the root object.

int VuzazeDaemonDbusHandler::SetPowerState(int index, int on, bool& done) {
    const clients::Method& method = VUZAZE_DAEMON_METHOD_SET_POWER_STATE;
    done = false;
    clients::ShortCall call;
    int reply = 0;
    int r = call.Open();
    if (r >= 0)
        r = call.Call(VUZAZE_DAEMON_BUS_NAME, method, static_cast<int32_t>(index), static_cast<int32_t>(on));
    if (r < 0) return r;
    r = call.Read(method, &reply);
    if (r < 0)
        Log(LOG_ERR, "SetPowerState: sd_bus_message_read failed (r = %d)", r);
    else
        done = reply != 0;
    return r;
}

int VuzazeDaemonDbusHandler::GetPowerStates(std::map<std::string, bool>& states) {
    const clients::Method& method = VUZAZE_DAEMON_METHOD_GET_POWER_STATES;
    clients::ShortCall call;
    int flags[5] = {};
    int r = call.Open();
    if (r >= 0) r = call.Call(VUZAZE_DAEMON_BUS_NAME, method);
    if (r >= 0) r = call.Read(method, &flags[0], &flags[1], &flags[2], &flags[3], &flags[4]);
    if (r < 0) return r;
    const char* const keys[] = {"system", "gps", "camera", "usb_h", "usb_p"};
    for (size_t i = 0; i < std::size(keys); ++i) states.emplace(keys[i], flags[i] != 0);
    return r;
}

}  // namespace Vuzazed
