/*
 * Turns the ARM board's event buffers into D-Bus signals and calls on the bus handler. ParseEvents
 * is the C entry point. Parse walks the buffer's messages: key and battery records act at once,
 * while other records mark their kind in a Burst. Finish then acts on each marked kind once,
 * ordered by burst.lastRecord. faultWord_ holds the last fault word seen, so UpdateFaultWord can
 * find the bits that rose; it is read first from the ARM state and retried through CatchUp.
 * Repeated parse errors go through three throttled logs that count what was held back.
 */
#include "DeviceEventsHandler.h"

#include <time.h>

#include <algorithm>
#include <exception>

#include "DBusEventsHandler.h"
#include "VuzazeBus.h"
#include "base/FloodLog.h"
#include "base/Log.h"
#include "common/OrvoArmControl.h"
#include "common/VuzazeDevice.h"

namespace Vuzazed {

namespace {

// The LED number that a datalink keypad LED record drives through VuzazeDevice::SetLedState.
constexpr unsigned kDatalinkLed = 3;

// One fault bit whose rise sets the video or reel status to `status`; falling bits set nothing.
struct FaultEdge {
    uint32_t bit;
    const char* log;
    bool video;  // else reel
    int status;
};

// In the order they are announced when several bits rise at once.
constexpr FaultEdge kFaultEdges[] = {
    {FLT_VideoLoss, "[Device Handler]: FLT_VideoLoss set", true, 0},
    {FLT_VideoRecover, "[Device Handler]: FLT_VideoRecover set", true, 1},
    {FLT_ReelConn, "[Device Handler]: FLT_ReelConn set", false, 1},
    {FLT_ReelDisconn, "[Device Handler]: FLT_ReelDisconn set", false, 0},
};

}  // namespace

// Each throttle reports on the bus handler's event loop, and LoopOf gives a null loop when there
// is no bus handler. The throttles' clock is ThrottleClock, which calls clock_ at each use.
DeviceEventsHandler::DeviceEventsHandler(sd_bus* bus, DBusEventsHandler* busHandler, Clock clock)
    : bus_(bus),
      busHandler_(busHandler),
      clock_(std::move(clock)),
      invalidSizeLog_(
          [](unsigned held) {
              Log(LOG_ERR, "Device handler: %u more event buffers of invalid size in the last second", held);
          },
          LoopOf(busHandler), base::LogThrottle::kDefaultWindowMs, ThrottleClock()),
      unknownTypeLog_(
          [](unsigned held) {
              Log(LOG_ERR, "Device handler: %u more messages of unknown type in the last second", held);
          },
          LoopOf(busHandler), base::LogThrottle::kDefaultWindowMs, ThrottleClock()),
      overrunLog_(
          [](unsigned held) {
              Log(LOG_WARNING,
                  "Device handler: %u more messages running past the bytes read were dropped in the last "
                  "second",
                  held);
          },
          LoopOf(busHandler), base::LogThrottle::kDefaultWindowMs, ThrottleClock()) {
    ReadFaultWord();
}

void DeviceEventsHandler::ReadFaultWord() {
    // Only a successful GetArmState replaces faultWord_; otherwise the word stays as it was.
    faultWordRead_.Run([this] {
        int mode = 0;
        int powerUpKey = 0;
        uint32_t faultWord = 0;
        if (lc::OrvoArmControl::GetArmState(mode, powerUpKey, faultWord)) {
            faultWord_ = faultWord;
            Log(LOG_DEBUG, "Initial ARM fault value - %u", faultWord_);
        }
    });
}

bool DeviceEventsHandler::CatchUp() {
    // Retries the initial fault-word read when faultWordRead_ reports it due, and returns whether
    // the read has been taken.
    if (faultWordRead_.Due()) ReadFaultWord();
    return faultWordRead_.Taken();
}

sd_event* DeviceEventsHandler::LoopOf(DBusEventsHandler* busHandler) {
    return busHandler != nullptr ? busHandler->GetEvent() : nullptr;
}

base::LogThrottle::Clock DeviceEventsHandler::ThrottleClock() {
    // Captures this, so the throttles read clock_ at call time and must not outlive this handler.
    return [this] { return static_cast<int64_t>(clock_()); };
}

// Example: 12 s and 345678901 ns give 12345.
uint64_t DeviceEventsHandler::MonotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

int DeviceEventsHandler::ParseEvents(void* userdata, const uint8_t* buffer, size_t length) {
    auto* handler = static_cast<DeviceEventsHandler*>(userdata);
    // A null handler or buffer is refused with -1. An exception during parsing is logged and
    // reported as 0, so it never leaves through the C callback.
    if (handler == nullptr || buffer == nullptr) return -1;
    try {
        return handler->Parse(buffer, length);
    } catch (const std::exception& e) {
        Log(LOG_ERR, "Device handler: %s", e.what());
    } catch (...) {
        Log(LOG_ERR, "Device handler: unknown exception");
    }
    return 0;
}

int DeviceEventsHandler::Parse(const uint8_t* buffer, size_t length) {
    // A buffer no longer than one header holds no record. Such buffers are refused with -1, and
    // their log line is throttled.
    if (length <= ArmMessage::kHeaderSize) {
        if (invalidSizeLog_.Allow()) Log(LOG_ERR, "Device handler: Invalid event buffer size\n");
        return -1;
    }
    // The burst gathers what the buffer's messages report, so repeated records cost one action
    // each after the walk.
    Burst burst;
    const ArmWalkResult walk = WalkArmMessages(
        buffer, length, [this, &burst](const ArmMessageView& message) { HandleMessage(message, burst); });
    // A message whose length runs past the buffer ends the walk. The messages before it have still
    // been handled, and Finish still runs.
    if (walk.end == ArmWalkEnd::Truncated && overrunLog_.Allow()) {
        Log(LOG_WARNING, "Device handler: dropped a message of %u bytes that runs past the %zu bytes read",
            walk.droppedLength, length);
    }
    Finish(burst);
    return 0;
}

void DeviceEventsHandler::HandleMessage(const ArmMessageView& message, Burst& burst) {
    switch (message.type) {
        case ARM_EVT_KEYS:
            HandleKeys(message);
            break;
        case ARM_EVT_GENERAL:
            HandleGeneral(message, burst);
            break;
        case ARM_EVT_BATTERY:
            HandleBattery(message);
            break;
        case ARM_EVT_DLS:
            HandleDatalink(message, burst);
            break;
        default:
            // Unknown message types are skipped, so the rest of the buffer is still handled.
            if (unknownTypeLog_.Allow()) Log(LOG_ERR, "Device Handler: Invalid event header\n");
            break;
    }
}

void DeviceEventsHandler::HandleKeys(const ArmMessageView& message) {
    // One timestamp serves the whole message, so a press and a release in the same message give a
    // duration of 0.
    const uint64_t now = clock_();
    message.ForEachRecord<ArmKeyRecord>([&](const ArmKeyRecord& record) {
        int32_t duration = 0;
        // Keys at or beyond kKeySlots are still signalled, but always with a duration of 0.
        if (record.key < kKeySlots) {
            uint64_t& pressed = pressTimes_[record.key];
            // State 1 records the press; any other state counts as a release.
            if (record.state == 1) {
                pressed = now;
            } else {
                // A release without a recorded press (pressed before the daemon started) has no
                // duration to report.
                if (pressed != 0) {
                    // The difference is taken in 32 bits, so a clock that wrapped in between still
                    // gives the span. Example: a press at 4294967000 and a release at 300 give
                    // 596.
                    duration =
                        static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(pressed));
                }
                pressed = 0;
            }
        }
        // Every record is signalled and a failure is only logged, so one failed emission does not
        // stop the rest.
        int r = DBusEventsHandler::KeyPressEvent.Emit(
            bus_, bus::kRootPath, bus::kControlInterface, static_cast<int32_t>(record.key),
            static_cast<int32_t>(record.time), static_cast<int32_t>(record.state), duration);
        if (r < 0) Log(LOG_ERR, "Device handler: Failed to emit KEYPRESS_EVENT signal\n");
    });
}

