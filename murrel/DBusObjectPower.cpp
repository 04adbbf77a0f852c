#include "DBusObjectPower.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "BoardPaths.h"
#include "DeviceIo.h"
#include "HalUtils.h"
#include "base/Log.h"

namespace Vuzazed {

namespace {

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

// The numeric keys of a battery attribute and where each goes.
struct NumberKey {
    const char* key;
    const char* missingValueLog;
    void (*store)(batteryInfo_t& info, int32_t value);
};
const NumberKey kNumberKeys[] = {
    {"pelko:", "DBusObjectPower FetchBatInfo - Invalid pelko_type param\n",
     [](batteryInfo_t& i, int32_t v) { i.pelko_type = static_cast<uint16_t>(v); }},
    {"capacity:", "DBusObjectPower FetchBatInfo - Invalid bat_capacity param\n",
     [](batteryInfo_t& i, int32_t v) { i.bat_capacity = static_cast<uint32_t>(v); }},
    {"chrg_dischrg_cycle:", "DBusObjectPower FetchBatInfo - Invalid bat_chrg_dischrg_cycle param\n",
     [](batteryInfo_t& i, int32_t v) { i.bat_chrg_dischrg_cycle = static_cast<uint32_t>(v); }},
    {"bat_vs:", "DBusObjectPower FetchBatInfo - Invalid bat_vs param\n",
     [](batteryInfo_t& i, int32_t v) { i.bat_vs = static_cast<uint16_t>(v); }},
    {"bat_hw:", "DBusObjectPower FetchBatInfo - Invalid bat_hw param\n",
     [](batteryInfo_t& i, int32_t v) { i.bat_hw = static_cast<uint16_t>(v); }},
    {"bat_self_fw:", "DBusObjectPower FetchBatInfo - Invalid bat_self_soft_vs param\n",
     [](batteryInfo_t& i, int32_t v) { i.bat_self_soft_vs = static_cast<uint16_t>(v); }},
    {"bat_itf_fw:", "DBusObjectPower FetchBatInfo - Invalid bat_itf_soft_vs param\n",
     [](batteryInfo_t& i, int32_t v) { i.bat_itf_soft_vs = static_cast<uint16_t>(v); }},
    {"bat_chrg_fw:", "DBusObjectPower FetchBatInfo - Invalid bat_charger_soft_vs param\n",
     [](batteryInfo_t& i, int32_t v) { i.bat_charger_soft_vs = static_cast<uint16_t>(v); }},
};

// The text keys: a fixed number of characters after the key.
struct TextKey {
    const char* key;
    size_t length;
    const char* missingValueLog;
    char* (*field)(batteryInfo_t& info);
    size_t fieldSize;
};
const TextKey kTextKeys[] = {
    {"sn:", 12, "DBusObjectPower FetchBatInfo - Invalid serial_num param\n",
     [](batteryInfo_t& i) { return i.serial_num; }, sizeof(batteryInfo_t::serial_num)},
    {"manu_date:", 8, "DBusObjectPower FetchBatInfo - Invalid manu_date param\n",
     [](batteryInfo_t& i) { return i.manu_date; }, sizeof(batteryInfo_t::manu_date)},
};

// A battery attribute with at least a key in it; fewer than 5 bytes is taken as unreadable.
bool ReadBatteryAttribute(const char* caller, const char* unitPath, std::string& text) {
    if (HAL::Utils::ReadText(unitPath, 1024, text) && text.size() >= 5) return true;
    Log(LOG_ERR, "%s: Not able to read: %s", caller, unitPath);
    return false;
}

int32_t RightBatteryNumber(const char* caller, const char* key, int32_t low, int32_t high,
                           int32_t otherwise) {
    std::string text;
    int32_t value = 0;
    if (!ReadBatteryAttribute(caller, DBusObjectPower::kRightBattery, text) ||
        !HAL::Utils::LookupNumber(text, key, value) || value < low || value > high) {
        return otherwise;
    }
    return value;
}

int Fail(sd_bus_error* error, const char* text) {
    return sd_bus_error_set_const(error, SD_BUS_ERROR_FAILED, text);
}

// An array of basic values, the right battery (or action 0) first. Booleans are appended as
// int, the width sd-bus reads them with.
template <typename T>
int AppendArray(sd_bus_message* reply, char type, const std::vector<T>& values, sd_bus_error* error,
                const char* failure) {
    const char contents[2] = {type, '\0'};
    int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, contents);
    for (size_t i = 0; r >= 0 && i < values.size(); ++i)
        r = sd_bus_message_append_basic(reply, type, &values[i]);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r < 0 ? Fail(error, failure) : 0;
}

int AppendTexts(sd_bus_message* reply, const std::vector<std::string>& texts) {
    int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "s");
    for (size_t i = 0; r >= 0 && i < texts.size(); ++i)
        r = sd_bus_message_append(reply, "s", texts[i].c_str());
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};

}  // namespace

