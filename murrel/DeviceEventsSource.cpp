#include "DeviceEventsSource.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "DeviceIo.h"
#include "base/Log.h"

namespace Vuzazed {

DeviceEventsSource::DeviceEventsSource(sd_event* event, std::string unitPath)
    : EventsSource(event), path_(std::move(unitPath)) {}

DeviceEventsSource::~DeviceEventsSource() {
    // The source watches the descriptor, so it goes first.
    queueCheck_.reset();
    source_.reset();
    if (fd_ >= 0) DeviceIo::Current().Close(fd_);
}

bool DeviceEventsSource::attach(Callback callback, void* userdata) {
    if (callback == nullptr || userdata == nullptr) return false;
    fd_ = DeviceIo::Current().Open(path_, O_RDONLY | O_NONBLOCK);
    if (fd_ < 0) {
        Log(LOG_ERR, "Failed to open device file: %s\n", path_.c_str());
        return false;
    }
    callback_ = callback;
    userdata_ = userdata;
    int r = sd_event_add_io(event_.get(), source_.out(), fd_, EPOLLIN, OnReadable, this);
    if (r < 0) {
        Log(LOG_ERR, "Failed to watch device file %s: %d", path_.c_str(), r);
        DeviceIo::Current().Close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

int DeviceEventsSource::OnReadable(sd_event_source*, int fd, uint32_t revents, void* userdata) {
    auto* self = static_cast<DeviceEventsSource*>(userdata);
    try {
        uint8_t buffer[kReadSize] = {};
        if ((revents & EPOLLIN) && self->BusBehind()) {
            self->Hold();
            return 0;
        }
        if (revents & EPOLLIN) {
            const ssize_t n = DeviceIo::Current().Read(fd, buffer, sizeof buffer);
            const int readError = errno;
            if (n > 0) {
                self->failedReads_ = 0;
                self->callback_(self->userdata_, buffer, static_cast<size_t>(n));
                return 0;
            }
            if (n == 0) return self->Fail("hung up");
            if (readError == EAGAIN || readError == EINTR) return 0;
            // A failed read is skipped and the next readiness reads again; only a device that
            // fails read after read, which would wake the loop for ever, ends it.
            if (++self->failedReads_ < kPersistentReadFailures) return 0;
            return self->Fail(std::strerror(readError));
        }
        // Only an error or hang-up flag: the parser logs the empty read, and the device is done.
        self->callback_(self->userdata_, buffer, 0);
        return self->Fail((revents & EPOLLERR) ? "reported an error" : "hung up");
    } catch (const std::exception& e) {
        Log(LOG_ERR, "Device events: %s", e.what());
    } catch (...) {
        Log(LOG_ERR, "Device events: unknown exception");
    }
    return 0;
}

// Behind when sd-bus holds messages it could not send yet, or when the bus has not read what was
// sent: a client's answer goes out behind both.
bool DeviceEventsSource::BusBehind() const {
    if (bus_ == nullptr) return false;
    uint64_t queued = 0;
    if (sd_bus_get_n_queued_write(bus_, &queued) >= 0 && queued >= kMaxQueuedWrites) return true;
    const int fd = sd_bus_get_fd(bus_);
    int unread = 0;
    return fd >= 0 && ioctl(fd, SIOCOUTQ, &unread) == 0 && unread >= kMaxUnreadBytes;
}

void DeviceEventsSource::Hold() {
    uint64_t now = 0;
    int r = sd_event_now(event_.get(), CLOCK_MONOTONIC, &now);
    if (r >= 0) {
        r = queueCheck_ ? sd_event_source_set_time(queueCheck_.get(), now + kQueueCheckUsec)
                        : sd_event_add_time(event_.get(), queueCheck_.out(), CLOCK_MONOTONIC,
                                            now + kQueueCheckUsec, kQueueCheckUsec / 2, OnQueueCheck, this);
    }
    if (r >= 0 && queueCheck_) r = sd_event_source_set_enabled(queueCheck_.get(), SD_EVENT_ONESHOT);
    // Without the timer the device is read as before, rather than never again.
    if (r >= 0) sd_event_source_set_enabled(source_.get(), SD_EVENT_OFF);
}

int DeviceEventsSource::OnQueueCheck(sd_event_source*, uint64_t, void* userdata) {
    auto* self = static_cast<DeviceEventsSource*>(userdata);
    if (self->failed_) return 0;
    if (self->BusBehind()) {
        self->Hold();
    } else {
        sd_event_source_set_enabled(self->source_.get(), SD_EVENT_ON);
    }
    return 0;
}

int DeviceEventsSource::Fail(const char* reason) {
    if (failed_) return 0;
    failed_ = true;
    Log(LOG_ERR, "Device events: %s %s, ending the event loop", path_.c_str(), reason);
    sd_event_source_set_enabled(source_.get(), SD_EVENT_OFF);
    sd_event_exit(event_.get(), kEventLoopFailure);
    return 0;
}

}  // namespace Vuzazed
