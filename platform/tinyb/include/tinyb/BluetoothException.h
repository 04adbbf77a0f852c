#pragma once

#include <stdexcept>
#include <string>

// What every failed call of the Bluetooth layer throws: a BlueZ error reply (its name and text), a
// call that timed out, a reply of an unexpected shape, or BlueZ or its adapter being absent.
class BluetoothException : public std::runtime_error {
public:
    explicit BluetoothException(const std::string& what) : std::runtime_error(what) {}
};
