#pragma once

#include <base/Handles.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "testing/StandIn.h"

namespace korrin_test {

// Runs an sd-event loop on a thread of its own, so a service on it answers the blocking calls the
// test thread makes. `setup` runs on that thread before the loop starts and builds the service;
// the constructor returns once it has. What setup builds is destroyed by the test after Stop.
class LoopThread {
public:
    explicit LoopThread(std::function<void(sd_event*)> setup);
    ~LoopThread();
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    // Ends the loop and joins the thread; returns the loop's result.
    int Stop();
    // Runs `task` on the loop's thread and waits for it.
    void Run(std::function<void()> task);

private:
    static int OnWake(sd_event_source*, int fd, uint32_t, void* self);

    int wake_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::function<void()> task_;
    int result_ = 0;
    bool stopped_ = false;
};

// Runs `loop` until `done` holds or a generous bound passes (so a broken build fails the test
// instead of hanging it). Returns done().
bool Pump(sd_event* loop, const std::function<bool()>& done);

// A plain user-bus connection of the test, flushed and closed on destruction.
base::Bus OpenUserBus();
// A new event loop of the test; throws when sd-event cannot make one.
base::Event NewLoop();

using testbench::OpenDescriptors;

}  // namespace korrin_test