void DeviceEventsHandler::HandleGeneral(const ArmMessageView& message, Burst& burst) {
    message.ForEachRecord<ArmGenRecord>([&](const ArmGenRecord& record) {
        switch (record.type) {
            // Only the last magnetometer value of the burst is sent.
            case ARM_GEN_MAG_SENSOR:
                burst.magnetometer = record.value;
                burst.Mark(Burst::Magnetometer);
                break;
            case ARM_GEN_COUNT_CHANGED:
                burst.Mark(Burst::Count);
                break;
            case ARM_GEN_FAULT_CODE:
                FLOOD_LOG(LOG_INFO, "[Device Handler]: Received ARM_GEN_FAULT_CODE, value:0x%02X\n",
                          static_cast<unsigned>(record.value));
                // Each word is compared with the one before it, so every fault record in the burst
                // contributes its own rising edges.
                UpdateFaultWord(static_cast<uint32_t>(record.value), burst);
                burst.faultValue = record.value;
                burst.Mark(Burst::Fault);
                break;
            case ARM_GEN_REEL_CHANGED:
                FLOOD_LOG(LOG_INFO, "[Device Handler]: Received ARM_GEN_REEL_CHANGED, value:%d\n",
                          record.value);
                burst.Mark(Burst::ReelData);
                break;
            case ARM_GEN_REEL_COEFF_CHANGED:
                FLOOD_LOG(LOG_INFO, "[Device Handler]: Received ARM_GEN_REEL_COEFF_CHANGED, value:%d\n",
                          record.value);
                burst.Mark(Burst::ReelCoeff);
                break;
            // Other general record types are ignored.
            default:
                break;
        }
    });
}

