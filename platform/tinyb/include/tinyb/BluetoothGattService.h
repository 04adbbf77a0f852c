#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tinyb/BluetoothProperties.h"

class BluetoothGattCharacteristic;

// A GATT service of a remote device (org.bluez.GattService1).
class BluetoothGattService {
public:
    BluetoothGattService(std::string path, tinyb_detail::GattServiceProperties properties);

    const std::string& get_object_path() const { return path_; }
    std::string get_class_name() const { return "BluetoothGattService"; }
    std::string get_uuid() const { return properties_.uuid; }
    bool get_primary() const { return properties_.primary; }
    // The object path of the device the service belongs to.
    std::string get_device_path() const { return properties_.device; }

    // The service's characteristics, sorted by object path. Throws on failure.
    std::vector<std::unique_ptr<BluetoothGattCharacteristic>> get_characteristics();

private:
    std::string path_;
    tinyb_detail::GattServiceProperties properties_;
};
