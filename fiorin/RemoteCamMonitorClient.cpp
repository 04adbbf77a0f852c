/*
 * Wraps each call to the remote camera daemon's methods and properties in clients::Call,
 * clients::Get or clients::ReadProperty, and copies the decoded answer into the caller's
 * out-parameters.
 */
#include "RemoteCamMonitorClient.h"

#include "ConnectionCodes.h"

namespace RemoteCamMonitorClient {

int32_t AssociateRemoteCamera(const std::string& ssid, bool remove) {
    int32_t answer = 0;
    // Any failure of the call itself is folded into ASSOCIATION_FAILED, so a negative bus error
    // code never reaches the caller.
    if (clients::Call(MONITOR_METHOD_ASSOCIATE, Association{remove, ssid}, answer) < 0)
        return ASSOCIATION_FAILED;
    return answer;
}

int32_t GetConnected(bool& connected) {
    return clients::Get(MONITOR_PROP_CONNECTED, connected, __PRETTY_FUNCTION__);
}

int32_t SelectCamera(bool remote) {
    int32_t answer = 0;
    return clients::Call(remote ? MONITOR_METHOD_SELECT_REMOTE : MONITOR_METHOD_SELECT_LOCAL, answer);
}

int32_t ConnectToRemoteCamera(const std::string& ssid, const std::string& password, int32_t& code,
                              std::string& text) {
    CodeAndText answer;
    const int32_t r = clients::Call(MONITOR_METHOD_CONNECT, ssid, password, answer);
    // On failure `code` and `text` keep whatever the caller had in them.
    if (r < 0) return r;
    code = answer.code;
    text = answer.text;
    return r;
}

int32_t GetCamera(std::string& camera) {
    return clients::Get(MONITOR_PROP_CAMERA, camera, __PRETTY_FUNCTION__);
}

int32_t GetFoundRemoteCameras(int32_t& code, std::string& text) {
    return clients::ReadProperty(MONITOR_PROP_FOUND_REMOTE_CAMERAS, nullptr,
                                 [&](sd_bus_message* reply, int got) {
                                     // A failed read or a missing reply is passed through
                                     // unchanged; `code` and `text` are written only after the
                                     // CodeAndText value decodes.
                                     if (got < 0 || !reply) return got;
                                     CodeAndText answer;
                                     const int r = Korrin::Codec<CodeAndText>::Read(reply, answer);
                                     if (r < 0) return r;
                                     code = answer.code;
                                     text = answer.text;
                                     return r;
                                 });
}

}  // namespace RemoteCamMonitorClient
