#pragma once

#include <sigc++/sigc++.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "RemoteCamList.h"

// What the remote camera service publishes; the service object implements it, a test records it.
class RemoteCamEmitter {
public:
    virtual ~RemoteCamEmitter() = default;
    // PropertiesChanged for FoundRemoteCameras with the list document `list` (code 0) as its value:
    // the list as it stands, not one rebuilt from the Bluetooth daemon, whose own list may not hold
    // a camera just added yet.
    virtual void EmitFoundRemoteCameras(const std::string& list) = 0;
    virtual void EmitNewCameraAdded(const std::string& document) = 0;
    virtual void EmitZephBleInfo(const std::string& document) = 0;
    virtual void EmitConnectionStatus(const std::string& document) = 0;
};

// The service's answers that concern the camera list and the connection, on the loop thread.
class RemoteCamSlots {
public:
    // Connects the list's connection steps (statusSignal) to OnConnectionStatus.
    RemoteCamSlots(RemoteCamList& list, RemoteCamEmitter& emitter);
    ~RemoteCamSlots();
    RemoteCamSlots(const RemoteCamSlots&) = delete;
    RemoteCamSlots& operator=(const RemoteCamSlots&) = delete;

    // The FoundRemoteCameras property: the rebuilt list's one-line document, or the code's text.
    std::string OnFoundRemoteCameras(int32_t& code);
    void OnDiscoveredRemoteCamera(const std::string& document);
    void OnNewZephBleData(const std::string& document);
    std::string OnConnectToRemoteCamera(const std::string& ssid, const std::string& password, int32_t& code);
    int32_t OnAssociateRemoteCamera(const std::string& ssid, bool remove);
    void OnConnectionStatus(int32_t code, const nlohmann::json& camera);

private:
    RemoteCamList& list_;
    RemoteCamEmitter& emitter_;
    sigc::connection status_;
};
