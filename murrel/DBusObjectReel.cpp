/*
 * Keeps the reel's D-Bus object and its distance, coefficient and datalink test objects in step
 * with the board. The constructor builds the vtable and then reads the connection state. A
 * connected reel whose firmware is not "0" gets its objects; any other state withdraws them. Board
 * events reach the object through ReelDataChanged, ReelCountChanged, ZeroDatalinkDistance and
 * ReelCoeffChanged, and each is passed on only to objects that exist at that moment. Getters query
 * the board on every read, and setters hand the value to the board, turning a refusal into a D-Bus
 * error.
 */
#include "DBusObjectReel.h"

#include <string>

#include "DBusObjectReelDatalinkTests.h"
#include "DBusObjectReelDistance.h"
#include "DBusObjectReelTs.h"
#include "HalReel.h"
#include "ReelAnswers.h"
#include "base/FloodLog.h"
#include "base/Log.h"
#include "clients/VuzazeContract.h"
#include "common/ArmMessage.h"
#include "common/OrvoArmControl.h"
#include "korrin/Members.h"

namespace Vuzazed {

namespace {

using HAL::Reel;

// The board's reel types run from 0 ("Unknown") to 20 ("Ostrelin").
constexpr int32_t kLastReelType = 20;

// A board value read as unsigned, carried as the int32 of the interface.
int ReadUnsigned(bool (*read)(unsigned&), const char* property, int32_t& value, sd_bus_error* error) {
    // On a failed read, value keeps what it held and the error names the property. A number above
    // INT32_MAX becomes negative in the int32 conversion, so 4294967295 arrives as -1.
    unsigned number = 0;
    if (!read(number)) return UnreadableProperty(error, property);
    value = static_cast<int32_t>(number);
    return 0;
}

// The string is filled directly by the board call, so after a failure it may hold partial text.
int ReadText(bool (*read)(std::string&), const char* property, std::string& value, sd_bus_error* error) {
    return read(value) ? 0 : UnreadableProperty(error, property);
}

// A write the board refused: the reason it gave, else the object's own text.
int Refused(sd_bus_error* error, const std::string& reason, const char* internalError) {
    // The negative result of sd_bus_error_set is what makes the setter fail. An empty reason,
    // which is what callers with no reason of their own pass, selects internalError.
    return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, reason.empty() ? internalError : reason.c_str());
}

}  // namespace

DBusObjectReel::DBusObjectReel(sd_bus* bus, sd_event* event)
    : DbusObject(kPath, kInterface, Presence::Announced), bus(bus), event(event) {
    // The vtable has to exist before ReadStatus, because a reel that is already connected is
    // registered inside that call.
    InitializeVtable();
    ReadStatus();
}

void DBusObjectReel::ReadStatus() {
    // The lambda holds all the work, so a later CatchUp can run the same read again.
    status.Run([this] { UpdateReelStatus(Reel::IsConnected()); });
}

bool DBusObjectReel::CatchUp() {
    // Reads again only when status reports the step as Due. The result says whether the reading
    // has been taken.
    if (status.Due()) ReadStatus();
    return status.Taken();
}

DBusObjectReel::~DBusObjectReel() {
    // Goes through the same order as a disconnect, so nothing stays registered after the object is
    // gone.
    DestroyObjects();
}

void DBusObjectReel::InitializeVtable() {
    // The board changes all of these on its own; the ARM_GEN_REEL_CHANGED event is what announces
    // them, so a successful Set announces nothing.
    const uint64_t flags = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
    using R = DBusObjectReel;
    Korrin::BuildVtable(
        vtable,
        {
            Korrin::ReadOnlyProperty<&R::DistancePath>(contract::reel::Distance, flags),
            Korrin::ReadOnlyProperty<&R::TsPath>(contract::reel::Ts, flags),
            Korrin::ReadOnlyProperty<&R::DatalinkTestsPath>(contract::reel::DatalinkTests, flags),
            Korrin::ReadOnlyProperty<&R::Connected>(contract::reel::Connected, flags),
            Korrin::ReadOnlyProperty<&R::Status>(contract::reel::Status, flags),
            Korrin::ReadOnlyProperty<&R::Type>(contract::reel::Type, flags),
            Korrin::ReadOnlyProperty<&R::Odometer>(contract::reel::Odometer, flags),
            Korrin::ReadOnlyProperty<&R::FirmwareVersion>(contract::reel::FirmwareVersion, flags),
            Korrin::ReadOnlyProperty<&R::TimeDateOverlay>(contract::reel::TimeDateOverlay, flags),
            Korrin::ReadOnlyProperty<&R::CountOverlay>(contract::reel::CountOverlay, flags),
            Korrin::ReadOnlyProperty<&R::TextOverlay>(contract::reel::TextOverlay, flags),
            Korrin::Property<&R::CableLen, &R::SetCableLen, &kUnreadableValue>(contract::reel::CableLen,
                                                                               flags),
            Korrin::Property<&R::CountType, &R::SetCountType, &kUnreadableValue>(contract::reel::CountType,
                                                                                 flags),
            Korrin::Property<&R::TypeValue, &R::SetTypeValue, &kUnreadableValue>(contract::reel::TypeValue,
                                                                                 flags),
            Korrin::Property<&R::SerialNumber, &R::SetSerialNumber, &kUnreadableValue>(
                contract::reel::SerialNumber, flags),
            Korrin::Property<&R::BremstockSerialNumber, &R::SetBremstockSerialNumber, &kUnreadableValue>(
                "BremstockSerialNumber", flags),
            Korrin::Method<&R::Overlay>(contract::reel::Overlay),
        });
}

