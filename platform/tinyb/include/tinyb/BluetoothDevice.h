#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tinyb/BluetoothProperties.h"

class BluetoothGattService;

// A remote device (org.bluez.Device1). Address, name, class, RSSI, paired and manufacturer data
// are those of the reply that listed the device; connection state is read live. Calls to BlueZ
// throw BluetoothException on an error reply or a timeout (Connect: 30 s, the others 5 s).
class BluetoothDevice {
public:
    BluetoothDevice(std::string path, tinyb_detail::DeviceProperties properties);

    const std::string& get_object_path() const { return path_; }
    std::string get_class_name() const { return "BluetoothDevice"; }

    // BlueZ's address text ("AA:BB:CC:DD:EE:FF", upper case).
    std::string get_address() const { return properties_.address; }
    // "" when the device has no Name (BlueZ's Alias is not used).
    std::string get_name() const { return properties_.name; }
    // 0 when absent (the usual case for LE devices).
    uint32_t get_class() const { return properties_.deviceClass; }
    int16_t get_rssi() const { return properties_.rssi; }
    bool get_paired() const { return properties_.paired; }
    bool get_trusted() const { return properties_.trusted; }
    // Company identifier -> data; empty when BlueZ has none or it is not of type a{qv} with ay values.
    const std::map<uint16_t, std::vector<uint8_t>>& get_manufacturer_data() const {
        return properties_.manufacturerData;
    }

    bool get_connected();
    bool get_services_resolved();

    bool pair();
    bool connect();
    bool disconnect();
    // Makes BlueZ forget this device (the adapter's RemoveDevice).
    bool remove_device();
    // Logged, not thrown, when BlueZ refuses.
    void set_trusted(bool value);

    // The device's GATT services, sorted by object path. Throws on failure.
    std::vector<std::unique_ptr<BluetoothGattService>> get_services();

private:
    bool ReadLive(const char* name, bool& stored);

    std::string path_;
    tinyb_detail::DeviceProperties properties_;
};
