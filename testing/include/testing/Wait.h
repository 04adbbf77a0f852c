#pragma once

#include <chrono>
#include <thread>

namespace testbench {

// Every wait of the bench has a bound, so a broken program fails a test instead of hanging it.
using Bound = std::chrono::milliseconds;

// Polls `ready` every few milliseconds until it is true, `bound` has passed or `keepWaiting` turns
// false (a child that has died, say). Returns the last value of `ready`.
template <class Ready, class KeepWaiting>
bool WaitUntil(Bound bound, Ready ready, KeepWaiting keepWaiting) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        if (ready()) return true;
        if (!keepWaiting() || std::chrono::steady_clock::now() >= deadline) return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

template <class Ready>
bool WaitUntil(Bound bound, Ready ready) {
    return WaitUntil(bound, ready, [] { return true; });
}

}  // namespace testbench
