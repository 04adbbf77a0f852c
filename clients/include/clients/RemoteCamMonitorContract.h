#pragma once

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "korrin/Codec.h"

// The contract of com.velmora.common.RemoteCamMonitor1, the remote camera daemon's service on the
// user bus: one object with one interface that carries every method, property and signal. The
// server and its client both take the names and the two records from here.
namespace RemoteCamMonitord::contract {

constexpr const char* kServiceName = "com.velmora.common.RemoteCamMonitor1";
constexpr const char* kPath = "/com/velmora/common/RemoteCamMonitor1";
constexpr const char* kInterface = "com.velmora.common.RemoteCamMonitor1.Properties";

// Methods.
constexpr const char* kEcho = "Echo";                                    // s -> s
constexpr const char* kSelectLocalCamera = "SelectLocalCamera";          // -> i
constexpr const char* kSelectRemoteCamera = "SelectRemoteCamera";        // -> i
constexpr const char* kConnectToRemoteCamera = "ConnectToRemoteCamera";  // ss (SSID, password) -> (is)
constexpr const char* kAssociateRemoteCamera = "AssociateRemoteCamera";  // (bs) (remove, SSID) -> i
// Read-only properties, each announced with PropertiesChanged.
constexpr const char* kCamera = "Camera";                          // s: "local" or "remote"
constexpr const char* kConnected = "Connected";                    // b
constexpr const char* kFoundRemoteCameras = "FoundRemoteCameras";  // (is): code, list document
// Signals, each one document as one-line JSON text.
constexpr const char* kNewCameraAdded = "NewCameraAdded";
constexpr const char* kZephBleInfo = "ZephBleInfo";
constexpr const char* kConnectionStatus = "ConnectionStatus";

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
struct Codec<CodeAndText> {
    static const char* Signature() { return "(is)"; }
    static int Read(sd_bus_message* m, CodeAndText& out) {
        int32_t code = 0;
        const char* text = nullptr;
        int r = sd_bus_message_read(m, "(is)", &code, &text);
        if (r <= 0) return r < 0 ? r : -ENXIO;
        out = {code, text ? text : ""};
        return r;
    }
    static int Append(sd_bus_message* m, const CodeAndText& in) {
        return sd_bus_message_append(m, "(is)", in.code, in.text.c_str());
    }
};

template <>
struct Codec<Association> {
    static const char* Signature() { return "(bs)"; }
    static int Read(sd_bus_message* m, Association& out) {
        int remove = 0;
        const char* ssid = nullptr;
        int r = sd_bus_message_read(m, "(bs)", &remove, &ssid);
        if (r <= 0) return r < 0 ? r : -ENXIO;
        out = {remove != 0, ssid ? ssid : ""};
        return r;
    }
    static int Append(sd_bus_message* m, const Association& in) {
        return sd_bus_message_append(m, "(bs)", static_cast<int>(in.remove), in.ssid.c_str());
    }
};

}  // namespace Korrin
