#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ArmOrvo.h"
#include "common/Exception.h"
#include "common/PowerTypes.h"

namespace lc {

// The reel counter's mode ("rel:" of the count attribute).
enum CountMode : uint32_t {
    COUNT_MODE_ABSOLUTE = 0,
    COUNT_MODE_RELATIVE = 1,
    COUNT_MODE_UNKNOWN = 2,  // any value above 1
};

// The reel overlay's two states.
enum ReelOverlayCtrlType : int {
    REEL_OVERLAY_OFF = 0,
    REEL_OVERLAY_ON = 1,
};

// The satellite controllers behind the board link (/dev/arm-comms) whose bootloaders take updates.
enum PicUpdateDevType : uint8_t {
    PIC_DEV_NONE = 0,
    PIC_DEV_BATTERY = 1,
    PIC_DEV_SHOE = 2,  // the battery interface
    PIC_DEV_CHARGER = 3,
    PIC_DEV_AC_ADAPTER = 4,
    PIC_DEV_GPS = 5,
    PIC_DEV_DEBUG = 255,
};

// What a satellite controller is asked to do.
enum PicUpdateCmdType : uint8_t {
    PIC_CMD_START_UPDATE = 0,  // enter the bootloader
    PIC_CMD_FINISH_UPDATE = 1,
    PIC_CMD_VERSION = 2,
    PIC_CMD_END_OF_DATA = 3,
    PIC_CMD_PROGRAM_BLOCK = 4,
    PIC_CMD_CONFIG_BLOCK = 5,
    PIC_CMD_GET_GPS_MODE = 6,
    PIC_CMD_GET_GPS_VERSION = 7,
};

// The board's calls, over the driver's attributes (see platform/common/README.md). A call with a
// result reports a failure in it (false, 0); a call without one throws lc::Exception.
class OrvoArmControl {
public:
    // The board's mode, the key that powered the unit up and its fault word (the FLT_* bits), read
    // from /sys/arm0/state (see platform/common/README.md). False, with the outputs untouched, when
    // the attribute cannot be read or lacks one of the three.
    static bool GetArmState(int& mode, int& powerUpKey, uint32_t& faultWord);

    // The board's software version, "--" when it cannot be read.
    static std::string GetVuzazeSwVersion();
    // The five power states (system, gps, camera, usbh, usbp); false when they cannot be read.
    static bool GetPowerStates(std::vector<bool>& states);
    static void SetReelOverlay(ReelOverlayCtrlType state);

    // 1 when the magnetic sensor is closed; 0 when it is open or cannot be read.
    static uint8_t GetMagSensorState();
    // The counter's mode and count and the sonde and ATEX flags of the count attribute. False, with
    // every output zeroed, when the attribute cannot be read, says no reel is connected ("nc") or
    // lacks one of the four.
    static bool GetReelState(CountMode& mode, int& count, bool& sonde, bool& atex);
    // The 20 keys and the 5 keypad LEDs; false when either attribute cannot be read.
    static bool GetKeyPadState(std::vector<bool>& keys, std::vector<ArmOrvo::LedStates>& leds);
    static bool SetReelSondeState(bool on);
    // Exactly five states, each one of the LEDs' states; throws when they are not or a write fails.
    static void SetLedStates(const std::vector<ArmOrvo::LedStates>& states);
    static void ZeroReelCount();
    // Both batteries' records (right, then left); non-zero on success.
    static int GetBatInfo(bat_info_to_ui& info);

    // One request to a satellite controller: one write of the request (common/ArmCommRequest.h) on
    // /dev/arm-comms. False, with a line printed, when the payload is 256 bytes or more, the node
    // does not open or the write does not take the whole request. The answers come on
    // /dev/arm-comms for whoever reads it.
    static bool Pic_Update_Comm_Tx(PicUpdateDevType device, PicUpdateCmdType command, int length,
                                   const unsigned char* data);

    // The accessory-authentication coprocessor (see common/AuthChip.h). Tx writes `length` bytes to
    // a register and throws when that fails; Rx reads at most `length` bytes of a register into
    // `buffer`, `*got` being how many came, and is false when the read failed.
    static void Ipad_Auth_Chip_Tx(unsigned char reg, unsigned char* buffer, int length);
    static bool Ipad_Auth_Chip_Rx(unsigned char reg, unsigned char* buffer, int length, int* got);
};

}  // namespace lc
