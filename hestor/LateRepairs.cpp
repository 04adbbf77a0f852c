/*
 * Keeps a bounded list of keyed repairs to run once a neighbouring service answers again. Add and
 * Rewrite queue one repair per key, replacing an older one under the same key, and start the watch
 * on the service. The watch's callback and Heard both call Run, which takes the whole list, runs
 * each repair that has room for a call, and puts back those that report not done unless a newer
 * one for that key arrived meanwhile. Drop forgets a key, as Rewrite does when a write was
 * answered.
 */
#include "LateRepairs.h"

#include <algorithm>
#include <cerrno>
#include <exception>

#include "base/FloodLog.h"
#include "base/Log.h"
#include "base/LogText.h"

namespace ControllerDaemon {

LateRepairs::LateRepairs(sd_bus* bus, sd_event* loop, std::string service)
    : watch_(loop, bus, std::move(service), [this] {
          // Run looks again itself when repairs are left.
          Run();
          return true;
      }) {}

// Only -ETIMEDOUT gives true; every other failure, and success, gives false.
bool LateRepairs::MayHaveActed(int result) {
    return result == -ETIMEDOUT;
}

void LateRepairs::Add(const std::string& key, Repair repair) {
    const auto same =
        std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == key; });
    // A repeated key replaces the repair in place and keeps its position, even when the list is
    // full.
    if (same != pending_.end()) {
        same->second = std::move(repair);
    } else if (pending_.size() >= kMaxPending) {
        FLOOD_LOG(LOG_WARNING, "late repairs: %zu wait already, %s is not kept", kMaxPending,
                  base::Clipped(key).c_str());
        return;
    } else {
        pending_.emplace_back(key, std::move(repair));
    }
    // While Run is running it is not started here, because Run starts it itself at its end if
    // anything is left.
    if (!watch_.Waiting() && !running_) (void)watch_.Start();
}

void LateRepairs::Drop(const std::string& key) {
    pending_.erase(
        std::remove_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == key; }),
        pending_.end());
}

void LateRepairs::Rewrite(const std::string& key, int result, std::function<int()> send,
                          std::function<void(int)> answered) {
    // A write that was answered, successfully or not, cancels any repair still queued for its key.
    if (!Korrin::Unanswered(result)) {
        Drop(key);
        return;
    }
    // The repair resends; when that is unanswered again it returns false and stays queued,
    // otherwise it hands the new result to answered and is done.
    Add(key, [send = std::move(send), answered = std::move(answered)] {
        const int r = send();
        if (Korrin::Unanswered(r)) return false;
        if (answered) answered(r);
        return true;
    });
}

bool LateRepairs::Pending(const std::string& key) const {
    return std::any_of(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == key; });
}

void LateRepairs::Heard() {
    if (!pending_.empty()) Run();
}

void LateRepairs::Run() {
    // A repair's calls dispatch nothing, but a signal handler may get here while one runs.
    if (running_) return;
    running_ = true;
    std::vector<std::pair<std::string, Repair>> due;
    // Swapping the list out sends repairs added during the loop into a fresh pending_, where
    // Pending finds them as the newer ones.
    due.swap(pending_);
    for (auto& entry : due) {
        const std::string& key = entry.first;
        Repair& repair = entry.second;
        // A neighbour that answers each call late leaves room for one of them in an event.
        if (!Korrin::RoomForACall()) {
            // Without room for a call, the repair is kept unrun, unless a newer one for the same
            // key is already queued.
            if (!Pending(key)) pending_.emplace_back(key, std::move(repair));
            continue;
        }
        // done starts true, so a repair that throws is logged and dropped rather than retried.
        bool done = true;
        try {
            done = repair();
        } catch (const std::exception& e) {
            FLOOD_LOG(LOG_ERR, "late repair %s threw: %s", base::Clipped(key).c_str(), e.what());
        } catch (...) {
            FLOOD_LOG(LOG_ERR, "late repair %s threw an unknown exception", base::Clipped(key).c_str());
        }
        // One added again while it ran is the newer.
        if (!done && !Pending(key)) pending_.emplace_back(key, std::move(repair));
    }
    running_ = false;
    // Anything still queued restarts the watch so that the next answer from the service runs it.
    if (!pending_.empty() && !watch_.Waiting()) (void)watch_.Start();
}

}  // namespace ControllerDaemon
