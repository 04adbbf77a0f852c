/*
 * Reads and sets the display's backlight power and its rotation through kernel attribute files,
 * throwing Exception when a set or a rotation read fails. Backlight calls first find the bl_power
 * file of one backlight device, then read or write a single number there. Rotation is a key:value
 * text attribute that is read whole and written one key at a time.
 */
#include "common/System.h"

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/SystemPaths.h"
#include "common/Exception.h"
#include "common/HalUtils.h"

namespace lc {

namespace {

using HAL::Utils;

constexpr const char* kBacklightFolder = "/sys/class/backlight";
constexpr const char* kRotation = "/sys/arm0/lcd_rotation";
// bl_power as the kernel's backlight class defines it (FB_BLANK_UNBLANK, FB_BLANK_POWERDOWN).
constexpr const char* kPowerOn = "0";
constexpr const char* kPowerOff = "4";

// bl_power of the first backlight device by name; empty when there is none.
std::string BacklightPower() {
    DIR* folder = opendir(base::SystemPath(kBacklightFolder).c_str());
    if (folder == nullptr) return {};
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    closedir(folder);
    if (names.empty()) return {};
    // The smallest name is taken, so the same device is chosen whatever order readdir lists them
    // in. Entries starting with a dot, including "." and "..", are skipped.
    return std::string(kBacklightFolder) + "/" + *std::min_element(names.begin(), names.end()) + "/bl_power";
}

}  // namespace

bool System::GetLcdEnabled() {
    const std::string path = BacklightPower();
    std::string text;
    int32_t value = 0;
    // Only text that starts with a digit is parsed, and only 0 (kPowerOn) counts as enabled. A
    // missing device or an unreadable value therefore reads as disabled rather than failing.
    if (path.empty() || !Utils::ReadText(path, 64, text) || text.find_first_of("0123456789") != 0)
        return false;
    value = Utils::ParseLong(text, 0);
    return value == 0;
}

void System::SetLcdEnabled(bool on) {
    const std::string path = BacklightPower();
    if (path.empty()) throw Exception("No backlight device");
    if (!Utils::WriteNode(path, on ? kPowerOn : kPowerOff)) throw Exception("Failed writing " + path);
}

void System::GetLcdRotations(bool& vertical, bool& horizontal) {
    std::string text;
    int32_t v = 0, h = 0;
    if (!Utils::ReadText(kRotation, 1024, text) || !Utils::LookupNumber(text, "vertical:", v) ||
        !Utils::LookupNumber(text, "horizontal:", h)) {
        throw Exception(std::string("Failed reading ") + kRotation);
    }
    // Any value other than 1, for example 2, reads as not rotated.
    vertical = v == 1;
    horizontal = h == 1;
}

void System::SetLcdRotation(bool vertical, bool horizontal) {
    // One command per write, as the board's attributes take them.
    if (!Utils::WriteNode(kRotation, vertical ? "vertical:1" : "vertical:0") ||
        !Utils::WriteNode(kRotation, horizontal ? "horizontal:1" : "horizontal:0")) {
        // The writes are separate, so when the horizontal write fails the vertical one has already
        // taken effect.
        throw Exception(std::string("Failed writing ") + kRotation);
    }
}

}  // namespace lc
