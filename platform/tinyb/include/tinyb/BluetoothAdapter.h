#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tinyb/BluetoothProperties.h"

class BluetoothDevice;

// BlueZ's adapter object (org.bluez.Adapter1). Powered, Pairable, Discoverable and Discovering are
// read live on every call; a read that fails is logged and the value last known is returned.
// Writes never throw: a refused write is logged, and the caller's poll of the value tells.
class BluetoothAdapter {
public:
    BluetoothAdapter(std::string path, tinyb_detail::AdapterProperties properties);

    const std::string& get_object_path() const { return path_; }
    std::string get_class_name() const { return "BluetoothAdapter"; }
    std::string get_address() const { return properties_.address; }

    bool get_powered();
    void set_powered(bool value);
    bool get_pairable();
    void set_pairable(bool value);
    bool get_discoverable();
    void set_discoverable(bool value);
    bool get_discovering();

    // Discovery belongs to the connection of the calling thread: start and stop from one thread.
    // Both throw BluetoothException on a BlueZ error.
    bool start_discovery();
    bool stop_discovery();
    // BlueZ's devices of this adapter, sorted by object path. Throws on failure.
    std::vector<std::unique_ptr<BluetoothDevice>> get_devices();
    // Makes BlueZ forget the device at `devicePath`. Throws on failure.
    bool remove_device(const std::string& devicePath);

private:
    bool ReadLive(const char* name, bool& stored);
    void Write(const char* name, bool value);

    std::string path_;
    tinyb_detail::AdapterProperties properties_;
};
