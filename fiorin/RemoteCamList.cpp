#include "RemoteCamList.h"

#include <algorithm>
#include <cerrno>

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

// A secret's bytes are overwritten before its memory goes back.
constexpr const char* kConnectCaller = "ConnectToCamera";

void Wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

}  // namespace

RemoteCamList::RemoteCamList(sd_event* loop, Options options)
    : options_(std::move(options)), queue_(loop), sender_(queue_.GetSender()) {
    worker_ = std::thread([this] { Work(); });
    if (options_.rebuild && GetCameraList() < 0) Log(LOG_ERR, "Failed to perform sync of camera list");
}

RemoteCamList::~RemoteCamList() {
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        stopping_ = true;
        for (Request& request : requests_) Wipe(request.password);
        requests_.clear();
        for (ZephWait& wait : zephWaits_) Wipe(wait.pending.password);
        zephWaits_.clear();
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

// ---- the list --------------------------------------------------------------------------------

int32_t RemoteCamList::FindLocked(const std::string& ssid) const {
    for (size_t i = 0; i < cameras_.size(); ++i)
        if (cameras_[i].ssid == ssid) return static_cast<int32_t>(i);
    return -1;
}

int32_t RemoteCamList::FindBySsid(const std::string& ssid) const {
    std::lock_guard<std::mutex> lock(listMutex_);
    return FindLocked(ssid);
}

bool RemoteCamList::UpdateAvailabilityLocked(RemoteCamInfo& record) const {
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
        if (!lateJoin_ || lateJoin_->ssid != ssid || ssid.empty()) return;
        lateJoin_.reset();
        const int32_t index = FindLocked(ssid);
        if (index < 0) return;
        FLOOD_LOG(LOG_INFO,
                  "%s: the network daemon joined %s after its Connect ran out: the connection goes on",
                  kConnectCaller, base::Clipped(ssid, NetworkUtils::kLoggedSsidBytes).c_str());
        cameras_[index].connecting = true;
        inFlight_.insert(ssid);
        requests_.push_back({ssid, "", true});
    }
    wake_.notify_all();
}

std::vector<std::string> RemoteCamList::AssociatedCameras() const {
    std::lock_guard<std::mutex> lock(listMutex_);
    return associatedCameras_;
}

bool RemoteCamList::ReadDocumentLocked(const json& document, RemoteCamInfo& record, int32_t id) const {
    static constexpr const char* kCaller = "BluetoothDeviceToRemoteCamInfo";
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
    record.available = true;
    return true;
}

bool RemoteCamList::BluetoothDeviceToRemoteCamInfo(const json& document, RemoteCamInfo& record) const {
    std::lock_guard<std::mutex> lock(listMutex_);
    return ReadDocumentLocked(document, record, static_cast<int32_t>(cameras_.size()));
}

