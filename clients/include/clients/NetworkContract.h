#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korrin/Members.h"

// The contract of com.velmora.Network1, the unit's network daemon, as the remote camera and
// Bluetooth daemons call it: one object, one interface, on the user bus.
namespace Networkd::contract {

constexpr const char* kServiceName = "com.velmora.Network1";
constexpr const char* kPath = "/com/velmora/Network1";

namespace wifi {
constexpr const char* kInterface = "com.velmora.Network1.WiFi";
constexpr const char* kChangeMode = "ChangeMode";
constexpr const char* kConnect = "Connect";
constexpr const char* kScan = "Scan";
constexpr const char* kDisconnect = "Disconnect";
constexpr const char* kMode = "Mode";
constexpr const char* kSSID = "SSID";
constexpr const char* kIPAddress = "IPAddress";
constexpr const char* kWiFiConnectedClients = "WiFiConnectedClients";
constexpr const char* kWiFiFrequency = "WiFiFrequency";
constexpr const char* kWiFiAvailableFrequencies = "WiFiAvailableFrequencies";
constexpr const char* kMacAddress = "MacAddress";
constexpr const char* kWiFiSignal = "WiFiSignal";
constexpr const char* kWiFiClientState = "WiFiClientState";
constexpr const char* kClientSSID = "ClientSSID";
constexpr const char* kWiFiState = "WiFiState";
constexpr const char* kWiFiAccessPointInitialised = "WiFiAccessPointInitialised";
// "a(siib)": per access point its SSID, two int32 values and a flag; the Bluetooth daemon's client
// reads its records one by one.
constexpr const char* kAccessPoints = "AccessPoints";
// Methods, as the clients use them: neither reply is read. ChangeMode takes a mode text, Connect
// the SSID and the password.
inline constexpr Korrin::MethodOf<Korrin::In<std::string>> ChangeMode{kChangeMode};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>> Connect{kConnect};
inline constexpr Korrin::MethodOf<> Scan{kScan};
inline constexpr Korrin::MethodOf<> Disconnect{kDisconnect};
// Properties, writable where a client writes them. The mode is kClient or kHost.
inline constexpr Korrin::PropertyOf<std::string> Mode{kMode};
inline constexpr Korrin::PropertyOf<std::string> SSID{kSSID};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> IPAddress{kIPAddress};
inline constexpr Korrin::ReadOnlyPropertyOf<uint32_t> WiFiConnectedClients{kWiFiConnectedClients};
inline constexpr Korrin::PropertyOf<std::string> WiFiFrequency{kWiFiFrequency};
inline constexpr Korrin::ReadOnlyPropertyOf<std::vector<std::string>> WiFiAvailableFrequencies{
    kWiFiAvailableFrequencies};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> MacAddress{kMacAddress};
inline constexpr Korrin::ReadOnlyPropertyOf<uint32_t> WiFiSignal{kWiFiSignal};
inline constexpr Korrin::ReadOnlyPropertyOf<uint32_t> WiFiClientState{kWiFiClientState};
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> ClientSSID{kClientSSID};
inline constexpr Korrin::PropertyOf<uint32_t> WiFiState{kWiFiState};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> WiFiAccessPointInitialised{kWiFiAccessPointInitialised};
// Signals, each "s".
constexpr const char* kModeChanged = "ModeChanged";
constexpr const char* kIPAddressChanged = "IPAddressChanged";
constexpr const char* kSSIDChanged = "SSIDChanged";
inline const Korrin::Signal<std::string> ModeChanged{kModeChanged};
inline const Korrin::Signal<std::string> IPAddressChanged{kIPAddressChanged};
inline const Korrin::Signal<std::string> SSIDChanged{kSSIDChanged};

// The texts of kMode the unit's daemons test.
constexpr const char* kClient = "Client";
constexpr const char* kHost = "Host";
}  // namespace wifi

}  // namespace Networkd::contract