void DeviceEventsHandler::UpdateFaultWord(uint32_t word, Burst& burst) {
    // Only bits that go from 0 to 1 count; a falling bit merely updates the word. Example: from
    // 0b0101 to 0b0110 only bit 1 has risen.
    if (word == faultWord_) return;
    const uint32_t risen = word & ~faultWord_;
    for (const FaultEdge& edge : kFaultEdges) {
        if ((risen & edge.bit) == 0) continue;
        // Each edge's line is a site of its own.
        if (base::FloodLog::Let(LOG_INFO, edge.log)) Log(LOG_INFO, "%s", edge.log);
        if (edge.video) {
            burst.videoStatus = edge.status;
        } else {
            // reelDropped remembers a disconnect even when a later edge in the burst sets
            // reelStatus back to 1.
            if (edge.status == 0) burst.reelDropped = true;
            burst.reelStatus = edge.status;
        }
    }
    faultWord_ = word;
}

void DeviceEventsHandler::Finish(const Burst& burst) {
    // Kinds are sorted by their lastRecord value. Kinds whose value is 0 are skipped.
    std::array<Burst::Kind, Burst::kKinds> kinds{};
    for (size_t k = 0; k < kinds.size(); ++k) kinds[k] = static_cast<Burst::Kind>(k);
    std::sort(kinds.begin(), kinds.end(),
              [&](Burst::Kind a, Burst::Kind b) { return burst.lastRecord[a] < burst.lastRecord[b]; });
    for (Burst::Kind kind : kinds) {
        if (burst.lastRecord[kind] != 0) Do(kind, burst);
    }
}

void DeviceEventsHandler::Do(Burst::Kind kind, const Burst& burst) {
    switch (kind) {
        case Burst::Magnetometer:
            if (DBusEventsHandler::MagnometerEvent.Emit(bus_, bus::kRootPath, bus::kControlInterface,
                                                        burst.magnetometer) < 0) {
                Log(LOG_ERR, "Device Handler: Failed to emit MAGNOM_EVENT signal");
            }
            break;
        case Burst::Fault:
            AnnounceFault(burst);
            break;
        case Burst::ReelData:
            if (busHandler_ != nullptr) busHandler_->ReelDataChanged();
            break;
        case Burst::ReelCoeff:
            if (busHandler_ != nullptr) busHandler_->ReelCoeffChanged();
            break;
        case Burst::Count:
            // However many count records came, the distance is brought up to date once.
            if (busHandler_ != nullptr) busHandler_->ReelCountChanged();
            break;
        case Burst::DatalinkLed:
            VuzazeDevice::SetLedState(kDatalinkLed, burst.ledOn ? 1 : 0);
            break;
        case Burst::DatalinkZero:
            if (busHandler_ != nullptr) busHandler_->ZeroDatalinkDistance();
            break;
        case Burst::DatalinkEvents:
            // One signal per datalink id, carrying the last state the burst gave it, in the order
            // the ids first came.
            for (const auto& [id, state] : burst.datalink) {
                if (DBusEventsHandler::DatalinkEvent.Emit(bus_, bus::kRootPath, bus::kControlInterface, id,
                                                          state) < 0) {
                    Log(LOG_ERR, "Failed to emit DLS_EVENT signal\n");
                }
            }
            break;
        // kKinds is only the count of kinds and never a marked kind.
        case Burst::kKinds:
            break;
    }
}

