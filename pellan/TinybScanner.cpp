/*
 * Runs scan passes and purges in slices that a caller can spread over several turns. BeginPass
 * discovers and snapshots BlueZ's list, PassSome folds up to kPassSlice devices per call into the
 * pass state, and the call that finishes the list ends the pass with EndPass, which admits
 * newcomers, ages and trims. The entry list, the trimmed memory and the pass counter persist
 * between passes; `pass`, `crowded` and `unlisted` belong to one pass. BeginPurge and PurgeSome
 * walk BlueZ's list the same way, and Scan and PurgeDevices run the slices back to back.
 */
#include "TinybScanner.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>

#include "TinybOperations.h"
#include "base/Log.h"
#include "base/LogText.h"

namespace Backend {

namespace {
// Lives go 2, 1, 0 over two missed passes and the third miss removes the entry, both in the list
// and in the trimmed memory.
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

// Returns -1 when starting or stopping discovery threw; a failed device-list call only empties
// `found` and leaves the result at 0.
int TinybScanner::Discover(std::vector<std::unique_ptr<BluetoothDevice>>& found) {
    int result = 0;
    try {
        manager->start_discovery();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "Error while discovering device in libtinyb: %s", base::Clipped(e.what()).c_str());
        result = -1;
    }
    try {
        found = manager->get_devices();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "Error while getting device list in libtinyb: %s", base::Clipped(e.what()).c_str());
        found.clear();
    }
    try {
        manager->stop_discovery();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "Error while stopping discovery of devices in libtinyb: %s",
            base::Clipped(e.what()).c_str());
        result = -1;
    }
    return result;
}

int TinybScanner::Scan() {
    // The result is BeginPass's; the slices that follow report no errors.
    const int result = BeginPass();
    while (PassSome()) {
    }
    return result;
}

int TinybScanner::BeginPass() {
    // Reset before the manager check so an unfinished earlier pass never carries into this one.
    pass = Pass();
    if (!manager) return -1;
    const int result = Discover(pass.found);
    // `passes` is the clock lastSeen is stamped with: everything seen in this pass gets the new
    // value.
    ++passes;
    crowded = false;
    unlisted = 0;
    // The pointers are to the entries, not to vector slots, so the pushes Arrived makes during the
    // slices leave them valid.
    for (const auto& existing : devices) pass.listed.emplace(existing->mac, existing.get());
    return result;
}

bool TinybScanner::PassSome() {
    // The slice budget counts BlueZ's entries, repeated addresses included.
    for (size_t taken = 0; pass.next < pass.found.size() && taken < kPassSlice; ++taken) {
        std::shared_ptr<ScannedDevice::Base> entry = ScannedDevice::Create(*pass.found[pass.next++]);
        // An address BlueZ lists twice counts only at its first occurrence in the pass.
        if (!pass.seen.insert(entry->mac).second) continue;
        auto known = pass.listed.find(entry->mac);
        if (known != pass.listed.end()) {
            // A listed device keeps its original entry; only its lives and lastSeen are refreshed,
            // and the fresh entry is discarded.
            known->second->lives = kLives;
            known->second->lastSeen = passes;
            continue;
        }
        entry->lives = kLives;
        entry->lastSeen = passes;
        if (Arrived(entry)) pass.newcomers.push_back(std::move(entry));
    }
    if (pass.next < pass.found.size()) return true;
    EndPass();
    return false;
}

void TinybScanner::EndPass() {
    for (const auto& entry : pass.newcomers) {
        // The combined cap is 256 + 1024 = 1280. Example: 256 listed and 1024 remembered; MakeRoom
        // drops one remembered address not seen this pass (1023), the newcomer makes 257 listed,
        // and Trim moves the oldest listed entry into memory (1024 again).
        if (devices.size() + trimmed.size() >= kMaxDevices + kMaxTrimmed && !MakeRoom()) {
            ++unlisted;
            continue;
        }
        devices.push_back(entry);
        Announce(entry);
    }
    // One throttled warning per pass carries the count instead of one line per device.
    if (unlisted > 0 && log.Allow(LOG_WARNING, "[SCAN] no room for the devices found"))
        Log(LOG_WARNING, "[SCAN] %zu devices found beyond the %zu the scanner keeps: not listed", unlisted,
            kMaxDevices + kMaxTrimmed);
    Age(pass.seen);
    Trim();
    // Clearing the pass releases BlueZ's device objects and the address map before the next pass.
    pass = Pass();
}

