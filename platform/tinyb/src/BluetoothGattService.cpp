/*
 * Wraps one GATT service around its listed properties. Its characteristics come from a fresh
 * GetManagedObjects on each call: it keeps those whose Service path equals this service's path, in
 * path order. A failed listing throws BluetoothException.
 */
#include "tinyb/BluetoothGattService.h"

#include "BluezBus.h"
#include "tinyb/BluetoothGattCharacteristic.h"

BluetoothGattService::BluetoothGattService(std::string path, tinyb_detail::GattServiceProperties properties)
    : path_(std::move(path)), properties_(std::move(properties)) {}

std::vector<std::unique_ptr<BluetoothGattCharacteristic>> BluetoothGattService::get_characteristics() {
    tinyb_detail::ManagedObjects objects = tinyb_detail::ReadManagedObjects();
    std::vector<std::unique_ptr<BluetoothGattCharacteristic>> characteristics;
    for (auto& [path, properties] : objects.characteristics) {
        if (properties.service == path_)
            characteristics.push_back(
                std::make_unique<BluetoothGattCharacteristic>(path, std::move(properties)));
    }
    return characteristics;
}
