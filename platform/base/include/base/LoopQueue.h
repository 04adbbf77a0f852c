#pragma once

#include <systemd/sd-event.h>

#include <functional>
#include <memory>

#include "base/Handles.h"

namespace base {

// Hands work from any thread to the thread that runs an sd-event loop. Worker threads never touch
// the loop's sd_bus or emit signals themselves: they post a job here, and the loop thread runs the
// jobs in the order they were posted, through an eventfd watched by an I/O source of the loop.
//
// A job that throws is logged and the next one still runs. Destruction (on the loop thread) drops
// the jobs not yet run and every job posted from then on; a thread that may outlive the queue posts
// through a Sender, which then drops its work and returns false instead of touching a freed queue.
class LoopQueue {
public:
    using Work = std::function<void()>;

    class Sender {
    public:
        // From any thread. False when the queue is gone (the work is dropped) or the work is empty.
        bool Post(Work work) const;

    private:
        friend class LoopQueue;
        struct Shared;
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        std::shared_ptr<Shared> shared_;
    };

    // Throws std::system_error when the eventfd or its source cannot be made (also logged), and
    // std::invalid_argument for a null loop.
    explicit LoopQueue(sd_event* event);
    ~LoopQueue();
    LoopQueue(const LoopQueue&) = delete;
    LoopQueue& operator=(const LoopQueue&) = delete;

    // From any thread, the loop thread too (the job then runs on a later pass of the loop).
    bool Post(Work work) { return sender_.Post(std::move(work)); }

    Sender GetSender() const { return sender_; }

private:
    static int OnReadable(sd_event_source* source, int fd, uint32_t revents, void* userdata);

    Sender sender_;
    EventSource source_;
};

}  // namespace base
