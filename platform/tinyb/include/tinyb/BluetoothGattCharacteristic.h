#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tinyb/BluetoothProperties.h"

namespace tinyb_detail {
class Notifier;
}

// A GATT characteristic of a remote device (org.bluez.GattCharacteristic1).
class BluetoothGattCharacteristic {
public:
    using NotificationCallback =
        std::function<void(BluetoothGattCharacteristic&, std::vector<unsigned char>&, void*)>;

    BluetoothGattCharacteristic(std::string path, tinyb_detail::GattCharacteristicProperties properties);
    // Ends notifications first.
    ~BluetoothGattCharacteristic();
    // The notification thread calls back into this very object.
    BluetoothGattCharacteristic(const BluetoothGattCharacteristic&) = delete;
    BluetoothGattCharacteristic& operator=(const BluetoothGattCharacteristic&) = delete;

    const std::string& get_object_path() const { return path_; }
    std::string get_class_name() const { return "BluetoothGattCharacteristic"; }
    std::string get_uuid() const { return properties_.uuid; }
    std::string get_service_path() const { return properties_.service; }
    std::vector<std::string> get_flags() const { return properties_.flags; }
    // Read live.
    bool get_notifying();

    // Throw BluetoothException on a BlueZ error or a timeout.
    std::vector<unsigned char> read_value(uint16_t offset = 0);
    bool write_value(const std::vector<unsigned char>& value, uint16_t offset = 0);

    // Subscribes to the characteristic's value changes and asks BlueZ to notify (StartNotify).
    // The callback runs on a thread of the layer, once per notification, with the new value; it
    // must not disable the notifications itself. A subscription and its StartNotify live on a
    // connection of their own, since BlueZ ends a notify session with the connection that started
    // it. False (logged) when the subscription or StartNotify fails, or one is already running.
    bool enable_value_notifications(NotificationCallback callback, void* userdata);
    // StopNotify and the end of the subscription; false when none was running or BlueZ refused.
    bool disable_value_notifications();

private:
    std::string path_;
    tinyb_detail::GattCharacteristicProperties properties_;
    std::unique_ptr<tinyb_detail::Notifier> notifier_;
};
