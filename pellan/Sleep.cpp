/*
 * Routes every pause through one replaceable sleeper, kept in a function-local static and guarded
 * by sleeperMutex. Sleep and LoopWait copy it under the mutex and call it outside, so a long sleep
 * never blocks SetSleeper.
 */
#include "Sleep.h"

#include <mutex>
#include <thread>

namespace Pellan {

namespace {
std::mutex sleeperMutex;
Sleeper& CurrentSleeper() {
    static Sleeper sleeper;
    return sleeper;
}
}  // namespace

void Sleep(std::chrono::milliseconds duration) {
    Sleeper sleeper;
    {
        std::lock_guard<std::mutex> lock(sleeperMutex);
        sleeper = CurrentSleeper();
    }
    if (sleeper) {
        sleeper(duration);
        return;
    }
    // sleep_for resumes after an interrupting signal until the whole duration has passed.
    if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

std::chrono::milliseconds LoopWait(std::chrono::milliseconds duration) {
    Sleeper sleeper;
    {
        std::lock_guard<std::mutex> lock(sleeperMutex);
        sleeper = CurrentSleeper();
    }
    if (!sleeper || duration.count() <= 0) return duration;
    // The sleeper sees the full duration, yet the loop's timer is armed with 0, so the step runs
    // at once.
    sleeper(duration);
    return std::chrono::milliseconds(0);
}

Sleeper SetSleeper(Sleeper sleeper) {
    std::lock_guard<std::mutex> lock(sleeperMutex);
    Sleeper previous = std::move(CurrentSleeper());
    CurrentSleeper() = std::move(sleeper);
    return previous;
}

}  // namespace Pellan
