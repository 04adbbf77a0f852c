#include "DeviceEventsSource.h"

#include <fcntl.h>
#include <sys/epoll.h>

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

int DeviceEventsSource::Fail(const char* reason) {
    if (failed_) return 0;
    failed_ = true;
    Log(LOG_ERR, "Device events: %s %s, ending the event loop", path_.c_str(), reason);
    sd_event_source_set_enabled(source_.get(), SD_EVENT_OFF);
    sd_event_exit(event_.get(), kEventLoopFailure);
    return 0;
}

}  // namespace Vuzazed
