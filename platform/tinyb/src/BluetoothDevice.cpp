/*
 * Wraps one BlueZ device around the property record it was listed with. Connected and
 * ServicesResolved are read live and stored, with the stored value returned when a read fails.
 * Trusted is only written, and a failed write is logged. Pair, Connect, Disconnect and removal
 * throw BluetoothException on a BlueZ error; Connect alone waits the longer connect timeout.
 * Services are found by listing the whole tree and matching each service's Device path to this
 * device.
 */
#include "tinyb/BluetoothDevice.h"

#include "BluezBus.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "tinyb/BluetoothGattService.h"
#include "tinyb/BluetoothManager.h"

BluetoothDevice::BluetoothDevice(std::string path, tinyb_detail::DeviceProperties properties)
    : path_(std::move(path)), properties_(std::move(properties)) {}

// Same fallback as the adapter's: a failed read is logged, and the last stored value is returned
// and kept.
bool BluetoothDevice::ReadLive(const char* name, bool& stored) {
    std::string error;
    bool value = false;
    if (tinyb_detail::GetBool(path_, tinyb_detail::kDeviceInterface, name, value, error) < 0) {
        Log(LOG_WARNING, "BluetoothDevice: reading %s of %s failed, keeping %d: %s", name, path_.c_str(),
            stored ? 1 : 0, base::Clipped(error).c_str());
        return stored;
    }
    stored = value;
    return value;
}

bool BluetoothDevice::get_connected() {
    return ReadLive("Connected", properties_.connected);
}

bool BluetoothDevice::get_services_resolved() {
    return ReadLive("ServicesResolved", properties_.servicesResolved);
}

bool BluetoothDevice::pair() {
    tinyb_detail::Call(nullptr, path_, tinyb_detail::kDeviceInterface, "Pair",
                       tinyb_detail::kCallTimeoutUsec);
    return true;
}

// Uses kConnectTimeoutUsec (30 s) rather than the common bound, because connecting takes BlueZ
// longer than any other call.
bool BluetoothDevice::connect() {
    tinyb_detail::Call(nullptr, path_, tinyb_detail::kDeviceInterface, "Connect",
                       tinyb_detail::kConnectTimeoutUsec);
    return true;
}

bool BluetoothDevice::disconnect() {
    tinyb_detail::Call(nullptr, path_, tinyb_detail::kDeviceInterface, "Disconnect",
                       tinyb_detail::kCallTimeoutUsec);
    return true;
}

// RemoveDevice is a method of the adapter, so it is sent to the device's Adapter path. A device
// listed without an Adapter falls back to hci0.
bool BluetoothDevice::remove_device() {
    const std::string adapter =
        properties_.adapter.empty() ? std::string(BluetoothManager::kAdapterPath) : properties_.adapter;
    tinyb_detail::Call(nullptr, adapter, tinyb_detail::kAdapterInterface, "RemoveDevice",
                       tinyb_detail::kCallTimeoutUsec, Korrin::ObjectPath{path_});
    return true;
}

void BluetoothDevice::set_trusted(bool value) {
    std::string error;
    if (tinyb_detail::SetBool(path_, tinyb_detail::kDeviceInterface, "Trusted", value, error) < 0)
        Log(LOG_ERR, "BluetoothDevice: setting Trusted of %s to %d failed: %s", path_.c_str(), value ? 1 : 0,
            base::Clipped(error).c_str());
}

// A fresh listing on each call, filtered to the services whose Device path equals this device's
// path, in path order. A service without a Device property never matches.
std::vector<std::unique_ptr<BluetoothGattService>> BluetoothDevice::get_services() {
    tinyb_detail::ManagedObjects objects = tinyb_detail::ReadManagedObjects();
    std::vector<std::unique_ptr<BluetoothGattService>> services;
    for (auto& [path, properties] : objects.services) {
        if (properties.device == path_)
            services.push_back(std::make_unique<BluetoothGattService>(path, std::move(properties)));
    }
    return services;
}
