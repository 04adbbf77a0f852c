#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/Handles.h"
#include "korrin/OwnerSignals.h"
#include "tinyb/BluetoothGattCharacteristic.h"

namespace tinyb_detail {

// One notify session of a characteristic: a connection of its own that holds the typed
// subscription to the characteristic's PropertiesChanged and BlueZ's StartNotify (the system bus
// has other users: a value counts only when the connection that owns org.bluez sent it), and a
// thread that waits on that connection and calls back per value. Only
// one thread touches the connection at a time: the constructor's, then the session's, then (after
// it was joined) the one that stops it.
class Notifier {
public:
    // Throws BluetoothException when the connection, the match or StartNotify fails.
    Notifier(BluetoothGattCharacteristic& owner, BluetoothGattCharacteristic::NotificationCallback callback,
             void* userdata);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Ends the thread, then StopNotify; false when BlueZ refused it (logged).
    bool Stop();
    bool OnSessionThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    // On the session thread: one value BlueZ notified.
    void Deliver(const std::vector<uint8_t>& value);
    void Run();

    BluetoothGattCharacteristic& owner_;
    BluetoothGattCharacteristic::NotificationCallback callback_;
    void* userdata_;
    base::Bus bus_;
    Korrin::OwnerSignals signals_{"BluetoothGattCharacteristic", nullptr};
    std::atomic<bool> stop_{false};
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace tinyb_detail