void DBusObjectReel::UpdateReelStatus(bool connected) {
    if (connected) {
        // The reset happens on every connected report, including one whose firmware "0" then
        // withdraws the objects.
        Reel::Reset();
        // A reel that reports firmware 0 has not come up properly: it gets no objects.
        if (Reel::GetFirmwareVersion() != "0") {
            FLOOD_LOG(LOG_INFO, "[DBusObjectReel]: Reel is Connected, create reel d-bus objects");
            CreateObjects();
            // Only the reel's identity and connection are announced here. The other properties are
            // announced when ReelDataChanged reports them, and a failed emit leaves the objects in
            // place.
            int r = EmitPropertiesChanged({"Connected", "Type", "TypeValue", "FirmwareVersion", "CountType"});
            if (r < 0) Log(LOG_ERR, "%s: Failed to emit property change", __PRETTY_FUNCTION__);
            return;
        }
    }
    // Reached both for a disconnect and for a connected reel reporting firmware "0". In both cases
    // anything already on the bus is withdrawn.
    FLOOD_LOG(LOG_INFO, "[DBusObjectReel]: Reel is disconnected, destroy reel d-bus objects");
    DestroyObjects();
}

int32_t DBusObjectReel::CreateObjects() {
    int32_t r = 0;
    // A connect edge can come again without a disconnect in between: the registration in place
    // stays.
    if (!IsRegistered()) {
        // A failed registration is logged and returned, yet the sub-objects below are still
        // created.
        r = Register(bus);
        if (r < 0) Log(LOG_ERR, "%s: Failed to register reel vtable: %d", __PRETTY_FUNCTION__, r);
    }
    CreateSubObjects();
    return r;
}

void DBusObjectReel::CreateSubObjects() {
    // Each sub-object is made only when missing, so a repeated connect leaves existing objects,
    // and what they hold, untouched.
    if (!distance) distance = std::make_unique<DBusObjectReelDistance>(bus);
    if (!ts) ts = std::make_unique<DBusObjectReelTs>(bus, event);
    if (!datalinkTests) datalinkTests = std::make_unique<DBusObjectReelDatalinkTests>(bus, event);
}

void DBusObjectReel::DestroyObjects() {
    // The reel goes before the objects below it.
    Unregister();
    DestroySubObjects();
}

void DBusObjectReel::DestroySubObjects() {
    // Resetting a pointer destroys that sub-object, which takes it off the bus. A pointer that is
    // already empty is skipped.
    distance.reset();
    ts.reset();
    datalinkTests.reset();
}

void DBusObjectReel::ReelDataChanged() {
    // Sub-objects can exist while the reel itself failed to register. Nothing is announced for the
    // reel in that case.
    if (!IsRegistered()) return;
    int r = EmitPropertiesChanged({"CableLen", "Type", "Odometer", "FirmwareVersion", "CountType",
                                   "TypeValue", "SerialNumber", "BremstockSerialNumber"});
    if (r < 0) Log(LOG_ERR, "[DBusObjectReel]: Failed to emit reel type changed");
}

void DBusObjectReel::ReelCountChanged() {
    // The count goes only to the distance object; with no reel connected the event is dropped.
    if (distance) distance->UpdateCount();
}

void DBusObjectReel::ZeroDatalinkDistance() {
    if (distance) distance->ZeroDLS();
}

void DBusObjectReel::ReelCoeffChanged() {
    if (ts) ts->ReelCoeffChanged();
}

// ---- properties ----

Korrin::ObjectPath DBusObjectReel::DistancePath() const {
    // The three paths are fixed. They are reported even while the objects at those paths are
    // absent.
    return {DBusObjectReelDistance::kPath};
}

Korrin::ObjectPath DBusObjectReel::TsPath() const {
    return {DBusObjectReelTs::kPath};
}

Korrin::ObjectPath DBusObjectReel::DatalinkTestsPath() const {
    return {DBusObjectReelDatalinkTests::kPath};
}

bool DBusObjectReel::Connected() const {
    // Asks the board on each read instead of keeping the last state that UpdateReelStatus saw.
    return Reel::IsConnected();
}

