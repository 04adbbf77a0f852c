#pragma once

namespace ArmOrvo {

// State of one keypad LED as the board takes and reports it (the digit in /sys/arm0/leds). What
// states 2 and 3 show is the board's business; the programs only pass the numbers on.
enum LedStates : int {
    LED_OFF = 0,
    LED_ON = 1,
    LED_STATE_2 = 2,
    LED_STATE_3 = 3,
};

}  // namespace ArmOrvo
