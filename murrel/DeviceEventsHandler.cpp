#include "DeviceEventsHandler.h"

#include <time.h>

#include <exception>

#include "DBusEventsHandler.h"
#include "VuzazeBus.h"
#include "base/Log.h"
#include "common/OrvoArmControl.h"
#include "common/VuzazeDevice.h"

namespace Vuzazed {

namespace {

constexpr unsigned kDatalinkLed = 3;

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
    int mode = 0;
    int powerUpKey = 0;
    uint32_t faultWord = 0;
    if (lc::OrvoArmControl::GetArmState(mode, powerUpKey, faultWord)) {
        faultWord_ = faultWord;
        Log(LOG_DEBUG, "Initial ARM fault value - %u", faultWord_);
    }
}

sd_event* DeviceEventsHandler::LoopOf(DBusEventsHandler* busHandler) {
    return busHandler != nullptr ? busHandler->GetEvent() : nullptr;
}

base::LogThrottle::Clock DeviceEventsHandler::ThrottleClock() {
    return [this] { return static_cast<int64_t>(clock_()); };
}

uint64_t DeviceEventsHandler::MonotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

int DeviceEventsHandler::ParseEvents(void* userdata, const uint8_t* buffer, size_t length) {
    auto* handler = static_cast<DeviceEventsHandler*>(userdata);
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
    if (length <= ArmMessage::kHeaderSize) {
        if (invalidSizeLog_.Allow()) Log(LOG_ERR, "Device handler: Invalid event buffer size\n");
        return -1;
    }
    const ArmWalkResult walk =
        WalkArmMessages(buffer, length, [this](const ArmMessageView& message) { HandleMessage(message); });
    if (walk.end == ArmWalkEnd::Truncated && overrunLog_.Allow()) {
        Log(LOG_WARNING, "Device handler: dropped a message of %u bytes that runs past the %zu bytes read",
            walk.droppedLength, length);
    }
    return 0;
}

void DeviceEventsHandler::HandleMessage(const ArmMessageView& message) {
    switch (message.type) {
        case ARM_EVT_KEYS:
            HandleKeys(message);
            break;
        case ARM_EVT_GENERAL:
            HandleGeneral(message);
            break;
        case ARM_EVT_BATTERY:
            HandleBattery(message);
            break;
        case ARM_EVT_DLS:
            HandleDatalink(message);
            break;
        default:
            if (unknownTypeLog_.Allow()) Log(LOG_ERR, "Device Handler: Invalid event header\n");
            break;
    }
}

void DeviceEventsHandler::HandleKeys(const ArmMessageView& message) {
    const uint64_t now = clock_();
    message.ForEachRecord<ArmKeyRecord>([&](const ArmKeyRecord& record) {
        int32_t duration = 0;
        if (record.key < kKeySlots) {
            uint64_t& pressed = pressTimes_[record.key];
            if (record.state == 1) {
                pressed = now;
            } else {
                // A release without a recorded press (pressed before the daemon started) has no
                // duration to report.
                if (pressed != 0) {
                    duration =
                        static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(pressed));
                }
                pressed = 0;
            }
        }
        int r = DBusEventsHandler::KeyPressEvent.Emit(
            bus_, bus::kRootPath, bus::kControlInterface, static_cast<int32_t>(record.key),
            static_cast<int32_t>(record.time), static_cast<int32_t>(record.state), duration);
        if (r < 0) Log(LOG_ERR, "Device handler: Failed to emit KEYPRESS_EVENT signal\n");
    });
}

void DeviceEventsHandler::HandleGeneral(const ArmMessageView& message) {
    bool countChanged = false;
    message.ForEachRecord<ArmGenRecord>([&](const ArmGenRecord& record) {
        switch (record.type) {
            case ARM_GEN_MAG_SENSOR:
                if (DBusEventsHandler::MagnometerEvent.Emit(bus_, bus::kRootPath, bus::kControlInterface,
                                                            record.value) < 0) {
                    Log(LOG_ERR, "Device Handler: Failed to emit MAGNOM_EVENT signal");
                }
                break;
            case ARM_GEN_COUNT_CHANGED:
                countChanged = true;
                break;
            case ARM_GEN_FAULT_CODE:
                Log(LOG_INFO, "[Device Handler]: Received ARM_GEN_FAULT_CODE, value:0x%02X\n",
                    static_cast<unsigned>(record.value));
                UpdateFaultWord(static_cast<uint32_t>(record.value));
                if (DBusEventsHandler::FaultEvent.Emit(bus_, bus::kRootPath, bus::kControlInterface,
                                                       record.value) < 0) {
                    Log(LOG_ERR, "Device Handler: Failed to emit FAULT_EVENT signal\n");
                }
                break;
            case ARM_GEN_REEL_CHANGED:
                Log(LOG_INFO, "[Device Handler]: Received ARM_GEN_REEL_CHANGED, value:%d\n", record.value);
                if (busHandler_ != nullptr) busHandler_->ReelDataChanged();
                break;
            case ARM_GEN_REEL_COEFF_CHANGED:
                Log(LOG_INFO, "[Device Handler]: Received ARM_GEN_REEL_COEFF_CHANGED, value:%d\n",
                    record.value);
                if (busHandler_ != nullptr) busHandler_->ReelCoeffChanged();
                break;
            default:
                break;
        }
    });
    // However many count records a message holds, the distance is brought up to date once.
    if (countChanged && busHandler_ != nullptr) busHandler_->ReelCountChanged();
}

void DeviceEventsHandler::UpdateFaultWord(uint32_t word) {
    if (word == faultWord_) return;
    const uint32_t risen = word & ~faultWord_;
    for (const FaultEdge& edge : kFaultEdges) {
        if ((risen & edge.bit) == 0) continue;
        Log(LOG_INFO, "%s", edge.log);
        if (edge.video) {
            dbus_emit_video_status_changed(edge.status);
        } else {
            dbus_emit_reel_status_changed(edge.status);
        }
    }
    faultWord_ = word;
}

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
    message.ForEachRecord<ArmBatteryRecord>([&](const ArmBatteryRecord& record) {
        const BatteryPair voltages{record.right.voltage_sense, record.left.voltage_sense};
        const BatteryPair percentages{record.right.charge_perc, record.left.charge_perc};
        if (busHandler_ != nullptr) busHandler_->UpdateBatteryStateSamples(voltages, percentages);
    });
}

void DeviceEventsHandler::HandleDatalink(const ArmMessageView& message) {
    message.ForEachRecord<ArmDlsRecord>([&](const ArmDlsRecord& record) {
        if (record.id == ARM_DLS_KEYPAD_LED) {
            VuzazeDevice::SetLedState(kDatalinkLed, record.state != 0 ? 1 : 0);
        } else if (record.id == ARM_DLS_ZERO_DISTANCE && busHandler_ != nullptr) {
            busHandler_->ZeroDatalinkDistance();
        }
        if (DBusEventsHandler::DatalinkEvent.Emit(bus_, bus::kRootPath, bus::kControlInterface, record.id,
                                                  record.state) < 0) {
            Log(LOG_ERR, "Failed to emit DLS_EVENT signal\n");
        }
    });
}

}  // namespace Vuzazed
