#pragma once

// Where the Vuzuru board driver lives on the unit. Every path is opened through base::SystemPath
// (by HAL::Utils for attributes and by Vuzazed::DeviceIo for devices), never as it stands.
namespace Vuzazed::paths {

constexpr const char* kCount = "/sys/arm0/count";
constexpr const char* kState = "/sys/arm0/state";
constexpr const char* kPower = "/sys/arm0/power";
constexpr const char* kLeds = "/sys/arm0/leds";
constexpr const char* kKeys = "/sys/arm0/keys";
constexpr const char* kAudio = "/sys/arm0/audio";
constexpr const char* kDls = "/sys/arm0/dls";
constexpr const char* kMagSensor = "/sys/arm0/mag_sensor";
constexpr const char* kForceShutdown = "/sys/arm0/force_shtdn";
constexpr const char* kSwVersion = "/sys/arm0/vuzaze_sw_ver";
constexpr const char* kHwVersion = "/sys/arm0/vuzaze_hw_ver";
constexpr const char* kKeypadPicVersion = "/sys/arm0/keypad_pic_ver";
constexpr const char* kReelTsCoeffs = "/sys/arm0/reel_ts_coeffs";
constexpr const char* kRightBattery = "/sys/arm0/right_battery";
constexpr const char* kLeftBattery = "/sys/arm0/left_battery";

constexpr const char* kArmEvents = "/dev/arm-events";
constexpr const char* kArmComms = "/dev/arm-comms";
constexpr const char* kArmSensors = "/dev/arm-sensors";
constexpr const char* kArmTest = "/dev/arm-test";

}  // namespace Vuzazed::paths
