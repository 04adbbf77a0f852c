#pragma once

#include <systemd/sd-event.h>

#include <memory>
#include <string>
#include <vector>

#include "BluetoothController.h"
#include "clients/BluetoothContract.h"
#include "korrin/ArgumentGuard.h"
#include "korrin/Calls.h"
#include "korrin/DbusObject.h"
#include "korrin/DbusServer.h"
#include "korrin/HeldCalls.h"
#include "korrin/Members.h"

namespace BluetoothDbusObject {

// A held call waits in the radio's queue at most this long, so that what is left of its caller's
// bound covers the step itself (a write and its polls, or a pass with the advertiser's pause).
inline constexpr uint64_t kHeldCallUsec = Korrin::kCallBoundUsec - 1000 * 1000;
// Far more than callers make at once; past it a call is answered at once.
inline constexpr size_t kHeldCallCap = 64;

class Radio : public Korrin::DbusObject {
public:
    static inline const auto& ConfiguredZephBle = Bluetoothd::contract::radio::ConfiguredZephBle;

    Radio(std::shared_ptr<BluetoothController> controller, sd_event* loop);
    // Holds every write of a switch at the object's path until the adapter has taken it (or the
    // polls ran out), behind the radio's sequences before it. 0 or a negative errno.
    int HoldWrites(sd_bus* bus);

private:
    bool HoldWrite(sd_bus_message* m);
    bool Powered() const;
    void SetPowered(bool on);
    bool Pairable() const;
    void SetPairable(bool on);
    bool Discoverable() const;
    void SetDiscoverable(bool on);
    // Starts the configuration of a wireless-edition camera of the list; the outcome comes later.
    int ConfigZephBle(sd_bus_error* error, const std::string& mac);

    std::shared_ptr<BluetoothController> controller;
    std::shared_ptr<Korrin::HeldCalls> writes;
};

class Advert : public Korrin::DbusObject {
public:
    explicit Advert(std::shared_ptr<BluetoothController> controller);

private:
    bool Advertising() const { return controller->GetAdvertising(); }
    void SetAdvertising(bool on) { controller->SetAdvertising(on); }
    int32_t AdvertSchema() const { return static_cast<int32_t>(controller->GetAdvertSchema()); }
    // Versions other than 3 and 4 fall back to 3.
    void SetAdvertSchema(int32_t version) { controller->MakeScanResponse(static_cast<uint32_t>(version)); }

    std::shared_ptr<BluetoothController> controller;
};

class Scanner : public Korrin::DbusObject {
public:
    static inline const auto& DiscoveredRemoteCamera = Bluetoothd::contract::scanner::DiscoveredRemoteCamera;
    static inline const auto& NewZephBleData = Bluetoothd::contract::scanner::NewZephBleData;

    Scanner(std::shared_ptr<BluetoothController> controller, sd_event* loop);
    // Holds every Scan at the object's path until its pass has run, behind the radio's sequences
    // before it. 0 or a negative errno.
    int HoldScans(sd_bus* bus);

private:
    bool HoldScan(sd_bus_message* m);
    bool AutoScan() const { return controller->GetAutoScan(); }
    void SetAutoScan(bool on) { controller->SetAutoScan(on); }
    int32_t AutoScanRateSecs() const { return controller->GetAutoScanRateSecs(); }
    void SetAutoScanRateSecs(int32_t secs) { controller->SetAutoScanRateSecs(secs); }
    std::string ScannedDevices() const;
    std::string RemoteCameras() const;
    // Every device's document as the list is: the answer of a Scan that makes no pass.
    int Scan(std::string& devices);
    int ReadZephBle();

    std::shared_ptr<BluetoothController> controller;
    std::shared_ptr<Korrin::HeldCalls> scans;
};

}  // namespace BluetoothDbusObject

// com.velmora.common.Bluetooth1 on the user bus: one object with an object manager and the three
// interfaces above.
class BluetoothDbusServer : public Korrin::DbusServer {
public:
    BluetoothDbusServer(std::shared_ptr<BluetoothController> controller, sd_event* loop);

    int Run();

private:
    std::shared_ptr<BluetoothController> controller;
    sd_event* loop;
    std::vector<std::shared_ptr<Korrin::DbusObject>> objects;
    // ConfigZephBle's own answer to arguments that are not one text.
    Korrin::ArgumentGuard argumentGuard;
};
