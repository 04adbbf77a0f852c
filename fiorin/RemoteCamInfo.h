#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// One remote camera as the Bluetooth daemon scanned it, a value copied into and out of the list.
// A connection's Wi-Fi password is never part of it: it lives only as long as that connection.
struct RemoteCamInfo {
    std::string mac;                // "mac": what the associated-cameras setting holds
    std::string ssid;               // "remote-cam-info"."ssid": the list's key and the camera's name
    std::string model;              // "remote-cam-info"."deviceType"."string"
    std::string unavailableReason;  // why it cannot be joined now, when it cannot
    int32_t id = 0;                 // the number of cameras listed when the record was made
    bool available = false;
    bool associated = false;  // the MAC was in the associated-cameras setting
    bool connecting = false;  // a connection to it is queued or under way
    bool hasBleInfo = false;
    bool needsRefresh = false;  // the BLE information is a scan's, not a fresh BLE read's
    int32_t bleVersion = 0;
    std::string powerStatus;
    std::string wifiStatus;
    std::string wifiFrequency;
};

// How a scanned-device document fits a camera record.
enum class CameraDocument {
    Camera,        // read into the record
    NotACamera,    // not an object with "remote-cam-info" (a version-4 advert carries none)
    WrongMembers,  // a member is missing or of another JSON type; `why` names it
};

// Reads the fields a document carries into `record` (mac, ssid, model and the BLE information;
// the rest is the caller's). `record` is only complete when the result is Camera.
CameraDocument ReadCameraDocument(const nlohmann::json& document, RemoteCamInfo& record, std::string& why);

// The camera document of a record: "connected" when its SSID is the unit's current one,
// "associated" when its MAC is in `associatedCameras`, "unavailableReason" only for an
// unavailable camera and "bleInfo" only when the record has BLE information.
nlohmann::json CameraToJson(const RemoteCamInfo& record, const std::string& currentSsid,
                            const std::vector<std::string>& associatedCameras);
