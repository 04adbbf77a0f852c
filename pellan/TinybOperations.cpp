/*
 * Wraps the TinyB calls that find a device by MAC address and its GATT service and characteristic
 * by UUID fragment, and reads, writes or waits on them. Every lookup starts again from the
 * manager's device list, so each call works on freshly fetched objects. BluetoothException is
 * caught and logged at each level, and failure shows as a null pointer or false.
 */
#include "TinybOperations.h"

#include "Sleep.h"
#include "base/Log.h"
#include "base/LogText.h"

namespace Backend {

namespace {

void LogException(const char* operation, const std::exception& e) {
    Log(LOG_ERR, "TinyB exception hit in %s: %s", operation, base::Clipped(e.what()).c_str());
}

// The last element whose UUID text contains `part`.
template <typename T>
std::unique_ptr<T> LastContaining(std::vector<std::unique_ptr<T>>& candidates, const std::string& part) {
    // The search runs from the end, so when several UUIDs contain `part` the last listed wins; the
    // match is moved out, leaving a null in the caller's vector.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        if ((*it)->get_uuid().find(part) != std::string::npos) return std::move(*it);
    }
    return nullptr;
}

}  // namespace

BluetoothManager* GetManager() {
    try {
        // A BluetoothException here becomes a null manager, which GetDevice checks before listing
        // devices.
        return BluetoothManager::get_bluetooth_manager();
    } catch (const BluetoothException& e) {
        LogException("GetManager", e);
        return nullptr;
    }
}

std::unique_ptr<BluetoothDevice> GetDevice(const std::string& mac) {
    BluetoothManager* manager = GetManager();
    if (!manager) return nullptr;
    try {
        for (auto& device : manager->get_devices()) {
            // The address must match exactly, letter case included; the match is moved out of the
            // temporary list, and the other devices are released with it.
            if (device->get_address() == mac) return std::move(device);
        }
    } catch (const BluetoothException& e) {
        LogException("GetDevice", e);
    }
    return nullptr;
}

std::unique_ptr<BluetoothGattService> GetService(BluetoothDevice& device, const std::string& uuidPart) {
    try {
        auto services = device.get_services();
        return LastContaining(services, uuidPart);
    } catch (const BluetoothException& e) {
        LogException("GetService", e);
        return nullptr;
    }
}

std::unique_ptr<BluetoothGattCharacteristic> GetCharacteristic(BluetoothGattService& service,
                                                               const std::string& uuidPart) {
    try {
        auto characteristics = service.get_characteristics();
        return LastContaining(characteristics, uuidPart);
    } catch (const BluetoothException& e) {
        LogException("GetCharacteristic", e);
        return nullptr;
    }
}

std::unique_ptr<BluetoothGattCharacteristic> GetCharacteristic(const std::string& mac,
                                                               const std::string& servicePart,
                                                               const std::string& characteristicPart) {
    std::unique_ptr<BluetoothDevice> device = GetDevice(mac);
    if (!device) return nullptr;
    std::unique_ptr<BluetoothGattService> service = GetService(*device, servicePart);
    if (!service) return nullptr;
    return GetCharacteristic(*service, characteristicPart);
}

bool ReadCharacteristic(const std::string& mac, const std::string& servicePart,
                        const std::string& characteristicPart, std::vector<uint8_t>& value) {
    auto characteristic = GetCharacteristic(mac, servicePart, characteristicPart);
    if (!characteristic) {
        Log(LOG_INFO, "Could not get characteristic...");
        return false;
    }
    try {
        // The read starts at offset 0; `value` is replaced only on success and left as it was on
        // failure.
        value = characteristic->read_value(0);
        return true;
    } catch (const BluetoothException& e) {
        LogException("ReadCharacteristic", e);
        return false;
    }
}

bool WriteCharacteristic(const std::string& mac, const std::string& servicePart,
                         const std::string& characteristicPart, const std::vector<uint8_t>& value,
                         int pauseMs) {
    auto characteristic = GetCharacteristic(mac, servicePart, characteristicPart);
    if (!characteristic) {
        Log(LOG_INFO, "Could not get characteristic...");
        return false;
    }
    bool written = false;
    try {
        written = characteristic->write_value(value, 0);
    } catch (const BluetoothException& e) {
        LogException("WriteCharacteristic", e);
        return false;
    }
    // Only a successful write is followed by the pause, and a pauseMs of 0 or less skips it; the
    // pause goes through Pellan::Sleep, so a test's sleeper can stand in for it.
    if (written && pauseMs > 0) Pellan::Sleep(std::chrono::milliseconds(pauseMs));
    return written;
}

bool WaitForServiceDiscovery(const std::string& mac, int count) {
    std::unique_ptr<BluetoothDevice> device = GetDevice(mac);
    if (!device) return false;
    try {
        // A device that is not connected fails at once without waiting.
        if (!device->get_connected()) return false;
        for (int attempt = 0; attempt < count; ++attempt) {
            if (device->get_services_resolved()) {
                Log(LOG_INFO, "%s: Service discovery done!", "WaitForServiceDiscovery");
                return true;
            }
            // A sleep follows every check, even the last, so a count of 3 waits 3 seconds before
            // returning false; a count of 0 or less checks nothing.
            Pellan::Sleep(std::chrono::seconds(1));
        }
    } catch (const BluetoothException& e) {
        LogException("WaitForServiceDiscovery", e);
    }
    return false;
}

}  // namespace Backend
