/*
 * Decides which camera feeds the video, and keeps the Camera and Connected properties in step with
 * it, all on the loop thread. Network events and the select calls come in through the On* methods.
 * A remote switch first needs the camera's D-Bus session address, which CameraSession reads off
 * the loop through the static SetupRemoteSession. Callers and address changes that arrive while a
 * read runs collect in waiting_, and SessionRead serves all of them from one outcome: one
 * StartRemoteCamera call, then the answers. linkStates_ feeds networkRoutable_, and UpdateProperty
 * announces a property only when its stored value changes.
 */
#include "CameraSwitch.h"

#include "CameraSwitchCalls.h"
#include "HttpRequest.h"
#include "NetworkUtils.h"
#include "RemoteSession.h"
#include "base/FloodLog.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "clients/NetworkContract.h"

namespace {

// One link in this state is enough to make the whole network routable.
constexpr const char* kRoutable = "routable";

}  // namespace

CameraSwitch::CameraSwitch(sd_event* loop, Hooks hooks)
    : hooks_(std::move(hooks)), session_(loop, [](CameraDeadline deadline) {
          CameraSession::Outcome outcome;
          outcome.ok = SetupRemoteSession(outcome.socket, deadline);
          return outcome;
      }) {}

// Replaces the whole map, so links missing from `states` are forgotten. Routability is recomputed
// here, but nothing is announced.
void CameraSwitch::SeedLinkStates(const std::map<std::string, std::string>& states) {
    linkStates_ = states;
    UpdateRoutable();
}

void CameraSwitch::UpdateRoutable() {
    // Recomputed from scratch on every change. An empty map gives false. For example,
    // {"2":"routable","3":"no-carrier"} gives true, and turning "2" into "degraded" then gives
    // false.
    networkRoutable_ = false;
    for (const auto& [index, state] : linkStates_)
        if (state == kRoutable) networkRoutable_ = true;
}

void CameraSwitch::UpdateProperty(const char* name, bool& stored, bool value) {
    // Only real changes are announced: setting true twice calls announce once. The stored flag
    // still changes when no announce hook is set.
    if (stored == value) return;
    stored = value;
    if (hooks_.announce) hooks_.announce(name);
}

int32_t CameraSwitch::GetCameraInfo(nlohmann::json& info, CameraDeadline deadline) {
    // A default-constructed deadline means none was given, so a fresh one is taken here and both
    // requests share it.
    if (deadline == CameraDeadline{}) deadline = CameraDeadlineFromNow();
    // The first path is tried first. The second is tried only when the first does not return 0,
    // under the same deadline, and its result is passed through unchanged.
    if (HttpRequest("GET", CameraUrl("/api/v1/marninfo"), info, nullptr, deadline) == 0) return 0;
    return HttpRequest("GET", CameraUrl("/api/v7/info"), info, nullptr, deadline);
}

int32_t CameraSwitch::GetDBusSession(nlohmann::json& answer, CameraDeadline deadline) {
    return HttpRequest("POST", CameraUrl("/api/v6/System.GetDBusSession"), answer, nullptr, deadline);
}

bool CameraSwitch::SetupRemoteSession(std::string& socket, CameraDeadline deadline) {
    // `socket` is written only on success, so on every false it keeps the value it had.
    if (deadline == CameraDeadline{}) deadline = CameraDeadlineFromNow();
    nlohmann::json info;
    // Only a negative result counts as failure. The info reply itself is not read any further.
    if (GetCameraInfo(info, deadline) < 0) {
        FLOOD_LOG(LOG_ERR, "Failed to call /api/v1/marninfo");
        return false;
    }
    nlohmann::json answer;
    if (GetDBusSession(answer, deadline) < 0) {
        FLOOD_LOG(LOG_ERR, "Failed to call /api/v6/System.GetDBusSession");
        return false;
    }
    // A reply that is not an object, lacks "socket", or holds a non-string there fails without a
    // log line.
    if (!answer.is_object() || !answer.contains("socket") || !answer["socket"].is_string()) return false;
    const std::string address = answer["socket"].get<std::string>();
    // The address must pass IsCameraSessionAddress against CameraHost() before it is handed back.
    if (!IsCameraSessionAddress(address, CameraHost())) {
        FLOOD_LOG(
            LOG_ERR,
            "SetupRemoteSession: the camera's D-Bus address is not a tcp: address of the camera, refused");
        return false;
    }
    socket = address;
    return true;
}

