/*
 * Runs one camera read at a time on a worker thread and posts its outcome back through the queue
 * built on the loop. Start stores the completion and wakes the worker. Work releases the mutex
 * during the read, turns exceptions into a default Outcome, and posts Finished.
 */
#include "CameraSession.h"

#include <exception>

#include "base/FloodLog.h"
#include "base/Log.h"

CameraSession::CameraSession(sd_event* loop, Read read)
    : read_(std::move(read)), queue_(loop), sender_(queue_.GetSender()) {
    worker_ = std::thread([this] { Work(); });
}

CameraSession::~CameraSession() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

bool CameraSession::Start(Done done) {
    // Returns false while a read is pending, because done_ is still set, and also for an empty
    // callback.
    if (done_ || !done) return false;
    done_ = std::move(done);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wanted_ = true;
    }
    wake_.notify_all();
    return true;
}

void CameraSession::Finished(const Outcome& outcome) {
    // done_ is cleared before the call, so the callback may Start the next read.
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(outcome);
}

void CameraSession::Work() {
    // A client's flood of calls must not flood the log through the requests it starts.
    base::FloodLog log;
    base::FloodLog::Scope scope(log);
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || wanted_; });
        // Stopping takes priority over a pending request, so the destructor's join waits at most
        // for the read already in progress.
        if (stopping_) return;
        wanted_ = false;
        lock.unlock();
        Outcome outcome;
        try {
            outcome = read_(CameraDeadlineFromNow());
        } catch (const std::exception& e) {
            FLOOD_LOG(LOG_ERR, "%s: the read ended with an exception: %s", "SetupRemoteSession", e.what());
            outcome = {};
        } catch (...) {
            FLOOD_LOG(LOG_ERR, "%s: the read ended with an unknown exception", "SetupRemoteSession");
            outcome = {};
        }
        sender_.Post([this, outcome] { Finished(outcome); });
        lock.lock();
    }
}
