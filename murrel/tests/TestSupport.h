#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/ArmFrames.h"
#include "testing/SimBoard.h"

namespace murreltest {

using Bytes = testbench::arm::Bytes;

// The simulated board (testing/SimBoard.h) as the VELMORA_ROOT of this process while it lives. A
// read shows what the test set; a write is a command, logged in Writes() and WritesTo(), and
// changes nothing a read shows, as with the driver. A program cannot create an attribute.
class Board : public testbench::SimBoard {
public:
    enum class Start {
        Empty,    // no attribute: a test sets those its code reads
        PowerUp,  // the texts of a board at power-up with a reel connected
    };
    explicit Board(Start start = Start::Empty);
    ~Board();

    // Whether the attribute is there (on the mount, as a program sees it).
    bool Has(const std::string& name) const;
};

}  // namespace murreltest
