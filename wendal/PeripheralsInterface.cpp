/*
 * Watches for a keyboard and a GPS receiver and serves the results, plus the panel's size and
 * contrast flag, as bus properties. Each peripheral counts as present when the model says so or
 * when a matching device node exists. The constructor detects both once without signalling and
 * arms a monotonic timer. Each timer pass re-detects and raises `changed` only for values that
 * differ from the cached ones. Announce turns a change into PropertiesChanged. The display getters
 * and the contrast flag read the identity library on every request.
 */
#include "PeripheralsInterface.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

#include "base/Log.h"
#include "base/LogText.h"
#include "base/SystemPaths.h"
#include "korrin/Members.h"
#include "merrow/Merrow.h"

namespace fs = std::filesystem;

namespace {

bool KeyboardPresent() {
    // Needs both parts in one name, e.g. "pci-0000:00:14.0-usb-0:1:1.0-event-kbd" holds both "usb"
    // and "kbd".
    return Merrow::ThisModel::HasCustomKeyboard() ||
           FileUnderFolder(base::SystemPath("/dev/input/by-path"), {"usb", "kbd"}, true);
}

bool GpsPresent() {
    // Any one part is enough, e.g. "ttyUSB0" or "ttyACM1".
    return Merrow::ThisModel::HasGPS() ||
           FileUnderFolder(base::SystemPath("/dev"), {"ttyACM", "ttyUSB"}, false);
}

}  // namespace

bool FileUnderFolder(const std::string& folder, const std::vector<std::string>& parts, bool all) {
    try {
        std::error_code missing;
        // The error_code overload keeps a missing folder from throwing. The directory walk below
        // has no such overload, so its errors land in the catch.
        if (!fs::exists(folder, missing)) return false;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            size_t held = 0;
            for (const auto& part : parts) {
                if (name.find(part) != std::string::npos) ++held;
            }
            // Example: parts {"usb","kbd"} and a name holding only "usb" give held 1. That is true
            // with `all` false and false with `all` true.
            if (all ? held == parts.size() : held > 0) return true;
        }
    } catch (const std::exception& e) {
        Log(LOG_ERR, "%s threw exception: %s", "FileUnderFolder", base::Clipped(e.what()).c_str());
    }
    return false;
}

PeripheralsInterface::PeripheralsInterface(sd_event* loop, std::chrono::microseconds period)
    : DbusObject(Systemd::contract::kPeripheralsPath, Systemd::contract::kPeripheralsInterface),
      periodUsec_(static_cast<uint64_t>(period.count())) {
    using Self = PeripheralsInterface;
    const uint64_t emits = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
    Korrin::BuildVtable(
        vtable,
        {
            Korrin::ReadOnlyProperty<&Self::Keyboard>(Systemd::contract::peripherals::Keyboard, emits),
            Korrin::ReadOnlyProperty<&Self::Gps>(Systemd::contract::peripherals::Gps, emits),
        });
    // Seeded before the timer runs, so the first pass only signals real changes.
    keyboard_ = KeyboardPresent();
    gps_ = GpsPresent();
    uint64_t now = 0;
    int r = sd_event_now(loop, CLOCK_MONOTONIC, &now);
    // The first look runs at the loop's first pass, then one per period.
    if (r >= 0) r = sd_event_add_time(loop, timer_.out(), CLOCK_MONOTONIC, now, periodUsec_, OnTimer, this);
    // Left ON rather than one-shot, so the source keeps firing each time OnTimer moves its time.
    if (r >= 0) r = sd_event_source_set_enabled(timer_.get(), SD_EVENT_ON);
    // On failure the two values stay as the constructor detected them.
    if (r < 0) Log(LOG_ERR, "PeripheralsInterface: cannot arm the peripherals timer: %s", strerror(-r));
}

void PeripheralsInterface::Detect() {
    static const char* const kPrefix = "peripheral_watch_timer_handler";
    const bool keyboard = KeyboardPresent();
    const bool gps = GpsPresent();
    if (keyboard != keyboard_) {
        Log(LOG_INFO, "%s: Keyboard change detected", kPrefix);
        keyboard_ = keyboard;
        changed.emit(keyboard, "Keyboard");
    }
    if (gps != gps_) {
        Log(LOG_INFO, "%s: Gps change detected", kPrefix);
        gps_ = gps;
        changed.emit(gps, "Gps");
    }
}

int PeripheralsInterface::OnTimer(sd_event_source* source, uint64_t usec, void* userdata) {
    auto* self = static_cast<PeripheralsInterface*>(userdata);
    try {
        self->Detect();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "%s threw exception: %s", "peripheral_watch_timer_handler",
            base::Clipped(e.what()).c_str());
    }
    // After a stall the next look is a period from now, not a burst of them.
    uint64_t next = usec + self->periodUsec_;
    uint64_t now = 0;
    // If the loop's time cannot be read, the plain usec + period schedule stands.
    if (sd_event_now(sd_event_source_get_event(source), CLOCK_MONOTONIC, &now) >= 0 && next < now)
        next = now + self->periodUsec_;
    sd_event_source_set_time(source, next);
    return 0;
}

void PeripheralsInterface::Announce(bool, const std::string& property) {
    if (EmitPropertiesChanged({property}) < 0)
        Log(LOG_ERR, "%s: Failed to emit PropertyChanged signal: %s", "peripherals_changed",
            property.c_str());
}

bool PanelHasContrastControl() {
    const auto identity = Merrow::ReadIdentity();
    const auto found = identity.find("contrast_control");
    if (found == identity.end() || found->second.empty()) return false;
    // As the identity library reads its flags: a decimal number, true when not 0.
    char* end = nullptr;
    const long long value = std::strtoll(found->second.c_str(), &end, 10);
    // Example: "1" and "-2" give true, "0" gives false, and "1x" stops at 'x', so it is false.
    return *end == '\0' && value != 0;
}

DisplayInterface::DisplayInterface()
    : DbusObject(Systemd::contract::kDisplayPath, Systemd::contract::kDisplayInterface) {
    using Self = DisplayInterface;
    Korrin::BuildVtable(
        vtable,
        {
            Korrin::ReadOnlyProperty<&Self::Height>(Systemd::contract::display::Height),
            Korrin::ReadOnlyProperty<&Self::Width>(Systemd::contract::display::Width),
            Korrin::ReadOnlyProperty<&Self::ContrastControl>(Systemd::contract::display::ContrastControl),
        });
}

int32_t DisplayInterface::Height() const {
    // The resolution pair holds the width first and the height second.
    return Merrow::ThisModel::DisplayResolution().second;
}

int32_t DisplayInterface::Width() const {
    return Merrow::ThisModel::DisplayResolution().first;
}

bool DisplayInterface::ContrastControl() const {
    return PanelHasContrastControl();
}
