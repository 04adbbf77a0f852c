/*
 * Hands out one process-wide manager and the operations on hci0. Each call to
 * get_bluetooth_manager first checks that hci0 answers a Powered read, so a missing BlueZ or
 * adapter surfaces at once as an exception. Adapter and device lists come from a fresh
 * GetManagedObjects each time. Discovery calls go to hci0 over the calling thread's connection.
 */
#include "tinyb/BluetoothManager.h"

#include "BluezBus.h"
#include "tinyb/BluetoothDevice.h"
#include "tinyb/BluetoothException.h"

namespace {

// Presence means that a live Powered read succeeded; the value read is ignored. `why` carries the
// reason when the read fails.
bool AdapterPresent(std::string& why) {
    bool powered = false;
    return tinyb_detail::GetBool(BluetoothManager::kAdapterPath, tinyb_detail::kAdapterInterface, "Powered",
                                 powered, why) >= 0;
}

}  // namespace

BluetoothManager* BluetoothManager::get_bluetooth_manager() {
    // The instance is built once, on the first call, even if that call throws; only the presence
    // check runs again on later calls.
    static BluetoothManager manager;
    std::string why;
    if (AdapterPresent(why)) return &manager;
    throw BluetoothException("BlueZ has no adapter " + std::string(kAdapterPath) + ": " + why);
}

// Throws when the listing has no hci0, even if BlueZ lists other adapters.
std::unique_ptr<BluetoothAdapter> BluetoothManager::get_default_adapter() {
    tinyb_detail::ManagedObjects objects = tinyb_detail::ReadManagedObjects();
    for (auto& [path, properties] : objects.adapters) {
        if (path == kAdapterPath) return std::make_unique<BluetoothAdapter>(path, std::move(properties));
    }
    throw BluetoothException("BlueZ has no adapter " + std::string(kAdapterPath));
}

bool BluetoothManager::start_discovery() {
    tinyb_detail::Call(nullptr, kAdapterPath, tinyb_detail::kAdapterInterface, "StartDiscovery",
                       tinyb_detail::kCallTimeoutUsec);
    return true;
}

bool BluetoothManager::stop_discovery() {
    tinyb_detail::Call(nullptr, kAdapterPath, tinyb_detail::kAdapterInterface, "StopDiscovery",
                       tinyb_detail::kCallTimeoutUsec);
    return true;
}

// Unlike BluetoothAdapter::get_devices, nothing is filtered: devices of every adapter are
// returned.
std::vector<std::unique_ptr<BluetoothDevice>> BluetoothManager::get_devices() {
    tinyb_detail::ManagedObjects objects = tinyb_detail::ReadManagedObjects();
    std::vector<std::unique_ptr<BluetoothDevice>> devices;
    devices.reserve(objects.devices.size());
    for (auto& [path, properties] : objects.devices)
        devices.push_back(std::make_unique<BluetoothDevice>(path, std::move(properties)));
    return devices;
}