DBusObjectPower::DBusObjectPower(sd_bus* connection) : bus(connection) {
    int r = InitializeVtable();
    if (r < 0) Log(LOG_ERR, "%s: Failed to register power vtable: %d", __PRETTY_FUNCTION__, r);
}

DBusObjectPower::~DBusObjectPower() {
    sd_bus_slot_unref(slot);
}

int32_t DBusObjectPower::InitializeVtable() {
    namespace vt = sdbus_utils::vtable;
    struct Method {
        const char* name;
        const char* in;
        const char* out;
        sd_bus_message_handler_t handler;
    };
    const Method methods[] = {
        {"GetBatteryInfo", "", "bqqqqssuuqqqqqqqqqssuuqqqqq", GetBatteryInfo},
        {"GetBatteryUpdateState", "", "i", GetBatteryUpdateState},
        {"GetBatteryUpdateDirection", "", "i", GetBatteryUpdateDirection},
        {"RequestBatteryData", "", "b", RequestBatteryData},
        {"GetPowerSufficientForAction", "i", "i", GetPowerSufficientForAction},
    };
    struct Property {
        const char* name;
        const char* signature;
        sd_bus_property_get_t getter;
    };
    const Property announcedProperties[] = {
        {"ActivePowerSource", "i", GetActivePowerSourceProperty},
        {"BatteryTypes", "au", GetBatteryTypes},
        {"BatteryVoltages", "ai", GetBatteryVoltages},
        {"BatteryChargePercentages", "ai", GetBatteryChargePercentages},
        {"BatteryLevelIcons", "(sassas)", GetBatteryLevelIcons},
        {"LowBatteryWarnings", "ab", GetLowBatteryWarnings},
        {"SystemPowerLevel", "i", GetSystemPowerLevelProperty},
        {"PermittedActions", "ab", GetPermittedActionsProperty},
    };

    int r = vt::AddStart(vtable, 0);
    for (const Method& m : methods) {
        if (r >= 0) r = vt::AddVtableMethod(vtable, m.name, m.in, m.out, m.handler);
    }
    for (const Property& p : announcedProperties) {
        if (r >= 0) r = vt::AddPropertyReadOnly(vtable, p.name, p.signature, p.getter, kEmitsChange);
    }
    if (r >= 0)
        r = vt::AddProperty(vtable, "BatteryDrainMode", "i", GetBatteryDrainModeProperty,
                            SetBatteryDrainMode);
    if (r >= 0) r = vt::AddEnd(vtable);
    return r < 0 ? r : vtable.Register(bus, &slot, kObjectPath, kInterface, this);
}

// ---- battery samples ----