bool RemoteCamList::Add(const std::string& text) {
    std::optional<json> document = ParseOutsideJson(text);
    if (!document) {
        FLOOD_LOG(LOG_INFO, "%s: Could not parse json string: %s", "Add", base::Clipped(text).c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(listMutex_);
    RemoteCamInfo record;
    if (!ReadDocumentLocked(*document, record, static_cast<int32_t>(cameras_.size()))) return false;
    if (FindLocked(record.ssid) >= 0) return false;
    cameras_.push_back(std::move(record));
    return true;
}

int32_t RemoteCamList::UpdateZephBle(const std::string& text) {
    std::optional<json> document = ParseOutsideJson(text);
    if (!document) return -1;
    std::lock_guard<std::mutex> lock(listMutex_);
    RemoteCamInfo record;
    if (!ReadDocumentLocked(*document, record, 0)) return -1;
    const int32_t index = FindLocked(record.ssid);
    if (index < 0) return -1;
    RemoteCamInfo& stored = cameras_[index];
    record.id = stored.id;
    record.connecting = stored.connecting || record.connecting;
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

    std::unique_lock<std::mutex> connection(connectionMutex_, std::try_to_lock);
    if (!connection.owns_lock()) {
        // A connection is switching or joining: the list stays as the connection sees it.
        lastRebuild_ = now;
        return 0;
    }

    {
        std::lock_guard<std::mutex> lock(listMutex_);
        cameras_.clear();
    }
    std::string text;
    r = Bluetoothd::BluetoothDaemonDbusHandler::GetRemoteCameras(text);
    if (r < 0) return fail(GET_CAMERA_LIST_FAILED, r);
    std::optional<json> documents = ParseOutsideJson(text);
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
    if (remove == (it == list.end())) {
        stored = std::move(list);
        return r;
    }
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

// ---- the connection --------------------------------------------------------------------------

std::string RemoteCamList::RequestConnection(const std::string& ssid, const std::string& password,
                                             int32_t& code) {
    FLOOD_LOG(LOG_INFO, "%s: connection to remote camera %s requested", "OnConnectToRemoteCamera",
              base::Clipped(ssid, NetworkUtils::kLoggedSsidBytes).c_str());
    code = CheckSsid(ssid);
    if (code < 0) return ConnectionCodeText(code);
    std::string text;
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        const int32_t index = FindLocked(ssid);
        if (index < 0) {
            code = SSID_NOT_A_CAMERA;
            return ConnectionCodeText(code);
        }
        if (requests_.size() + zephWaits_.size() >= kMaxWaitingRequests) {
            // Refused before anything is marked: the camera's record stays as it was.
            code = ACCESS_POINT_FAILED;
            FLOOD_LOG(LOG_INFO, "%s: %zu connection requests already wait: %d", "OnConnectToRemoteCamera",
                      kMaxWaitingRequests, code);
            return ConnectionCodeText(code);
        }
        cameras_[index].connecting = true;
        inFlight_.insert(ssid);
        json list = json::array();
        for (const RemoteCamInfo& record : cameras_) list.push_back(CameraToJsonLocked(record));
        text = OneLine(list);
        requests_.push_back({ssid, password});
    }
    wake_.notify_all();
    return text;
}

void RemoteCamList::Work() {
    // A client's flood of requests must not flood the log through the connections it starts.
    base::FloodLog log;
    base::FloodLog::Scope scope(log);
    std::unique_lock<std::mutex> lock(listMutex_);
    while (true) {
        auto ready = [this] {
            const auto now = options_.now();
            return stopping_ || !requests_.empty() ||
                   std::any_of(zephWaits_.begin(), zephWaits_.end(),
                               [&](const ZephWait& wait) { return wait.Settled(now); });
        };
        const std::optional<std::chrono::steady_clock::time_point> deadline = NextZephDeadlineLocked();
        if (deadline) {
            // The options' clock decides whether a wait ran out; the condition's own clock only
            // wakes the worker to look.
            wake_.wait_for(lock, std::max(*deadline - options_.now(), std::chrono::steady_clock::duration{}),
                           ready);
        } else {
            wake_.wait(lock, ready);
        }
        if (stopping_) return;
        // A camera that has configured itself goes first: its user has waited longest.
        if (ResumeZeph(lock)) continue;
        if (requests_.empty()) continue;
        Request request = std::move(requests_.front());
        requests_.pop_front();
        lock.unlock();
        const std::string ssid = request.ssid;
        try {
            ConnectToCamera(std::move(request));
        } catch (const std::exception& e) {
            FLOOD_LOG(LOG_ERR, "%s: the connection ended with an exception: %s", "ConnectToCamera", e.what());
            EndConnection(ssid);
        } catch (...) {
            FLOOD_LOG(LOG_ERR, "%s: the connection ended with an unknown exception", "ConnectToCamera");
            EndConnection(ssid);
        }
        lock.lock();
    }
}

nlohmann::json RemoteCamList::DocumentOf(const std::string& ssid) const {
    std::lock_guard<std::mutex> lock(listMutex_);
    const int32_t index = FindLocked(ssid);
    return index >= 0 ? CameraToJsonLocked(cameras_[index]) : json();
}

void RemoteCamList::Post(int32_t code, json camera) {
    sender_.Post([this, code, camera = std::move(camera)] { statusSignal.emit(code, camera); });
}

void RemoteCamList::Publish(int32_t code, const std::string& ssid) {
    Post(code, DocumentOf(ssid));
}

void RemoteCamList::PublishEnd(int32_t code, const std::string& ssid) {
    // The document shows the camera as the step left it; the list is done with the connection
    // before anyone hears of its end.
    json camera = DocumentOf(ssid);
    EndConnection(ssid);
    Post(code, std::move(camera));
}

void RemoteCamList::EndConnection(const std::string& ssid) {
    std::lock_guard<std::mutex> lock(listMutex_);
    auto it = inFlight_.find(ssid);
    if (it != inFlight_.end()) inFlight_.erase(it);
    if (inFlight_.count(ssid) == 0) {
        const int32_t index = FindLocked(ssid);
        if (index >= 0) cameras_[index].connecting = false;
    }
}

void RemoteCamList::ConnectToCamera(Request request) {
    std::unique_lock<std::mutex> connection(connectionMutex_);
    Pending pending;
    std::string mode;
    const bool listed = TakeRequest(request, pending, mode);
    Wipe(request.password);
    if (request.joined) {
        if (listed)
            Joined(pending);
        else
            PublishEnd(SSID_NOT_A_CAMERA, request.ssid);
        return;
    }
    // The camera may have left the list between the request and now.
    const Ending ending =
        listed ? RunSteps(pending, mode) : Ending{SSID_NOT_A_CAMERA, LOG_INFO, SSID_NOT_A_CAMERA};
    if (ending.code != 0) {
        PublishEnd(ending.code, request.ssid);
        FLOOD_LOG(ending.priority, "%s: %d", Text(ending.code), ending.detail);
    }
    Wipe(pending.password);
}

bool RemoteCamList::TakeRequest(const Request& request, Pending& pending, std::string& mode) {
    std::lock_guard<std::mutex> lock(listMutex_);
    const int32_t index = FindLocked(request.ssid);
    if (index < 0) return false;
    RemoteCamInfo& record = cameras_[index];
    record.connecting = true;
    pending = {request.ssid, record.mac, record.model, request.password};
    mode = wifiMode_;
    return true;
}

RemoteCamList::Ending RemoteCamList::RunSteps(const Pending& pending, const std::string& mode) {
    if (mode == Networkd::contract::wifi::kHost) {
        FLOOD_LOG(LOG_INFO, "%s: Switching WiFi mode", kConnectCaller);
        const int r = NetworkUtils::ChangeMode(Networkd::contract::wifi::kClient);
        if (r < 0) return {CHANGE_MODE_FAILED, LOG_ERR, r};
        Publish(SWITCHED_TO_CLIENT, pending.ssid);
    }
    Publish(CONNECTION_STARTED, pending.ssid);
    if (pending.model == Bluetoothd::contract::kWirelessEditionModel) return ConfigureZeph(pending);
    ConnectToAccessPoint(pending);
    return {};
}

RemoteCamList::Ending RemoteCamList::ConfigureZeph(const Pending& pending) {
    // The outcome may come back before the call's own reply does: the wait is there before the
    // call goes out.
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        zephWaits_.push_back({pending, options_.now() + options_.zephWait, std::nullopt, false});
    }
    const int r = Bluetoothd::BluetoothDaemonDbusHandler::ConfigZephBle(pending.mac);
    if (r < 0) {
        std::lock_guard<std::mutex> lock(listMutex_);
        // The last wait for this camera is the one just added: only this worker adds waits.
        for (auto it = zephWaits_.rbegin(); it != zephWaits_.rend(); ++it) {
            if (it->pending.ssid != pending.ssid) continue;
            Wipe(it->pending.password);
            zephWaits_.erase(std::next(it).base());
            break;
        }
        return {ZEPH_CONFIGURATION_FAILED, LOG_ERR, r};
    }
    // The camera configures itself over BLE for a while; other joins and rebuilds go on meanwhile.
    return {0, LOG_INFO, 0, false};
}

std::optional<std::chrono::steady_clock::time_point> RemoteCamList::NextZephDeadlineLocked() const {
    std::optional<std::chrono::steady_clock::time_point> next;
    for (const ZephWait& wait : zephWaits_)
        if (!next || wait.until < *next) next = wait.until;
    return next;
}

bool RemoteCamList::ResumeZeph(std::unique_lock<std::mutex>& list) {
    const auto now = options_.now();
    auto it = std::find_if(zephWaits_.begin(), zephWaits_.end(),
                           [&](const ZephWait& wait) { return wait.Settled(now); });
    if (it == zephWaits_.end()) return false;
    ZephWait wait = std::move(*it);
    zephWaits_.erase(it);
    list.unlock();
    const std::string ssid = wait.pending.ssid;
    try {
        ContinueZeph(std::move(wait));
    } catch (const std::exception& e) {
        FLOOD_LOG(LOG_ERR, "%s: the connection ended with an exception: %s", "FinishZephConnection",
                  e.what());
        EndConnection(ssid);
    } catch (...) {
        FLOOD_LOG(LOG_ERR, "%s: the connection ended with an unknown exception", "FinishZephConnection");
        EndConnection(ssid);
    }
    list.lock();
    return true;
}

void RemoteCamList::ContinueZeph(ZephWait wait) {
    const std::string& ssid = wait.pending.ssid;
    if (!wait.outcome) {
        if (wait.bluetoothGone)
            FLOOD_LOG(LOG_ERR, "%s: the Bluetooth daemon left before %s was configured", kConnectCaller,
                      base::Clipped(ssid, NetworkUtils::kLoggedSsidBytes).c_str());
        else
            FLOOD_LOG(LOG_ERR, "%s: no ConfiguredZephBle for %s within %lld s", kConnectCaller,
                      base::Clipped(ssid, NetworkUtils::kLoggedSsidBytes).c_str(),
                      static_cast<long long>(
                          std::chrono::duration_cast<std::chrono::seconds>(options_.zephWait).count()));
    }
    if (!wait.outcome || !*wait.outcome) {
        PublishEnd(ZEPH_CONFIGURATION_FAILED, ssid);
        FLOOD_LOG(LOG_ERR, "%s: %d", Text(ZEPH_CONFIGURATION_FAILED), ZEPH_CONFIGURATION_FAILED);
        Wipe(wait.pending.password);
        return;
    }
    Publish(ZEPH_CONFIGURED, ssid);
    {
        std::lock_guard<std::mutex> connection(connectionMutex_);
        ConnectToAccessPoint(wait.pending);
    }
    Wipe(wait.pending.password);
}

void RemoteCamList::ConnectToAccessPoint(const Pending& pending) {
    const std::string& ssid = pending.ssid;
    {
        // A new join leaves an older late one behind.
        std::lock_guard<std::mutex> lock(listMutex_);
        lateJoin_.reset();
    }
    int32_t result = 0;
    const int r = NetworkUtils::Connect(ssid, pending.password, result, options_.joinBoundUsec);
    if (r < 0) {
        if (r == -ETIMEDOUT) {
            // The network daemon may still join once the bound is out; the video then follows
            // that network, and so does the connection (SetCurrentSsid).
            std::lock_guard<std::mutex> lock(listMutex_);
            lateJoin_ = Pending{ssid, pending.mac, pending.model, {}};
        }
        PublishEnd(ACCESS_POINT_FAILED, ssid);
        FLOOD_LOG(LOG_INFO, "%s: %d", Text(ACCESS_POINT_FAILED), r);
        return;
    }
    Joined(pending);
}

void RemoteCamList::Joined(const Pending& pending) {
    const std::string& ssid = pending.ssid;
    int r = 0;
    Publish(ACCESS_POINT_CONNECTED, ssid);
    bool associated = false;
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        currentSsid_ = ssid;
        // The cache, not the record's flag: a removal since the record was made counts.
        associated = Contains(associatedCameras_, pending.mac);
    }
    if (!associated) {
        std::vector<std::string> stored;
        r = UpdateSettingList(Settingsd::contract::section::kRemoteDevices, kAssociatedCamerasKey,
                              pending.mac, false, stored);
        if (r < 0) {
            PublishEnd(ASSOCIATION_FAILED, ssid);
            FLOOD_LOG(LOG_INFO, "%s: %d", Text(ASSOCIATION_FAILED), r);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(listMutex_);
            associatedCameras_ = std::move(stored);
            const int32_t index = FindLocked(ssid);
            if (index >= 0) cameras_[index].associated = true;
        }
        Publish(ASSOCIATED, ssid);
    }
    PublishEnd(CONNECTION_COMPLETED, ssid);
}

