#pragma once

#include <systemd/sd-event.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "HttpRequest.h"
#include "base/LoopQueue.h"

// The camera's D-Bus session read over HTTP without holding the loop: the read runs on a thread
// of its own, with one bound in all for its requests, and its outcome comes back to the loop.
// One read runs at a time.
class CameraSession {
public:
    struct Outcome {
        bool ok = false;
        std::string socket;
    };
    // The requests of one read, run on the session's thread.
    using Read = std::function<Outcome(CameraDeadline deadline)>;
    using Done = std::function<void(const Outcome&)>;

    // Throws as base::LoopQueue does for a loop it cannot use.
    CameraSession(sd_event* loop, Read read);
    // Joins the thread: a read under way ends within its bound; its outcome is dropped.
    ~CameraSession();
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    // From the loop: starts a read; `done` gets its outcome on the loop. False, and nothing
    // starts, while a read runs.
    bool Start(Done done);
    bool Running() const { return static_cast<bool>(done_); }

private:
    void Work();
    void Finished(const Outcome& outcome);

    Read read_;
    Done done_;  // loop thread only: the read under way
    base::LoopQueue queue_;
    base::LoopQueue::Sender sender_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false;
    bool stopping_ = false;
    std::thread worker_;
};
