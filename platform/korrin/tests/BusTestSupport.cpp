/*
 * Test helpers for sd-event loops. LoopThread runs a loop on its own thread and is driven through
 * an eventfd. Run stores a task under the mutex and writes the fd, and OnWake takes the task and
 * runs it on the loop thread. A wake with no task, as Stop sends, ends the loop. Pump drives a
 * loop from the caller's thread until a condition holds or 20 s pass.
 */
#include "BusTestSupport.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "korrin/OpenBus.h"

namespace korrin_test {

LoopThread::LoopThread(std::function<void(sd_event*)> setup) {
    wake_ = eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) throw std::runtime_error("eventfd failed");
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    thread_ = std::thread([this, setup, ready = std::move(ready)]() mutable {
        // The loop is the thread's own: made, run and released on it.
        base::Event loop;
        sd_event_new(loop.out());
        sd_event_add_io(loop.get(), nullptr, wake_, EPOLLIN, OnWake, this);
        setup(loop.get());
        ready.set_value();
        result_ = sd_event_loop(loop.get());
    });
    // Waits until setup has run on the loop thread before the constructor returns.
    started.wait();
}

LoopThread::~LoopThread() {
    Stop();
    close(wake_);
}

int LoopThread::OnWake(sd_event_source* source, int fd, uint32_t, void* data) {
    auto* self = static_cast<LoopThread*>(data);
    uint64_t count;
    // Reading clears the eventfd counter; without the read the fd stays readable and the source
    // fires again.
    if (read(fd, &count, sizeof count) < 0) return 0;
    std::function<void()> task;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        // The task is taken out under the lock and run outside it, leaving task_ empty so that
        // Stop's later wake ends the loop.
        task.swap(self->task_);
    }
    if (task) {
        task();
        return 0;
    }
    return sd_event_exit(sd_event_source_get_event(source), 0);
}

void LoopThread::Run(std::function<void()> task) {
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = [task, done] {
            task();
            done->set_value();
        };
    }
    uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) throw std::runtime_error("wake failed");
    // Blocks until the loop thread has run the task, so Run must not be called from that thread.
    finished.wait();
}

int LoopThread::Stop() {
    // A second or later call, such as the destructor's, returns the stored result without waking
    // the loop again.
    if (stopped_) return result_;
    stopped_ = true;
    uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) throw std::runtime_error("wake failed");
    thread_.join();
    return result_;
}

bool Pump(sd_event* loop, const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
        // A loop that has exited cannot run again, so waiting out the bound would only spin.
        if (sd_event_get_state(loop) == SD_EVENT_FINISHED) break;
        sd_event_run(loop, 50 * 1000);
    }
    return done();
}

base::Bus OpenUserBus() {
    base::Bus bus;
    if (Korrin::OpenUserBus(bus) < 0) throw std::runtime_error("cannot open the private user bus");
    return bus;
}

base::Event NewLoop() {
    base::Event loop;
    if (sd_event_new(loop.out()) < 0) throw std::runtime_error("cannot create an event loop");
    return loop;
}

}  // namespace korrin_test
