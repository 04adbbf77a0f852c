/*
 * Holds the remote-camera list and the network state that shapes it: the current SSID, the Wi-Fi
 * mode and the associated MACs. Each of these is read and written under listMutex_. GetCameraList
 * rebuilds the list from the Bluetooth daemon, while Add and UpdateZephBle change single records
 * from documents. Association changes go to the settings daemon first, and the local copy is
 * updated only when the write succeeds. connections_ reaches the list through BeginConnection,
 * TakeConnection and EndConnection, and inFlight_ keeps each camera's connecting flag set across
 * rebuilds until its last connection ends.
 */
#include "RemoteCamList.h"

#include <algorithm>
#include <utility>

#include "BluetoothDaemonDbusHandler.h"
#include "ConnectionCodes.h"
#include "NetworkUtils.h"
#include "OutsideJson.h"
#include "base/FloodLog.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "clients/SettingsContract.h"
#include "clients/SettingsDaemonDbusHandler.h"

namespace {

using nlohmann::json;

constexpr const char* kHostModeReason = "WiFi is in Host mode";
constexpr const char* kAssociatedCamerasKey = "associatedCameras";

const char* Text(int32_t code) {
    return ConnectionCodeText(code).c_str();
}

bool Contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// connections_ is built from options_ after the move, so options_ must be declared before
// connections_ for those fields to be set.
RemoteCamList::RemoteCamList(sd_event* loop, Options options)
    : options_(std::move(options)),
      connections_(*this, loop, {options_.now, options_.zephWait, options_.joinBoundUsec}) {
    // The rebuild runs only when the options ask for it, and a failure is only logged; the list
    // then starts empty or partly built.
    if (options_.rebuild && GetCameraList() < 0) Log(LOG_ERR, "Failed to perform sync of camera list");
}

// ---- the list --------------------------------------------------------------------------------

int32_t RemoteCamList::FindLocked(const std::string& ssid) const {
    // The list position is the index that the getters take and that callers pass back; the first
    // record with the SSID wins.
    for (size_t i = 0; i < cameras_.size(); ++i)
        if (cameras_[i].ssid == ssid) return static_cast<int32_t>(i);
    return -1;
}

int32_t RemoteCamList::FindBySsid(const std::string& ssid) const {
    std::lock_guard<std::mutex> lock(listMutex_);
    return FindLocked(ssid);
}

bool RemoteCamList::UpdateAvailabilityLocked(RemoteCamInfo& record) const {
    // Any mode other than the client mode, including an empty one before the first read, makes the
    // camera unavailable.
    if (wifiMode_ != Networkd::contract::wifi::kClient) {
        record.unavailableReason = kHostModeReason;
        record.available = false;
    } else {
        record.unavailableReason.clear();
        record.available = true;
    }
    return record.available;
}

bool RemoteCamList::UpdateAvailability(RemoteCamInfo& record) const {
    std::lock_guard<std::mutex> lock(listMutex_);
    return UpdateAvailabilityLocked(record);
}

void RemoteCamList::SetWifiMode(bool client) {
    std::lock_guard<std::mutex> lock(listMutex_);
    wifiMode_ = client ? Networkd::contract::wifi::kClient : Networkd::contract::wifi::kHost;
    for (RemoteCamInfo& record : cameras_) UpdateAvailabilityLocked(record);
}

std::string RemoteCamList::WifiMode() const {
    std::lock_guard<std::mutex> lock(listMutex_);
    return wifiMode_;
}

std::string RemoteCamList::CurrentSsid() const {
    std::lock_guard<std::mutex> lock(listMutex_);
    return currentSsid_;
}

void RemoteCamList::SetCurrentSsid(const std::string& ssid) {
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        currentSsid_ = ssid;
    }
    // listMutex_ is a plain std::mutex and is released before this call, so any call from there
    // back into a locking method of this list will not block on it.
    connections_.OnSsidChanged(ssid);
}

std::vector<std::string> RemoteCamList::AssociatedCameras() const {
    std::lock_guard<std::mutex> lock(listMutex_);
    return associatedCameras_;
}

