#pragma once

namespace lc {

// The unit's LCD panel (see platform/common/README.md for the attributes behind it).
class System {
public:
    // Whether the backlight is on; false also when it cannot be read.
    static bool GetLcdEnabled();
    // Throws lc::Exception when the backlight cannot be switched.
    static void SetLcdEnabled(bool on);
    // true: the picture is shown the normal way in that direction, false: flipped. Both throw
    // lc::Exception when the rotation attribute cannot be read or written.
    static void GetLcdRotations(bool& vertical, bool& horizontal);
    static void SetLcdRotation(bool vertical, bool horizontal);
};

}  // namespace lc