void DBusObjectPower::UpdateBatteryStateSamples(const BatteryPair& voltages, const BatteryPair& percentages) {
    if (infoValid) ++refreshCounter;
    const bool refreshed = !infoValid || refreshCounter >= kRefreshSamples;
    if (refreshed) {
        infoValid = GetBatInfo(batteryInfo);
        refreshCounter = 0;
        if (!infoValid) return;
    }

    const int32_t source = batteryInfo.battery_info[RIGHT_BATT_INDEX].power_source;
    if (source != activePowerSource) {
        Log(LOG_INFO, "DBusObjectPower UpdateBatteryStateSamples - Power source changed from %i to %i\n",
            static_cast<int>(activePowerSource), static_cast<int>(source));
        activePowerSource = static_cast<ActivePowerSource>(source);
        changed.ActivePowerSource = true;
    }

    for (int n : {RIGHT_BATT_INDEX, LEFT_BATT_INDEX}) {
        if (batteries[n].TakeType(static_cast<PelkoType>(batteryInfo.battery_info[n].pelko_type))) {
            changed.BatteryTypes = true;
        }
        batteries[n].AddSample(voltages[n], percentages[n], announced, changed);
    }

    UpdateSystemPowerLevel();
    UpdatePermittedActions();

    // Announced only with fresh attribute values, once both packs have settled. A voltage drift on
    // its own is not worth a signal: it rides along with the next announcement.
    if (!refreshed || !batteries[RIGHT_BATT_INDEX].Settled() || !batteries[LEFT_BATT_INDEX].Settled()) return;
    powerPropertiesChanged_t worthAnnouncing = changed;
    worthAnnouncing.BatteryVoltages = false;
    bool any = false;
    for (const auto& entry : kPropertyOrder) any = any || worthAnnouncing.*entry.first;
    if (!any) return;

    PowerPropertiesChanged(changed);
    // Once set, the voltages stay in every later announcement.
    const bool voltagesChanged = changed.BatteryVoltages;
    changed = powerPropertiesChanged_t{};
    changed.BatteryVoltages = voltagesChanged;
}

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
    for (int a = 0; a < kPermittedActionCount; ++a) {
        const bool permitted = PowerSufficientForAction(a);
        if (permitted != permittedActions.action[a]) {
            permittedActions.action[a] = permitted;
            changed.PermittedActions = true;
        }
    }
}

bool DBusObjectPower::PowerSufficientForAction(int action) const {
    if (action < 0 || action >= kPermittedActionCount) return false;
    return activePowerSource == POWER_SOURCE_EXTERNAL || batteries[RIGHT_BATT_INDEX].SufficientFor(action) ||
           batteries[LEFT_BATT_INDEX].SufficientFor(action);
}

void DBusObjectPower::PowerPropertiesChanged(powerPropertiesChanged_t& flags) {
    std::vector<const char*> names;
    for (const auto& entry : kPropertyOrder) {
        if (flags.*entry.first) names.push_back(entry.second);
    }
    Log(LOG_DEBUG, "%s: Emitting change to properties:", __PRETTY_FUNCTION__);
    for (const char* name : names) Log(LOG_DEBUG, "%s", name);
    names.push_back(nullptr);
    int r = bus == nullptr ? -ENOTCONN
                           : sd_bus_emit_properties_changed_strv(bus, kObjectPath, kInterface,
                                                                 const_cast<char**>(names.data()));
    if (r < 0) {
        Log(LOG_ERR, "%s: Failed to emit property change to one or more of:", __PRETTY_FUNCTION__);
        for (size_t i = 0; i + 1 < names.size(); ++i) Log(LOG_ERR, "%s", names[i]);
    }
}

// ---- battery attributes ----

