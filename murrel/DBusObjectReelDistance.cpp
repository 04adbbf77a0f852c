/*
 * Serves the reel's distance counter over D-Bus: the mode, the absolute, relative and total
 * counts, and a reset that can only be written. Each is read from the board through HAL::Reel when
 * asked. The one state kept is absoluteCount, the absolute base. UpdateCount, SetDistanceMode,
 * ZeroDistance and ZeroDLS refresh or clear it, and GetAbsoluteReelCount adds a relative count to
 * it. Every change the object makes ends in EmitDistanceChanged, which announces Mode, Absolute,
 * Relative and Total together.
 */
#include "DBusObjectReelDistance.h"

#include <string>

#include "HalReel.h"
#include "base/FloodLog.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "clients/VuzazeContract.h"
#include "korrin/Members.h"

namespace Vuzazed {

namespace {

// Shared by GetMode and UpdateCount, which log the same line when the board's mode cannot be read.
constexpr const char* kModeReadFailed =
    "[DBusObjectReelDistance::GetMode] HAL::Reel::GetReelCountMode failed";
// Logged by SetDistanceMode and ZeroDistance, both of which refuse with -1 when
// HAL::Reel::IsConnected is false.
constexpr const char* kNoReel = "[DBusObjectReelDistance]: Can't change property on non-existing reel";

// The board's count as the int32 the bus carries. A relative count below the zero point comes
// from the driver as a negative decimal, so the unsigned value wraps back to it.
int32_t AsDistance(unsigned count) {
    // Example: a count of 4294967291 (0xFFFFFFFB) gives -5, while counts up to 2147483647 pass
    // unchanged.
    return static_cast<int32_t>(count);
}

}  // namespace

DBusObjectReelDistance::DBusObjectReelDistance(sd_bus* bus)
    : DbusObject(kPath, kInterface, Presence::Announced) {
    // The vtable is built before Register publishes it. A failed Register is only logged, and the
    // constructor still goes on to query the board.
    InitializeVtable();
    int r = Register(bus);
    if (r < 0) Log(LOG_ERR, "%s: Failed to register reel distance vtable: %d", __PRETTY_FUNCTION__, r);

    // The absolute distance can only be followed from an absolute count, so a reel that comes
    // counting relatively is switched over.
    int mode = 0;
    // Each failure here is only logged: the object stays registered whatever mode the board
    // reports.
    if (!HAL::Reel::GetReelCountMode(mode)) {
        Log(LOG_WARNING, "%s: Failed to get reel count mode", __PRETTY_FUNCTION__);
    } else if (mode != kAbsolute && mode != kRelative) {
        Log(LOG_WARNING, "%s: Something odd happened when reading reel mode", __PRETTY_FUNCTION__);
    } else if (mode == kRelative && !HAL::Reel::SetReelCountMode(kAbsolute)) {
        Log(LOG_ERR, "%s: Failed to set reel to absolute count mode", __PRETTY_FUNCTION__);
    }
    // Announced whether or not the switch worked, so listeners see the mode the board now reports.
    EmitDistanceChanged(__func__);
}

void DBusObjectReelDistance::InitializeVtable() {
    // Every row is marked as emitting changes, Reset included, though EmitDistanceChanged never
    // names Reset.
    const uint64_t flags = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
    using D = DBusObjectReelDistance;
    Korrin::BuildVtable(
        vtable,
        {
            Korrin::Property<&D::GetMode, &D::SetDistanceMode>(contract::reel_distance::Mode, flags),
            Korrin::ReadOnlyProperty<&D::GetAbsoluteReelCount>(contract::reel_distance::Absolute, flags),
            Korrin::ReadOnlyProperty<&D::GetRelativeReelCount>(contract::reel_distance::Relative, flags),
            Korrin::ReadOnlyProperty<&D::GetTotalReelCount>(contract::reel_distance::Total, flags),
            Korrin::Property<&D::GetReset, &D::ZeroDistance>(contract::reel_distance::Reset, flags),
        });
}

// A failed read and a mode other than the two known ones both give "unknown"; only the failed read
// is logged.
std::string DBusObjectReelDistance::GetMode() const {
    int mode = 0;
    if (!HAL::Reel::GetReelCountMode(mode)) {
        Log(LOG_ERR, "%s", kModeReadFailed);
        return "unknown";
    }
    if (mode == kAbsolute) return "absolute";
    if (mode == kRelative) return "relative";
    return "unknown";
}

// In absolute mode the board's count is the answer and, unless it is zero, the new base. In
// relative mode the relative count is added to the stored base. Any failed read falls back to the
// stored base. Example in relative mode: a base of 1000 and a board count of 250 give 1250.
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
        // A zero count leaves the base alone, so the base keeps the last non-zero absolute count.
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
    // Outside relative mode there is no relative distance, so 0 is reported; 0 also stands for a
    // failed read.
    if (mode != kRelative) return 0;
    unsigned count = 0;
    if (!HAL::Reel::GetReelCount(count)) {
        Log(LOG_WARNING, "%s: Failed to get reel count", __func__);
        return 0;
    }
    return AsDistance(count);
}

