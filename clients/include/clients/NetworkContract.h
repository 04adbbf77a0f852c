#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korrin/Codec.h"
#include "korrin/Members.h"

// The contract of com.velmora.Network1, the unit's network daemon, as the remote camera and
// Bluetooth daemons call it: one object, one interface, on the user bus.
namespace Networkd::contract {

constexpr const char* kServiceName = "com.velmora.Network1";
constexpr const char* kPath = "/com/velmora/Network1";

namespace wifi {
constexpr const char* kInterface = "com.velmora.Network1.WiFi";
// One record of AccessPoints, "(siib)": its SSID, two int32 values and a flag. The Bluetooth
// daemon's client reads the records one by one, up to a cap of its own.
struct AccessPoint {
    std::string ssid;
    int32_t first = 0;
    int32_t second = 0;
    bool flag = false;
};
// Methods, as the clients use them: neither reply is read. ChangeMode takes a mode text, Connect
// the SSID and the password.
inline constexpr Korrin::MethodOf<Korrin::In<std::string>> ChangeMode{"ChangeMode"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>> Connect{"Connect"};
inline constexpr Korrin::MethodOf<> Scan{"Scan"};
inline constexpr Korrin::MethodOf<> Disconnect{"Disconnect"};
// Properties, writable where a client writes them. The mode is kClient or kHost.
inline constexpr Korrin::PropertyOf<std::string> Mode{"Mode"};
inline constexpr Korrin::PropertyOf<std::string> SSID{"SSID"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> IPAddress{"IPAddress"};
inline constexpr Korrin::ReadOnlyPropertyOf<uint32_t> WiFiConnectedClients{"WiFiConnectedClients"};
inline constexpr Korrin::PropertyOf<std::string> WiFiFrequency{"WiFiFrequency"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<std::string>> WiFiAvailableFrequencies{
    "WiFiAvailableFrequencies"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> MacAddress{"MacAddress"};
inline constexpr Korrin::ReadOnlyPropertyOf<uint32_t> WiFiSignal{"WiFiSignal"};
inline constexpr Korrin::ReadOnlyPropertyOf<uint32_t> WiFiClientState{"WiFiClientState"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> ClientSSID{"ClientSSID"};
inline constexpr Korrin::PropertyOf<uint32_t> WiFiState{"WiFiState"};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> WiFiAccessPointInitialised{"WiFiAccessPointInitialised"};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<AccessPoint>> AccessPoints{"AccessPoints"};
// Signals, each "s".
inline const Korrin::Signal<std::string> ModeChanged{"ModeChanged"};
inline const Korrin::Signal<std::string> IPAddressChanged{"IPAddressChanged"};
inline const Korrin::Signal<std::string> SSIDChanged{"SSIDChanged"};

// The texts of Mode the unit's daemons test.
constexpr const char* kClient = "Client";
constexpr const char* kHost = "Host";
}  // namespace wifi

}  // namespace Networkd::contract

namespace Korrin {
template <>
struct Codec<Networkd::contract::wifi::AccessPoint>
    : StructCodec<Networkd::contract::wifi::AccessPoint, &Networkd::contract::wifi::AccessPoint::ssid,
                  &Networkd::contract::wifi::AccessPoint::first,
                  &Networkd::contract::wifi::AccessPoint::second,
                  &Networkd::contract::wifi::AccessPoint::flag> {};
template <>
struct Codec<std::vector<Networkd::contract::wifi::AccessPoint>>
    : ArrayCodec<Networkd::contract::wifi::AccessPoint> {};
}  // namespace Korrin
