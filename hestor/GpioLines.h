#pragma once

#include <memory>
#include <string>

// The GPIO output lines that switch the microphone and the speaker. The sound manager only sees
// these three small interfaces; libgpiod sits behind the default one and unit tests hand in a fake,
// since the unit's chip does not exist on a build machine.

namespace ControllerDaemon {

// One line of a chip. Releasing it (or destroying it) gives the line back; a released line refuses
// every operation with -1.
class GpioLine {
public:
    virtual ~GpioLine() = default;
    // 0, or a negative value when the line could not be granted.
    virtual int RequestOutput(const std::string& consumer, int initialValue) = 0;
    // libgpiod's results: 0 or the level, negative on failure.
    virtual int SetValue(int value) = 0;
    virtual int GetValue() = 0;
    virtual void Release() = 0;
};

// An open chip; destroying it closes the chip. Its lines must go first.
class GpioChip {
public:
    virtual ~GpioChip() = default;
    // Null when the chip has no such line.
    virtual std::unique_ptr<GpioLine> GetLine(unsigned offset) = 0;
};

class Gpio {
public:
    virtual ~Gpio() = default;
    // Null when there is no chip of that name.
    virtual std::unique_ptr<GpioChip> OpenChip(const std::string& name) = 0;
};

// The chips of this machine, through libgpiod.
std::shared_ptr<Gpio> SystemGpio();

}  // namespace ControllerDaemon
