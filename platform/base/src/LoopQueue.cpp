#include "base/LoopQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "Spawn.h"
#include "base/Log.h"

namespace base {

struct LoopQueue::Sender::Shared {
    std::mutex mutex;
    std::deque<Work> pending;
    int fd = -1;
    bool closed = false;

    // Takes the jobs posted so far, or none once the queue is closed.
    std::deque<Work> TakePending() {
        std::deque<Work> batch;
        std::lock_guard<std::mutex> lock(mutex);
        if (!closed) batch.swap(pending);
        return batch;
    }

    bool Closed() {
        std::lock_guard<std::mutex> lock(mutex);
        return closed;
    }
};

bool LoopQueue::Sender::Post(Work work) const {
    if (!work || !shared_) return false;
    std::unique_lock<std::mutex> lock(shared_->mutex);
    if (shared_->closed) {
        lock.unlock();
        // `work` and whatever it holds go away here, outside the lock.
        return false;
    }
    shared_->pending.push_back(std::move(work));
    // The write happens under the lock, so the descriptor cannot be closed (and its number reused)
    // in between. EAGAIN only means the counter is already far from zero: a wake-up is pending.
    const uint64_t one = 1;
    while (write(shared_->fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    return true;
}

LoopQueue::LoopQueue(sd_event* event) : sender_(std::make_shared<Sender::Shared>()) {
    if (event == nullptr) throw std::invalid_argument("LoopQueue needs an event loop");
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        int e = errno;
        Log(LOG_ERR, "Cannot create the loop queue's eventfd: %s", detail::ErrorText(-e).c_str());
        throw std::system_error(e, std::generic_category(), "Cannot create the loop queue's eventfd");
    }
    sender_.shared_->fd = fd;
    int r = sd_event_add_io(event, source_.out(), fd, EPOLLIN, &LoopQueue::OnReadable, this);
    if (r < 0) {
        close(fd);
        sender_.shared_->fd = -1;
        Log(LOG_ERR, "Cannot add the loop queue to the event loop: %s", detail::ErrorText(r).c_str());
        throw std::system_error(-r, std::generic_category(), "Cannot add the loop queue to the event loop");
    }
    sd_event_source_set_description(source_.get(), "loop-queue");
}

LoopQueue::~LoopQueue() {
    Sender::Shared& shared = *sender_.shared_;
    std::deque<Work> dropped;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.closed = true;
        dropped.swap(shared.pending);
    }
    // The source goes before its descriptor; no sender writes once `closed` is set.
    source_.reset();
    if (shared.fd >= 0) close(shared.fd);
    shared.fd = -1;
    // `dropped` is destroyed here, outside the lock: a job's captures may post again.
}

int LoopQueue::OnReadable(sd_event_source*, int fd, uint32_t, void* userdata) {
    // A job may destroy the queue: hold the shared state, never `this`, while the batch runs.
    std::shared_ptr<Sender::Shared> shared = static_cast<LoopQueue*>(userdata)->sender_.shared_;
    uint64_t count = 0;
    // Clear the counter before taking the jobs, so a job posted meanwhile wakes the loop again.
    while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::deque<Work> batch = shared->TakePending();
    for (Work& work : batch) {
        if (shared->Closed()) break;
        try {
            work();
        } catch (const std::exception& e) {
            Log(LOG_ERR, "A job of the loop queue failed: %s", e.what());
        } catch (...) {
            Log(LOG_ERR, "A job of the loop queue failed with an unknown exception");
        }
        // What the job holds is released now, not when the whole batch is done.
        work = nullptr;
    }
    return 0;
}

}  // namespace base
