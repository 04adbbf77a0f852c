/*
 * Runs one characteristic's notify session on a connection and thread of its own. The constructor
 * opens a private system-bus connection, subscribes there to PropertiesChanged for the
 * characteristic's path, and calls StartNotify; only then does it start the thread. The thread
 * pumps that connection and hands each new Value to the callback. Stop ends the thread first, then
 * calls StopNotify and drops the subscription and the connection; it acts only once, and the
 * destructor calls it again harmlessly.
 */
#include "Notifier.h"

#include <cstring>

#include "BluezBus.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "korrin/OpenBus.h"
#include "korrin/Records.h"
#include "korrin/TypedSignals.h"
#include "tinyb/BluetoothException.h"

namespace {

// What a characteristic's PropertiesChanged tells its notify session: the new Value, when the
// change carries one.
struct ValueChange {
    bool present = false;
    std::vector<uint8_t> value;
};

// Runs only when the change holds Value as ay. So `present` marks changes that carried a value; a
// signal changing only other properties leaves it false.
int ReadChangedValue(sd_bus_message* m, ValueChange& change) {
    change.present = true;
    return Korrin::Codec<std::vector<uint8_t>>::Read(m, change.value);
}

// Value is the only property mapped; the record codec steps over every other property in the
// change.
const Korrin::PropertyRows<ValueChange>& ValueChangeRows() {
    static const Korrin::PropertyRows<ValueChange> rows = {{"Value", "ay", ReadChangedValue}};
    return rows;
}

}  // namespace

// This specialization lets the signal decode its changed-properties dictionary straight into a
// ValueChange.
template <>
struct Korrin::Codec<ValueChange> : Korrin::PropertyRecordCodec<ValueChange, ValueChangeRows> {};

namespace tinyb_detail {

namespace {

// How long the session thread waits on its connection before it looks whether it should end.
constexpr uint64_t kWaitUsec = 100 * 1000;

// Interface, changed values, invalidated names.
const Korrin::Signal<std::string, ValueChange, std::vector<std::string>> kValueChanged{"PropertiesChanged"};

}  // namespace

Notifier::Notifier(BluetoothGattCharacteristic& owner,
                   BluetoothGattCharacteristic::NotificationCallback callback, void* userdata)
    : owner_(owner), callback_(std::move(callback)), userdata_(userdata) {
    // If the connection, the subscription or StartNotify fails, the constructor throws before the
    // thread starts, so there is no session to stop.
    int r = Korrin::OpenBus(Korrin::BusKind::System, bus_);
    if (r < 0) throw BluetoothException(std::string("cannot open the system bus: ") + strerror(-r));
    // A change of another interface, or one without a Value, is no notification; nor is a change
    // that does not decode, which tells the session nothing either.
    r = signals_.Listen(bus_.get(),
                        Korrin::Quietly(Korrin::Subscription(
                            {kService, owner_.get_object_path(), "org.freedesktop.DBus.Properties"},
                            kValueChanged, [this](const std::string& interface, const ValueChange& change) {
                                if (change.present && interface == kGattCharacteristicInterface)
                                    Deliver(change.value);
                            })));
    if (r < 0)
        throw BluetoothException("cannot subscribe to " + owner_.get_object_path() + ": " + strerror(-r));
    // Subscribing before StartNotify means a value sent right after it is already matched. It
    // waits on bus_ until the thread processes it.
    Call(bus_.get(), owner_.get_object_path(), kGattCharacteristicInterface, "StartNotify", kCallTimeoutUsec);
    // The thread starts last, so it only ever runs on a fully built object.
    thread_ = std::thread([this] { Run(); });
}

Notifier::~Notifier() {
    Stop();
}

// `stopped_` makes a second call return true without sending a second StopNotify, as when the
// destructor runs after disable_value_notifications. The thread is joined before StopNotify
// because both use bus_.
bool Notifier::Stop() {
    if (stopped_) return true;
    stopped_ = true;
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    bool ok = true;
    try {
        Call(bus_.get(), owner_.get_object_path(), kGattCharacteristicInterface, "StopNotify",
             kCallTimeoutUsec);
    } catch (const BluetoothException& e) {
        Log(LOG_ERR, "BluetoothGattCharacteristic: %s", base::Clipped(e.what()).c_str());
        ok = false;
    }
    signals_.Clear();
    bus_.reset();
    return ok;
}

// sd_bus_process returns a positive value while it handles messages, so everything queued is
// drained before waiting. The wait is bounded by kWaitUsec (100 ms), so stop_ is seen within about
// that time. EINTR is retried; any other error logs and ends the thread, after which no more
// values arrive.
void Notifier::Run() {
    while (!stop_) {
        int r = sd_bus_process(bus_.get(), nullptr);
        if (r > 0) continue;
        if (r >= 0) r = sd_bus_wait(bus_.get(), kWaitUsec);
        if (r < 0 && r != -EINTR) {
            Log(LOG_ERR, "BluetoothGattCharacteristic: notifications of %s ended: %s",
                owner_.get_object_path().c_str(), strerror(-r));
            return;
        }
    }
}

// Runs on the session thread. The callback gets a copy it may change. Anything it throws is logged
// here, so nothing escapes into sd-bus's dispatch.
void Notifier::Deliver(const std::vector<uint8_t>& value) {
    try {
        std::vector<uint8_t> delivered = value;
        callback_(owner_, delivered, userdata_);
    } catch (const std::exception& e) {
        Log(LOG_ERR, "BluetoothGattCharacteristic: the notification callback of %s threw: %s",
            owner_.get_object_path().c_str(), base::Clipped(e.what()).c_str());
    } catch (...) {
        Log(LOG_ERR, "BluetoothGattCharacteristic: the notification callback of %s threw",
            owner_.get_object_path().c_str());
    }
}

}  // namespace tinyb_detail
