#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

// Which camera the video shows, the local one or a remote camera whose Wi-Fi the unit has joined,
// and whether the unit's network is routable: the Camera and Connected properties of the service.
// Everything runs on the loop thread; the HTTP requests and D-Bus calls block it.
class CameraSwitch {
public:
    struct Hooks {
        std::function<void(const char* property)> announce;    // PropertiesChanged of the service
        std::function<void(bool client)> setWifiMode;          // the camera list's Wi-Fi mode
        std::function<void(const std::string& ssid)> setSsid;  // the camera list's current SSID
    };

    explicit CameraSwitch(Hooks hooks);

    bool IsRemoteCameraSelected() const { return remoteCameraSelected_; }
    bool IsConnected() const { return networkRoutable_; }
    void SetClientMode(bool client) { clientMode_ = client; }
    // Takes every listed link's state from networkctl, so Connected is right after a restart.
    void SeedLinkStates(const std::map<std::string, std::string>& states);

    int32_t GetCameraInfo(nlohmann::json& info);
    int32_t GetDBusSession(nlohmann::json& answer);
    // The camera's D-Bus session address; false when it cannot be read or may not be used.
    bool SetupRemoteSession(std::string& socket);
    int32_t StartRemoteCamera(const std::string& host, const std::string& socket);
    int32_t StartLocalCamera();
    int32_t SetTimeServer(const std::string& ip, bool restart);

    int32_t OnSelectLocalCamera();
    // -1 when no remote session can be set up.
    int32_t OnSelectRemoteCamera();
    void OnModeChanged(const std::string& mode);
    void OnIPAddressChanged(const std::string& address);
    void OnSSIDChanged(const std::string& ssid);
    // `links`: networkctl's list, taken after the change came (LinkWatch).
    void OnLinkStateChanged(const std::map<std::string, std::string>& links, const std::string& linkIndex,
                            const std::string& state);

private:
    void UpdateProperty(const char* name, bool& stored, bool value);
    void UpdateRoutable();

    Hooks hooks_;
    bool clientMode_ = false;
    bool remoteCameraSelected_ = false;
    bool connectedPublished_ = false;
    bool networkRoutable_ = false;
    std::map<std::string, std::string> linkStates_;  // index -> last operational state
};