void DBusObjectPower::FetchBatInfo(const std::string& text, batteryInfo_t& info) {
    size_t pos = 0;
    for (const NumberKey& k : kNumberKeys) {
        const HAL::Utils::Lookup found = HAL::Utils::FindValue(text, k.key, pos);
        if (found == HAL::Utils::Lookup::NoValue) Log(LOG_INFO, "%s", k.missingValueLog);
        if (found == HAL::Utils::Lookup::Found) k.store(info, HAL::Utils::ParseLong(text, pos));
    }
    for (const TextKey& k : kTextKeys) {
        const HAL::Utils::Lookup found = HAL::Utils::FindValue(text, k.key, pos);
        if (found == HAL::Utils::Lookup::NoValue) Log(LOG_INFO, "%s", k.missingValueLog);
        if (found != HAL::Utils::Lookup::Found) continue;
        // The value goes out as a D-Bus string, which must be valid UTF-8: it ends where the
        // printable characters do, so the next line or a stray byte never comes along.
        const std::string value = HAL::Utils::PrintableText(text.substr(pos, k.length));
        char* field = k.field(info);
        std::memset(field, 0, k.fieldSize);
        std::memcpy(field, value.data(), std::min(value.size(), k.fieldSize - 1));
    }
}

bool DBusObjectPower::GetBatInfo(bat_info_to_ui& info) {
    const char* paths[2] = {kRightBattery, kLeftBattery};
    for (int n : {RIGHT_BATT_INDEX, LEFT_BATT_INDEX}) {
        std::string text;
        if (!ReadBatteryAttribute(__PRETTY_FUNCTION__, paths[n], text)) return false;
        FetchBatInfo(text, info.battery_info[n]);
    }
    const ActivePowerSource source = ReadActivePowerSource();
    if (source == POWER_SOURCE_UNREADABLE) {
        Log(LOG_INFO, "DBusObjectPower GetBatInfo - Unable to read active power source\n");
        return false;
    }
    for (batteryInfo_t& battery : info.battery_info) battery.power_source = static_cast<uint16_t>(source);
    return true;
}

ActivePowerSource DBusObjectPower::ReadActivePowerSource() {
    return static_cast<ActivePowerSource>(
        RightBatteryNumber(__PRETTY_FUNCTION__, "power_source:", 0, 3, POWER_SOURCE_UNREADABLE));
}

int32_t DBusObjectPower::BatteryUpdateState() {
    return RightBatteryNumber(__PRETTY_FUNCTION__, "update_state:", 0, 2, 0);
}

int32_t DBusObjectPower::BatteryUpdateDirection() {
    return RightBatteryNumber(__PRETTY_FUNCTION__, "update_direction:", -1, 1, -1);
}

// ---- methods ----

int DBusObjectPower::GetBatteryInfo(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<DBusObjectPower*>(userdata);
    bat_info_to_ui info{};
    const bool ok = self->GetBatInfo(info);
    if (!ok) {
        Log(LOG_INFO, "DBusObjectPower::GetBatInfo - DBusObjectPower::GetBatInfo failed");
        info = bat_info_to_ui{};
    }
    sd_bus_message* made = nullptr;
    int r = sd_bus_message_new_method_return(m, &made);
    if (r < 0) return r;
    std::unique_ptr<sd_bus_message, MessageUnref> reply(made);
    r = sd_bus_message_append(made, "b", ok);
    for (const batteryInfo_t& b : info.battery_info) {
        if (r < 0) break;
        r = sd_bus_message_append(made, "qqqqssuuqqqqq", b.update_state, b.update_direction, b.power_source,
                                  b.pelko_type, b.serial_num, b.manu_date, b.bat_capacity,
                                  b.bat_chrg_dischrg_cycle, b.bat_vs, b.bat_hw, b.bat_self_soft_vs,
                                  b.bat_itf_soft_vs, b.bat_charger_soft_vs);
    }
    return r < 0 ? r : sd_bus_send(nullptr, made, nullptr);
}

int DBusObjectPower::GetBatteryUpdateState(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "i", BatteryUpdateState());
}

int DBusObjectPower::GetBatteryUpdateDirection(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "i", BatteryUpdateDirection());
}

