#pragma once

#include <systemd/sd-bus.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "BoardStep.h"
#include "base/LogThrottle.h"
#include "common/ArmMessage.h"

namespace Vuzazed {

class DBusEventsHandler;

// Turns the messages read from /dev/arm-events into the root object's signals (key presses,
// magnetic sensor, fault word, video and reel status, datalink events) and into calls on the
// power, reel and distance objects through the bus handler.
class DeviceEventsHandler {
public:
    static constexpr size_t kKeySlots = 20;
    // Milliseconds on a clock that never jumps: key press durations must survive the clock being
    // set while a key is held.
    using Clock = std::function<uint64_t()>;

    // The counts of held-back log lines are reported on the bus handler's loop, when it has one.
    DeviceEventsHandler(sd_bus* bus, DBusEventsHandler* busHandler, Clock clock = MonotonicMilliseconds);
    DeviceEventsHandler(const DeviceEventsHandler&) = delete;
    DeviceEventsHandler& operator=(const DeviceEventsHandler&) = delete;

    // The event parser, an EventsSource::Callback with the device handler as user data: walks the
    // messages of one read. -1 for a missing handler or buffer and for a read of 8 bytes or less,
    // else 0.
    static int ParseEvents(void* userdata, const uint8_t* buffer, size_t length);

    uint32_t FaultWord() const { return faultWord_; }

    // Reads the board's fault word now when the start had no time left for it; whether it is read.
    bool CatchUp();

    static uint64_t MonotonicMilliseconds();

    // Announce a video status (0 lost, 1 back) or a reel status (1 connected, 0 disconnected).
    int32_t dbus_emit_video_status_changed(int status);
    int32_t dbus_emit_reel_status_changed(int status);

private:
    void ReadFaultWord();

    // What the records of one read ask of the daemon beyond their key presses and battery
    // samples. A burst of records of one kind is done once, after the walk, with what the last of
    // them said: one announcement and one signal per kind and read, whatever the board floods in.
    // The kinds are done in the order of their last records, so that what depends on order (the
    // reel's objects coming and going, a zeroed distance against a count) ends as the records
    // one by one would have left it.
    struct Burst {
        enum Kind : size_t {
            Magnetometer,
            Fault,
            ReelData,
            ReelCoeff,
            Count,
            DatalinkLed,
            DatalinkZero,
            DatalinkEvents,
            kKinds
        };
        void Mark(Kind kind) { lastRecord[kind] = ++records; }

        std::array<uint32_t, kKinds> lastRecord{};  // 0: no record of the kind
        uint32_t records = 0;
        int32_t magnetometer = 0;
        int32_t faultValue = 0;
        int videoStatus = -1;      // the last video edge's status; -1 without one
        int reelStatus = -1;       // the last reel edge's status; -1 without one
        bool reelDropped = false;  // a disconnection edge came before the last reel edge
        bool ledOn = false;
        // Each datalink event id with the state of its last record, in the order the ids came.
        std::vector<std::pair<uint8_t, uint32_t>> datalink;
    };

    static sd_event* LoopOf(DBusEventsHandler* busHandler);
    base::LogThrottle::Clock ThrottleClock();
    int Parse(const uint8_t* buffer, size_t length);
    void HandleMessage(const ArmMessageView& message, Burst& burst);
    void HandleKeys(const ArmMessageView& message);
    void HandleGeneral(const ArmMessageView& message, Burst& burst);
    void HandleBattery(const ArmMessageView& message);
    void HandleDatalink(const ArmMessageView& message, Burst& burst);
    // Takes the fault word's rising edges into the burst and stores the word.
    void UpdateFaultWord(uint32_t word, Burst& burst);
    void Finish(const Burst& burst);
    void Do(Burst::Kind kind, const Burst& burst);
    void AnnounceFault(const Burst& burst);

    sd_bus* bus_;
    DBusEventsHandler* busHandler_;
    Clock clock_;
    uint32_t faultWord_ = 0;
    BoardStep faultWordRead_;
    std::array<uint64_t, kKeySlots> pressTimes_{};  // 0: no press recorded
    // A board that sends garbage would otherwise log a line per bad message, over a hundred per
    // read: each kind is logged once, then counted.
    base::LogThrottle invalidSizeLog_;
    base::LogThrottle unknownTypeLog_;
    base::LogThrottle overrunLog_;
};

}  // namespace Vuzazed
