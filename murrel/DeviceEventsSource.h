#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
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

    // While this many messages of the bus wait to go out, or this many bytes sent on it wait for
    // the bus to take them, the device is not read.
    static constexpr uint64_t kMaxQueuedWrites = 64;
    static constexpr int kMaxUnreadBytes = 16 * 1024;
    // How often a held device looks at the bus's queue again.
    static constexpr uint64_t kQueueCheckUsec = 2000;

    DeviceEventsSource(sd_event* event, std::string unitPath);
    ~DeviceEventsSource() override;

    // The bus the events go out on. A board that floods faster than the bus takes its signals
    // would otherwise queue them without end, and a client's answer would wait behind all of
    // them: the device is read only while the bus keeps up, and the board's messages wait in the
    // driver meanwhile.
    void FollowBus(sd_bus* bus) { bus_ = bus; }

    // `callback` is the event parser, `userdata` the device handler. False when either is missing,
    // the device cannot be opened or the source cannot be added.
    bool attach(Callback callback, void* userdata) override;

private:
    static int OnReadable(sd_event_source* source, int fd, uint32_t revents, void* userdata);
    static int OnQueueCheck(sd_event_source* source, uint64_t usec, void* userdata);
    bool BusBehind() const;
    // Stops reading until the bus has caught up.
    void Hold();
    int Fail(const char* reason);

    std::string path_;
    int fd_ = -1;
    base::EventSource source_;
    sd_bus* bus_ = nullptr;
    base::EventSource queueCheck_;
    bool failed_ = false;
    // Reads that failed one after another; this many in a row means the device is gone.
    static constexpr int kPersistentReadFailures = 8;
    int failedReads_ = 0;
};

}  // namespace Vuzazed
