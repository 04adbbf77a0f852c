#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "korrin/Codec.h"
#include "korrin/Members.h"

// The contract of com.velmora.common.Bluetooth1, the Bluetooth daemon's service: one object with
// an object manager and three interfaces. The daemon serves these declarations and the remote
// camera daemon calls them, so both sides read them from here.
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
inline constexpr Korrin::PropertyOf<bool> Powered{"Powered"};
inline constexpr Korrin::PropertyOf<bool> Pairable{"Pairable"};
inline constexpr Korrin::PropertyOf<bool> Discoverable{"Discoverable"};
// The camera's MAC; the reply comes at once, the outcome as ConfiguredZephBle: success, and the
// camera's scanned-device document.
inline constexpr Korrin::MethodOf<Korrin::In<std::string>> ConfigZephBle{"ConfigZephBle"};
// What ConfiguredZephBle carries.
struct ConfiguredZephBleResult {
    bool success = false;
    std::string document;
};
}  // namespace radio

namespace advert {
constexpr const char* kInterface = "com.velmora.common.Bluetooth1.Advert";
inline constexpr Korrin::PropertyOf<bool> Advertising{"Advertising"};
inline constexpr Korrin::PropertyOf<int32_t> AdvertSchema{"AdvertSchema"};
}  // namespace advert

namespace scanner {
constexpr const char* kInterface = "com.velmora.common.Bluetooth1.Scanner";
inline constexpr Korrin::PropertyOf<bool> AutoScan{"AutoScan"};
inline constexpr Korrin::PropertyOf<int32_t> AutoScanRateSecs{"AutoScanRateSecs"};
// Every device, and the remote cameras only.
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> ScannedDevices{"ScannedDevices"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> RemoteCameras{"RemoteCameras"};
// Answers the devices.
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<std::string>> Scan{"Scan"};
// The reply comes at once, then one NewZephBleData per wireless-edition camera.
inline constexpr Korrin::MethodOf<> ReadZephBle{"ReadZephBle"};
}  // namespace scanner

// The model name of the wireless edition, configured over BLE before its access point is joined.
constexpr const char* kWirelessEditionModel = "Orvo Zeph";

}  // namespace Bluetoothd::contract

namespace Korrin {

// "(bs)". Written only when the whole structure was read.
template <>
struct Codec<Bluetoothd::contract::radio::ConfiguredZephBleResult>
    : StructCodec<Bluetoothd::contract::radio::ConfiguredZephBleResult,
                  &Bluetoothd::contract::radio::ConfiguredZephBleResult::success,
                  &Bluetoothd::contract::radio::ConfiguredZephBleResult::document> {};

}  // namespace Korrin

// The signals, declared once for the server's rows and the client's listening: a new camera's
// document, and a camera's document after a BLE read.
namespace Bluetoothd::contract {
namespace radio {
inline const Korrin::Signal<ConfiguredZephBleResult> ConfiguredZephBle{"ConfiguredZephBle"};
}  // namespace radio
namespace scanner {
inline const Korrin::Signal<std::string> DiscoveredRemoteCamera{"DiscoveredRemoteCamera"};
inline const Korrin::Signal<std::string> NewZephBleData{"NewZephBleData"};
}  // namespace scanner
}  // namespace Bluetoothd::contract
