#pragma once

#include <cstdint>
#include <string>

#include "korrin/Declarations.h"

// The contract of com.velmora.common.Camd1, the camera daemon's service, as the remote camera
// daemon calls it: one object, one interface, on the user bus. The camera daemon is a neighbour
// outside this system; its client calls these names and the bench's stand-in serves them.
namespace Camd::contract {

constexpr const char* kServiceName = "com.velmora.common.Camd1";
constexpr const char* kPath = "/com/velmora/common/Camd1";
constexpr const char* kInterface = "com.velmora.common.Camd1";

// Methods, each answering an int32 that is 0 on success; the connect takes the host and the D-Bus
// address.
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<int32_t>>
    ConnectRemoteBus{"ConnectRemoteBus"};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<int32_t>> DisconnectRemoteBus{
    "DisconnectRemoteBus"};
inline constexpr Korrin::ReadOnlyPropertyOf<int32_t> ActiveCameraIndex{"ActiveCameraIndex"};

}  // namespace Camd::contract
