#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "korrin/NeighbourReturn.h"

namespace ControllerDaemon {

// What a call to one neighbour may have left behind when it ran out its bound: the neighbour can
// still act on it after the caller gave up (a start that records after all, a file written late,
// a zone set late). Each repair runs once the neighbour answers again, found by the call layer
// letting calls to it through or by one of the neighbour's own signals (`Heard`); a repair whose
// own calls go unanswered waits for the next answer, and so do those left when the event has no
// room for another call (a slow neighbour). Everything runs on the daemon's loop.
class LateRepairs {
public:
    // True when the repair is done (or has nothing left to do); false keeps it for the next answer.
    using Repair = std::function<bool()>;

    // `bus` names the bus `service` is on; without a loop nothing is ever repaired.
    LateRepairs(sd_bus* bus, sd_event* loop, std::string service);
    LateRepairs(const LateRepairs&) = delete;
    LateRepairs& operator=(const LateRepairs&) = delete;

    // At most this many wait: calls that fail at once while the neighbour is silent add theirs
    // too, and a client can make those as often as it likes. The first ones, from the calls that
    // really ran out, are the ones kept.
    static constexpr size_t kMaxPending = 32;

    // Kept under `key`; a repair added again under the same key replaces the one waiting. Past
    // kMaxPending a new key is dropped (and logged).
    void Add(const std::string& key, Repair repair);
    // The repair of `key` no longer waits: what it was to put right has been done since.
    void Drop(const std::string& key);
    // A write the neighbour may never have had: when `result` says it went unanswered, `send`
    // makes it again once the neighbour answers (the newest write under `key`); an answered one
    // (taken or refused) drops the one that waited. `answered` gets the result of a write made
    // again that the neighbour answered.
    void Rewrite(const std::string& key, int result, std::function<int()> send,
                 std::function<void(int)> answered = {});
    // Whether the repair of `key` waits.
    bool Pending(const std::string& key) const;
    bool Empty() const { return pending_.empty(); }
    // The neighbour was heard from: the waiting repairs run now.
    void Heard();

    // Whether a call's result leaves open that the neighbour acted on it after all: it ran out
    // its bound (or was not let through), as opposed to an answer or a name without an owner.
    static bool MayHaveActed(int result);

private:
    void Run();

    Korrin::NeighbourReturn watch_;
    std::vector<std::pair<std::string, Repair>> pending_;
    bool running_ = false;
};

}  // namespace ControllerDaemon
