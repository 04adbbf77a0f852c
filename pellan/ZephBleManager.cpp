/*
 * Drives Zeph cameras over BLE. Connect links the radio, waits for BlueZ's service discovery and
 * subscribes the notify characteristic, whose callback hands each value and the camera to
 * Zeph::HandleZephNotification. Requests then go to the write characteristic, and the set and wait
 * methods poll the camera's getters once a second for the state they expect.
 * notifyCharacteristics_ holds one subscribed characteristic per MAC from Connect until Disconnect
 * or destruction. ReadAll and Configure chain these steps, each pairing every successful Connect
 * with a Disconnect.
 */
#include "ZephBleManager.h"

#include "MakerIdentity.h"
#include "Sleep.h"
#include "TinybOperations.h"
#include "ZephProtocol.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "merrow/Merrow.h"

namespace {
// Pauses after a read request and after a set request, before the next write or check.
constexpr int kReadPauseMs = 200;
constexpr int kSetPauseMs = 2000;
// Checks a second apart, so service discovery gets about 20 seconds.
constexpr int kServiceDiscoveryWaits = 20;

bool SpeaksZeph(const ZephBleManager::Camera& camera) {
    // A null camera or one of another device type fails here, before any radio call.
    return camera && camera->GetDeviceType() == Zeph::kDeviceType;
}
}  // namespace

ZephBleManager::ZephBleManager(std::shared_ptr<Backend::RadioInterface> radio, base::LoopQueue::Sender loop)
    : radio_(std::move(radio)), loop_(std::move(loop)), self_(std::make_shared<ZephBleManager*>(this)) {}

ZephBleManager::~ZephBleManager() {
    // Unsubscribes every characteristic still held; a failure is logged and the rest are still
    // tried.
    for (auto& entry : notifyCharacteristics_) {
        try {
            entry.second->disable_value_notifications();
        } catch (const std::exception& e) {
            Log(LOG_ERR, "TinyB exception hit in %s: %s", "~ZephBleManager", base::Clipped(e.what()).c_str());
        }
    }
}

bool ZephBleManager::Connect(const Camera& camera) {
    if (!SpeaksZeph(camera) || !radio_) return false;
    const std::string& mac = camera->mac;
    if (!radio_->ConnectDevice(mac, true)) return false;
    bool subscribed = false;
    if (Backend::WaitForServiceDiscovery(mac, kServiceDiscoveryWaits)) {
        // A characteristic held from an earlier Connect is reused instead of being looked up
        // again.
        auto held = notifyCharacteristics_.find(mac);
        if (held == notifyCharacteristics_.end()) {
            auto characteristic = Backend::GetCharacteristic(mac, Maker::kServiceUuidPart,
                                                             Maker::kNotifyCharacteristicUuidPart);
            if (characteristic) held = notifyCharacteristics_.emplace(mac, std::move(characteristic)).first;
        }
        if (held != notifyCharacteristics_.end()) {
            // The callback keeps the camera alive for as long as notifications can arrive.
            Camera bound = camera;
            // Only a true result from enable_value_notifications counts as connected; false or a
            // throw leads to the Disconnect below.
            try {
                subscribed = held->second->enable_value_notifications(
                    [bound](BluetoothGattCharacteristic& characteristic, std::vector<unsigned char>& value,
                            void*) { Zeph::HandleZephNotification(characteristic, value, bound); },
                    nullptr);
            } catch (const std::exception& e) {
                Log(LOG_ERR, "TinyB exception hit in %s: %s", "Connect", base::Clipped(e.what()).c_str());
            }
        }
    }
    // A link left up would keep the camera from advertising, and a stale entry would fail every
    // later connection of it.
    if (!subscribed) Disconnect(camera);
    return subscribed;
}

