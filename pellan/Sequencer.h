#pragma once

#include <systemd/sd-event.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "base/Handles.h"

namespace Pellan {

// Runs the daemon's sequences of radio and advertiser steps on the loop, one sequence after the
// other. A fixed pause between two steps is a timer, so no pause holds the loop and D-Bus calls
// are answered between the steps; and two sequences never interleave their commands.
class Sequencer {
public:
    using Step = std::function<void()>;

    explicit Sequencer(sd_event* loop);
    ~Sequencer();
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    // Runs `first` now when nothing runs, else once the sequences before it have ended. A
    // sequence ends with Finish. While one of the same `key` is still waiting, nothing is added:
    // a sequence reads the state it puts in place when it runs, so the waiting one covers both.
    // One without a key is never covered: it carries its own values and its own caller. When a
    // step throws, the sequence ends there and `abort` puts things right (releases what the
    // sequence holds).
    void Enqueue(const std::string& key, Step first, Step abort = {});
    // The running sequence's next step, after `wait` (Pellan::LoopWait).
    void After(std::chrono::milliseconds wait, Step step);
    // The running sequence's next step, now, from an event of its own (a program's end): a step
    // that throws ends the sequence as one after a wait does.
    void Continue(Step step);
    // The running sequence has ended; the next one starts.
    void Finish();

    bool Busy() const { return running; }
    size_t Waiting() const { return waiting.size(); }

private:
    struct Queued {
        std::string key;
        Step first;
        Step abort;
    };

    void StartNext();
    void Run(Step& step);
    static int OnTimer(sd_event_source* source, uint64_t usec, void* userdata);

    sd_event* loop;
    base::EventSource timer;
    Step next;
    Step abort;
    std::deque<Queued> waiting;
    bool running = false;
    bool starting = false;
};

}  // namespace Pellan
