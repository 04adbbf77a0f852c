#pragma once

#include <string>

#include "korrin/Members.h"

// The contract of com.velmora.Network1, the unit's network daemon, as the remote camera and
// Bluetooth daemons call it: one object, one interface, on the user bus.
namespace Networkd::contract {

constexpr const char* kServiceName = "com.velmora.Network1";
constexpr const char* kPath = "/com/velmora/Network1";

namespace wifi {
constexpr const char* kInterface = "com.velmora.Network1.WiFi";
// Methods; neither reply is read.
constexpr const char* kChangeMode = "ChangeMode";  // "s": a mode text
constexpr const char* kConnect = "Connect";        // "ss": SSID, password
constexpr const char* kScan = "Scan";              // no arguments
constexpr const char* kDisconnect = "Disconnect";  // no arguments
// Properties.
constexpr const char* kMode = "Mode";                                              // s: kClient, kHost
constexpr const char* kSSID = "SSID";                                              // s
constexpr const char* kIPAddress = "IPAddress";                                    // s
constexpr const char* kWiFiConnectedClients = "WiFiConnectedClients";              // u
constexpr const char* kWiFiFrequency = "WiFiFrequency";                            // s
constexpr const char* kWiFiAvailableFrequencies = "WiFiAvailableFrequencies";      // as
constexpr const char* kMacAddress = "MacAddress";                                  // s
constexpr const char* kWiFiSignal = "WiFiSignal";                                  // u
constexpr const char* kWiFiClientState = "WiFiClientState";                        // u
constexpr const char* kClientSSID = "ClientSSID";                                  // s
constexpr const char* kWiFiState = "WiFiState";                                    // u
constexpr const char* kWiFiAccessPointInitialised = "WiFiAccessPointInitialised";  // b
constexpr const char* kAccessPoints = "AccessPoints";  // a(siib): SSID, two int32 values, a flag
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
