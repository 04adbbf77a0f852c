/*
 * Turns the scan response's codes into display names, converts IPv4 addresses between numbers and
 * text, and works out the battery status this unit advertises of itself. The name tables are
 * function-local statics built on first use. Lookup reads them and falls back to "Unknown";
 * OwnDeviceType searches the DeviceType table by model name. DeviceBatteryStatus reads the
 * ThisDevice fields the controller writes, estimates each battery's charge and maps their mean
 * onto the five BatteryStatus codes.
 */
#include "ScanResponseUtils.h"

#include <cctype>
#include <cstdio>
#include <map>

#include "base/Log.h"
#include "merrow/Merrow.h"

namespace ScanResponse {
namespace Utils {

namespace {

const std::map<uint16_t, std::string>& DeviceTypes() {
    static const std::map<uint16_t, std::string> table = {
        {1, "Marn"},  {2, "Tesk"},      {3, "Teskaro"}, {4, "Brellon"}, {5, "Brell"},
        {6, "Quade"}, {7, "Orvo Zeph"}, {8, "Teskimo"}, {9, "Marnex"},
    };
    return table;
}

const std::map<uint8_t, std::string>& BatteryStatuses() {
    static const std::map<uint8_t, std::string> table = {
        {0, "Critical"}, {1, "Low"}, {2, "Partially Empty"}, {3, "Partially Empty"}, {4, "Full"},
    };
    return table;
}

const std::map<uint8_t, std::string>& PowerStatuses() {
    static const std::map<uint8_t, std::string> table = {{'Z', "On"}, {'U', "Off"}, {'Y', "Standby"}};
    return table;
}

const std::map<uint8_t, std::string>& WifiStatuses() {
    static const std::map<uint8_t, std::string> table = {
        {'G', "Unavailable"}, {'B', "Booting"}, {'R', "Ready"}, {'C', "Connected"}};
    return table;
}

template <typename Key>
std::string Lookup(const std::map<Key, std::string>& table, Key key) {
    auto it = table.find(key);
    // A code missing from the table, such as DeviceType 0 or 10, gives "Unknown" rather than an
    // empty name.
    return it == table.end() ? "Unknown" : it->second;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Bytes are widened to unsigned char first because std::tolower is undefined for the
        // negative values a plain char above 127 would give.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// A battery's charge as the advertised estimate counts it, or -1 for none.
int32_t BatteryCharge(int side) {
    // Type 1 reports its charge directly, types 0, 2 and 4 are estimated from the voltage, and any
    // other type counts as no battery.
    switch (ThisDevice::batteryTypes[side]) {
        case 1:
            return ThisDevice::batteryChargePercentages[side];
        case 0:
        case 2:
        case 4: {
            const int32_t voltage = ThisDevice::batteryVoltages[side];
            // Thresholds are tried from the highest down: 17600 gives 43, 16800 gives 13, and
            // 16799 or less gives 3.
            if (voltage > 17999) return 81;
            if (voltage > 17499) return 43;
            if (voltage > 16999) return 23;
            if (voltage > 16799) return 13;
            return 3;
        }
        default:
            return -1;
    }
}

}  // namespace

std::string IpToString(uint32_t address) {
    char text[16];
    snprintf(text, sizeof(text), "%u.%u.%u.%u", address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF,
             (address >> 24) & 0xFF);
    return text;
}

uint32_t StringToIp(const std::string& text) {
    uint32_t address = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return 0;
            ++at;
        }
        const size_t start = at;
        uint32_t value = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            value = value * 10 + static_cast<uint32_t>(text[at] - '0');
            // The check runs after every digit, so the value never passes 2559 and cannot
            // overflow; leading zeros pass, "010" reading as 10.
            if (value > 255) return 0;
            ++at;
        }
        if (at == start) return 0;
        address = (address << 8) | value;
    }
    return at == text.size() ? address : 0;
}

std::string HexString(const std::vector<uint8_t>& bytes) {
    std::string text;
    char digits[3];
    for (uint8_t byte : bytes) {
        snprintf(digits, sizeof(digits), "%02X", byte);
        text += digits;
    }
    return text;
}

std::string Printable(const std::string& text) {
    std::string kept;
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte <= 126) kept += c;
    }
    return kept;
}

std::string DeviceTypeName(uint16_t deviceType) {
    return Lookup(DeviceTypes(), deviceType);
}

std::string BatteryStatusName(uint8_t status) {
    return Lookup(BatteryStatuses(), status);
}

std::string PowerStatusName(uint8_t letter) {
    return Lookup(PowerStatuses(), letter);
}

std::string WifiStatusName(uint8_t letter) {
    return Lookup(WifiStatuses(), letter);
}

uint16_t OwnDeviceType() {
    const std::string model = Merrow::ThisModel::DisplayName();
    // The map iterates in ascending code order, so the first matching code wins; "marnex" matches
    // 9, not 1, because the lengths must be equal.
    for (const auto& [code, name] : DeviceTypes()) {
        if (SameIgnoringCase(model, name)) return code;
    }
    return 0;
}

uint16_t ThisDevice::DeviceBatteryStatus() {
    if (activePowerSource == 0) return 4;
    if (activePowerSource < 0 || activePowerSource > 3) {
        Log(LOG_ERR, "%s Power source is not recognised: %d",
            "uint16_t ScanResponse::Utils::ThisDevice::DeviceBatteryStatus()", activePowerSource);
        return 0;
    }
    const int32_t right = BatteryCharge(0);
    const int32_t left = BatteryCharge(1);
    int32_t level = 0;
    // Two estimates are averaged rounding up: 81 and 43 give (81+43+1)/2 = 62, hence status 4;
    // with neither, level stays 0 and the status is Critical.
    if (right >= 0 && left >= 0)
        level = (right + left + 1) / 2;
    else if (right >= 0)
        level = right;
    else if (left >= 0)
        level = left;
    if (level > 60) return 4;
    if (level > 25) return 3;
    if (level > 20) return 2;
    if (level > 5) return 1;
    return 0;
}

}  // namespace Utils
}  // namespace ScanResponse
