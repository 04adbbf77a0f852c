#pragma once

#include <cstdint>
#include <string>

#include "clients/ClientFrame.h"
#include "clients/RemoteCamMonitorContract.h"

// Calls of the remote camera daemon's own service, for its clients: each opens a user-bus
// connection of its own for the one call.
namespace RemoteCamMonitorClient {

inline constexpr clients::RemoteObject kMonitor{RemoteCamMonitord::contract::kServiceName,
                                                RemoteCamMonitord::contract::kPath,
                                                RemoteCamMonitord::contract::kInterface};

inline constexpr auto MONITOR_METHOD_ASSOCIATE =
    kMonitor.Method(RemoteCamMonitord::contract::AssociateRemoteCamera);
inline constexpr auto MONITOR_METHOD_SELECT_LOCAL =
    kMonitor.Method(RemoteCamMonitord::contract::SelectLocalCamera);
inline constexpr auto MONITOR_METHOD_SELECT_REMOTE =
    kMonitor.Method(RemoteCamMonitord::contract::SelectRemoteCamera);
inline constexpr auto MONITOR_METHOD_CONNECT =
    kMonitor.Method(RemoteCamMonitord::contract::ConnectToRemoteCamera);
inline constexpr auto MONITOR_PROP_CONNECTED = kMonitor.Property(RemoteCamMonitord::contract::Connected);
inline constexpr auto MONITOR_PROP_CAMERA = kMonitor.Property(RemoteCamMonitord::contract::Camera);
inline constexpr auto MONITOR_PROP_FOUND_REMOTE_CAMERAS =
    kMonitor.Property(RemoteCamMonitord::contract::FoundRemoteCameras);

// The daemon's answer; -108 when the call cannot be made or its answer read.
int32_t AssociateRemoteCamera(const std::string& ssid, bool remove);
int32_t GetConnected(bool& connected);
// Negative on failure; the daemon's answer is read and not passed on.
int32_t SelectCamera(bool remote);
// The password travels only in the call; it is never logged.
int32_t ConnectToRemoteCamera(const std::string& ssid, const std::string& password, int32_t& code,
                              std::string& text);
int32_t GetCamera(std::string& camera);
int32_t GetFoundRemoteCameras(int32_t& code, std::string& text);

}  // namespace RemoteCamMonitorClient
