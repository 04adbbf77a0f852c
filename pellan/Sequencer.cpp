/*
 * Queues sequences of steps and runs them one at a time on an sd-event loop. StartNext starts the
 * front sequence only when none is running. Its steps chain through After, which arms one reusable
 * timer whose OnTimer runs the stored step, or through Continue. The sequence ends with Finish,
 * and Run turns a throwing step into an ended sequence plus its abort step.
 */
#include "Sequencer.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "Sleep.h"
#include "base/Log.h"

namespace Pellan {

Sequencer::Sequencer(sd_event* event) : loop(event) {}

Sequencer::~Sequencer() = default;

void Sequencer::Enqueue(const std::string& key, Step first, Step onAbort) {
    const bool covered = !key.empty() && std::any_of(waiting.begin(), waiting.end(),
                                                     [&](const Queued& entry) { return entry.key == key; });
    if (!covered) waiting.push_back({key, std::move(first), std::move(onAbort)});
    StartNext();
}

void Sequencer::After(std::chrono::milliseconds wait, Step step) {
    next = std::move(step);
    uint64_t now = 0;
    int r = sd_event_now(loop, CLOCK_MONOTONIC, &now);
    // sd-event counts microseconds: a 1000 ms wait is due 1000000 µs after now.
    const uint64_t due = now + static_cast<uint64_t>(LoopWait(wait).count()) * 1000ULL;
    // The timer source is created once and afterwards only rearmed with a new due time.
    if (r >= 0 && !timer)
        r = sd_event_add_time(loop, timer.out(), CLOCK_MONOTONIC, due, 0, &Sequencer::OnTimer, this);
    else if (r >= 0)
        r = sd_event_source_set_time(timer.get(), due);
    if (r >= 0) r = sd_event_source_set_enabled(timer.get(), SD_EVENT_ONESHOT);
    if (r < 0) {
        // Without a timer the step runs at once: the sequence goes on rather than stalling.
        Log(LOG_ERR, "Sequencer: could not arm the next step: %d", r);
        // The step is moved out of `next` first, since it may call After itself and overwrite
        // `next`.
        Step step = std::move(next);
        Run(step);
    }
}

void Sequencer::Continue(Step step) {
    Run(step);
    StartNext();
}

void Sequencer::Finish() {
    running = false;
    abort = nullptr;
    StartNext();
}

void Sequencer::StartNext() {
    // A sequence that finishes within its first step starts the next one from here, not from
    // inside itself.
    if (starting) return;
    starting = true;
    while (!running && !waiting.empty()) {
        Step first = std::move(waiting.front().first);
        abort = std::move(waiting.front().abort);
        waiting.pop_front();
        running = true;
        Run(first);
    }
    starting = false;
}

void Sequencer::Run(Step& step) {
    try {
        if (step) step();
        return;
    } catch (const std::exception& e) {
        Log(LOG_ERR, "Sequencer: a step failed: %s", e.what());
    } catch (...) {
        Log(LOG_ERR, "Sequencer: a step failed");
    }
    // The abort step is taken out and `running` cleared before it runs, so it runs once and the
    // next sequence may start.
    Step cleanup = std::move(abort);
    abort = nullptr;
    running = false;
    try {
        if (cleanup) cleanup();
    } catch (...) {
        Log(LOG_ERR, "Sequencer: putting a failed sequence right failed");
    }
}

int Sequencer::OnTimer(sd_event_source*, uint64_t, void* userdata) {
    auto* self = static_cast<Sequencer*>(userdata);
    // Moved out before running, because the step usually calls After, which stores the following
    // step in `next`.
    Step step = std::move(self->next);
    self->next = nullptr;
    self->Continue(std::move(step));
    return 0;
}

}  // namespace Pellan