int32_t CameraSwitch::StartRemoteCamera(const std::string& host, const std::string& socket) {
    const char* name = "StartRemoteCamera";
    FLOOD_LOG(LOG_INFO, "%s, called", name);
    // The video input moves to the remote input first, and then the camera daemon joins the remote
    // bus. On either failure, -1 comes back and neither property changes.
    if (VideoUtils::StartCapture(VideoUtils::kRemoteInput) < 0) {
        FLOOD_LOG(LOG_ERR, "Failed to call StartCapture 1");
        return -1;
    }
    FLOOD_LOG(LOG_INFO, "%s, Video input switched OK", name);
    if (CamdUtils::ConnectRemoteBus(host, socket) < 0) {
        FLOOD_LOG(LOG_ERR, "Camera Daemon failed to connect to remote dbus");
        return -1;
    }
    FLOOD_LOG(LOG_INFO, "%s, Connect Camera Daemon to remote dbus OK", name);
    // Camera is announced before Connected. Connected takes the network's current routability, not
    // simply true.
    UpdateProperty("Camera", remoteCameraSelected_, true);
    UpdateProperty("Connected", connectedPublished_, networkRoutable_);
    return 0;
}

int32_t CameraSwitch::StartLocalCamera() {
    const char* name = "StartLocalCamera";
    FLOOD_LOG(LOG_INFO, "%s, called", name);
    // The reverse order of StartRemoteCamera: the camera daemon leaves the remote bus first, then
    // the video goes back to the local input.
    if (CamdUtils::DisconnectRemoteBus() < 0) {
        FLOOD_LOG(LOG_ERR, "Failed to call DisconnectRemoteBus");
        return -1;
    }
    FLOOD_LOG(LOG_INFO, "%s, Disconnect Camera Daemon from remote d-bus OK", name);
    if (VideoUtils::StartCapture(VideoUtils::kLocalInput) < 0) {
        FLOOD_LOG(LOG_ERR, "Failed to call StartCapture 0");
        return -1;
    }
    FLOOD_LOG(LOG_INFO, "%s, Video input switched OK", name);
    UpdateProperty("Camera", remoteCameraSelected_, false);
    UpdateProperty("Connected", connectedPublished_, networkRoutable_);
    return 0;
}

int32_t CameraSwitch::SetTimeServer(const std::string& ip, bool restart) {
    FLOOD_LOG(LOG_INFO, "SetTimeServer started");
    nlohmann::json response;
    const nlohmann::json body = {{"ip", ip}, {"restart", restart}};
    // No deadline is passed here, unlike the session requests. The reply body is dropped, and only
    // the request's result comes back.
    return HttpRequest("POST", CameraUrl("/api/v6/System.SetTimeServer"), response, &body);
}

int32_t CameraSwitch::OnSelectLocalCamera() {
    return StartLocalCamera();
}

void CameraSwitch::OnSelectRemoteCamera(HeldAnswer caller) {
    std::string address;
    // The unit's own address is read only as a gate; its text is not used. A negative result
    // becomes the caller's answer.
    const int32_t r = NetworkUtils::GetIPAddress(address);
    if (r < 0 || waiting_.callers.size() >= kMaxWaitingCallers) {
        // The caller is answered only if it can still be claimed.
        if (caller.claim()) caller.answer(r < 0 ? r : -1);
        return;
    }
    // The caller is queued before ReadSession, so a read already under way serves it too.
    waiting_.callers.push_back(std::move(caller));
    ReadSession();
}

void CameraSwitch::ReadSession() {
    // A read under way serves whoever asks meanwhile.
    if (session_.Running()) return;
    // When Start refuses, a default Outcome (ok false) is delivered at once, so the waiting
    // callers are answered -1 instead of being left waiting.
    if (!session_.Start([this](const CameraSession::Outcome& outcome) { SessionRead(outcome); })) {
        FLOOD_LOG(LOG_ERR, "%s: the camera's session cannot be read now", "SetupRemoteSession");
        SessionRead({});
    }
}