void RemoteCamList::FinishZephConnection(bool success, const std::string& text) {
    static constexpr const char* kCaller = "FinishZephConnection";
    FLOOD_LOG(LOG_INFO, "%s: Resuming connection to Orvo Zeph...", kCaller);
    std::optional<json> document = ParseOutsideJson(text);
    RemoteCamInfo record;
    std::string why;
    if (!document || ReadCameraDocument(*document, record, why) != CameraDocument::Camera) {
        FLOOD_LOG(LOG_INFO, "%s: Could not parse json string: %s", kCaller, base::Clipped(text).c_str());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        auto ours = std::find_if(zephWaits_.begin(), zephWaits_.end(), [&](const ZephWait& wait) {
            return wait.pending.ssid == record.ssid && !wait.outcome && !wait.bluetoothGone;
        });
        if (ours == zephWaits_.end()) {
            // Another client asked the Bluetooth daemon, or our wait is over: our Wi-Fi stays.
            FLOOD_LOG(LOG_INFO, "%s: ConfiguredZephBle for %s is not one this unit waits for, ignored",
                      kCaller, base::Clipped(record.ssid, NetworkUtils::kLoggedSsidBytes).c_str());
            return;
        }
        ours->outcome = success;
    }
    wake_.notify_all();
}

void RemoteCamList::OnBluetoothGone() {
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        if (zephWaits_.empty()) return;
        for (ZephWait& wait : zephWaits_)
            if (!wait.outcome) wait.bluetoothGone = true;
    }
    wake_.notify_all();
}
