#pragma once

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
