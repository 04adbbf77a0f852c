#pragma once

// Bluetooth LE over BlueZ's D-Bus API (org.bluez on the system bus), with tinyb's class and member
// names. See platform/tinyb/README.md.
#include "tinyb/BluetoothAdapter.h"
#include "tinyb/BluetoothDevice.h"
#include "tinyb/BluetoothException.h"
#include "tinyb/BluetoothGattCharacteristic.h"
#include "tinyb/BluetoothGattService.h"
#include "tinyb/BluetoothManager.h"
