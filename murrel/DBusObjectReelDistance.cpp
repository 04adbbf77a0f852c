#include "DBusObjectReelDistance.h"

#include <cerrno>
#include <cstring>

#include "HalReel.h"
#include "ObjectAnnouncement.h"
#include "base/Log.h"

namespace Vuzazed {

namespace {

namespace vt = sdbus_utils::vtable;

constexpr const char* kModeReadFailed =
    "[DBusObjectReelDistance::GetMode] HAL::Reel::GetReelCountMode failed";
constexpr const char* kNoReel = "[DBusObjectReelDistance]: Can't change property on non-existing reel";

// The board's count as the int32 the bus carries. A relative count below the zero point comes
// from the driver as a negative decimal, so the unsigned value wraps back to it.
int32_t AsDistance(unsigned count) {
    return static_cast<int32_t>(count);
}

}  // namespace

DBusObjectReelDistance::DBusObjectReelDistance(sd_bus* bus) : bus(bus) {
    InitializeVtable();
    int r = vtable.Register(bus, &slot, kPath, kInterface, this);
    if (r < 0) {
        slot = nullptr;
        Log(LOG_ERR, "%s: Failed to register reel distance vtable: %d", __PRETTY_FUNCTION__, r);
    } else {
        AnnounceObjectAdded(bus, kPath, kInterface, __PRETTY_FUNCTION__);
    }

    // The absolute distance can only be followed from an absolute count, so a reel that comes
    // counting relatively is switched over.
    int mode = 0;
    if (!HAL::Reel::GetReelCountMode(mode)) {
        Log(LOG_WARNING, "%s: Failed to get reel count mode", __PRETTY_FUNCTION__);
    } else if (mode != kAbsolute && mode != kRelative) {
        Log(LOG_WARNING, "%s: Something odd happened when reading reel mode", __PRETTY_FUNCTION__);
    } else if (mode == kRelative && !HAL::Reel::SetReelCountMode(kAbsolute)) {
        Log(LOG_ERR, "%s: Failed to set reel to absolute count mode", __PRETTY_FUNCTION__);
    }
    EmitDistanceChanged(__func__);
}

DBusObjectReelDistance::~DBusObjectReelDistance() {
    WithdrawObject(bus, slot, kPath, kInterface, __PRETTY_FUNCTION__);
}

void DBusObjectReelDistance::InitializeVtable() {
    const uint64_t flags = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
    vt::AddStart(vtable);
    vt::AddProperty(vtable, "Mode", "s", GetProperty, SetProperty, flags);
    vt::AddPropertyReadOnly(vtable, "Absolute", "i", GetProperty, flags);
    vt::AddPropertyReadOnly(vtable, "Relative", "i", GetProperty, flags);
    vt::AddPropertyReadOnly(vtable, "Total", "i", GetProperty, flags);
    vt::AddProperty(vtable, "Reset", "b", GetProperty, SetProperty, flags);
    vt::AddEnd(vtable);
}

std::string DBusObjectReelDistance::GetMode() {
    int mode = 0;
    if (!HAL::Reel::GetReelCountMode(mode)) {
        Log(LOG_ERR, "%s", kModeReadFailed);
        return "unknown";
    }
    if (mode == kAbsolute) return "absolute";
    if (mode == kRelative) return "relative";
    return "unknown";
}

int32_t DBusObjectReelDistance::GetAbsoluteReelCount() {
    int mode = 0;
    if (!HAL::Reel::GetReelCountMode(mode)) {
        Log(LOG_WARNING, "%s: Failed to get reel count mode", __func__);
        return absoluteCount;
    }
    // A mode the board should not report gives no count to build on.
    if (mode != kAbsolute && mode != kRelative) return absoluteCount;
    unsigned count = 0;
    if (!HAL::Reel::GetReelCount(count)) {
        Log(LOG_WARNING, "%s: Failed to get reel count", __func__);
        return absoluteCount;
    }
    const int32_t distance = AsDistance(count);
    if (mode == kAbsolute) {
        if (distance != 0) absoluteCount = distance;
        return distance;
    }
    if (distance == absoluteCount) return distance;
    // Wraps as the board's 32-bit counter does, rather than overflowing.
    return AsDistance(count + static_cast<unsigned>(absoluteCount));
}

int32_t DBusObjectReelDistance::GetRelativeReelCount() {
    int mode = 0;
    if (!HAL::Reel::GetReelCountMode(mode)) {
        Log(LOG_WARNING, "%s: Failed to get reel count mode", __func__);
        return 0;
    }
    if (mode != kRelative) return 0;
    unsigned count = 0;
    if (!HAL::Reel::GetReelCount(count)) {
        Log(LOG_WARNING, "%s: Failed to get reel count", __func__);
        return 0;
    }
    return AsDistance(count);
}

int32_t DBusObjectReelDistance::GetTotalReelCount() {
    unsigned count = 0;
    if (!HAL::Reel::GetReelCount(count)) {
        Log(LOG_WARNING, "%s: Failed to get reel count", __func__);
        return 0;
    }
    return AsDistance(count);
}

void DBusObjectReelDistance::UpdateCount() {
    int mode = 0;
    if (!HAL::Reel::GetReelCountMode(mode)) {
        Log(LOG_ERR, "%s", kModeReadFailed);
    } else if (mode == kAbsolute) {
        unsigned count = 0;
        if (!HAL::Reel::GetReelCount(count)) {
            Log(LOG_ERR, "%s: Failed to read reel distance", __func__);
        } else if (count != 0) {
            absoluteCount = AsDistance(count);
        }
    }
    EmitDistanceChanged(__func__);
}

void DBusObjectReelDistance::ZeroDLS() {
    Log(LOG_INFO, "[DBusObjectReelDistance::ZeroDLS]");
    UpdateCount();
    int mode = 0;
    if (HAL::Reel::GetReelCountMode(mode) && mode == kAbsolute) absoluteCount = 0;
}

int DBusObjectReelDistance::SetDistanceMode(sd_bus_message* value) {
    Log(LOG_INFO, "[DBusObjectReelDistance::SetDistanceMode]");
    if (!HAL::Reel::IsConnected()) {
        Log(LOG_WARNING, "%s", kNoReel);
        return -1;
    }
    const char* text = nullptr;
    int r = sd_bus_message_read(value, "s", &text);
    if (r < 0) return r;
    int newMode;
    if (std::strcmp(text, "absolute") == 0) {
        newMode = kAbsolute;
    } else if (std::strcmp(text, "relative") == 0) {
        newMode = kRelative;
    } else {
        Log(LOG_WARNING, "%s: Invalid count mode string value (%s)", __func__, text);
        return -1;
    }

    UpdateCount();
    // The base for relative counting is where the board stands now, a zero count included.
    int mode = 0;
    if (HAL::Reel::GetReelCountMode(mode) && mode == kAbsolute) {
        unsigned count = 0;
        if (HAL::Reel::GetReelCount(count)) {
            absoluteCount = AsDistance(count);
        } else {
            Log(LOG_ERR, "%s: Failed to read reel distance", __func__);
        }
    }
    const bool written = HAL::Reel::SetReelCountMode(newMode);
    UpdateCount();
    // A board that refused the mode still counts as before: the caller must not hear otherwise.
    return written ? 0 : -1;
}

int DBusObjectReelDistance::ZeroDistance(sd_bus_message* value) {
    Log(LOG_INFO, "[DBusObjectReelDistance::ZeroDistance]");
    if (!HAL::Reel::IsConnected()) {
        Log(LOG_WARNING, "%s", kNoReel);
        return -1;
    }
    int reset = 0;
    int r = sd_bus_message_read(value, "b", &reset);
    if (r < 0) return r;
    if (!reset) return 0;
    if (!HAL::Reel::ZeroReelCount()) {
        Log(LOG_ERR, "Internal error, failed to zero reel count");
        return -1;
    }
    absoluteCount = 0;
    UpdateCount();
    return 0;
}

void DBusObjectReelDistance::EmitDistanceChanged(const char* caller) {
    int r = sd_bus_emit_properties_changed(bus, kPath, kInterface, "Mode", "Absolute", "Relative", "Total",
                                           nullptr);
    if (r < 0) Log(LOG_ERR, "%s: Failed to emit distance/mode property changes", caller);
}

int DBusObjectReelDistance::GetProperty(sd_bus*, const char*, const char*, const char* property,
                                        sd_bus_message* reply, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<DBusObjectReelDistance*>(userdata);
    const std::string name = property;
    if (name == "Mode") return sd_bus_message_append(reply, "s", GetMode().c_str());
    if (name == "Absolute") return sd_bus_message_append(reply, "i", self->GetAbsoluteReelCount());
    if (name == "Relative") return sd_bus_message_append(reply, "i", self->GetRelativeReelCount());
    if (name == "Total") return sd_bus_message_append(reply, "i", self->GetTotalReelCount());
    if (name == "Reset") return sd_bus_message_append(reply, "b", 0);
    return sd_bus_error_set_const(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, "Unknown property");
}

int DBusObjectReelDistance::SetProperty(sd_bus*, const char*, const char*, const char* property,
                                        sd_bus_message* value, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<DBusObjectReelDistance*>(userdata);
    const std::string name = property;
    if (name == "Mode") return self->SetDistanceMode(value);
    if (name == "Reset") return self->ZeroDistance(value);
    return sd_bus_error_set_const(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, "Unknown property");
}

}  // namespace Vuzazed
