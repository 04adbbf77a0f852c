#include "DBusObjectReel.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "DBusObjectReelDatalinkTests.h"
#include "DBusObjectReelDistance.h"
#include "DBusObjectReelTs.h"
#include "HalReel.h"
#include "ObjectAnnouncement.h"
#include "base/Log.h"
#include "common/OrvoArmControl.h"
#include "murrel/ArmMessage.h"

namespace Vuzazed {

namespace {

namespace vt = sdbus_utils::vtable;
using HAL::Reel;

// The sub-objects' paths, which the reel publishes as properties.
struct ObjectPathProperty {
    const char* name;
    const char* path;
};
const ObjectPathProperty kObjectPaths[] = {
    {"Distance", DBusObjectReelDistance::kPath},
    {"Ts", DBusObjectReelTs::kPath},
    {"DatalinkTests", DBusObjectReelDatalinkTests::kPath},
};

// One property's value on its way to or from the bus: `number` for "b" and "i", `text` for "s".
struct PropertyValue {
    int32_t number = 0;
    std::string text;
};

// What a Get of a board property reads; false when the board could not be read.
struct ReadableProperty {
    const char* name;
    const char* signature;
    bool (*read)(PropertyValue& value);
};

// What a Set does with a value read off the message; `error` may tell the caller why it was
// refused, otherwise `internalError` does. `invalid`, when there is one, names what is wrong with a
// value the board must never be sent (empty when the value is fine).
struct WritableProperty {
    const char* name;
    bool (*write)(PropertyValue& value, std::string& error);
    const char* internalError;
    std::string (*invalid)(const PropertyValue& value) = nullptr;
};

// The board's reel types run from 0 ("Unknown") to 20 ("Ostrelin").
constexpr int32_t kLastReelType = 20;

std::string InvalidReelType(const PropertyValue& value) {
    if (value.number >= 0 && value.number <= kLastReelType) return "";
    return "Reel type " + std::to_string(value.number) + " is not one of the types 0 to " +
           std::to_string(kLastReelType);
}

// 1 while the board's fault word does not flag the reel as disconnected, 0 when it does, -1 when
// the board state cannot be read: a failing getter would fail every message that carries the
// property, InterfacesAdded of the reel among them.
int32_t ReelStatus() {
    int mode = 0;
    int powerUpKey = 0;
    uint32_t faultWord = 0;
    if (!lc::OrvoArmControl::GetArmState(mode, powerUpKey, faultWord)) {
        Log(LOG_ERR, "Get reel status, failed to read fault status");
        return -1;
    }
    return (faultWord & FLT_ReelDisconn) ? 0 : 1;
}

// Readers for the table below: values that are always there, and values the board may fail to give.
template <int32_t (*Value)()>
bool Number(PropertyValue& value) {
    value.number = Value();
    return true;
}

template <std::string (*Value)()>
bool Text(PropertyValue& value) {
    value.text = Value();
    return true;
}

template <bool (*Read)(unsigned&)>
bool ReadUnsigned(PropertyValue& value) {
    unsigned number = 0;
    if (!Read(number)) return false;
    value.number = static_cast<int32_t>(number);
    return true;
}

template <bool (*Read)(std::string&)>
bool ReadText(PropertyValue& value) {
    return Read(value.text);
}

bool ReadOdometer(PropertyValue& value) {
    int odometer = 0;
    if (!Reel::GetOdometer(odometer)) return false;
    value.number = odometer;
    return true;
}

int32_t Connected() {
    return Reel::IsConnected() ? 1 : 0;
}
// The length is a command: the reel does not report it back.
int32_t CableLength() {
    return 0;
}
int32_t CountType() {
    return Reel::GetReelCountType();
}
int32_t TypeValue() {
    return static_cast<int32_t>(Reel::GetReelType());
}

// In the order of the interface.
const ReadableProperty kReadable[] = {
    {"Connected", "b", Number<Connected>},
    {"Status", "i", Number<ReelStatus>},
    {"Type", "s", Text<Reel::GetReelTypeName>},
    {"Odometer", "i", ReadOdometer},
    {"FirmwareVersion", "s", Text<Reel::GetFirmwareVersion>},
    {"TimeDateOverlay", "i", ReadUnsigned<Reel::GetTimeDateOverlay>},
    {"CountOverlay", "i", ReadUnsigned<Reel::GetCountOverlay>},
    {"TextOverlay", "i", ReadUnsigned<Reel::GetTextOverlay>},
    {"CableLen", "i", Number<CableLength>},
    {"CountType", "i", Number<CountType>},
    {"TypeValue", "i", Number<TypeValue>},
    {"SerialNumber", "s", ReadText<Reel::GetSerialNumber>},
    {"BremstockSerialNumber", "s", ReadText<Reel::GetBremstockSerialNumber>},
};

const WritableProperty kWritable[] = {
    {"CableLen",
     [](PropertyValue& v, std::string& error) {
         return Reel::ConfigureCableLength(Reel::GetReelType(), v.number, error);
     },
     "Internal error, failed to configure reel length"},
    {"CountType", [](PropertyValue& v, std::string&) { return Reel::SetReelCountType(v.number); },
     "Internal error, failed to configure reel count type"},
    {"TypeValue", [](PropertyValue& v, std::string&) { return Reel::SetReelType(v.number); },
     "Internal error, failed to configure reel type", InvalidReelType},
    {"SerialNumber",
     [](PropertyValue& v, std::string& error) { return Reel::SetSerialNumber(v.text, error); },
     "Internal error, failed to configure reel serial number"},
    {"BremstockSerialNumber",
     [](PropertyValue& v, std::string&) { return Reel::SetBremstockSerialNumber(v.text); },
     "Internal error, failed to configure 'BremStockSerialNumbe'"},
};

template <typename Entry, size_t N>
const Entry* Find(const Entry (&table)[N], const char* name) {
    for (const Entry& entry : table) {
        if (std::strcmp(entry.name, name) == 0) return &entry;
    }
    return nullptr;
}

int UnknownProperty(sd_bus_error* error) {
    return sd_bus_error_set_const(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, "Unknown property");
}

}  // namespace

DBusObjectReel::DBusObjectReel(sd_bus* bus, sd_event* event) : bus(bus), event(event) {
    InitializeVtable();
    UpdateReelStatus(Reel::IsConnected());
}

DBusObjectReel::~DBusObjectReel() {
    DestroyObjects();
}

void DBusObjectReel::InitializeVtable() {
    // The board changes all of these on its own; the ARM_GEN_REEL_CHANGED event is what announces
    // them, so a successful Set announces nothing.
    const uint64_t flags = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
    vt::AddStart(vtable);
    for (const ObjectPathProperty& property : kObjectPaths) {
        vt::AddPropertyReadOnly(vtable, property.name, "o", GetObjectPath, flags);
    }
    for (const ReadableProperty& property : kReadable) {
        if (Find(kWritable, property.name) != nullptr) {
            vt::AddProperty(vtable, property.name, property.signature, GetProperty, SetProperty, flags);
        } else {
            vt::AddPropertyReadOnly(vtable, property.name, property.signature, GetProperty, flags);
        }
    }
    vt::AddVtableMethod(vtable, "overlay", "i", "", SetOverlay);
    vt::AddEnd(vtable);
}

void DBusObjectReel::UpdateReelStatus(bool connected) {
    if (connected) {
        Reel::Reset();
        // A reel that reports firmware 0 has not come up properly: it gets no objects.
        if (Reel::GetFirmwareVersion() != "0") {
            Log(LOG_INFO, "[DBusObjectReel]: Reel is Connected, create reel d-bus objects");
            CreateObjects();
            int r = sd_bus_emit_properties_changed(bus, kPath, kInterface, "Connected", "Type", "TypeValue",
                                                   "FirmwareVersion", "CountType", nullptr);
            if (r < 0) Log(LOG_ERR, "%s: Failed to emit property change", __PRETTY_FUNCTION__);
            return;
        }
    }
    Log(LOG_INFO, "[DBusObjectReel]: Reel is disconnected, destroy reel d-bus objects");
    DestroyObjects();
}

int32_t DBusObjectReel::CreateObjects() {
    int32_t r = 0;
    // A connect edge can come again without a disconnect in between: a second registration would
    // fail and lose the slot of the first, which could then never be withdrawn.
    if (slot == nullptr) {
        r = vtable.Register(bus, &slot, kPath, kInterface, this);
        if (r < 0) {
            slot = nullptr;
            Log(LOG_ERR, "%s: Failed to register reel vtable: %d", __PRETTY_FUNCTION__, r);
        } else {
            AnnounceObjectAdded(bus, kPath, kInterface, "[DBusObjectReel]");
        }
    }
    CreateSubObjects();
    return r;
}

void DBusObjectReel::CreateSubObjects() {
    if (!distance) distance = std::make_unique<DBusObjectReelDistance>(bus);
    if (!ts) ts = std::make_unique<DBusObjectReelTs>(bus, event);
    if (!datalinkTests) datalinkTests = std::make_unique<DBusObjectReelDatalinkTests>(bus, event);
}

void DBusObjectReel::DestroyObjects() {
    WithdrawObject(bus, slot, kPath, kInterface, "[DBusObjectReel]");
    DestroySubObjects();
}

void DBusObjectReel::DestroySubObjects() {
    distance.reset();
    ts.reset();
    datalinkTests.reset();
}

void DBusObjectReel::ReelDataChanged() {
    if (slot == nullptr) return;
    int r = sd_bus_emit_properties_changed(bus, kPath, kInterface, "CableLen", "Type", "Odometer",
                                           "FirmwareVersion", "CountType", "TypeValue", "SerialNumber",
                                           "BremstockSerialNumber", nullptr);
    if (r < 0) Log(LOG_ERR, "[DBusObjectReel]: Failed to emit reel type changed");
}

void DBusObjectReel::ReelCountChanged() {
    if (distance) distance->UpdateCount();
}

void DBusObjectReel::ZeroDatalinkDistance() {
    if (distance) distance->ZeroDLS();
}

void DBusObjectReel::ReelCoeffChanged() {
    if (ts) ts->ReelCoeffChanged();
}

int DBusObjectReel::GetObjectPath(sd_bus*, const char*, const char*, const char* property,
                                  sd_bus_message* reply, void*, sd_bus_error* error) {
    const ObjectPathProperty* entry = Find(kObjectPaths, property);
    if (entry == nullptr) {
        const std::string text = std::string("Requested unknown property '") + property + "'";
        Log(LOG_WARNING, "[DBusObjectReel]: %s", text.c_str());
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, text.c_str());
    }
    return sd_bus_message_append(reply, "o", entry->path);
}

