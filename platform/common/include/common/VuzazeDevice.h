#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ArmOrvo.h"
#include "common/PowerTypes.h"

namespace Vuzazed {

// The board functions murrel's D-Bus objects and the lc calls use, each one read or write of a
// board driver attribute. Failures come back as false, -1, "--" or an empty text; nothing throws.
class VuzazeDevice {
public:
    static constexpr size_t kPowerStateCount = 5;  // system, gps, camera, usbh, usbp
    static constexpr size_t kKeyCount = 20;
    static constexpr size_t kLedCount = 5;
    static constexpr int kMaxFixedTestStringLength = 1015;  // fits the attribute's 1024-byte read

    static std::string GetVuzazeSwVersion();
    static std::string GetVuzazeHwVersion();
    static std::string GetKeypadPicVersion();

    // The power rail of the GPS board, which the gps/enabled setting switches.
    static constexpr unsigned kGpsPowerState = 1;
    static bool SetPowerState(unsigned index, bool on);
    static bool SetPowerTimeout(uint32_t value);
    static bool GetPowerStates(std::vector<bool>& states);
    static int GetPowerKey();

    // A state the LEDs take (ArmOrvo::LedStates); the board is never sent another.
    static bool IsLedState(int64_t state) {
        return state >= ArmOrvo::LED_OFF && state <= ArmOrvo::LED_STATE_3;
    }
    // False, and nothing written, for a LED past the five or a state that is none of theirs.
    static bool SetLedState(unsigned led, unsigned state);
    // Writes nothing unless every state is one of the LEDs' states.
    static bool SetLedStates(const std::vector<ArmOrvo::LedStates>& states);
    static bool GetKeyPadState(std::vector<bool>& keys, std::vector<ArmOrvo::LedStates>& leds);
    static bool GetMagSensorState();

    static bool SetReelSonde(bool on);
    static bool SetReelAtex(bool on);
    static bool SetCameraLedBrightness(int brightness);
    static bool GetReelSonde(bool& on);
    static bool GetReelAtex(bool& on);
    static bool GetCameraLedBrightness(int& brightness);
    static bool GetReelData(std::string& text);
    static bool GetReelTs(std::string& text);

    static bool BeepBuzzer(uint32_t a, uint32_t b, uint32_t c);
    static int CtrlDlUsClk(int state);
    static bool LoopTestStatus(int& status);
    static bool CheckStreamStatus(int& status);
    static bool GetTestString(std::string& text);
    static bool GetFixedLenTestString(std::string& text, int length);

    static int GetVideoDetected();
    static bool SetForcePowerDown(bool on);

    // Both battery attributes into `info` (right, then left) and the right one's power source into
    // both records. False when an attribute or the power source cannot be read; `caller` names
    // the reader in the log.
    static bool GetBatInfo(bat_info_to_ui& info, const char* caller);
    // The keys of one battery attribute's text that are present and have a value.
    static void FetchBatInfo(const std::string& text, batteryInfo_t& info);
    // "power_source:" of the right battery: 0 to 3, else -1.
    static ActivePowerSource ReadActivePowerSource(const char* caller);
    // A number of the right battery attribute within low..high, else `otherwise`.
    static int32_t RightBatteryNumber(const char* caller, const char* key, int32_t low, int32_t high,
                                      int32_t otherwise);

private:
    static std::string ReadVersion(const char* unitPath);
    static bool ReadReelKey(const char* key, int32_t& value);
    static bool ReadDlsNumber(const char* key, int& value);
};

}  // namespace Vuzazed