void ZephBleManager::Disconnect(const Camera& camera) {
    if (!camera || !radio_) return;
    auto held = notifyCharacteristics_.find(camera->mac);
    if (held != notifyCharacteristics_.end()) {
        try {
            // get_notifying keeps a characteristic that never subscribed from being asked to stop;
            // the entry is erased even when this throws, so the next Connect looks it up anew.
            if (held->second->get_notifying()) held->second->disable_value_notifications();
        } catch (const std::exception& e) {
            Log(LOG_ERR, "TinyB exception hit in %s: %s", "Disconnect", base::Clipped(e.what()).c_str());
        }
        notifyCharacteristics_.erase(held);
    }
    // The radio disconnect runs even without a held characteristic, and its result is ignored.
    radio_->ConnectDevice(camera->mac, false);
}

bool ZephBleManager::Write(const Camera& camera, const std::vector<uint8_t>& request, int pauseMs) {
    // camera must not be null; every caller here checks SpeaksZeph first.
    return Backend::WriteCharacteristic(camera->mac, Maker::kServiceUuidPart,
                                        Maker::kWriteCharacteristicUuidPart, request, pauseMs);
}

bool ZephBleManager::ReadBleInfo(const Camera& camera) {
    if (!SpeaksZeph(camera)) return false;
    bool written = Write(camera, Zeph::ReadVersionRequest(), kReadPauseMs);
    // Write comes before `&& written` so each request is still sent after an earlier one failed;
    // the result is false if any failed.
    written = Write(camera, Zeph::ReadWifiRequest(), kReadPauseMs) && written;
    written = Write(camera, Zeph::ReadPowerRequest(), kReadPauseMs) && written;
    if (!written) return false;
    // The JSON is taken after the last 200 ms pause, and the signal is emitted from the loop queue
    // rather than from this call.
    const std::string document = ScannedDevice::Dump(camera->ToJson());
    std::weak_ptr<ZephBleManager*> self = self_;
    loop_.Post([self, document] {
        if (auto manager = self.lock()) (*manager)->NewZephBleDataSignal.emit(document);
    });
    return true;
}

bool ZephBleManager::SetPowerState(const Camera& camera, uint8_t letter, int count) {
    if (!SpeaksZeph(camera)) return false;
    Log(LOG_INFO, "Setting power state from %c to %c", camera->GetPowerState(), letter);
    if (!Write(camera, Zeph::SetPowerRequest(letter), kSetPauseMs)) return false;
    // count is the number of one-second waits: with count 2 the state is checked up to three times
    // over about two seconds, after the write's 2 s pause.
    while (camera->GetPowerState() != letter && count > 0) {
        Log(LOG_INFO, "Waiting for power state change...");
        Pellan::Sleep(std::chrono::seconds(1));
        --count;
    }
    return camera->GetPowerState() == letter;
}

bool ZephBleManager::SetWiFiFrequency(const Camera& camera, const std::string& band, int count) {
    if (!SpeaksZeph(camera)) return false;
    Log(LOG_INFO, "Setting WiFi frequency from %s to %s", camera->GetWifiFrequency().c_str(), band.c_str());
    if (!Write(camera, Zeph::SetBandRequest(band), kSetPauseMs)) return false;
    while (true) {
        const std::string current = camera->GetWifiFrequency();
        const uint8_t state = camera->GetWifiState();
        // Stops once the band matches and the Wi-Fi state is no longer 'B', or when the waits run
        // out; success also needs state 'R', so a match in any other state still fails.
        if ((current == band && state != 'B') || count == 0) break;
        Log(LOG_INFO, "Waiting for wifi frequency change... freq = %s state = %c", current.c_str(), state);
        Pellan::Sleep(std::chrono::seconds(1));
        --count;
    }
    return camera->GetWifiFrequency() == band && camera->GetWifiState() == 'R';
}