bool TinybScanner::Arrived(const std::shared_ptr<ScannedDevice::Base>& entry) {
    auto dropped = trimmed.find(entry->mac);
    // Not remembered: a newcomer for EndPass.
    if (dropped == trimmed.end()) return true;
    if (devices.size() < kMaxDevices) {
        // Room below the cap: the remembered device rejoins the list here, without an
        // announcement, and leaves the memory.
        devices.push_back(entry);
        trimmed.erase(dropped);
    } else {
        // Still no room: its memory entry gets full lives and this pass's stamp, which also keeps
        // MakeRoom from dropping it in this pass.
        dropped->second = {kLives, passes};
    }
    return false;
}

void TinybScanner::Announce(const std::shared_ptr<ScannedDevice::Base>& entry) {
    const auto camera = std::dynamic_pointer_cast<ScannedDevice::RemoteCamera>(entry);
    // The lines of one device come together or not at all.
    if (log.Allow(LOG_INFO, "**NEW** Device Discovered:")) {
        Log(LOG_INFO, "**NEW** Device Discovered:");
        if (camera) {
            camera->Print();
        } else {
            Log(LOG_INFO, "Device Name: %s", base::Clipped(entry->name).c_str());
            Log(LOG_INFO, "Device Mac:  %s", base::Clipped(entry->mac).c_str());
            Log(LOG_INFO, "Device RSSI: %d", entry->rssi);
            Log(LOG_INFO, "Device Type: %d (%s)", entry->type, ScannedDevice::TypeName(entry->type).c_str());
        }
    }
    // The signal goes out for every new camera, even when the throttle dropped its log lines.
    if (camera) NewRemoteCameraSignal.emit(ScannedDevice::Dump(camera->ToJson()));
}

bool TinybScanner::MakeRoom() {
    // The pass has seen all it will, so once none is left to forget none comes.
    if (crowded) return false;
    // A linear scan of the memory per newcomer, until `crowded` stops further attempts for the
    // rest of the pass.
    auto oldest = std::min_element(trimmed.begin(), trimmed.end(), [](const auto& a, const auto& b) {
        return a.second.lastSeen < b.second.lastSeen;
    });
    // An oldest stamp equal to `passes` means every remembered address was seen this pass, so none
    // can be dropped.
    if (oldest == trimmed.end() || oldest->second.lastSeen >= passes) {
        crowded = true;
        return false;
    }
    trimmed.erase(oldest);
    return true;
}

void TinybScanner::Age(const std::set<std::string>& seen) {
    // By address: devices that share a name (or have none) under rotating addresses age out too.
    for (auto it = devices.begin(); it != devices.end();) {
        if (seen.count((*it)->mac) == 0) {
            if ((*it)->lives < 1) {
                if (log.Allow(LOG_WARNING, "[SCAN] removing from internal list"))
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
        // The post-decrement compares before lowering: at 2 and 1 the entry survives, and the
        // third miss, at 0, erases it, the same count as for the list.
        if (seen.count(it->first) == 0 && it->second.lives-- < 1) {
            it = trimmed.erase(it);
            continue;
        }
        ++it;
    }
}

void TinybScanner::Remember(const ScannedDevice::Base& entry) {
    // The entry's own lastSeen is kept, so an address trimmed long after its last sighting is
    // first in line to be forgotten.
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
    // stable_sort keeps list order among equal stamps, and the list is in arrival order, so among
    // entries last seen in the same pass the earliest added go first.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a->lastSeen < b->lastSeen; });
    // Removing by pointer in one remove_if keeps the survivors in their order.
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
    // The result is BeginPurge's; the slices report no errors.
    const int result = BeginPurge();
    while (PurgeSome()) {
    }
    return result;
}

int TinybScanner::BeginPurge() {
    purging.clear();
    purged = 0;
    if (!manager) return -1;
    // Discovery is used here only to get BlueZ's device list.
    return Discover(purging);
}

bool TinybScanner::PurgeSome() {
    const auto start = std::chrono::steady_clock::now();
    for (size_t removed = 0; purged < purging.size() && removed < kPurgeSlice; ++removed) {
        try {
            // The index advances before the call, so a device whose removal throws is skipped, not
            // retried.
            purging[purged++]->remove_device();
        } catch (const std::exception& e) {
            if (log.Allow(LOG_WARNING, "TinyB exception hit in PurgeDevices"))
                Log(LOG_WARNING, "TinyB exception hit in %s: %s", "PurgeDevices",
                    base::Clipped(e.what()).c_str());
        }
        // Checked after each removal, so a slice removes at least one device even when a single
        // call takes longer than the time budget.
        if (std::chrono::steady_clock::now() - start >= kPurgeSliceTime) break;
    }
    if (purged < purging.size()) return true;
    // Releases BlueZ's device objects once every one has been tried.
    purging.clear();
    purged = 0;
    return false;
}

}  // namespace Backend
