/*
 * Wraps one BlueZ adapter around the property record it was listed with. Getters read the property
 * live through GetBool and store the result in that record; setters write through SetBool. A
 * failed read or write is logged and never thrown, and a failed read falls back to the stored
 * value. Discovery and device removal are method calls: Call throws BluetoothException on a BlueZ
 * error or timeout, so their true result only means the call returned.
 */
#include "tinyb/BluetoothAdapter.h"

#include "BluezBus.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "tinyb/BluetoothDevice.h"

BluetoothAdapter::BluetoothAdapter(std::string path, tinyb_detail::AdapterProperties properties)
    : path_(std::move(path)), properties_(std::move(properties)) {}

// Returns the live value and stores it in `stored`. When the read fails (BlueZ error, timeout, or
// a value other than b), it returns the stored value unchanged. For example, Powered listed as
// true is still returned as true after a timed-out read.
bool BluetoothAdapter::ReadLive(const char* name, bool& stored) {
    std::string error;
    bool value = false;
    if (tinyb_detail::GetBool(path_, tinyb_detail::kAdapterInterface, name, value, error) < 0) {
        Log(LOG_WARNING, "BluetoothAdapter: reading %s of %s failed, keeping %d: %s", name, path_.c_str(),
            stored ? 1 : 0, base::Clipped(error).c_str());
        return stored;
    }
    stored = value;
    return value;
}

// The stored record is not updated here; the next getter's live read picks up the new value. A
// failure reaches only the log, never the caller.
void BluetoothAdapter::Write(const char* name, bool value) {
    std::string error;
    if (tinyb_detail::SetBool(path_, tinyb_detail::kAdapterInterface, name, value, error) < 0)
        Log(LOG_ERR, "BluetoothAdapter: setting %s of %s to %d failed: %s", name, path_.c_str(),
            value ? 1 : 0, base::Clipped(error).c_str());
}

bool BluetoothAdapter::get_powered() {
    return ReadLive("Powered", properties_.powered);
}
void BluetoothAdapter::set_powered(bool value) {
    Write("Powered", value);
}
bool BluetoothAdapter::get_pairable() {
    return ReadLive("Pairable", properties_.pairable);
}
void BluetoothAdapter::set_pairable(bool value) {
    Write("Pairable", value);
}
bool BluetoothAdapter::get_discoverable() {
    return ReadLive("Discoverable", properties_.discoverable);
}
void BluetoothAdapter::set_discoverable(bool value) {
    Write("Discoverable", value);
}
bool BluetoothAdapter::get_discovering() {
    return ReadLive("Discovering", properties_.discovering);
}

// Throws from Call on failure, so reaching the return means BlueZ accepted the call.
bool BluetoothAdapter::start_discovery() {
    tinyb_detail::Call(nullptr, path_, tinyb_detail::kAdapterInterface, "StartDiscovery",
                       tinyb_detail::kCallTimeoutUsec);
    return true;
}

bool BluetoothAdapter::stop_discovery() {
    tinyb_detail::Call(nullptr, path_, tinyb_detail::kAdapterInterface, "StopDiscovery",
                       tinyb_detail::kCallTimeoutUsec);
    return true;
}

// Each call takes a fresh listing of the whole tree and keeps the devices whose Adapter equals
// this path, in path order. A device listed without an Adapter has an empty string there and never
// matches.
std::vector<std::unique_ptr<BluetoothDevice>> BluetoothAdapter::get_devices() {
    tinyb_detail::ManagedObjects objects = tinyb_detail::ReadManagedObjects();
    std::vector<std::unique_ptr<BluetoothDevice>> devices;
    for (auto& [path, properties] : objects.devices) {
        if (properties.adapter == path_)
            devices.push_back(std::make_unique<BluetoothDevice>(path, std::move(properties)));
    }
    return devices;
}

// The device is passed as an object path (o), which is not the same D-Bus type as a string.
bool BluetoothAdapter::remove_device(const std::string& devicePath) {
    tinyb_detail::Call(nullptr, path_, tinyb_detail::kAdapterInterface, "RemoveDevice",
                       tinyb_detail::kCallTimeoutUsec, Korrin::ObjectPath{devicePath});
    return true;
}
