#pragma once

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
// Properties.
constexpr const char* kMode = "Mode";                                  // s: kClient, kHost
constexpr const char* kSSID = "SSID";                                  // s
constexpr const char* kIPAddress = "IPAddress";                        // s
constexpr const char* kWiFiConnectedClients = "WiFiConnectedClients";  // u
// Signals, each "s".
constexpr const char* kModeChanged = "ModeChanged";
constexpr const char* kIPAddressChanged = "IPAddressChanged";
constexpr const char* kSSIDChanged = "SSIDChanged";

// The texts of kMode the unit's daemons test.
constexpr const char* kClient = "Client";
constexpr const char* kHost = "Host";
}  // namespace wifi

}  // namespace Networkd::contract
