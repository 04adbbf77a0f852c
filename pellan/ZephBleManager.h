#pragma once

#include <sigc++/sigc++.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RadioInterface.h"
#include "ScannedDevice.h"
#include "base/LoopQueue.h"
#include "tinyb/tinyb.h"

// The GATT side of configuring wireless-edition cameras. Every member runs on a worker thread
// with the controller's radio mutex held, so one camera at a time is connected; the camera's
// notifications arrive on the Bluetooth layer's thread and only write its BLE fields.
class ZephBleManager {
public:
    using Camera = std::shared_ptr<ScannedDevice::RemoteCamera>;

    // `loop` carries every NewZephBleDataSignal raise to the loop thread, in order.
    ZephBleManager(std::shared_ptr<Backend::RadioInterface> radio, base::LoopQueue::Sender loop);
    ~ZephBleManager();
    ZephBleManager(const ZephBleManager&) = delete;
    ZephBleManager& operator=(const ZephBleManager&) = delete;

    // Connects, waits for service discovery and subscribes to the camera's notifications. A
    // failure after the connection disconnects again and leaves no entry behind, so the next
    // attempt starts afresh.
    bool Connect(const Camera& camera);
    // Ends the notifications, forgets the camera's characteristic and disconnects.
    void Disconnect(const Camera& camera);
    // Asks for the BLE version, the Wi-Fi state and the power state; once all three requests are
    // written, hands the camera's document to NewZephBleDataSignal.
    bool ReadBleInfo(const Camera& camera);
    bool SetPowerState(const Camera& camera, uint8_t letter, int count);
    bool SetWiFiFrequency(const Camera& camera, const std::string& band, int count);
    bool WaitForWiFi(const Camera& camera, int seconds);

    // Whether a notify characteristic is held for the MAC (between Connect and Disconnect).
    bool Holds(const std::string& mac) const { return notifyCharacteristics_.count(mac) > 0; }

    // Raised on the loop thread with a camera's document text.
    sigc::signal<void(std::string)> NewZephBleDataSignal;

private:
    bool Write(const Camera& camera, const std::vector<uint8_t>& request, int pauseMs);

    std::map<std::string, std::unique_ptr<BluetoothGattCharacteristic>> notifyCharacteristics_;
    std::shared_ptr<Backend::RadioInterface> radio_;
    base::LoopQueue::Sender loop_;
    // Lets a raise posted before the manager went away find out it is gone.
    std::shared_ptr<ZephBleManager*> self_;
};

// The configuration runs of the controller's workers, each called with the radio mutex held.
namespace Zeph {

// Logs the time since the last mark ("<step>: Time Elapsed: <ms>") and marks now. One per run,
// started before the run waits for the radio.
class Stopwatch {
public:
    Stopwatch() : mark_(std::chrono::steady_clock::now()) {}
    void LogTimeElapsed(const char* step);

private:
    std::chrono::steady_clock::time_point mark_;
};

// Reads the BLE information of every wireless-edition camera in turn; a camera that cannot be
// connected is passed over, one whose reads fail ends the run.
void ReadAll(ZephBleManager& manager, const std::vector<ZephBleManager::Camera>& cameras);

// Powers the camera on when it is off, waits for its access point and moves it to `band`; true
// when it ends ready on that band. A failure logs the camera's state against the expected one.
bool Configure(ZephBleManager& manager, const ZephBleManager::Camera& camera, const std::string& band,
               Stopwatch& stopwatch);

// The band the unit's radio wants the camera on: "5.0" for radio type 1, else "2.4".
std::string ExpectedBand();

}  // namespace Zeph