// Reports the board's count as it stands, in either mode.
int32_t DBusObjectReelDistance::GetTotalReelCount() {
    unsigned count = 0;
    if (!HAL::Reel::GetReelCount(count)) {
        Log(LOG_WARNING, "%s: Failed to get reel count", __func__);
        return 0;
    }
    return AsDistance(count);
}

// Failed reads are only logged. The announcement is sent in every case, so each call yields one
// emission.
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

// UpdateCount announces first. The base is cleared only afterwards, and only when the board reads
// as absolute.
void DBusObjectReelDistance::ZeroDLS() {
    FLOOD_LOG(LOG_INFO, "[DBusObjectReelDistance::ZeroDLS]");
    UpdateCount();
    int mode = 0;
    if (HAL::Reel::GetReelCountMode(mode) && mode == kAbsolute) absoluteCount = 0;
}

int DBusObjectReelDistance::SetDistanceMode(const std::string& text) {
    Log(LOG_INFO, "[DBusObjectReelDistance::SetDistanceMode]");
    if (!HAL::Reel::IsConnected()) {
        Log(LOG_WARNING, "%s", kNoReel);
        return -1;
    }
    int newMode;
    if (text == "absolute") {
        newMode = kAbsolute;
    } else if (text == "relative") {
        newMode = kRelative;
    } else {
        Log(LOG_WARNING, "%s: Invalid count mode string value (%s)", __func__, base::Clipped(text).c_str());
        return -1;
    }

    // This call announces the state before the switch; the UpdateCount after the write announces
    // the outcome.
    UpdateCount();
    // The base for relative counting is where the board stands now, a zero count included.
    int mode = 0;
    // The base is retaken only while the board still counts absolutely; a board already counting
    // relatively keeps its stored base.
    if (HAL::Reel::GetReelCountMode(mode) && mode == kAbsolute) {
        unsigned count = 0;
        if (HAL::Reel::GetReelCount(count)) {
            absoluteCount = AsDistance(count);
        } else {
            Log(LOG_ERR, "%s: Failed to read reel distance", __func__);
        }
    }
    // The mode is written even when it equals the current one, and the outcome is announced
    // whether or not the write succeeded.
    const bool written = HAL::Reel::SetReelCountMode(newMode);
    UpdateCount();
    // A board that refused the mode still counts as before: the caller must not hear otherwise.
    return written ? 0 : -1;
}

int DBusObjectReelDistance::ZeroDistance(bool reset) {
    Log(LOG_INFO, "[DBusObjectReelDistance::ZeroDistance]");
    if (!HAL::Reel::IsConnected()) {
        Log(LOG_WARNING, "%s", kNoReel);
        return -1;
    }
    // Writing false is accepted and does nothing, matching GetReset, which always reads false.
    if (!reset) return 0;
    if (!HAL::Reel::ZeroReelCount()) {
        Log(LOG_ERR, "Internal error, failed to zero reel count");
        return -1;
    }
    // The base is cleared too, so the absolute distance restarts from the board's zeroed count
    // before the announcement.
    absoluteCount = 0;
    UpdateCount();
    return 0;
}

// Reset is not named, since it always reads false. A failed emission is logged under the caller's
// name.
void DBusObjectReelDistance::EmitDistanceChanged(const char* caller) {
    if (EmitPropertiesChanged({"Mode", "Absolute", "Relative", "Total"}) < 0)
        Log(LOG_ERR, "%s: Failed to emit distance/mode property changes", caller);
}

}  // namespace Vuzazed
