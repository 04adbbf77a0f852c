/*
 * Puts the board root in the environment for the object's lifetime, first removing the default
 * attributes for Start::Empty; Has tests whether an attribute exists under /sys/arm0 there.
 */
#include "testing/RootedBoard.h"

#include <stdlib.h>
#include <sys/stat.h>

namespace testbench {

RootedBoard::RootedBoard(Start start) {
    if (start == Start::Empty) {
        for (const auto& attribute : DefaultAttributes()) RemoveAttribute(attribute.first);
    }
    setenv("VELMORA_ROOT", Root().c_str(), 1);
}

RootedBoard::~RootedBoard() {
    unsetenv("VELMORA_ROOT");
}

bool RootedBoard::Has(const std::string& name) const {
    struct stat st {};
    return stat(UnitPath("/sys/arm0/" + name).c_str(), &st) == 0;
}

}  // namespace testbench
