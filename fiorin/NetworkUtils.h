#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/CommandRunner.h"
#include "clients/ClientFrame.h"
#include "clients/NetworkContract.h"

// The remote camera daemon's calls of the unit's network daemon, the IPv4 test before the video
// goes to a remote camera, and the network links as systemd-networkd's tool lists them.
namespace NetworkUtils {

inline constexpr clients::RemoteObject kWiFi{Networkd::contract::kServiceName, Networkd::contract::kPath,
                                             Networkd::contract::wifi::kInterface};

inline constexpr auto NETWORK_METHOD_CHANGE_MODE = kWiFi.Method(Networkd::contract::wifi::ChangeMode);
// A join takes the network daemon an association with the access point and an address on its
// network, longer than a call that holds a loop may wait. Connect runs only on the connection
// worker, which holds none, so it waits as long as sd-bus waits for any answer: a join answered
// late is still the join the video follows, not a failure published beside it.
inline constexpr uint64_t kJoinBoundUsec = 25 * 1000 * 1000;
inline constexpr clients::RemoteObject kWiFiJoin{Networkd::contract::kServiceName, Networkd::contract::kPath,
                                                 Networkd::contract::wifi::kInterface, kJoinBoundUsec};
inline constexpr auto NETWORK_METHOD_CONNECT = kWiFiJoin.Method(Networkd::contract::wifi::Connect);
inline constexpr auto NETWORK_PROP_MODE = kWiFi.Property(Networkd::contract::wifi::Mode);
inline constexpr auto NETWORK_PROP_SSID = kWiFi.Property(Networkd::contract::wifi::SSID);
inline constexpr auto NETWORK_PROP_IP_ADDRESS = kWiFi.Property(Networkd::contract::wifi::IPAddress);
inline constexpr auto NETWORK_PROP_CONNECTED_CLIENTS =
    kWiFi.Property(Networkd::contract::wifi::WiFiConnectedClients);

// Each call opens a user-bus connection of its own and blocks until the network daemon answers.
int32_t ChangeMode(const std::string& mode);
// The password travels only in the call; it is never logged. `boundUsec` is how long the join
// may take (kJoinBoundUsec unless a test says otherwise).
int32_t Connect(const std::string& ssid, const std::string& password, int32_t& result,
                uint64_t boundUsec = kJoinBoundUsec);
int32_t GetMode(std::string& mode, int32_t& result);
int32_t GetSSID(std::string& ssid, int32_t& result);
// 1 after a successful read.
int32_t GetIPAddress(std::string& address);
int32_t GetWiFiConnectedClients(uint32_t& count);

// A dotted IPv4 address other than 0.0.0.0.
bool IsValidIp(const std::string& address);

// networkctl's command line for its link list, and the list's text from a run of it: empty (the
// failure logged) when the tool could not be run or did not end within its bound.
extern const std::vector<std::string> kListLinksCommand;
std::string ListOutput(const base::CommandResult& result);

// The links networkctl lists, index -> name; empty when the tool cannot be run or does not end
// within its bound.
std::map<std::string, std::string> ListLinks();
// The (IDX, LINK) pairs of networkctl's list output: the first two fields of every line that has
// at least two, blanks being field separators; a later line with the same index wins.
std::map<std::string, std::string> ParseLinks(const std::string& output);
// The links networkctl lists with their operational state (its OPERATIONAL column, the fourth
// field), index -> state; lines with fewer fields are left out.
std::map<std::string, std::string> ListLinkStates();
std::map<std::string, std::string> ParseLinkStates(const std::string& output);

// A Wi-Fi SSID has at most 32 bytes: a log line shows no more of one than this (base::Clipped).
inline constexpr size_t kLoggedSsidBytes = 64;

}  // namespace NetworkUtils
