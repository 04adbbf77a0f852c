#pragma once

#include <cstdint>
#include <functional>

// A caller's call that is answered once the work it asks for is done: `claim` first (false: the
// caller's bound has run out and it has had its failure answer already, so the work is not done
// for it), then `answer` with the result once the work is done.
struct HeldAnswer {
    std::function<bool()> claim;
    std::function<void(int32_t result)> answer;
};
