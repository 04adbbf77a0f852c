#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tinyb/BluetoothAdapter.h"

class BluetoothDevice;

// The process-wide entry to BlueZ (org.bluez on the system bus) and its adapter hci0.
//
// Every thread talks to BlueZ over a connection of its own (opened on its first call, closed when
// the thread ends): sd-bus connections are not shared between threads, and BlueZ ties a discovery
// session to the connection that started it.
class BluetoothManager {
public:
    static constexpr const char* kAdapterPath = "/org/bluez/hci0";

    // Throws BluetoothException while org.bluez or its hci0 is missing, at once: a caller that
    // wants to know when they come watches the bus (the adapter appears late after BlueZ starts).
    static BluetoothManager* get_bluetooth_manager();

    // hci0. Throws when it is missing.
    std::unique_ptr<BluetoothAdapter> get_default_adapter();
    // On hci0, over the calling thread's connection. Throw BluetoothException on a BlueZ error.
    bool start_discovery();
    bool stop_discovery();
    // Every device BlueZ knows, sorted by object path. Throws on failure.
    std::vector<std::unique_ptr<BluetoothDevice>> get_devices();

private:
    BluetoothManager() = default;
};