bool RemoteCamList::ReadDocumentLocked(const json& document, RemoteCamInfo& record, int32_t id) const {
    static constexpr const char* kCaller = "BluetoothDeviceToRemoteCamInfo";
    // The record is reset first, so no field from the caller's earlier contents survives a partial
    // read.
    record = RemoteCamInfo{};
    std::string why;
    switch (ReadCameraDocument(document, record, why)) {
        case CameraDocument::NotACamera:
            FLOOD_LOG(LOG_ERR, "Unknown JSON schema sent to %s, JSON string: %s", kCaller,
                      base::Clipped(OneLine(document)).c_str());
            return false;
        case CameraDocument::WrongMembers:
            FLOOD_LOG(LOG_WARNING, "%s: camera document skipped, %s: %s", kCaller, why.c_str(),
                      base::Clipped(OneLine(document)).c_str());
            return false;
        case CameraDocument::Camera:
            break;
    }
    record.id = id;
    record.associated = Contains(associatedCameras_, record.mac);
    // A rebuild or a fresh document must not forget that a connection to the camera is under way.
    record.connecting = inFlight_.count(record.ssid) > 0;
    // Available starts true here; callers that apply the Wi-Fi mode call UpdateAvailabilityLocked
    // afterwards.
    record.available = true;
    return true;
}

bool RemoteCamList::BluetoothDeviceToRemoteCamInfo(const json& document, RemoteCamInfo& record) const {
    std::lock_guard<std::mutex> lock(listMutex_);
    return ReadDocumentLocked(document, record, static_cast<int32_t>(cameras_.size()));
}

