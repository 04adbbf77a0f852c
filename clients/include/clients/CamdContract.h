#pragma once

// The contract of com.velmora.common.Camd1, the camera daemon's service, as the remote camera
// daemon calls it: one object, one interface, on the user bus. The camera daemon is a neighbour
// outside this system; its client calls these names and the bench's stand-in serves them.
namespace Camd::contract {

constexpr const char* kServiceName = "com.velmora.common.Camd1";
constexpr const char* kPath = "/com/velmora/common/Camd1";
constexpr const char* kInterface = "com.velmora.common.Camd1";

// Methods, each answering an int32 that is 0 on success.
constexpr const char* kConnectRemoteBus = "ConnectRemoteBus";  // "ss": host, D-Bus address
constexpr const char* kDisconnectRemoteBus = "DisconnectRemoteBus";
// Properties.
constexpr const char* kActiveCameraIndex = "ActiveCameraIndex";  // i

}  // namespace Camd::contract
