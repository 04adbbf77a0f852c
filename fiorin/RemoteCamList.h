#pragma once

#include <systemd/sd-event.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ConnectionWorker.h"
#include "NetworkUtils.h"
#include "RemoteCamInfo.h"

// The remote cameras in range as the Bluetooth daemon scanned them, the unit's Wi-Fi mode and
// SSID as last seen and the cache of the cameras associated with this unit; the connection to one of
// them is its ConnectionWorker's.
//
// Threads: the loop thread calls everything here but the connection's part, which the worker calls.
// The list mutex guards every member below and is never held across a D-Bus call. A rebuild only
// tries the worker's connection mutex: while a connection holds it, the list stays as the
// connection sees it.
class RemoteCamList final : public ConnectionCameras {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Options {
        Clock now = [] { return std::chrono::steady_clock::now(); };
        // How long a wireless-edition connection waits for the Bluetooth daemon's ConfiguredZephBle.
        std::chrono::milliseconds zephWait = std::chrono::seconds(120);
        // Rebuild from the Bluetooth daemon at construction.
        bool rebuild = true;
        // How long the network daemon's Connect may take to join an access point.
        uint64_t joinBoundUsec = NetworkUtils::kJoinBoundUsec;
    };

    // `loop` is the loop of the calling thread, where the connection's steps are published.
    explicit RemoteCamList(sd_event* loop) : RemoteCamList(loop, Options{}) {}
    RemoteCamList(sd_event* loop, Options options);
    RemoteCamList(const RemoteCamList&) = delete;
    RemoteCamList& operator=(const RemoteCamList&) = delete;

    // Rebuilds the list from the network daemon, the associated-cameras setting and the Bluetooth
    // daemon: 0, or -100, -101, -103, -104, -110.
    int32_t GetCameraList();

    nlohmann::json ToJson() const;
    nlohmann::json CameraToJson(const RemoteCamInfo& record) const;
    // The one-line document of the record at `index` (-1: the last); empty when there is none.
    std::string GetCameraJson(int32_t index) const;
    int32_t GetCamera(int32_t index, RemoteCamInfo& out) const;
    int32_t FindBySsid(const std::string& ssid) const;

    // A record from a scanned-device document. False, logged, for a document that is not a
    // camera's or has members of other types: such a document enters no list.
    bool BluetoothDeviceToRemoteCamInfo(const nlohmann::json& document, RemoteCamInfo& record) const;
    // A DiscoveredRemoteCamera document: appended when its SSID is not listed yet. The record as
    // appended, or none.
    std::optional<RemoteCamInfo> Add(const std::string& text);
    // A NewZephBleData document: replaces the record with its SSID; its index, or -1.
    int32_t UpdateZephBle(const std::string& text);

    bool UpdateAvailability(RemoteCamInfo& record) const;
    void SetWifiMode(bool client);
    std::string WifiMode() const;
    std::string CurrentSsid() const;
    // The SSID of the network daemon's SSIDChanged; the connections hear of it too.
    void SetCurrentSsid(const std::string& ssid);
    std::vector<std::string> AssociatedCameras() const;

    // Adds or removes the camera's MAC in the associated-cameras setting: 0, -106, -108.
    int32_t Associate(const std::string& ssid, bool remove);

    int32_t CheckSsid(const std::string& ssid) const override;
    int32_t SetConnecting(const std::string& ssid, bool connecting);

    // Keeps `value` once in (or, removing, out of) a string-array setting; `stored` receives the
    // setting's list as it then stands. A failed read or write is returned.
    static int32_t UpdateSettingList(const std::string& section, const std::string& key,
                                     const std::string& value, bool remove, std::vector<std::string>& stored);

    // The connection to a camera of the list.
    ConnectionWorker& Connections() { return connections_; }
    // The Bluetooth listener's ConfiguredZephBle and the end of the Bluetooth daemon, for the
    // connections (ConnectionWorker).
    void FinishZephConnection(bool success, const std::string& document) {
        connections_.FinishZephConnection(success, document);
    }

    // The list as a connection sees and changes it.
    bool BeginConnection(const std::string& ssid, std::string* listDocument) override;
    std::optional<Target> TakeConnection(const std::string& ssid) override;
    void EndConnection(const std::string& ssid) override;
    nlohmann::json DocumentOf(const std::string& ssid) const override;
    bool JoinedNetwork(const std::string& ssid, const std::string& mac) override;
    int32_t RecordAssociation(const std::string& ssid, const std::string& mac) override;

private:
    int32_t FindLocked(const std::string& ssid) const;
    nlohmann::json CameraToJsonLocked(const RemoteCamInfo& record) const;
    bool UpdateAvailabilityLocked(RemoteCamInfo& record) const;
    bool ReadDocumentLocked(const nlohmann::json& document, RemoteCamInfo& record, int32_t id) const;

    const Options options_;

    mutable std::mutex listMutex_;
    std::string wifiMode_;
    std::string currentSsid_;
    std::vector<RemoteCamInfo> cameras_;
    std::vector<std::string> associatedCameras_;
    std::multiset<std::string> inFlight_;  // SSIDs queued or under connection

    // Loop thread only.
    std::chrono::steady_clock::time_point lastRebuild_{};

    // Last: its thread reads the list until it is ended.
    ConnectionWorker connections_;
};
