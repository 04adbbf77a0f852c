#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <string>

#include "clients/BluetoothContract.h"
#include "clients/ClientFrame.h"
#include "korrin/DbusListener.h"
#include "korrin/PropertyMaps.h"

namespace Bluetoothd {

// The objects of the Bluetooth daemon's service the client calls: one path, three interfaces.
namespace objects {
inline constexpr clients::RemoteObject kRadio{contract::kServiceName, contract::kPath,
                                              contract::radio::kInterface};
inline constexpr clients::RemoteObject kAdvert{contract::kServiceName, contract::kPath,
                                               contract::advert::kInterface};
inline constexpr clients::RemoteObject kScanner{contract::kServiceName, contract::kPath,
                                                contract::scanner::kInterface};
}  // namespace objects

inline constexpr auto BLUETOOTH_METHOD_SCAN =
    objects::kScanner.Method(contract::scanner::Scan)
        .ReadFailed(clients::Labelled("%s: sd_bus_message_read failed (r = %d)"));
inline constexpr auto BLUETOOTH_METHOD_READ_ZEPH_BLE =
    objects::kScanner.Method(contract::scanner::ReadZephBle);
inline constexpr auto BLUETOOTH_METHOD_CONFIG_ZEPH_BLE =
    objects::kRadio.Method(contract::radio::ConfigZephBle);

// The client of the Bluetooth daemon: one static function per property or method of its service,
// each on a connection of its own, and an instance that follows the Scanner's PropertiesChanged.
class BluetoothDaemonDbusHandler : public Korrin::DbusListener {
public:
    explicit BluetoothDaemonDbusHandler(sd_event* loop);
    ~BluetoothDaemonDbusHandler() override;

    // Any property of the service by interface and name; nothing is logged, the result is the
    // property call's and `value` is written only on success.
    static int32_t SetProperty(const std::string& interface, const std::string& property, bool value);
    static int32_t SetProperty(const std::string& interface, const std::string& property, int32_t value);
    static int32_t GetProperty(const std::string& interface, const std::string& property, bool& value);
    static int32_t GetProperty(const std::string& interface, const std::string& property, int32_t& value);
    static int32_t GetProperty(const std::string& interface, const std::string& property, std::string& value);

    static int32_t SetPowered(bool value);
    static int32_t GetPowered(bool& value);
    static int32_t SetDiscoverable(bool value);
    static int32_t GetDiscoverable(bool& value);
    static int32_t SetPairable(bool value);
    static int32_t GetPairable(bool& value);
    static int32_t SetAdvertising(bool value);
    static int32_t GetAdvertising(bool& value);
    static int32_t SetAdvertSchema(int32_t value);
    static int32_t GetAdvertSchema(int32_t& value);
    static int32_t SetAutoScan(bool value);
    static int32_t GetAutoScan(bool& value);
    static int32_t SetAutoScanRateSecs(int32_t value);
    static int32_t GetAutoScanRateSecs(int32_t& value);
    // JSON texts: every scanned device, the remote cameras only ("null" when none).
    static int32_t GetScannedDevices(std::string& devices);
    static int32_t GetRemoteCameras(std::string& cameras);

    // One discovery pass; `devices` receives the reply.
    static int32_t Scan(std::string& devices);
    // Asks for the BLE information of every wireless-edition camera; it arrives as NewZephBleData.
    static int32_t ReadZephBle();
    // Asks for one wireless-edition camera to be configured; the outcome comes as ConfiguredZephBle.
    static int32_t ConfigZephBle(const std::string& mac);

    // Follows PropertiesChanged of the service's object; 0, or the failure (then disconnected).
    int32_t Listen();

    // The changed properties of the Scanner interface, name -> value.
    sigc::signal<void, sdbus_utils::PropertyMap&> PropertiesChangedSignal;

    // What Listen's subscription calls with a PropertiesChanged of the service's object, decoded:
    // PropertiesChangedSignal for the Scanner's changes; other interfaces are ignored.
    void BluetoothDaemonPropertiesChanged(const std::string& interface, sdbus_utils::PropertyMap changed);
};

}  // namespace Bluetoothd
