#include "DBusObjectReelTs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "HalReel.h"
#include "ObjectAnnouncement.h"
#include "base/Log.h"

namespace Vuzazed {

namespace {

namespace vt = sdbus_utils::vtable;

// How one coefficient property is read from the board.
enum class Source { Applied, AppliedName, Value };

struct TsProperty {
    const char* name;
    const char* key;  // of the reel_ts_coeffs attribute
    Source source;
};

// In the order in which they are announced.
constexpr TsProperty kProperties[] = {
    {"Applied", "applied:", Source::Applied}, {"AppliedName", "applied_name:", Source::AppliedName},
    {"Fx1Base", "fx^1_base:", Source::Value}, {"Fx1Exp", "fx^1_exp:", Source::Value},
    {"Fx2Base", "fx^2_base:", Source::Value}, {"Fx2Exp", "fx^2_exp:", Source::Value},
    {"Fx3Base", "fx^3_base:", Source::Value}, {"Fx3Exp", "fx^3_exp:", Source::Value},
    {"Ux1Base", "ux^1_base:", Source::Value}, {"Ux1Exp", "ux^1_exp:", Source::Value},
    {"Ux2Base", "ux^2_base:", Source::Value}, {"Ux2Exp", "ux^2_exp:", Source::Value},
    {"Ux3Base", "ux^3_base:", Source::Value}, {"Ux3Exp", "ux^3_exp:", Source::Value},
};

// The loop may run a timer this much late; the default (250 ms) would be longer than the delay.
constexpr uint64_t kAnnouncementAccuracyUs = 1000;

// Appends the property's value as the board reports it; false when it cannot be read.
bool AppendValue(const TsProperty& property, sd_bus_message* reply, int& result) {
    switch (property.source) {
        case Source::Applied: {
            int32_t applied = 0;
            if (!HAL::Reel::GetTsApplied(applied)) return false;
            result = sd_bus_message_append(reply, "i", applied);
            return true;
        }
        case Source::AppliedName: {
            std::string name;
            if (!HAL::Reel::GetTsAppliedName(name)) return false;
            result = sd_bus_message_append(reply, "s", name.c_str());
            return true;
        }
        case Source::Value: {
            int32_t value = 0;
            if (!HAL::Reel::GetTsValue(property.key, value)) return false;
            result = sd_bus_message_append(reply, "i", value);
            return true;
        }
    }
    return false;
}

}  // namespace

DBusObjectReelTs::DBusObjectReelTs(sd_bus* bus, sd_event* event) : bus(bus), event(event) {
    InitializeVtable();
    int r = vtable.Register(bus, &slot, kPath, kInterface, this);
    if (r < 0) {
        slot = nullptr;
        Log(LOG_ERR, "[DBusObjectReelTs]: Failed to register reel ts vtable: %d", r);
        return;
    }
    AnnounceObjectAdded(bus, kPath, kInterface, "[DBusObjectReelTs]");
}

DBusObjectReelTs::~DBusObjectReelTs() {
    // A timer left behind would fire into the freed object.
    for (sd_event_source* source : pendingAnnouncements) {
        sd_event_source_set_enabled(source, SD_EVENT_OFF);
        sd_event_source_unref(source);
    }
    pendingAnnouncements.clear();
    WithdrawObject(bus, slot, kPath, kInterface, "[DBusObjectReelTs]");
}

void DBusObjectReelTs::InitializeVtable() {
    vt::AddStart(vtable);
    for (const TsProperty& property : kProperties) {
        const char* signature = property.source == Source::AppliedName ? "s" : "i";
        vt::AddPropertyReadOnly(vtable, property.name, signature, GetProperty,
                                SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE);
    }
    vt::AddEnd(vtable);
}

void DBusObjectReelTs::ReelCoeffChanged() {
    uint64_t now = 0;
    int r = sd_event_now(event, CLOCK_MONOTONIC, &now);
    if (r < 0) {
        Log(LOG_ERR, "[DBusObjectReelTs]: Failed to read the loop's time, coefficients not announced: %d", r);
        return;
    }
    sd_event_source* source = nullptr;
    r = sd_event_add_time(event, &source, CLOCK_MONOTONIC, now + kAnnouncementDelayUs,
                          kAnnouncementAccuracyUs, OnAnnouncementDue, this);
    if (r < 0) {
        Log(LOG_ERR, "[DBusObjectReelTs]: Failed to add the announcement timer: %d", r);
        return;
    }
    pendingAnnouncements.push_back(source);
}

void DBusObjectReelTs::Announce() {
    if (slot == nullptr) {
        Log(LOG_WARNING, "[DBusObjectReelTs]: How did we get here?");
        return;
    }
    std::vector<char*> names;
    for (const TsProperty& property : kProperties) names.push_back(const_cast<char*>(property.name));
    names.push_back(nullptr);
    if (sd_bus_emit_properties_changed_strv(bus, kPath, kInterface, names.data()) < 0)
        Log(LOG_ERR, "[DBusObjectReelTs]: Failed to emit reel TS coeefs changed");
}

int DBusObjectReelTs::OnAnnouncementDue(sd_event_source* source, uint64_t, void* userdata) {
    auto* self = static_cast<DBusObjectReelTs*>(userdata);
    auto it = std::find(self->pendingAnnouncements.begin(), self->pendingAnnouncements.end(), source);
    if (it != self->pendingAnnouncements.end()) {
        self->pendingAnnouncements.erase(it);
        sd_event_source_unref(source);
    }
    try {
        self->Announce();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "[DBusObjectReelTs]: Failed to announce the coefficients: %s", e.what());
    } catch (...) {
        Log(LOG_ERR, "[DBusObjectReelTs]: Failed to announce the coefficients");
    }
    return 0;
}

int DBusObjectReelTs::GetProperty(sd_bus*, const char*, const char*, const char* property,
                                  sd_bus_message* reply, void*, sd_bus_error* error) {
    auto it = std::find_if(std::begin(kProperties), std::end(kProperties),
                           [property](const TsProperty& p) { return std::strcmp(p.name, property) == 0; });
    if (it == std::end(kProperties))
        return sd_bus_error_set_const(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, "Unknown property");
    int result = 0;
    if (!AppendValue(*it, reply, result))
        return sd_bus_error_setf(error, SD_BUS_ERROR_FAILED, "Failed to read '%s' property", it->name);
    return result;
}

}  // namespace Vuzazed
