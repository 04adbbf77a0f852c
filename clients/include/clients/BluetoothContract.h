#pragma once

#include <systemd/sd-bus.h>

#include <string>
#include <utility>

#include "korrin/Codec.h"
#include "korrin/Members.h"

// The contract of com.velmora.common.Bluetooth1, the Bluetooth daemon's service: one object with
// an object manager and three interfaces. The daemon serves these names and the remote camera
// daemon calls them, so both sides read them from here.
//
// Documents travel as JSON text ("s"): a scanned device is one object, a list of them one array
// on one line, and an empty list is the text "null".
namespace Bluetoothd::contract {

constexpr const char* kServiceName = "com.velmora.common.Bluetooth1";
constexpr const char* kPath = "/com/velmora/common/Bluetooth1";
// The server's own interface; it carries no members.
constexpr const char* kInterface = "com.velmora.common.Bluetooth1";

namespace radio {
constexpr const char* kInterface = "com.velmora.common.Bluetooth1.Radio";
constexpr const char* kPowered = "Powered";            // b, read-write
constexpr const char* kPairable = "Pairable";          // b, read-write
constexpr const char* kDiscoverable = "Discoverable";  // b, read-write
// "s" (the camera's MAC) -> nothing: the reply comes at once, the outcome as kConfiguredZephBle.
constexpr const char* kConfigZephBle = "ConfigZephBle";
// "(bs)": success, and the camera's scanned-device document.
constexpr const char* kConfiguredZephBle = "ConfiguredZephBle";
// What ConfiguredZephBle carries.
struct ConfiguredZephBleResult {
    bool success = false;
    std::string document;
};
}  // namespace radio

namespace advert {
constexpr const char* kInterface = "com.velmora.common.Bluetooth1.Advert";
constexpr const char* kAdvertising = "Advertising";    // b, read-write
constexpr const char* kAdvertSchema = "AdvertSchema";  // i, read-write
}  // namespace advert

namespace scanner {
constexpr const char* kInterface = "com.velmora.common.Bluetooth1.Scanner";
constexpr const char* kAutoScan = "AutoScan";                  // b, read-write
constexpr const char* kAutoScanRateSecs = "AutoScanRateSecs";  // i, read-write
constexpr const char* kScannedDevices = "ScannedDevices";      // s, read-only: every device
constexpr const char* kRemoteCameras = "RemoteCameras";        // s, read-only: remote cameras only
constexpr const char* kScan = "Scan";                          // nothing -> "s": the devices
// Nothing -> nothing: the reply comes at once, one kNewZephBleData per wireless-edition camera.
constexpr const char* kReadZephBle = "ReadZephBle";
constexpr const char* kDiscoveredRemoteCamera = "DiscoveredRemoteCamera";  // s: a new camera's document
constexpr const char* kNewZephBleData = "NewZephBleData";  // s: a camera's document after a BLE read
}  // namespace scanner

// The model name of the wireless edition, configured over BLE before its access point is joined.
constexpr const char* kWirelessEditionModel = "Orvo Zeph";

}  // namespace Bluetoothd::contract

namespace Korrin {

// "(bs)". Written only when the whole structure was read.
template <>
struct Codec<Bluetoothd::contract::radio::ConfiguredZephBleResult> {
    using Record = Bluetoothd::contract::radio::ConfiguredZephBleResult;
    static const char* Signature() { return "(bs)"; }
    static int Read(sd_bus_message* m, Record& out) {
        Record read;
        int r = Expect(sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "bs"));
        if (r >= 0) r = ReadAll(m, read.success, read.document);
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
        out = std::move(read);
        return 1;
    }
    static int Append(sd_bus_message* m, const Record& in) {
        int r = sd_bus_message_open_container(m, SD_BUS_TYPE_STRUCT, "bs");
        if (r >= 0) r = AppendAll(m, in.success, in.document);
        if (r < 0) return r;
        return sd_bus_message_close_container(m);
    }
};

}  // namespace Korrin

// The signals, declared once for the server's rows and the client's listening.
namespace Bluetoothd::contract {
namespace radio {
inline const Korrin::Signal<ConfiguredZephBleResult> ConfiguredZephBle{kConfiguredZephBle};
}  // namespace radio
namespace scanner {
inline const Korrin::Signal<std::string> DiscoveredRemoteCamera{kDiscoveredRemoteCamera};
inline const Korrin::Signal<std::string> NewZephBleData{kNewZephBleData};
}  // namespace scanner
}  // namespace Bluetoothd::contract