// The edges of the burst's fault words, then the last word. A reel that went away and came back
// within the burst is taken down before it is set up again, as its objects start afresh.
void DeviceEventsHandler::AnnounceFault(const Burst& burst) {
    // A status below 0 is not announced.
    if (burst.videoStatus >= 0) dbus_emit_video_status_changed(burst.videoStatus);
    if (burst.reelStatus == 1 && burst.reelDropped) dbus_emit_reel_status_changed(0);
    if (burst.reelStatus >= 0) dbus_emit_reel_status_changed(burst.reelStatus);
    // The fault signal carries the burst's last fault value and is sent even when no edge rose.
    if (DBusEventsHandler::FaultEvent.Emit(bus_, bus::kRootPath, bus::kControlInterface, burst.faultValue) <
        0) {
        Log(LOG_ERR, "Device Handler: Failed to emit FAULT_EVENT signal\n");
    }
}

// Sends the signal, then the VideoStatus property change. Returns the signal's error if it failed,
// else the result of the property emission.
int32_t DeviceEventsHandler::dbus_emit_video_status_changed(int status) {
    if (bus_ == nullptr) {
        Log(LOG_ERR, "Emit VideoStatus failure, dbus is null");
        return -1;
    }
    int r = DBusEventsHandler::VideoStatusChanged.Emit(bus_, bus::kRootPath, bus::kControlInterface,
                                                       static_cast<int32_t>(status));
    if (r < 0) Log(LOG_ERR, "Emit VideoStatus failure, failed to send signal");
    int changed =
        Korrin::EmitPropertiesChanged(bus_, bus::kRootPath, bus::kControlInterface, {"VideoStatus"});
    if (changed < 0)
        Log(LOG_ERR, "%s: Failed to emit property change %s", __PRETTY_FUNCTION__, "VideoStatus");
    return r < 0 ? r : changed;
}

// Unlike the video path, this sends no PropertiesChanged. The bus handler is told whether the reel
// is present even when the signal failed.
int32_t DeviceEventsHandler::dbus_emit_reel_status_changed(int status) {
    if (bus_ == nullptr) {
        Log(LOG_ERR, "Emit ReelStatus failure, dbus is null");
        return -1;
    }
    int r = DBusEventsHandler::ReelStatusChanged.Emit(bus_, bus::kRootPath, bus::kControlInterface,
                                                      static_cast<int32_t>(status));
    if (r < 0) Log(LOG_ERR, "Emit ReelStatus failure, failed to send signal");
    if (busHandler_ != nullptr) busHandler_->UpdateReelStatus(status != 0);
    return r;
}

void DeviceEventsHandler::HandleBattery(const ArmMessageView& message) {
    // Each battery record is passed on at once rather than gathered into the burst.
    message.ForEachRecord<ArmBatteryRecord>([&](const ArmBatteryRecord& record) {
        const BatteryPair voltages{record.right.voltage_sense, record.left.voltage_sense};
        const BatteryPair percentages{record.right.charge_perc, record.left.charge_perc};
        if (busHandler_ != nullptr) busHandler_->UpdateBatteryStateSamples(voltages, percentages);
    });
}

void DeviceEventsHandler::HandleDatalink(const ArmMessageView& message, Burst& burst) {
    message.ForEachRecord<ArmDlsRecord>([&](const ArmDlsRecord& record) {
        // LED and zero records are also kept as datalink events, so they are signalled as well as
        // acted on.
        if (record.id == ARM_DLS_KEYPAD_LED) {
            burst.ledOn = record.state != 0;
            burst.Mark(Burst::DatalinkLed);
        } else if (record.id == ARM_DLS_ZERO_DISTANCE) {
            burst.Mark(Burst::DatalinkZero);
        }
        // Each datalink id is kept once; a repeated id only updates its state and keeps its first
        // position.
        auto seen = std::find_if(burst.datalink.begin(), burst.datalink.end(),
                                 [&](const auto& event) { return event.first == record.id; });
        if (seen == burst.datalink.end()) {
            burst.datalink.emplace_back(record.id, record.state);
        } else {
            seen->second = record.state;
        }
        burst.Mark(Burst::DatalinkEvents);
    });
}

}  // namespace Vuzazed
