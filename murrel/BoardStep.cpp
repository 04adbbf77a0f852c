/*
 * Runs a step and marks it taken when the thread's refusal count did not grow; otherwise it keeps
 * the last refused path, which decides when the step is due again.
 */
#include "BoardStep.h"

#include <cstdint>

#include "base/BoundedFile.h"

namespace Vuzazed {

void BoardStep::Run(const std::function<void()>& step) {
    const base::Refusals& refused = base::RefusedOnThisThread();
    const uint64_t before = refused.count;
    step();
    taken_ = refused.count == before;
    waitFor_ = taken_ ? std::string() : refused.lastPath;
}

bool BoardStep::Due() const {
    return !taken_ && (waitFor_.empty() || !base::NotAnswering(waitFor_));
}

}  // namespace Vuzazed