int DBusObjectReel::GetProperty(sd_bus*, const char*, const char*, const char* property,
                                sd_bus_message* reply, void*, sd_bus_error* error) {
    const ReadableProperty* entry = Find(kReadable, property);
    if (entry == nullptr) {
        Log(LOG_WARNING, "[DBusObjectReel]: Unknown property '%s' request", property);
        return UnknownProperty(error);
    }
    PropertyValue value;
    if (!entry->read(value)) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_FAILED, "Failed to read '%s' property", property);
    }
    switch (entry->signature[0]) {
        case 'b':
            return sd_bus_message_append(reply, "b", static_cast<int>(value.number != 0));
        case 'i':
            return sd_bus_message_append(reply, "i", value.number);
        default:
            return sd_bus_message_append(reply, "s", value.text.c_str());
    }
}

int DBusObjectReel::SetProperty(sd_bus*, const char*, const char*, const char* property,
                                sd_bus_message* message, void*, sd_bus_error* error) {
    const WritableProperty* entry = Find(kWritable, property);
    const ReadableProperty* readable = Find(kReadable, property);
    if (entry == nullptr || readable == nullptr) return UnknownProperty(error);

    PropertyValue value;
    int r = 0;
    if (readable->signature[0] == 's') {
        const char* text = nullptr;
        r = sd_bus_message_read(message, "s", &text);
        if (r >= 0) value.text = text;
    } else {
        r = sd_bus_message_read(message, "i", &value.number);
    }
    if (r < 0) return sd_bus_error_set_const(error, SD_BUS_ERROR_FAILED, "Failed to read d-bus message");
    if (entry->invalid != nullptr) {
        const std::string invalid = entry->invalid(value);
        if (!invalid.empty()) {
            Log(LOG_WARNING, "[DBusObjectReel]: Refused %s: %s", property, invalid.c_str());
            return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, invalid.c_str());
        }
    }

    std::string reason;
    if (!entry->write(value, reason)) {
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED,
                                reason.empty() ? entry->internalError : reason.c_str());
    }
    return 0;
}

int DBusObjectReel::SetOverlay(sd_bus_message* message, void*, sd_bus_error*) {
    int32_t value = 0;
    int r = sd_bus_message_read(message, "i", &value);
    if (r < 0) return r;
    // Whether the board took it or not, the caller gets an empty reply.
    Reel::SetOverlay(static_cast<unsigned>(value));
    return sd_bus_reply_method_return(message, "");
}

}  // namespace Vuzazed
