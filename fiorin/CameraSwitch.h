#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CameraSession.h"
#include "HeldAnswer.h"
#include "HttpRequest.h"

// Which camera the video shows, the local one or a remote camera whose Wi-Fi the unit has joined,
// and whether the unit's network is routable: the Camera and Connected properties of the service.
// Everything runs on the loop thread. The camera's HTTP requests run off it (CameraSession): the
// events that want the camera's session while one read runs share its outcome, so a camera that
// does not answer costs one bound for a burst of them; the switch (D-Bus calls) runs on the loop
// when the outcome is there, once for all of them, and only then are the callers answered.
class CameraSwitch {
public:
    struct Hooks {
        std::function<void(const char* property)> announce;    // PropertiesChanged of the service
        std::function<void(bool client)> setWifiMode;          // the camera list's Wi-Fi mode
        std::function<void(const std::string& ssid)> setSsid;  // the camera list's current SSID
    };

    CameraSwitch(sd_event* loop, Hooks hooks);

    bool IsRemoteCameraSelected() const { return remoteCameraSelected_; }
    bool IsConnected() const { return networkRoutable_; }
    void SetClientMode(bool client) { clientMode_ = client; }
    // Takes every listed link's state from networkctl, so Connected is right after a restart.
    void SeedLinkStates(const std::map<std::string, std::string>& states);

    // The camera's HTTP requests, with one deadline for all those of one event. Any thread.
    static int32_t GetCameraInfo(nlohmann::json& info, CameraDeadline deadline = {});
    static int32_t GetDBusSession(nlohmann::json& answer, CameraDeadline deadline = {});
    // The camera's D-Bus session address; false when it cannot be read or may not be used.
    static bool SetupRemoteSession(std::string& socket, CameraDeadline deadline = {});
    int32_t StartRemoteCamera(const std::string& host, const std::string& socket);
    int32_t StartLocalCamera();
    int32_t SetTimeServer(const std::string& ip, bool restart);

    int32_t OnSelectLocalCamera();
    // Answers -1 when no remote session can be set up, the network daemon's failure when the
    // address cannot be read, else StartRemoteCamera's result once the switch is done.
    void OnSelectRemoteCamera(HeldAnswer caller);
    void OnModeChanged(const std::string& mode);
    void OnIPAddressChanged(const std::string& address);
    void OnSSIDChanged(const std::string& ssid);
    // `links`: networkctl's list, taken after the change came (LinkWatch).
    void OnLinkStateChanged(const std::map<std::string, std::string>& links, const std::string& linkIndex,
                            const std::string& state);
    // True while the camera's session is read.
    bool ReadingSession() const { return session_.Running(); }

    // Callers that wait for one read at most; past them a caller is answered -1 at once.
    static constexpr size_t kMaxWaitingCallers = 256;

private:
    // The events that wait for the session read under way.
    struct Waiting {
        std::vector<HeldAnswer> callers;
        bool addressChanged = false;  // an IPAddressChanged in client mode
    };
    void ReadSession();
    void SessionRead(const CameraSession::Outcome& outcome);
    void UpdateProperty(const char* name, bool& stored, bool value);
    void UpdateRoutable();

    Hooks hooks_;
    bool clientMode_ = false;
    bool remoteCameraSelected_ = false;
    bool connectedPublished_ = false;
    bool networkRoutable_ = false;
    std::map<std::string, std::string> linkStates_;  // index -> last operational state
    Waiting waiting_;
    CameraSession session_;
};
