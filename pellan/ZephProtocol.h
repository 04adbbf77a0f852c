#pragma once

#include <systemd/sd-event.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ScannedDevice.h"
#include "base/LogThrottle.h"
#include "base/LoopQueue.h"
#include "tinyb/tinyb.h"

// The wireless-edition camera's configuration protocol: short ASCII requests written to one GATT
// characteristic of the camera, answered by frames the camera notifies on a second one.
namespace Zeph {

using Bytes = std::vector<uint8_t>;

// The camera's DeviceType; only such a camera speaks the protocol.
inline constexpr uint16_t kDeviceType = 7;

// "RV\r", "RP\r", "RF\r": the BLE version, power state, Wi-Fi state and band.
Bytes ReadVersionRequest();
Bytes ReadPowerRequest();
Bytes ReadWifiRequest();
// "WP" + the PowerStatus letter + "\r".
Bytes SetPowerRequest(uint8_t letter);
// "WF" + the band text + "G\r" (the template "WFX.XU\r" with the band in place of "X.X" and the
// first "U" made "G").
Bytes SetBandRequest(const std::string& band);

// A notification as the camera's fields take it.
struct Frame {
    enum class Kind { None, Version, Power, Wifi };
    Kind kind = Kind::None;
    uint8_t version = 0;  // Version: the value of bytes 1 and 2's leading decimal digits
    uint8_t letter = 0;   // Power: the PowerStatus letter; Wifi: the WifiStatus letter
    std::string band;     // Wifi: bytes 1 to 3, printable bytes only
};

// 'V' of exactly 4 bytes, 'P' of exactly 3, 'F' of exactly 6; anything else is Kind::None.
Frame ReadFrame(const Bytes& value);

// The notification handler: stores what a frame reports in the camera's BLE fields (under the
// camera's own lock) and logs it. An empty value is ignored; any other unknown one is logged with
// its bytes in hexadecimal (clipped), and a flood of them once per second with its count.
void HandleZephNotification(BluetoothGattCharacteristic& characteristic, const Bytes& value,
                            const std::shared_ptr<ScannedDevice::RemoteCamera>& camera);

// While it lives, the count of a burst of unknown frames goes out from `loop`'s timer once its
// window has passed, also when no frame follows it. Made and dropped on the loop thread.
class UnknownFrameCounts {
public:
    UnknownFrameCounts(sd_event* loop, base::LoopQueue::Sender toLoop);
    ~UnknownFrameCounts();
    UnknownFrameCounts(const UnknownFrameCounts&) = delete;
    UnknownFrameCounts& operator=(const UnknownFrameCounts&) = delete;
};

// Puts `clock` under the throttle of the unknown-frame lines, with a fresh window; an empty one
// restores the monotonic clock. For tests.
void SetNotificationLogClock(base::LogThrottle::Clock clock);

}  // namespace Zeph