bool ZephBleManager::WaitForWiFi(const Camera& camera, int seconds) {
    if (SpeaksZeph(camera)) {
        // The read request's result is not checked; the loop works from whatever state the camera
        // holds.
        Write(camera, Zeph::ReadWifiRequest(), kReadPauseMs);
        Log(LOG_INFO, "Current wifi state is: %c", camera->GetWifiState());
        for (int waited = 0; waited < seconds; ++waited) {
            const uint8_t state = camera->GetWifiState();
            // Only 'G' and 'B' are waited out; any other letter ends the wait at once, and then
            // only 'R' or 'C' succeeds.
            if (state != 'G' && state != 'B') break;
            Log(LOG_INFO, "Waiting for wifi available... state = %c", state);
            Pellan::Sleep(std::chrono::seconds(1));
        }
        const uint8_t state = camera->GetWifiState();
        if (state == 'R' || state == 'C') {
            Log(LOG_INFO, "Zeph WiFi Ready to Connect!");
            return true;
        }
    }
    // Reached both for a camera that fails SpeaksZeph and for one that never became ready.
    Log(LOG_ERR, "Zeph WiFi is still not ready after %d seconds", seconds);
    return false;
}

namespace Zeph {

void Stopwatch::LogTimeElapsed(const char* step) {
    const auto now = std::chrono::steady_clock::now();
    // Measured from the previous call, so each logged figure is one step's duration in
    // milliseconds.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - mark_).count();
    Log(LOG_INFO, "%s: Time Elapsed: %llu", step, static_cast<unsigned long long>(elapsed));
    mark_ = now;
}

void ReadAll(ZephBleManager& manager, const std::vector<ZephBleManager::Camera>& cameras) {
    for (const auto& camera : cameras) {
        // A camera that fails to connect is skipped; a failed read stops the whole run, after that
        // camera is disconnected.
        if (!manager.Connect(camera)) continue;
        const bool read = manager.ReadBleInfo(camera);
        manager.Disconnect(camera);
        if (!read) {
            Log(LOG_ERR, "Failed to get BLE info from device %s", base::Clipped(camera->name).c_str());
            return;
        }
    }
}

bool Configure(ZephBleManager& manager, const ZephBleManager::Camera& camera, const std::string& band,
               Stopwatch& stopwatch) {
    bool configured = false;
    if (manager.Connect(camera)) {
        stopwatch.LogTimeElapsed("Connected To Bluetooth");
        // The lambda's early returns skip the remaining steps while still reaching the Disconnect
        // below.
        [&] {
            const bool read = manager.ReadBleInfo(camera);
            stopwatch.LogTimeElapsed("Refreshed BLE Info");
            if (!read) return;
            // Only a camera reporting 'U' is switched to 'Z', with two one-second waits.
            if (camera->GetPowerState() == 'U') {
                const bool powered = manager.SetPowerState(camera, 'Z', 2);
                stopwatch.LogTimeElapsed("Configured Power State");
                if (!powered) return;
            }
            const bool ready = manager.WaitForWiFi(camera, 20);
            stopwatch.LogTimeElapsed("Waited for AP startup");
            if (!ready) return;
            // Set before the band check, so a camera already on `band` is configured once
            // WaitForWiFi has succeeded.
            configured = true;
            if (camera->GetWifiFrequency() != band) {
                configured = manager.SetWiFiFrequency(camera, band, 5);
                stopwatch.LogTimeElapsed("Configured WiFi Frequency");
            }
        }();
        manager.Disconnect(camera);
        stopwatch.LogTimeElapsed("Disconnected from Bluetooth");
    }
    // A null camera fails inside Connect and is logged with an empty name.
    const char* name = camera ? camera->name.c_str() : "";
    if (configured) {
        Log(LOG_INFO, "%s is configured over BLE", name);
        return true;
    }
    Log(LOG_ERR, "Failed to configure %s over BLE:", name);
    if (camera) {
        Log(LOG_ERR, "WiFi Frequency: %s Expected: %s", camera->GetWifiFrequency().c_str(), band.c_str());
        Log(LOG_ERR, "Power State:    %c Expected: %c/%c", camera->GetPowerState(), 'Z', 'Y');
        Log(LOG_ERR, "WiFi State:     %c Expected: %c/%c", camera->GetWifiState(), 'R', 'C');
    }
    return false;
}

std::string ExpectedBand() {
    // A RadioType of 1 selects "5.0" and any other value "2.4", the same text SetWiFiFrequency
    // compares with GetWifiFrequency.
    return Merrow::ThisCCU::RadioType() == 1 ? "5.0" : "2.4";
}

}  // namespace Zeph
