#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "RadioInterface.h"
#include "tinyb/tinyb.h"

namespace Backend {

// The radio over the Bluetooth layer: the adapter hci0 and devices looked up by MAC.
class TinybRadio : public RadioInterface {
public:
    // Gets the manager and its default adapter; without them ok stays false (logged).
    TinybRadio();

    // A set reads the value live and writes only when it differs, then polls up to `retries`
    // times 100 ms for the adapter to report it; true once it does.
    bool SetPowered(bool powered) override;
    bool SetPairable(bool pairable) override;
    bool SetDiscoverable(bool discoverable) override;
    bool PairDevice(const std::string& mac, bool pair) override;
    bool TrustDevice(const std::string& mac, bool trusted) override;
    bool ConnectDevice(const std::string& mac, bool connect) override;
    // Live reads; each stores what it read.
    bool GetPowered() override;
    bool GetPairable() override;
    bool GetDiscoverable() override;
    // The live read and the write of a set, without its polls.
    bool Request(Switch which, bool value) override;

private:
    struct SwitchRow {
        bool (TinybRadio::*get)();
        void (BluetoothAdapter::*set)(bool);
    };
    static const SwitchRow& Row(Switch which);
    // The write of a set; false when the adapter is already there.
    bool Write(bool value, bool (TinybRadio::*get)(), void (BluetoothAdapter::*set)(bool));
    bool Set(bool value, bool& stored, bool (TinybRadio::*get)(), void (BluetoothAdapter::*set)(bool));
    bool Read(bool& stored, bool (BluetoothAdapter::*get)());

    bool powered = false;
    bool pairable = false;
    bool discoverable = false;
    int32_t retries = 5;
    BluetoothManager* manager = nullptr;
    std::unique_ptr<BluetoothAdapter> adapter;
};

}  // namespace Backend
