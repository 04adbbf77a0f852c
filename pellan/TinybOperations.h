#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tinyb/tinyb.h"

// Look-ups of a remote device, GATT service and characteristic by MAC and UUID text, and the
// reads, writes and waits the camera protocol is built on. Each call looks everything up anew;
// nothing is kept between calls. A failure of the Bluetooth layer is logged as "TinyB exception
// hit in <operation>: <what>" and reported as none or false.
namespace Backend {

// The process-wide manager, or null.
BluetoothManager* GetManager();
// The first device whose address text equals `mac` exactly (BlueZ writes it in upper case).
std::unique_ptr<BluetoothDevice> GetDevice(const std::string& mac);
// The last of the device's services whose UUID text contains `uuidPart` (services in object-path
// order, so the one with the highest handle).
std::unique_ptr<BluetoothGattService> GetService(BluetoothDevice& device, const std::string& uuidPart);
// The last of the service's characteristics whose UUID text contains `uuidPart`.
std::unique_ptr<BluetoothGattCharacteristic> GetCharacteristic(BluetoothGattService& service,
                                                               const std::string& uuidPart);
// GetDevice, GetService and GetCharacteristic in a row.
std::unique_ptr<BluetoothGattCharacteristic> GetCharacteristic(const std::string& mac,
                                                               const std::string& servicePart,
                                                               const std::string& characteristicPart);

bool ReadCharacteristic(const std::string& mac, const std::string& servicePart,
                        const std::string& characteristicPart, std::vector<uint8_t>& value);
// Writes, then pauses `pauseMs` when the write succeeded; the write's result.
bool WriteCharacteristic(const std::string& mac, const std::string& servicePart,
                         const std::string& characteristicPart, const std::vector<uint8_t>& value,
                         int pauseMs);
// True once BlueZ has resolved the connected device's services, checked up to `count` times a
// second apart.
bool WaitForServiceDiscovery(const std::string& mac, int count);

}  // namespace Backend
