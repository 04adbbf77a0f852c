#pragma once

#include <string>

#include "testing/SimBoard.h"

namespace testbench {

// The simulated board as the VELMORA_ROOT of this process while it lives, for unit code linked
// into the test (the board attribute code of platform/common, a daemon's core) that finds the
// board's files under that root. Starts without any attribute, so a test sets exactly those its
// code reads, or with the texts of a board at power-up.
class RootedBoard : public SimBoard {
public:
    enum class Start {
        Empty,
        PowerUp,  // DefaultAttributes(): a type-12 reel connected
    };
    explicit RootedBoard(Start start = Start::Empty);
    ~RootedBoard();

    // Whether the attribute is there (on the mount, as a program sees it).
    bool Has(const std::string& name) const;
};

}  // namespace testbench
