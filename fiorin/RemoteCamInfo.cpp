/*
 * Reads a scanned-camera JSON document into a RemoteCamInfo and writes a record back out as JSON.
 * The typed-member helpers throw WrongMember, naming the member's path, when a member is missing
 * or of the wrong type. ReadCameraDocument catches that and reports WrongMembers with the reason.
 * CameraToJson derives "connected" and "associated" from the caller's current SSID and MAC list
 * rather than from the record's own flags.
 */
#include "RemoteCamInfo.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

using nlohmann::json;

struct WrongMember : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const json& Member(const json& object, const char* key, const char* path) {
    auto it = object.find(key);
    if (it == object.end()) throw WrongMember(std::string(path) + " is missing");
    return *it;
}

std::string Text(const json& object, const char* key, const char* path) {
    const json& value = Member(object, key, path);
    if (!value.is_string()) throw WrongMember(std::string(path) + " is not a string");
    return value.get<std::string>();
}

const json& Object(const json& object, const char* key, const char* path) {
    const json& value = Member(object, key, path);
    if (!value.is_object()) throw WrongMember(std::string(path) + " is not an object");
    return value;
}

int32_t Integer(const json& object, const char* key, const char* path) {
    const json& value = Member(object, key, path);
    // Unsigned values are checked first because the JSON library also counts them as integers; for
    // example, 3000000000 exceeds the int32 maximum and is rejected.
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            throw WrongMember(std::string(path) + " is out of range");
        return static_cast<int32_t>(value.get<uint64_t>());
    }
    // Only negative values reach this branch; for example, -5 passes, and a value below the int32
    // minimum is rejected.
    if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
            throw WrongMember(std::string(path) + " is out of range");
        return static_cast<int32_t>(v);
    }
    // Floating-point numbers, strings and other types all end here.
    throw WrongMember(std::string(path) + " is not an integer");
}

}  // namespace

CameraDocument ReadCameraDocument(const json& document, RemoteCamInfo& record, std::string& why) {
    // A missing "remote-cam-info" member is NotACamera, not WrongMembers, so a callers can log the
    // two cases differently.
    if (!document.is_object() || !document.contains("remote-cam-info")) return CameraDocument::NotACamera;
    try {
        const json& info = Object(document, "remote-cam-info", "remote-cam-info");
        // "mac" is read from the top level of the document, beside "remote-cam-info", not from
        // inside it.
        record.mac = Text(document, "mac", "mac");
        record.ssid = Text(info, "ssid", "remote-cam-info.ssid");
        record.model = Text(Object(info, "deviceType", "remote-cam-info.deviceType"), "string",
                            "remote-cam-info.deviceType.string");
        // When a member throws, the fields set before it stay in record; only a Camera result
        // means the record is complete.
        record.hasBleInfo = info.contains("ble-info");
        if (record.hasBleInfo) {
            const json& ble = Object(info, "ble-info", "ble-info");
            // Every BLE block read from a document is marked as needing a refresh; only a caller
            // that knows the read was fresh clears the mark.
            record.needsRefresh = true;
            record.bleVersion = Integer(ble, "bleVersion", "ble-info.bleVersion");
            record.powerStatus = Text(Object(ble, "powerStatus", "ble-info.powerStatus"), "string",
                                      "ble-info.powerStatus.string");
            record.wifiStatus = Text(Object(ble, "wifiStatus", "ble-info.wifiStatus"), "string",
                                     "ble-info.wifiStatus.string");
            record.wifiFrequency = Text(ble, "wifiFrequency", "ble-info.wifiFrequency");
        }
    } catch (const WrongMember& e) {
        why = e.what();
        return CameraDocument::WrongMembers;
    }
    return CameraDocument::Camera;
}

json CameraToJson(const RemoteCamInfo& record, const std::string& currentSsid,
                  const std::vector<std::string>& associatedCameras) {
    // "connected" compares SSIDs only, and "associated" searches the given MAC list, so the
    // record's own associated field is not used here.
    json camera = {
        {"id", record.id},
        {"name", record.ssid},
        {"model", record.model},
        {"available", record.available},
        {"connected", record.ssid == currentSsid},
        {"connecting", record.connecting},
        {"associated", std::find(associatedCameras.begin(), associatedCameras.end(), record.mac) !=
                           associatedCameras.end()},
    };
    // The reason is written only for an unavailable camera, so an available one has no
    // "unavailableReason" key at all.
    if (!record.available) camera["unavailableReason"] = record.unavailableReason;
    if (record.hasBleInfo)
        camera["bleInfo"] = {{"needsRefresh", record.needsRefresh},
                             {"version", record.bleVersion},
                             {"powerStatus", record.powerStatus},
                             {"wifiStatus", record.wifiStatus},
                             {"wifiFrequency", record.wifiFrequency}};
    return camera;
}