std::optional<RemoteCamInfo> RemoteCamList::Add(const std::string& text) {
    std::optional<json> document = ParseOutsideJson(text);
    if (!document) {
        FLOOD_LOG(LOG_INFO, "%s: Could not parse json string: %s", "Add", base::Clipped(text).c_str());
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(listMutex_);
    RemoteCamInfo record;
    if (!ReadDocumentLocked(*document, record, static_cast<int32_t>(cameras_.size()))) return std::nullopt;
    // A document whose SSID is already listed is not added and gives nullopt, just as an
    // unreadable one does.
    if (FindLocked(record.ssid) >= 0) return std::nullopt;
    cameras_.push_back(record);
    return record;
}

int32_t RemoteCamList::UpdateZephBle(const std::string& text) {
    std::optional<json> document = ParseOutsideJson(text);
    if (!document) return -1;
    std::lock_guard<std::mutex> lock(listMutex_);
    RemoteCamInfo record;
    // The id 0 passed here is a placeholder; the stored record's id replaces it below.
    if (!ReadDocumentLocked(*document, record, 0)) return -1;
    const int32_t index = FindLocked(record.ssid);
    if (index < 0) return -1;
    RemoteCamInfo& stored = cameras_[index];
    record.id = stored.id;
    // Either source of the connecting flag keeps it set, so a fresh BLE document cannot clear a
    // connection that is under way.
    record.connecting = stored.connecting || record.connecting;
    // This document comes from a BLE read, so its BLE information is current.
    record.needsRefresh = false;
    UpdateAvailabilityLocked(record);
    stored = std::move(record);
    return index;
}

json RemoteCamList::CameraToJsonLocked(const RemoteCamInfo& record) const {
    return ::CameraToJson(record, currentSsid_, associatedCameras_);
}

json RemoteCamList::CameraToJson(const RemoteCamInfo& record) const {
    std::lock_guard<std::mutex> lock(listMutex_);
    return CameraToJsonLocked(record);
}

json RemoteCamList::ToJson() const {
    std::lock_guard<std::mutex> lock(listMutex_);
    json list = json::array();
    for (const RemoteCamInfo& record : cameras_) list.push_back(CameraToJsonLocked(record));
    return list;
}

std::string RemoteCamList::GetCameraJson(int32_t index) const {
    std::lock_guard<std::mutex> lock(listMutex_);
    if (cameras_.empty()) return "";
    // -1 selects the last record; for example, with 3 cameras it becomes 2.
    if (index == -1) index = static_cast<int32_t>(cameras_.size()) - 1;
    if (index < 0 || static_cast<size_t>(index) >= cameras_.size()) return "";
    return OneLine(CameraToJsonLocked(cameras_[index]));
}

int32_t RemoteCamList::GetCamera(int32_t index, RemoteCamInfo& out) const {
    std::lock_guard<std::mutex> lock(listMutex_);
    if (cameras_.empty()) return -1;
    if (index == -1) index = static_cast<int32_t>(cameras_.size()) - 1;
    if (index < 0 || static_cast<size_t>(index) >= cameras_.size()) return -1;
    out = cameras_[index];
    return 0;
}

int32_t RemoteCamList::GetCameraList() {
    const auto now = options_.now();
    const auto previous = lastRebuild_;
    // Logs the code's text with the underlying result and returns the code, so each early return
    // reports which stage failed.
    auto fail = [](int32_t code, int result) {
        FLOOD_LOG(LOG_INFO, "%s: %d", Text(code), result);
        return code;
    };

    std::string ssid, mode;
    int32_t result = 0;
    int r = NetworkUtils::GetSSID(ssid, result);
    if (r < 0) return fail(GET_NETWORK_STATE_FAILED, r);
    r = NetworkUtils::GetMode(mode, result);
    if (r < 0) return fail(GET_NETWORK_STATE_FAILED, r);
    {
        // Kept when what follows fails: the start-up takes the mode from here.
        std::lock_guard<std::mutex> lock(listMutex_);
        currentSsid_ = ssid;
        wifiMode_ = mode;
    }
    std::vector<std::string> associated;
    r = Settingsd::SettingsDaemonDbusHandler::GetSetting(Settingsd::contract::section::kRemoteDevices,
                                                         kAssociatedCamerasKey, associated);
    if (r < 0) return fail(GET_ASSOCIATED_SETTING_FAILED, r);
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        associatedCameras_ = associated;
    }

    // try_to_lock avoids waiting for a connection; the rebuild is skipped rather than run while a
    // connection holds that mutex.
    std::unique_lock<std::mutex> connection(connections_.ConnectionMutex(), std::try_to_lock);
    if (!connection.owns_lock()) {
        // A connection is switching or joining: the list stays as the connection sees it.
        lastRebuild_ = now;
        return 0;
    }

    {
        std::lock_guard<std::mutex> lock(listMutex_);
        // The list is emptied before the daemon is asked, so a failure from here on leaves it
        // empty.
        cameras_.clear();
    }
    std::string text;
    r = Bluetoothd::BluetoothDaemonDbusHandler::GetRemoteCameras(text);
    if (r < 0) return fail(GET_CAMERA_LIST_FAILED, r);
    std::optional<json> documents = ParseOutsideJson(text);
    // A JSON null is accepted as no cameras, giving an empty list; any other non-array value is a
    // parse failure.
    if (!documents || !(documents->is_array() || documents->is_null())) {
        FLOOD_LOG(LOG_INFO, "%s", Text(PARSE_CAMERA_LIST_FAILED));
        return PARSE_CAMERA_LIST_FAILED;
    }
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        if (documents->is_array()) {
            for (const json& document : *documents) {
                RemoteCamInfo record;
                if (!ReadDocumentLocked(document, record, static_cast<int32_t>(cameras_.size()))) continue;
                // The mode was just read: a camera that cannot be joined says so at once.
                UpdateAvailabilityLocked(record);
                cameras_.push_back(std::move(record));
            }
        }
    }

    // The BLE read runs only when at least 5 s have passed since the last rebuild; for example, 15
    // s after one at 10 s is 5,000,000,000 ns, which passes, while 14 s does not.
    if (now - previous > std::chrono::nanoseconds(4999999999)) {
        r = Bluetoothd::BluetoothDaemonDbusHandler::ReadZephBle();
        if (r < 0) return fail(ZEPH_READ_FAILED, r);
    }
    lastRebuild_ = now;
    return 0;
}

int32_t RemoteCamList::UpdateSettingList(const std::string& section, const std::string& key,
                                         const std::string& value, bool remove,
                                         std::vector<std::string>& stored) {
    std::vector<std::string> list;
    int32_t r = Settingsd::SettingsDaemonDbusHandler::GetSetting(section, key, list);
    if (r < 0) return r;
    auto it = std::find(list.begin(), list.end(), value);
    // True when there is nothing to change: removing a MAC that is not listed, or adding one that
    // already is; stored then gets the list as read.
    if (remove == (it == list.end())) {
        stored = std::move(list);
        return r;
    }
    // stored changes only after the write succeeds, so on failure the caller's copy keeps the old
    // list.
    if (remove)
        list.erase(it);
    else
        list.push_back(value);
    r = Settingsd::SettingsDaemonDbusHandler::SetSetting(section, key, list);
    if (r < 0) return r;
    stored = std::move(list);
    return r;
}

