#pragma once

#include <string>

#include "EventsSource.h"
#include "base/Handles.h"

namespace Vuzazed {

// The board's event device on the event loop: each readiness reads at most 1024 bytes and hands
// them to the event parser. A device that hangs up or fails for good is reported once and ends the
// loop with kEventLoopFailure, rather than waking the loop for ever.
class DeviceEventsSource final : public EventsSource {
public:
    static constexpr size_t kReadSize = 1024;

    DeviceEventsSource(sd_event* event, std::string unitPath);
    ~DeviceEventsSource() override;

    // `callback` is the event parser, `userdata` the device handler. False when either is missing,
    // the device cannot be opened or the source cannot be added.
    bool attach(Callback callback, void* userdata) override;

private:
    static int OnReadable(sd_event_source* source, int fd, uint32_t revents, void* userdata);
    int Fail(const char* reason);

    std::string path_;
    int fd_ = -1;
    base::EventSource source_;
    bool failed_ = false;
    // Reads that failed one after another; this many in a row means the device is gone.
    static constexpr int kPersistentReadFailures = 8;
    int failedReads_ = 0;
};

}  // namespace Vuzazed
