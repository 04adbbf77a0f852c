#include "Notifier.h"

#include <cstring>

#include "BluezBus.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "tinyb/BluetoothException.h"

namespace tinyb_detail {

namespace {
// How long the session thread waits on its connection before it looks whether it should end.
constexpr uint64_t kWaitUsec = 100 * 1000;
}  // namespace

Notifier::Notifier(BluetoothGattCharacteristic& owner,
                   BluetoothGattCharacteristic::NotificationCallback callback, void* userdata)
    : owner_(owner), callback_(std::move(callback)), userdata_(userdata) {
    int r = sd_bus_open_system(bus_.out());
    if (r < 0) throw BluetoothException(std::string("cannot open the system bus: ") + strerror(-r));
    sd_bus_set_method_call_timeout(bus_.get(), kCallTimeoutUsec);
    r = match_.Add(bus_.get(), kService, owner_.get_object_path(), "org.freedesktop.DBus.Properties",
                   "PropertiesChanged", OnPropertiesChanged, this);
    if (r < 0)
        throw BluetoothException("cannot subscribe to " + owner_.get_object_path() + ": " + strerror(-r));
    Call(bus_.get(), owner_.get_object_path(), kGattCharacteristicInterface, "StartNotify", kCallTimeoutUsec);
    thread_ = std::thread([this] { Run(); });
}

Notifier::~Notifier() {
    Stop();
}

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
    match_.Clear();
    bus_.reset();
    return ok;
}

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

int Notifier::OnPropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Notifier*>(userdata);
    try {
        std::vector<uint8_t> value;
        if (ReadNotifiedValue(message, value)) self->callback_(self->owner_, value, self->userdata_);
    } catch (const std::exception& e) {
        Log(LOG_ERR, "BluetoothGattCharacteristic: the notification callback of %s threw: %s",
            self->owner_.get_object_path().c_str(), base::Clipped(e.what()).c_str());
    } catch (...) {
        Log(LOG_ERR, "BluetoothGattCharacteristic: the notification callback of %s threw",
            self->owner_.get_object_path().c_str());
    }
    return 0;
}

}  // namespace tinyb_detail