int32_t RemoteCamList::Associate(const std::string& ssid, bool remove) {
    std::string mac;
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        const int32_t index = FindLocked(ssid);
        if (index < 0) return SSID_NOT_A_CAMERA;
        mac = cameras_[index].mac;
    }
    std::vector<std::string> stored;
    if (UpdateSettingList(Settingsd::contract::section::kRemoteDevices, kAssociatedCamerasKey, mac, remove,
                          stored) < 0)
        return ASSOCIATION_FAILED;
    // The list is locked again only to store the settings daemon's list as written.
    std::lock_guard<std::mutex> lock(listMutex_);
    associatedCameras_ = std::move(stored);
    return 0;
}

int32_t RemoteCamList::CheckSsid(const std::string& ssid) const {
    if (FindBySsid(ssid) >= 0) return 0;
    FLOOD_LOG(LOG_INFO, "%s: %d", Text(SSID_NOT_A_CAMERA), -1);
    return SSID_NOT_A_CAMERA;
}

int32_t RemoteCamList::SetConnecting(const std::string& ssid, bool connecting) {
    std::lock_guard<std::mutex> lock(listMutex_);
    const int32_t index = FindLocked(ssid);
    if (index >= 0) cameras_[index].connecting = connecting;
    return index;
}

// ---- the list as a connection sees and changes it -----------------------------------------------

bool RemoteCamList::BeginConnection(const std::string& ssid, std::string* listDocument) {
    std::lock_guard<std::mutex> lock(listMutex_);
    const int32_t index = FindLocked(ssid);
    if (index < 0) return false;
    cameras_[index].connecting = true;
    // Each begin adds an entry for the SSID; EndConnection removes one, and the flag stays set
    // until none remain.
    inFlight_.insert(ssid);
    // The document is built under the same lock, so it shows this camera as connecting.
    if (listDocument != nullptr) {
        json list = json::array();
        for (const RemoteCamInfo& record : cameras_) list.push_back(CameraToJsonLocked(record));
        *listDocument = OneLine(list);
    }
    return true;
}

std::optional<ConnectionCameras::Target> RemoteCamList::TakeConnection(const std::string& ssid) {
    std::lock_guard<std::mutex> lock(listMutex_);
    const int32_t index = FindLocked(ssid);
    if (index < 0) return std::nullopt;
    RemoteCamInfo& record = cameras_[index];
    // This sets the flag but adds no inFlight_ entry, so a rebuild clears it unless
    // BeginConnection also ran for the SSID.
    record.connecting = true;
    return Target{record.mac, record.model, wifiMode_};
}

void RemoteCamList::EndConnection(const std::string& ssid) {
    std::lock_guard<std::mutex> lock(listMutex_);
    auto it = inFlight_.find(ssid);
    if (it != inFlight_.end()) inFlight_.erase(it);
    // An entry for the SSID is still present while another connection to it is under way, and then
    // the flag stays set.
    if (inFlight_.count(ssid) == 0) {
        const int32_t index = FindLocked(ssid);
        if (index >= 0) cameras_[index].connecting = false;
    }
}

json RemoteCamList::DocumentOf(const std::string& ssid) const {
    std::lock_guard<std::mutex> lock(listMutex_);
    const int32_t index = FindLocked(ssid);
    return index >= 0 ? CameraToJsonLocked(cameras_[index]) : json();
}

bool RemoteCamList::JoinedNetwork(const std::string& ssid, const std::string& mac) {
    std::lock_guard<std::mutex> lock(listMutex_);
    // Only the stored SSID changes here; connections_ is not told, unlike through SetCurrentSsid.
    currentSsid_ = ssid;
    return Contains(associatedCameras_, mac);
}

int32_t RemoteCamList::RecordAssociation(const std::string& ssid, const std::string& mac) {
    std::vector<std::string> stored;
    const int32_t r = UpdateSettingList(Settingsd::contract::section::kRemoteDevices, kAssociatedCamerasKey,
                                        mac, false, stored);
    if (r < 0) return r;
    std::lock_guard<std::mutex> lock(listMutex_);
    associatedCameras_ = std::move(stored);
    const int32_t index = FindLocked(ssid);
    // The MAC is stored in the settings before the record's flag is set, and a settings failure
    // returns before any local change.
    if (index >= 0) cameras_[index].associated = true;
    return r;
}
