#include "TinybScanner.h"

#include <algorithm>
#include <set>

#include "TinybOperations.h"
#include "base/Log.h"
#include "base/LogText.h"

namespace Backend {

namespace {
constexpr int32_t kLives = 2;
}  // namespace

TinybScanner::TinybScanner() {
    ok = true;
    manager = GetManager();
    if (!manager) {
        Log(LOG_ERR, "Could not create manager for TinyB Scanner");
        ok = false;
    }
}

int TinybScanner::Discover(std::vector<std::unique_ptr<BluetoothDevice>>& found) {
    int result = 0;
    try {
        manager->start_discovery();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "Error while discovering device in libtinyb: %s", e.what());
        result = -1;
    }
    try {
        found = manager->get_devices();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "Error while getting device list in libtinyb: %s", e.what());
        found.clear();
    }
    try {
        manager->stop_discovery();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "Error while stopping discovery of devices in libtinyb: %s", e.what());
        result = -1;
    }
    return result;
}

int TinybScanner::Scan() {
    if (!manager) return -1;
    std::vector<std::unique_ptr<BluetoothDevice>> found;
    const int result = Discover(found);

    ++passes;
    std::set<std::string> seen;
    for (const auto& device : found) {
        std::shared_ptr<ScannedDevice::Base> entry = ScannedDevice::Create(*device);
        seen.insert(entry->mac);
        auto known = std::find_if(devices.begin(), devices.end(),
                                  [&](const auto& existing) { return existing->mac == entry->mac; });
        if (known != devices.end()) {
            (*known)->lives = kLives;
            (*known)->lastSeen = passes;
            continue;
        }
        entry->lives = kLives;
        entry->lastSeen = passes;
        if (!Arrived(entry)) continue;
        Log(LOG_INFO, "**NEW** Device Discovered:");
        if (auto camera = std::dynamic_pointer_cast<ScannedDevice::RemoteCamera>(entry)) {
            camera->Print();
            NewRemoteCameraSignal.emit(ScannedDevice::Dump(camera->ToJson()));
        } else {
            Log(LOG_INFO, "Device Name: %s", base::Clipped(entry->name).c_str());
            Log(LOG_INFO, "Device Mac:  %s", base::Clipped(entry->mac).c_str());
            Log(LOG_INFO, "Device RSSI: %d", entry->rssi);
            Log(LOG_INFO, "Device Type: %d (%s)", entry->type, ScannedDevice::TypeName(entry->type).c_str());
        }
    }

    Age(seen);
    Trim();
    return result;
}

bool TinybScanner::Arrived(const std::shared_ptr<ScannedDevice::Base>& entry) {
    auto dropped = trimmed.find(entry->mac);
    if (dropped == trimmed.end()) {
        devices.push_back(entry);
        return true;
    }
    if (devices.size() < kMaxDevices) {
        devices.push_back(entry);
        trimmed.erase(dropped);
    } else {
        dropped->second = {kLives, passes};
    }
    return false;
}

void TinybScanner::Age(const std::set<std::string>& seen) {
    // By address: devices that share a name (or have none) under rotating addresses age out too.
    for (auto it = devices.begin(); it != devices.end();) {
        if (seen.count((*it)->mac) == 0) {
            if ((*it)->lives < 1) {
                Log(LOG_WARNING, "[SCAN] removing {%s} from internal list as it seems to be unavailable",
                    base::Clipped((*it)->name).c_str());
                it = devices.erase(it);
                continue;
            }
            --(*it)->lives;
        }
        ++it;
    }
    for (auto it = trimmed.begin(); it != trimmed.end();) {
        if (seen.count(it->first) == 0 && it->second.lives-- < 1) {
            it = trimmed.erase(it);
            continue;
        }
        ++it;
    }
}

void TinybScanner::Remember(const ScannedDevice::Base& entry) {
    trimmed[entry.mac] = {kLives, entry.lastSeen};
    if (trimmed.size() <= kMaxTrimmed) return;
    // Full: the one seen longest ago is forgotten, and would be new when it comes back.
    auto oldest = std::min_element(trimmed.begin(), trimmed.end(), [](const auto& a, const auto& b) {
        return a.second.lastSeen < b.second.lastSeen;
    });
    trimmed.erase(oldest);
}

void TinybScanner::Trim() {
    if (devices.size() <= kMaxDevices) return;
    const size_t excess = devices.size() - kMaxDevices;
    // The entries seen longest ago go; among those seen in the same pass, the first found.
    std::vector<std::shared_ptr<ScannedDevice::Base>> order = devices;
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a->lastSeen < b->lastSeen; });
    std::set<const ScannedDevice::Base*> gone;
    for (size_t i = 0; i < excess; ++i) {
        gone.insert(order[i].get());
        Remember(*order[i]);
    }
    devices.erase(std::remove_if(devices.begin(), devices.end(),
                                 [&](const auto& entry) { return gone.count(entry.get()) != 0; }),
                  devices.end());
    Log(LOG_WARNING, "[SCAN] list holds %zu devices at most: removed the %zu seen longest ago", kMaxDevices,
        excess);
}

int TinybScanner::PurgeDevices() {
    if (!manager) return -1;
    std::vector<std::unique_ptr<BluetoothDevice>> found;
    const int result = Discover(found);
    for (const auto& device : found) {
        try {
            device->remove_device();
        } catch (const std::exception& e) {
            Log(LOG_WARNING, "TinyB exception hit in %s: %s", "PurgeDevices", e.what());
        }
    }
    return result;
}

}  // namespace Backend
