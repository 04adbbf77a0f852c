#pragma once

#include <cstdint>

#include "common/ArmOrvo.h"
#include "common/Exception.h"

namespace lc {

class OrvoArmControl {
public:
    // The board's mode, the key that powered the unit up and its fault word (the FLT_* bits), read
    // from /sys/arm0/state (see platform/common/README.md). False, with the outputs untouched, when
    // the attribute cannot be read or lacks one of the three.
    static bool GetArmState(int& mode, int& powerUpKey, uint32_t& faultWord);
};

}  // namespace lc
