#include "TinybScanner.h"

#include <algorithm>
#include <set>

#include "TinybOperations.h"
#include "base/Log.h"

namespace Backend {

namespace {
constexpr int32_t kLives = 2;
}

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

    std::set<std::string> names;
    for (const auto& device : found) {
        names.insert(device->get_name());
        std::shared_ptr<ScannedDevice::Base> entry = ScannedDevice::Create(*device);
        auto known = std::find_if(devices.begin(), devices.end(),
                                  [&](const auto& existing) { return existing->mac == entry->mac; });
        if (known != devices.end()) {
            (*known)->lives = kLives;
            continue;
        }
        entry->lives = kLives;
        devices.push_back(entry);
        Log(LOG_INFO, "**NEW** Device Discovered:");
        if (auto camera = std::dynamic_pointer_cast<ScannedDevice::RemoteCamera>(entry)) {
            camera->Print();
            NewRemoteCameraSignal.emit(ScannedDevice::Dump(camera->ToJson()));
        } else {
            Log(LOG_INFO, "Device Name: %s", entry->name.c_str());
            Log(LOG_INFO, "Device Mac:  %s", entry->mac.c_str());
            Log(LOG_INFO, "Device RSSI: %d", entry->rssi);
            Log(LOG_INFO, "Device Type: %d (%s)", entry->type, ScannedDevice::TypeName(entry->type).c_str());
        }
    }

    for (auto it = devices.begin(); it != devices.end();) {
        if (names.count((*it)->name) == 0) {
            if ((*it)->lives < 1) {
                Log(LOG_WARNING, "[SCAN] removing {%s} from internal list as it seems to be unavailable",
                    (*it)->name.c_str());
                it = devices.erase(it);
                continue;
            }
            --(*it)->lives;
        }
        ++it;
    }
    return result;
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
