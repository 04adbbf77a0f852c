/*
 * Client side of the Bluetooth daemon's service. Each static accessor builds a clients property
 * row and passes it to clients::Get or clients::Set with its own signature as the caller text. The
 * generic accessors build the row from the interface and property name they are given; the named
 * ones use a contract property on one of the three objects' rows. Method calls go through
 * clients::Call with the header's descriptors. An instance subscribes to PropertiesChanged on the
 * service's path in Listen, passes the Scanner's changes on through PropertiesChangedSignal, and
 * disconnects when it is destroyed.
 */
#include "BluetoothDaemonDbusHandler.h"

#include <iterator>

#include "base/Log.h"
#include "clients/SignalReaders.h"
#include "korrin/MemberCallback.h"
#include "korrin/SdbusUtils.h"

namespace Bluetoothd {

namespace {

// The property rows are made for each call from the interface and name they are given; the
// texts must outlive the row. No constant: the generic accessors log nothing.
template <typename T>
clients::Property<T> Row(const std::string& interface, const std::string& property) {
    // The row is given the c_str() pointers of both strings, and the public overloads pass their
    // callers' strings straight through, so those strings live until the call returns.
    return clients::RemoteObject{contract::kServiceName, contract::kPath, interface.c_str()}.Property<T>(
        property.c_str());
}

template <typename T>
int32_t Get(const std::string& interface, const std::string& property, T& value) {
    // __PRETTY_FUNCTION__ gives clients::Get the full signature of this template instance as its
    // caller text, so each T has its own text.
    return clients::Get(Row<T>(interface, property), value, __PRETTY_FUNCTION__);
}

template <typename T>
int32_t Set(const std::string& interface, const std::string& property, T value) {
    return clients::Set(Row<T>(interface, property), value, __PRETTY_FUNCTION__);
}

// The same for a property the contract declares, on its object's row.
template <typename T, Korrin::Access Mode, typename V>
int32_t Get(const clients::RemoteObject& object, const Korrin::PropertyOf<T, Mode>& property, V& value) {
    // Mode is deduced from the contract's declaration, so a property of any access can be read
    // through this overload.
    return clients::Get(object.Property(property), value, __PRETTY_FUNCTION__);
}

// Only PropertyOf<T> with its default access matches here, so a property declared with another
// Mode cannot be set through this overload.
template <typename T, typename V>
int32_t Set(const clients::RemoteObject& object, const Korrin::PropertyOf<T>& property, V value) {
    return clients::Set(object.Property(property), value, __PRETTY_FUNCTION__);
}

// Log texts for ListenEach's failures, each naming Listen through kCaller; ConnectFailed drops its
// result code and ListenerFailed drops its argument.
class ListenLog : public clients::ListenFailureLog {
public:
    void ConnectFailed(int result) const override {
        Log(LOG_ERR, "Failed to connect to the dbus, %s", kCaller);
        (void)result;
    }
    void RegisterFailed(const char* label) const override {
        Log(LOG_ERR, "Failed to register %s signal, %s", label, kCaller);
    }
    void ListenerFailed(int) const override {
        Log(LOG_ERR, "[BTD HANDLER]: Failed to init signal listeners");
    }

private:
    static constexpr const char* kCaller = "int BluetoothDaemonDbusHandler::Listen()";
};

}  // namespace

// Only hands the loop to DbusListener; nothing is subscribed until Listen is called.
BluetoothDaemonDbusHandler::BluetoothDaemonDbusHandler(sd_event* loop) : DbusListener(loop) {}

BluetoothDaemonDbusHandler::~BluetoothDaemonDbusHandler() {
    // Disconnects in the derived destructor, while the object that Listen's member callback points
    // to is still whole.
    Disconnect();
}

// The five generic overloads differ only in type; each instantiates the matching Get or Set
// template for its T.
int32_t BluetoothDaemonDbusHandler::SetProperty(const std::string& interface, const std::string& property,
                                                bool value) {
    return Set(interface, property, value);
}
int32_t BluetoothDaemonDbusHandler::SetProperty(const std::string& interface, const std::string& property,
                                                int32_t value) {
    return Set(interface, property, value);
}
int32_t BluetoothDaemonDbusHandler::GetProperty(const std::string& interface, const std::string& property,
                                                bool& value) {
    return Get(interface, property, value);
}
int32_t BluetoothDaemonDbusHandler::GetProperty(const std::string& interface, const std::string& property,
                                                int32_t& value) {
    return Get(interface, property, value);
}
int32_t BluetoothDaemonDbusHandler::GetProperty(const std::string& interface, const std::string& property,
                                                std::string& value) {
    return Get(interface, property, value);
}

namespace radio = contract::radio;
namespace advert = contract::advert;
namespace scanner = contract::scanner;

// The named accessors pair a contract property with the object of its interface: Powered,
// Discoverable and Pairable on kRadio, Advertising and AdvertSchema on kAdvert, the rest on
// kScanner.
int32_t BluetoothDaemonDbusHandler::SetPowered(bool v) {
    return Set(objects::kRadio, radio::Powered, v);
}
int32_t BluetoothDaemonDbusHandler::GetPowered(bool& v) {
    return Get(objects::kRadio, radio::Powered, v);
}
int32_t BluetoothDaemonDbusHandler::SetDiscoverable(bool v) {
    return Set(objects::kRadio, radio::Discoverable, v);
}
int32_t BluetoothDaemonDbusHandler::GetDiscoverable(bool& v) {
    return Get(objects::kRadio, radio::Discoverable, v);
}
int32_t BluetoothDaemonDbusHandler::SetPairable(bool v) {
    return Set(objects::kRadio, radio::Pairable, v);
}
int32_t BluetoothDaemonDbusHandler::GetPairable(bool& v) {
    return Get(objects::kRadio, radio::Pairable, v);
}
int32_t BluetoothDaemonDbusHandler::SetAdvertising(bool v) {
    return Set(objects::kAdvert, advert::Advertising, v);
}
int32_t BluetoothDaemonDbusHandler::GetAdvertising(bool& v) {
    return Get(objects::kAdvert, advert::Advertising, v);
}
int32_t BluetoothDaemonDbusHandler::SetAdvertSchema(int32_t v) {
    return Set(objects::kAdvert, advert::AdvertSchema, v);
}
int32_t BluetoothDaemonDbusHandler::GetAdvertSchema(int32_t& v) {
    return Get(objects::kAdvert, advert::AdvertSchema, v);
}
int32_t BluetoothDaemonDbusHandler::SetAutoScan(bool v) {
    return Set(objects::kScanner, scanner::AutoScan, v);
}
int32_t BluetoothDaemonDbusHandler::GetAutoScan(bool& v) {
    return Get(objects::kScanner, scanner::AutoScan, v);
}
int32_t BluetoothDaemonDbusHandler::SetAutoScanRateSecs(int32_t v) {
    return Set(objects::kScanner, scanner::AutoScanRateSecs, v);
}
int32_t BluetoothDaemonDbusHandler::GetAutoScanRateSecs(int32_t& v) {
    return Get(objects::kScanner, scanner::AutoScanRateSecs, v);
}
int32_t BluetoothDaemonDbusHandler::GetScannedDevices(std::string& v) {
    return Get(objects::kScanner, scanner::ScannedDevices, v);
}
int32_t BluetoothDaemonDbusHandler::GetRemoteCameras(std::string& v) {
    return Get(objects::kScanner, scanner::RemoteCameras, v);
}

// BLUETOOTH_METHOD_SCAN carries its own labelled text for a failed read of the reply.
int32_t BluetoothDaemonDbusHandler::Scan(std::string& devices) {
    return clients::Call(BLUETOOTH_METHOD_SCAN, devices);
}

int32_t BluetoothDaemonDbusHandler::ReadZephBle() {
    return clients::Call(BLUETOOTH_METHOD_READ_ZEPH_BLE);
}

int32_t BluetoothDaemonDbusHandler::ConfigZephBle(const std::string& mac) {
    return clients::Call(BLUETOOTH_METHOD_CONFIG_ZEPH_BLE, mac);
}

int32_t BluetoothDaemonDbusHandler::Listen() {
    // One row: a subscription to PropertiesChanged on the properties interface at the service's
    // path, delivered to BluetoothDaemonPropertiesChanged on this object.
    const clients::SignalRow rows[] = {
        {"BluetoothDaemonPropertiesChanged",
         Korrin::Subscription(
             {contract::kServiceName, contract::kPath, clients::kPropertiesInterface},
             Korrin::kPropertiesChanged,
             Korrin::MemberCallback(this, &BluetoothDaemonDbusHandler::BluetoothDaemonPropertiesChanged),
             clients::PropertiesUnread)},
    };
    static const ListenLog log;
    return clients::ListenEach(*this, rows, std::size(rows), log);
}

void BluetoothDaemonDbusHandler::BluetoothDaemonPropertiesChanged(const std::string& interface,
                                                                  sdbus_utils::PropertyMap changed) {
    // Radio and Advert changes arrive here too and are dropped; the signal's handlers get this
    // call's own copy of the map by reference.
    if (interface == scanner::kInterface) PropertiesChangedSignal.emit(changed);
}

}  // namespace Bluetoothd
