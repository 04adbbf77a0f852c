#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The family's name tables, the IPv4 texts, and the unit's own advertised state.
namespace ScanResponse {
namespace Utils {

// The value's four bytes, least significant first, as decimal numbers joined by ".".
std::string IpToString(uint32_t address);
// "a.b.c.d" (four decimal numbers 0 to 255) gives a << 24 | b << 16 | c << 8 | d; any other text 0.
uint32_t StringToIp(const std::string& text);
// Each byte as two upper-case hexadecimal digits.
std::string HexString(const std::vector<uint8_t>& bytes);
// The text without the bytes outside 32 to 126.
std::string Printable(const std::string& text);

// The model names of the DeviceType codes 1 to 9; "Unknown" for any other code.
std::string DeviceTypeName(uint16_t deviceType);
std::string BatteryStatusName(uint8_t status);
// The letters a wireless-edition camera reports for its power and Wi-Fi state.
std::string PowerStatusName(uint8_t letter);
std::string WifiStatusName(uint8_t letter);
// The DeviceType code of this unit's model (Merrow's display name, compared without regard to
// case); 0 when it is no model of the table.
uint16_t OwnDeviceType();

// The unit's own advertised state, written by the controller on the loop thread. In every pair
// index 0 is the right battery, 1 the left.
struct ThisDevice {
    static inline int32_t activePowerSource = 0;
    static inline int32_t batteryTypes[2] = {0, 0};
    static inline int32_t batteryChargePercentages[2] = {0, 0};
    static inline int32_t batteryVoltages[2] = {0, 0};
    static inline uint32_t ipAddress = 0;  // as StringToIp makes it
    static inline std::string ssid;

    // The BatteryStatus (0 to 4) to advertise, from the power source and the batteries.
    static uint16_t DeviceBatteryStatus();
};

}  // namespace Utils
}  // namespace ScanResponse
