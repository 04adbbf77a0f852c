#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "korrin/Codec.h"
#include "korrin/Members.h"

// The contract of com.velmora.common.RemoteCamMonitor1, the remote camera daemon's service on the
// user bus: one object with one interface that carries every method, property and signal. The
// server and its client both take the declarations and the two records from here.
namespace RemoteCamMonitord::contract {

constexpr const char* kServiceName = "com.velmora.common.RemoteCamMonitor1";
constexpr const char* kPath = "/com/velmora/common/RemoteCamMonitor1";
constexpr const char* kInterface = "com.velmora.common.RemoteCamMonitor1.Properties";

// Methods, properties and signals by name; their types are declared below, after the records.

constexpr const char* kLocal = "local";
constexpr const char* kRemote = "remote";

}  // namespace RemoteCamMonitord::contract

// A result code with its text: the reply of ConnectToRemoteCamera and the FoundRemoteCameras
// property, "(is)".
struct CodeAndText {
    int32_t code = 0;
    std::string text;
};

// What AssociateRemoteCamera takes, "(bs)": whether to remove the camera, and its SSID.
struct Association {
    bool remove = false;
    std::string ssid;
};

namespace Korrin {

template <>
struct Codec<CodeAndText> : StructCodec<CodeAndText, &CodeAndText::code, &CodeAndText::text> {};

template <>
struct Codec<Association> : StructCodec<Association, &Association::remove, &Association::ssid> {};

}  // namespace Korrin

namespace RemoteCamMonitord::contract {

// Echo answers its text; the two selections answer a result; ConnectToRemoteCamera takes the SSID
// and the password and answers a code and its text; AssociateRemoteCamera answers a result.
inline constexpr Korrin::MethodOf<Korrin::In<std::string>, Korrin::Out<std::string>> Echo{"Echo"};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<int32_t>> SelectLocalCamera{"SelectLocalCamera"};
inline constexpr Korrin::MethodOf<Korrin::In<>, Korrin::Out<int32_t>> SelectRemoteCamera{
    "SelectRemoteCamera"};
inline constexpr Korrin::MethodOf<Korrin::In<std::string, std::string>, Korrin::Out<CodeAndText>>
    ConnectToRemoteCamera{"ConnectToRemoteCamera"};
inline constexpr Korrin::MethodOf<Korrin::In<Association>, Korrin::Out<int32_t>> AssociateRemoteCamera{
    "AssociateRemoteCamera"};
// Read-only, each announced with PropertiesChanged: the camera in use (kLocal or kRemote), whether
// a remote one is connected, and the code and list document of the cameras found.
inline constexpr Korrin::ReadOnlyPropertyOf<std::string> Camera{"Camera"};
inline constexpr Korrin::ReadOnlyPropertyOf<bool> Connected{"Connected"};
inline constexpr Korrin::ReadOnlyPropertyOf<CodeAndText> FoundRemoteCameras{"FoundRemoteCameras"};
// Each one document as one-line JSON text.
inline const Korrin::Signal<std::string> NewCameraAdded{"NewCameraAdded"};
inline const Korrin::Signal<std::string> ZephBleInfo{"ZephBleInfo"};
inline const Korrin::Signal<std::string> ConnectionStatus{"ConnectionStatus"};

}  // namespace RemoteCamMonitord::contract