int DBusObjectPower::RequestBatteryData(sd_bus_message* m, void*, sd_bus_error*) {
    DeviceIo& io = DeviceIo::Current();
    const int fd = io.Open(paths::kArmEvents, O_RDONLY);
    if (fd < 0) {
        std::printf(
            "DBusObjectPower Error: Failed to open [%s]. Battery charge information may not available during "
            "viral "
            "update",
            paths::kArmEvents);
        std::fflush(stdout);
        return sd_bus_reply_method_return(m, "b", 0);
    }
    const int r = io.Ioctl(fd, kIoctlRequestBatteryData, 0);
    io.Close(fd);
    return sd_bus_reply_method_return(m, "b", r == 0 ? 1 : 0);
}

int DBusObjectPower::GetPowerSufficientForAction(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<DBusObjectPower*>(userdata);
    int32_t action = 0;
    int r = sd_bus_message_read(m, "i", &action);
    if (r < 0) return r;
    if (action < 0 || action >= kPermittedActionCount) {
        Log(LOG_WARNING, "Invalid action value (%i)", action);
        return Fail(error, "Invalid action value");
    }
    // Judged from the values held at this moment, whatever the last announcement said.
    return sd_bus_reply_method_return(m, "i", self->PowerSufficientForAction(action) ? 1 : 0);
}

// ---- properties ----

int DBusObjectPower::GetActivePowerSourceProperty(sd_bus*, const char*, const char*, const char*,
                                                  sd_bus_message* reply, void* userdata, sd_bus_error*) {
    return sd_bus_message_append(
        reply, "i", static_cast<int32_t>(static_cast<DBusObjectPower*>(userdata)->activePowerSource));
}

int DBusObjectPower::GetBatteryTypes(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                     void* userdata, sd_bus_error* error) {
    const auto& b = static_cast<DBusObjectPower*>(userdata)->batteries;
    // The low 16 bits, as the attribute's field holds them: the initial -1 reads 65535.
    auto wire = [](PelkoType t) { return static_cast<uint32_t>(static_cast<uint16_t>(t)); };
    return AppendArray<uint32_t>(reply, 'u',
                                 {wire(b[RIGHT_BATT_INDEX].Type()), wire(b[LEFT_BATT_INDEX].Type())}, error,
                                 "Failed to attach battery types");
}

int DBusObjectPower::GetBatteryVoltages(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                        void* userdata, sd_bus_error* error) {
    const auto& b = static_cast<DBusObjectPower*>(userdata)->batteries;
    return AppendArray<int32_t>(reply, 'i', {b[RIGHT_BATT_INDEX].Voltage(), b[LEFT_BATT_INDEX].Voltage()},
                                error, "Failed to attach voltage readings");
}

int DBusObjectPower::GetBatteryChargePercentages(sd_bus*, const char*, const char*, const char*,
                                                 sd_bus_message* reply, void* userdata, sd_bus_error* error) {
    const auto& b = static_cast<DBusObjectPower*>(userdata)->batteries;
    return AppendArray<int32_t>(reply, 'i',
                                {b[RIGHT_BATT_INDEX].Percentage(), b[LEFT_BATT_INDEX].Percentage()}, error,
                                "Failed to attach battery charge percentage readings");
}

int DBusObjectPower::GetBatteryLevelIcons(sd_bus*, const char*, const char*, const char*,
                                          sd_bus_message* reply, void* userdata, sd_bus_error* error) {
    const auto& b = static_cast<DBusObjectPower*>(userdata)->batteries;
    const char* kFailure = "Failed to attach battery level icons";
    if (sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "sassas") < 0) {
        Log(LOG_ERR, "DBusObjectPower::GetBatteryLevelIcons Failed to open struct sassas");
        return Fail(error, kFailure);
    }
    const char* sides[2] = {"right", "left"};
    for (int n : {RIGHT_BATT_INDEX, LEFT_BATT_INDEX}) {
        if (sd_bus_message_append(reply, "s", b[n].Icon().c_str()) < 0) {
            Log(LOG_ERR, "DBusObjectPower::GetBatteryLevelIcons Failed to append %s battery icon %s",
                sides[n], b[n].Icon().c_str());
            return Fail(error, kFailure);
        }
        if (AppendTexts(reply, b[n].AvailableIcons()) < 0) {
            Log(LOG_ERR, "DBusObjectPower::GetBatteryLevelIcons Failed to append %s battery available icons",
                sides[n]);
            return Fail(error, kFailure);
        }
    }
    if (sd_bus_message_close_container(reply) < 0) {
        Log(LOG_ERR, "DBusObjectPower::GetBatteryLevelIcons Failed to close struct sassas");
        return Fail(error, kFailure);
    }
    return 0;
}

