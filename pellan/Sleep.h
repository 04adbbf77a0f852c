#pragma once

#include <chrono>
#include <functional>

namespace Pellan {

// Every pause of the daemon (set polls, write pauses, service-discovery waits, the radio's power
// cycle) goes through here, so that tests replace the clock instead of waiting.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Sleeps the whole duration (a sleep cut short by a signal is resumed).
void Sleep(std::chrono::milliseconds duration);

// The wait a step of a sequence on the loop is armed with (a timer, never a sleep): `duration`,
// or, while a test's sleeper is in place, 0 after the sleeper has seen it.
std::chrono::milliseconds LoopWait(std::chrono::milliseconds duration);

// Puts `sleeper` in place of the real sleep (an empty one restores it) and returns the one it
// replaced. For tests; set it before the threads that sleep start.
Sleeper SetSleeper(Sleeper sleeper);

}  // namespace Pellan