void CameraSwitch::SessionRead(const CameraSession::Outcome& outcome) {
    // waiting_ is taken whole, so events after this point wait for the next read rather than this
    // outcome. It is reset next because a moved-from vector is valid but unspecified.
    Waiting served = std::move(waiting_);
    waiting_ = {};
    // A mode other than client since the address came: the video stays where the mode put it.
    served.addressChanged = served.addressChanged && clientMode_;
    // A caller whose bound ran out had its failure answer: the video does not follow for it.
    std::vector<HeldAnswer> callers;
    for (HeldAnswer& caller : served.callers)
        if (caller.claim()) callers.push_back(std::move(caller));
    // There is nothing to switch for on a failed read, or when no claimed caller is left and no
    // address change counts. In those cases the callers left get -1 and the video stays where it
    // is. For example, one caller whose bound ran out and no address change leaves callers empty,
    // and nothing happens.
    if (!outcome.ok || (callers.empty() && !served.addressChanged)) {
        for (HeldAnswer& caller : callers) caller.answer(-1);
        return;
    }
    if (served.addressChanged) FLOOD_LOG(LOG_INFO, "Connected to Remote Camera");
    // One switch serves every caller and the address change together, and each caller is answered
    // with this same result.
    const int32_t r = StartRemoteCamera(CameraHost(), outcome.socket);
    if (served.addressChanged) {
        // Only an address change falls back to the local camera on failure. A caller alone gets
        // the negative result, with the video wherever StartRemoteCamera left it.
        if (r < 0) {
            FLOOD_LOG(LOG_ERR, "Failed to select Remote Camera");
            FLOOD_LOG(LOG_ERR, "Switching back to Local Camera");
            if (StartLocalCamera() < 0) FLOOD_LOG(LOG_ERR, "Failed to select Local Camera");
        } else {
            FLOOD_LOG(LOG_INFO, "Remote Camera Selected - OK");
        }
    }
    // Answered after the switch, so a caller that hears 0 finds the video on the remote camera.
    for (HeldAnswer& caller : callers) caller.answer(r);
}

void CameraSwitch::OnModeChanged(const std::string& mode) {
    FLOOD_LOG(LOG_INFO, "Network state changed:%s", base::Clipped(mode).c_str());
    // Client mode only records the mode and tells the camera list; the remote switch waits for an
    // IP address. Any other mode forces the local camera, and the list hears of the new mode only
    // when that switch succeeds.
    if (mode == Networkd::contract::wifi::kClient) {
        clientMode_ = true;
        if (hooks_.setWifiMode) hooks_.setWifiMode(true);
        return;
    }
    clientMode_ = false;
    if (StartLocalCamera() < 0) {
        FLOOD_LOG(LOG_ERR, "Failed to select Local Camera");
        return;
    }
    FLOOD_LOG(LOG_INFO, "Local Camera Selected - OK");
    if (hooks_.setWifiMode) hooks_.setWifiMode(false);
}

void CameraSwitch::OnIPAddressChanged(const std::string& address) {
    FLOOD_LOG(LOG_INFO, "Network IP changed:%s", base::Clipped(address).c_str());
    // Address changes outside client mode are ignored. clientMode_ is checked again in
    // SessionRead, since the mode may change while a read runs.
    if (!clientMode_) {
        FLOOD_LOG(LOG_INFO, "WiFi is in Host mode, do nothing");
        return;
    }
    FLOOD_LOG(LOG_INFO, "Wifi in the Client mode, are we connected to a remote camera?");
    if (!NetworkUtils::IsValidIp(address)) return;
    // A flag, not a count: several address changes during one read lead to a single switch.
    waiting_.addressChanged = true;
    ReadSession();
}

void CameraSwitch::OnSSIDChanged(const std::string& ssid) {
    FLOOD_LOG(LOG_INFO, "Network ssid changed:%s",
              base::Clipped(ssid, NetworkUtils::kLoggedSsidBytes).c_str());
    // The SSID is logged clipped but passed on whole.
    if (hooks_.setSsid) hooks_.setSsid(ssid);
}

void CameraSwitch::OnLinkStateChanged(const std::map<std::string, std::string>& links,
                                      const std::string& linkIndex, const std::string& state) {
    // Only links in networkctl's current list count. A change for an unlisted index is dropped
    // without touching linkStates_.
    if (!links.count(linkIndex)) return;
    const auto known = linkStates_.find(linkIndex);
    // An index seen for the first time logs an empty previous state.
    const std::string last = known == linkStates_.end() ? std::string() : known->second;
    const bool wasRoutable = networkRoutable_;
    linkStates_[linkIndex] = state;
    UpdateRoutable();
    // Only changes in the whole network's routability log as connect or disconnect. For example,
    // with link 2 routable, link 3 becoming routable logs a plain status change.
    if (!wasRoutable && networkRoutable_) {
        FLOOD_LOG(LOG_INFO, "Network connected %s -> %s", base::Clipped(last).c_str(),
                  base::Clipped(state).c_str());
    } else if (wasRoutable && !networkRoutable_) {
        FLOOD_LOG(LOG_INFO, "Network disconnect %s -> %s", base::Clipped(last).c_str(),
                  base::Clipped(state).c_str());
        // Losing routability clears Connected only while the remote camera is selected. Gaining it
        // announces nothing here; Connected is raised at the next camera switch.
        if (remoteCameraSelected_) UpdateProperty("Connected", connectedPublished_, false);
    } else {
        FLOOD_LOG(LOG_INFO, "Network status change %s -> %s", base::Clipped(last).c_str(),
                  base::Clipped(state).c_str());
    }
}
