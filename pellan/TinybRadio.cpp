/*
 * Switches the default adapter's power, pairable and discoverable settings, and pairs, trusts and
 * connects devices looked up by MAC. Getters read the adapter live through Read and cache the
 * value in the matching field. Setters go through Set, which writes through Write only when the
 * value differs, then polls the getter until the cached field matches. Request does the same read
 * and write without polling, taking the getter and setter from the Row table. Bluetooth exceptions
 * are logged and turned into a failed or unchanged result.
 */
#include "TinybRadio.h"

#include "Sleep.h"
#include "TinybOperations.h"
#include "base/Log.h"
#include "base/LogText.h"

namespace Backend {

// ok ends false when the manager is null, or when get_default_adapter threw or returned none;
// every later call then sees a null adapter.
TinybRadio::TinybRadio() {
    ok = true;
    manager = GetManager();
    if (manager) {
        try {
            adapter = manager->get_default_adapter();
        } catch (const BluetoothException& e) {
            Log(LOG_ERR, "TinyB exception hit in %s: %s", "TinybRadio", base::Clipped(e.what()).c_str());
        }
    }
    if (!manager || !adapter) {
        Log(LOG_ERR, "Could not create manager for TinyB Radio");
        ok = false;
    }
}

// With no adapter, or when the adapter throws, the stored value is returned unchanged, so a failed
// read reports the last known state (false before any read succeeded).
bool TinybRadio::Read(bool& stored, bool (BluetoothAdapter::*get)()) {
    if (!adapter) return stored;
    try {
        stored = (adapter.get()->*get)();
    } catch (const BluetoothException& e) {
        Log(LOG_ERR, "TinyB exception hit in %s: %s", "TinybRadio", base::Clipped(e.what()).c_str());
    }
    return stored;
}

bool TinybRadio::Write(bool value, bool (TinybRadio::*get)(), void (BluetoothAdapter::*set)(bool)) {
    // The getter also refreshes the cached field that Set's poll loop compares against.
    if ((this->*get)() == value) return false;
    try {
        (adapter.get()->*set)(value);
    } catch (const BluetoothException& e) {
        Log(LOG_ERR, "TinyB exception hit in %s: %s", "TinybRadio", base::Clipped(e.what()).c_str());
    }
    // The result only says a write was attempted; a thrown setter is logged, and Set's polls then
    // find the value unchanged.
    return true;
}

bool TinybRadio::Set(bool value, bool& stored, bool (TinybRadio::*get)(),
                     void (BluetoothAdapter::*set)(bool)) {
    if (!adapter) return false;
    // Already at the requested value: success with no write and no poll.
    if (!Write(value, get, set)) return true;
    // Each poll calls the getter, which updates `stored`, then sleeps kPollInterval; with retries
    // at 5 that is at most five polls before the last value read decides.
    for (int32_t attempt = 0; attempt < retries && stored != value; ++attempt) {
        (this->*get)();
        Pellan::Sleep(kPollInterval);
    }
    return stored == value;
}

const TinybRadio::SwitchRow& TinybRadio::Row(Switch which) {
    static const SwitchRow rows[] = {
        {&TinybRadio::GetPowered, &BluetoothAdapter::set_powered},
        {&TinybRadio::GetPairable, &BluetoothAdapter::set_pairable},
        {&TinybRadio::GetDiscoverable, &BluetoothAdapter::set_discoverable},
    };
    // The table is indexed by the Switch value, so its rows must stay in the order of the
    // enumerators.
    return rows[static_cast<int>(which)];
}

bool TinybRadio::Request(Switch which, bool value) {
    // No adapter counts as nothing to do. Otherwise true when the adapter already reported
    // `value`, false when a write was issued.
    if (!adapter) return true;
    const SwitchRow& row = Row(which);
    return !Write(value, row.get, row.set);
}

bool TinybRadio::SetPowered(bool value) {
    return Set(value, powered, &TinybRadio::GetPowered, &BluetoothAdapter::set_powered);
}
bool TinybRadio::SetPairable(bool value) {
    return Set(value, pairable, &TinybRadio::GetPairable, &BluetoothAdapter::set_pairable);
}
bool TinybRadio::SetDiscoverable(bool value) {
    return Set(value, discoverable, &TinybRadio::GetDiscoverable, &BluetoothAdapter::set_discoverable);
}
bool TinybRadio::GetPowered() {
    return Read(powered, &BluetoothAdapter::get_powered);
}
bool TinybRadio::GetPairable() {
    return Read(pairable, &BluetoothAdapter::get_pairable);
}
bool TinybRadio::GetDiscoverable() {
    return Read(discoverable, &BluetoothAdapter::get_discoverable);
}

bool TinybRadio::PairDevice(const std::string& mac, bool pair) {
    std::unique_ptr<BluetoothDevice> device = GetDevice(mac);
    if (!device) {
        Log(LOG_ERR, "Could not find device with MAC: %s", base::Clipped(mac).c_str());
        return false;
    }
    bool done = false;
    try {
        // Unpairing is done by removing the device from the adapter.
        done = pair ? device->pair() : device->remove_device();
    } catch (const BluetoothException& e) {
        Log(LOG_ERR, "TinyB exception hit in %s: %s", "PairDevice", base::Clipped(e.what()).c_str());
    }
    if (!done) {
        if (pair)
            Log(LOG_ERR, "Could not pair to device with MAC: %s", base::Clipped(mac).c_str());
        else
            Log(LOG_ERR, "Could not unpair from device with MAC: %s", base::Clipped(mac).c_str());
    }
    return done;
}

bool TinybRadio::TrustDevice(const std::string& mac, bool trusted) {
    std::unique_ptr<BluetoothDevice> device = GetDevice(mac);
    if (!device) {
        Log(LOG_ERR, "Could not find device with MAC: %s", base::Clipped(mac).c_str());
        return false;
    }
    device->set_trusted(trusted);
    return true;
}

bool TinybRadio::ConnectDevice(const std::string& mac, bool connect) {
    std::unique_ptr<BluetoothDevice> device = GetDevice(mac);
    if (!device) {
        Log(LOG_ERR, "Could not find device with MAC: %s", base::Clipped(mac).c_str());
        return false;
    }
    bool done = false;
    try {
        // A thrown exception leaves done false, so it is logged as a failed connect or disconnect
        // as well.
        done = connect ? device->connect() : device->disconnect();
    } catch (const BluetoothException& e) {
        Log(LOG_ERR, "TinyB exception hit in %s: %s", "ConnectDevice", base::Clipped(e.what()).c_str());
    }
    if (!done) {
        if (connect)
            Log(LOG_ERR, "Could not connect to device with MAC: %s", base::Clipped(mac).c_str());
        else
            Log(LOG_ERR, "Could not disconnect from device with MAC: %s", base::Clipped(mac).c_str());
    }
    return done;
}

}  // namespace Backend
