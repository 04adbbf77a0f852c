#pragma once

#include <functional>

#include "Task.h"

// Prints a readout of the board (version, state, power states, keypad, reel counter, both
// batteries), then runs the reel overlay and the LCD off and on with pauses between.
class ArmInterfaceTask : public Task {
public:
    // How the task pauses, in seconds; the pauses let a technician watch the panel.
    using Sleep = std::function<void(unsigned seconds)>;
    explicit ArmInterfaceTask(Sleep sleep = defaultSleep);

    const char* name() const override { return "Arm-interface test"; }
    // 0 at the end; an lc::Exception of the board is not caught.
    int run() override;

private:
    static void defaultSleep(unsigned seconds);

    Sleep sleep_;
};
