/*
 * Wraps the camera and video daemons' D-Bus calls, folding a transport failure and the daemon's
 * own answer into one result.
 */
#include "CameraSwitchCalls.h"

#include "base/FloodLog.h"
#include "base/Log.h"

namespace CamdUtils {

int32_t ConnectRemoteBus(const std::string& host, const std::string& socket) {
    int32_t answer = -1;
    const int r = clients::Call(CAMD_METHOD_CONNECT_REMOTE_BUS, host, socket, answer);
    // A call that went through with a nonzero answer still fails. The log shows the transport
    // error if there was one, otherwise the daemon's answer.
    if (r < 0 || answer != 0) {
        FLOOD_LOG(LOG_ERR, "Camera Daemon failed to connect to remote dbus: %d", r < 0 ? r : answer);
        return -1;
    }
    return r;
}

int32_t DisconnectRemoteBus() {
    int32_t answer = -1;
    // answer starts at -1, so a call that fills in no answer counts as failed.
    const int r = clients::Call(CAMD_METHOD_DISCONNECT_REMOTE_BUS, answer);
    if (r < 0 || answer != 0) {
        FLOOD_LOG(LOG_ERR, "Camera Daemon failed to DisconnectRemoteBus");
        return -1;
    }
    return r;
}

int32_t GetActiveCameraIndex(int32_t& index) {
    return clients::Get(CAMD_PROP_ACTIVE_CAMERA_INDEX, index, __PRETTY_FUNCTION__);
}

}  // namespace CamdUtils

namespace VideoUtils {

int32_t StartCapture(int32_t input) {
    return clients::Call(VIDEO_METHOD_START_CAPTURE, input);
}

}  // namespace VideoUtils
