/*
 * Wraps one GATT characteristic. Its value is read and written through ReadValue and WriteValue,
 * each given an options dictionary that carries the offset. Notifying is read live, with the
 * stored value as fallback. Notifications run in a Notifier held in notifier_: enabling builds one
 * (it subscribes and calls StartNotify), disabling stops and destroys it, and the destructor
 * disables one still running. Only one Notifier exists per object at a time.
 */
#include "tinyb/BluetoothGattCharacteristic.h"

#include <map>

#include "BluezBus.h"
#include "Notifier.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "tinyb/BluetoothException.h"

namespace {

// The options dictionary of ReadValue and WriteValue: {"offset": q}, empty at offset 0.
using Options = std::map<std::string, Korrin::Variant<uint16_t>>;

// Offset 0 yields an empty dictionary, so BlueZ applies its default. Offset 5 yields {"offset":
// 5}, with 5 carried as a variant of q.
Options AtOffset(uint16_t offset) {
    Options options;
    if (offset > 0) options["offset"].value = offset;
    return options;
}

}  // namespace

BluetoothGattCharacteristic::BluetoothGattCharacteristic(
    std::string path, tinyb_detail::GattCharacteristicProperties properties)
    : path_(std::move(path)), properties_(std::move(properties)) {}

// Stops a running session before this object goes away, because the Notifier's thread calls back
// with a reference to it.
BluetoothGattCharacteristic::~BluetoothGattCharacteristic() {
    if (notifier_) disable_value_notifications();
}

bool BluetoothGattCharacteristic::get_notifying() {
    std::string error;
    bool value = false;
    if (tinyb_detail::GetBool(path_, tinyb_detail::kGattCharacteristicInterface, "Notifying", value, error) <
        0) {
        Log(LOG_WARNING, "BluetoothGattCharacteristic: reading Notifying of %s failed, keeping %d: %s",
            path_.c_str(), properties_.notifying ? 1 : 0, base::Clipped(error).c_str());
        return properties_.notifying;
    }
    properties_.notifying = value;
    return value;
}

// Call throws on a BlueZ error; ReadReply throws when the reply does not hold a byte array.
std::vector<unsigned char> BluetoothGattCharacteristic::read_value(uint16_t offset) {
    base::Message reply = tinyb_detail::Call(nullptr, path_, tinyb_detail::kGattCharacteristicInterface,
                                             "ReadValue", tinyb_detail::kCallTimeoutUsec, AtOffset(offset));
    std::vector<unsigned char> value;
    tinyb_detail::ReadReply(reply, "ReadValue", path_, value);
    return value;
}

bool BluetoothGattCharacteristic::write_value(const std::vector<unsigned char>& value, uint16_t offset) {
    tinyb_detail::Call(nullptr, path_, tinyb_detail::kGattCharacteristicInterface, "WriteValue",
                       tinyb_detail::kCallTimeoutUsec, value, AtOffset(offset));
    return true;
}

// Returns false on a second enable or an empty callback. A Notifier that fails to build (bus,
// subscription or StartNotify) is logged, and false is returned with notifier_ left null, so
// enabling can be tried again.
bool BluetoothGattCharacteristic::enable_value_notifications(NotificationCallback callback, void* userdata) {
    if (notifier_) {
        Log(LOG_WARNING, "BluetoothGattCharacteristic: notifications of %s are already on", path_.c_str());
        return false;
    }
    if (!callback) return false;
    try {
        notifier_ = std::make_unique<tinyb_detail::Notifier>(*this, std::move(callback), userdata);
        return true;
    } catch (const BluetoothException& e) {
        Log(LOG_ERR, "BluetoothGattCharacteristic: %s", base::Clipped(e.what()).c_str());
        return false;
    }
}

// Stopping from the callback would make the session thread join itself, so that case is refused
// and the session keeps running. Otherwise the Notifier is destroyed whatever Stop returned; false
// means StopNotify failed.
bool BluetoothGattCharacteristic::disable_value_notifications() {
    if (!notifier_) return false;
    if (notifier_->OnSessionThread()) {
        Log(LOG_ERR, "BluetoothGattCharacteristic: notifications of %s cannot end from their own callback",
            path_.c_str());
        return false;
    }
    bool ok = notifier_->Stop();
    notifier_.reset();
    return ok;
}