int DBusObjectPower::GetLowBatteryWarnings(sd_bus*, const char*, const char*, const char*,
                                           sd_bus_message* reply, void* userdata, sd_bus_error* error) {
    const auto& b = static_cast<DBusObjectPower*>(userdata)->batteries;
    return AppendArray<int>(
        reply, 'b',
        {b[RIGHT_BATT_INDEX].Warned(BatteryPack::kLow), b[LEFT_BATT_INDEX].Warned(BatteryPack::kLow)}, error,
        "Failed to attach battery warning states");
}

int DBusObjectPower::GetSystemPowerLevelProperty(sd_bus*, const char*, const char*, const char*,
                                                 sd_bus_message* reply, void* userdata, sd_bus_error* error) {
    const auto level = static_cast<int32_t>(static_cast<DBusObjectPower*>(userdata)->systemPowerLevel);
    return sd_bus_message_append(reply, "i", level) < 0 ? Fail(error, "Failed to attach power level") : 0;
}

int DBusObjectPower::GetPermittedActionsProperty(sd_bus*, const char*, const char*, const char*,
                                                 sd_bus_message* reply, void* userdata, sd_bus_error* error) {
    const permittedActions_t& p = static_cast<DBusObjectPower*>(userdata)->permittedActions;
    return AppendArray<int>(reply, 'b', std::vector<int>(std::begin(p.action), std::end(p.action)), error,
                            "Failed to attach permitted actions");
}

int DBusObjectPower::GetBatteryDrainModeProperty(sd_bus*, const char*, const char*, const char*,
                                                 sd_bus_message* reply, void* userdata, sd_bus_error*) {
    return sd_bus_message_append(reply, "i",
                                 static_cast<int32_t>(static_cast<DBusObjectPower*>(userdata)->drainMode));
}

int DBusObjectPower::SetBatteryDrainMode(sd_bus*, const char*, const char*, const char*,
                                         sd_bus_message* value, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<DBusObjectPower*>(userdata);
    int32_t mode = 0;
    int r = sd_bus_message_read(value, "i", &mode);
    if (r < 0) {
        Log(LOG_ERR, "DBusObjectPower::SetBatteryDrainMode sd_bus_message_read() failed");
        return r;
    }
    if (mode < BATTERY_DRAIN_MODE_MIN || mode > BATTERY_DRAIN_MODE_MAX) {
        Log(LOG_WARNING, "Invalid drain mode value (%i)", mode);
        return Fail(error, "Invalid drain mode value");
    }
    DeviceIo& io = DeviceIo::Current();
    const int fd = io.Open(paths::kArmEvents, O_RDONLY);
    if (fd < 0) {
        std::printf("DBusObjectPower Error: Failed to open [%s]. Expect broken battery drain mode",
                    paths::kArmEvents);
        std::fflush(stdout);
    } else {
        r = io.Ioctl(fd, kIoctlDrainMode, mode);
        io.Close(fd);
        // The driver's answer decides: a mode it did not take is not the mode in force.
        if (r == 0) self->drainMode = static_cast<BatteryDrainMode>(mode);
        if (r >= 0) return 0;
    }
    Log(LOG_ERR, "DBusObjectPower::SetBatteryDrainMode failed to set drain mode");
    return Fail(error, "Failed to set drain mode");
}

}  // namespace Vuzazed