// 1 while the board's fault word does not flag the reel as disconnected, 0 when it does, -1 when
// the board state cannot be read: a failing getter would fail every message that carries the
// property, InterfacesAdded of the reel among them.
int32_t DBusObjectReel::Status() const {
    int mode = 0;
    int powerUpKey = 0;
    uint32_t faultWord = 0;
    if (!lc::OrvoArmControl::GetArmState(mode, powerUpKey, faultWord)) {
        Log(LOG_ERR, "Get reel status, failed to read fault status");
        return -1;
    }
    // Only the FLT_ReelDisconn bit counts. The other fault bits, the mode and the power-up key are
    // ignored.
    return (faultWord & FLT_ReelDisconn) ? 0 : 1;
}

std::string DBusObjectReel::Type() const {
    return Reel::GetReelTypeName();
}

int DBusObjectReel::Odometer(int32_t& value, sd_bus_error* error) const {
    // The odometer is read as a signed value, so it does not go through ReadUnsigned.
    return Reel::GetOdometer(value) ? 0 : UnreadableProperty(error, "Odometer");
}

std::string DBusObjectReel::FirmwareVersion() const {
    return Reel::GetFirmwareVersion();
}

int DBusObjectReel::TimeDateOverlay(int32_t& value, sd_bus_error* error) const {
    return ReadUnsigned(Reel::GetTimeDateOverlay, "TimeDateOverlay", value, error);
}

int DBusObjectReel::CountOverlay(int32_t& value, sd_bus_error* error) const {
    return ReadUnsigned(Reel::GetCountOverlay, "CountOverlay", value, error);
}

int DBusObjectReel::TextOverlay(int32_t& value, sd_bus_error* error) const {
    return ReadUnsigned(Reel::GetTextOverlay, "TextOverlay", value, error);
}

// The length is a command: the reel does not report it back.
int32_t DBusObjectReel::CableLen() const {
    // Every read returns 0, whatever length was set last.
    return 0;
}

int DBusObjectReel::SetCableLen(int32_t length, sd_bus_error* error) {
    std::string reason;
    // The length is set for the reel type the board reports at the moment of the call, not for a
    // type passed in by the caller.
    if (Reel::ConfigureCableLength(Reel::GetReelType(), length, reason)) return 0;
    return Refused(error, reason, "Internal error, failed to configure reel length");
}

int32_t DBusObjectReel::CountType() const {
    return Reel::GetReelCountType();
}

int DBusObjectReel::SetCountType(int32_t type, sd_bus_error* error) {
    // The board gives no reason for a refused count type, so the error always carries the internal
    // text.
    if (Reel::SetReelCountType(type)) return 0;
    return Refused(error, "", "Internal error, failed to configure reel count type");
}

int32_t DBusObjectReel::TypeValue() const {
    return static_cast<int32_t>(Reel::GetReelType());
}

int DBusObjectReel::SetTypeValue(int32_t type, sd_bus_error* error) {
    // A type the board does not know is never sent to it.
    if (type < 0 || type > kLastReelType) {
        // For example, type 21 is refused with INVALID_ARGS and "Reel type 21 is not one of the
        // types 0 to 20". A board refusal, by contrast, comes back as FAILED.
        const std::string invalid = "Reel type " + std::to_string(type) + " is not one of the types 0 to " +
                                    std::to_string(kLastReelType);
        Log(LOG_WARNING, "[DBusObjectReel]: Refused %s: %s", "TypeValue", invalid.c_str());
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, invalid.c_str());
    }
    if (Reel::SetReelType(type)) return 0;
    return Refused(error, "", "Internal error, failed to configure reel type");
}

int DBusObjectReel::SerialNumber(std::string& value, sd_bus_error* error) const {
    return ReadText(Reel::GetSerialNumber, "SerialNumber", value, error);
}

int DBusObjectReel::SetSerialNumber(const std::string& value, sd_bus_error* error) {
    std::string reason;
    std::string serial = value;
    // The board may set reason on a refusal, and Refused passes that text on to the caller.
    if (Reel::SetSerialNumber(serial, reason)) return 0;
    return Refused(error, reason, "Internal error, failed to configure reel serial number");
}

int DBusObjectReel::BremstockSerialNumber(std::string& value, sd_bus_error* error) const {
    return ReadText(Reel::GetBremstockSerialNumber, "BremstockSerialNumber", value, error);
}

int DBusObjectReel::SetBremstockSerialNumber(const std::string& value, sd_bus_error* error) {
    std::string serial = value;
    if (Reel::SetBremstockSerialNumber(serial)) return 0;
    return Refused(error, "", "Internal error, failed to configure 'BremStockSerialNumbe'");
}

void DBusObjectReel::Overlay(int32_t value) {
    // Whether the board took it or not, the caller gets an empty reply.
    Reel::SetOverlay(static_cast<unsigned>(value));
}

}  // namespace Vuzazed
