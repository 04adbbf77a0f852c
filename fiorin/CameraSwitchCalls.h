#pragma once

#include <cstdint>
#include <string>

#include "clients/CamdContract.h"
#include "clients/ClientFrame.h"
#include "clients/VideoContract.h"

// The camera daemon's calls the remote camera daemon makes: each opens a user-bus connection of
// its own and blocks until the camera daemon answers.
namespace CamdUtils {

inline constexpr clients::RemoteObject kCamd{Camd::contract::kServiceName, Camd::contract::kPath,
                                             Camd::contract::kInterface};

inline constexpr auto CAMD_METHOD_CONNECT_REMOTE_BUS = kCamd.Method(Camd::contract::ConnectRemoteBus);
inline constexpr auto CAMD_METHOD_DISCONNECT_REMOTE_BUS = kCamd.Method(Camd::contract::DisconnectRemoteBus);
inline constexpr auto CAMD_PROP_ACTIVE_CAMERA_INDEX = kCamd.Property(Camd::contract::ActiveCameraIndex);

// Connects the camera daemon to the remote camera's D-Bus session. 0 only when the camera daemon
// answers 0; else -1 (logged).
int32_t ConnectRemoteBus(const std::string& host, const std::string& socket);
// 0 only when the camera daemon answers 0; else -1 (logged).
int32_t DisconnectRemoteBus();
int32_t GetActiveCameraIndex(int32_t& index);

}  // namespace CamdUtils

// The video daemon's input switch.
namespace VideoUtils {

inline constexpr clients::RemoteObject kVideo{Videod::contract::kServiceName, Videod::contract::kPath,
                                              Videod::contract::kInterface};

// The declaration's arguments without its reply: the switch does not read the daemon's answer.
inline constexpr auto VIDEO_METHOD_START_CAPTURE =
    kVideo.Method<decltype(Videod::contract::StartCapture)::Arguments>(Videod::contract::StartCapture.Name());

constexpr int32_t kLocalInput = 0;
constexpr int32_t kRemoteInput = 1;

// The call's result; the video daemon's answer is not read.
int32_t StartCapture(int32_t input);

}  // namespace VideoUtils
