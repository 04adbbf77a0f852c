#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-event.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NetworkUtils.h"
#include "RemoteCamInfo.h"
#include "base/LoopQueue.h"

// The remote cameras in range as the Bluetooth daemon scanned them, the unit's Wi-Fi mode and
// SSID as last seen, the cache of the cameras associated with this unit, and the connection to
// one of them.
//
// Threads: the loop thread calls everything here. One worker thread runs the accepted connection
// requests one after another. The connection mutex is held by a connection while it switches
// the Wi-Fi, asks for a wireless-edition camera's configuration or joins an access point; a
// rebuild only tries it. While a wireless-edition camera configures itself its connection holds
// neither the worker nor the mutex: the worker serves the next requests and takes the connection
// up again when the outcome comes, its wait runs out or the Bluetooth daemon leaves the bus. The list mutex
// guards every member below and is never held across a D-Bus call; the worker copies what it needs and looks
// its camera up by SSID each time. Lock order: connection, then list. Each step's (code, camera document)
// goes to the loop thread through a queue, and only there is statusSignal raised.
class RemoteCamList {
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

    // `loop` is the loop of the calling thread, where statusSignal is raised.
    explicit RemoteCamList(sd_event* loop) : RemoteCamList(loop, Options{}) {}
    RemoteCamList(sd_event* loop, Options options);
    // Ends the worker: a connection under way stops after its current call, queued ones are dropped.
    ~RemoteCamList();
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
    // A DiscoveredRemoteCamera document: appended when its SSID is not listed yet.
    bool Add(const std::string& text);
    // A NewZephBleData document: replaces the record with its SSID; its index, or -1.
    int32_t UpdateZephBle(const std::string& text);

    bool UpdateAvailability(RemoteCamInfo& record) const;
    void SetWifiMode(bool client);
    std::string WifiMode() const;
    std::string CurrentSsid() const;
    // The SSID of the network daemon's SSIDChanged. The SSID of a join whose Connect ran out its
    // bound (published as failed) means the network daemon joined after all: the connection's
    // remaining steps run and are published, as the video follows that network.
    void SetCurrentSsid(const std::string& ssid);
    std::vector<std::string> AssociatedCameras() const;

    // Adds or removes the camera's MAC in the associated-cameras setting: 0, -106, -108.
    int32_t Associate(const std::string& ssid, bool remove);

    int32_t CheckSsid(const std::string& ssid) const;
    int32_t SetConnecting(const std::string& ssid, bool connecting);

    // Requests that wait for the worker or for their camera's configuration at most; a client
    // cannot queue joins without end.
    static constexpr size_t kMaxWaitingRequests = 8;

    // A client's request to join the camera with this SSID: -106 and its text when it is not
    // listed, -107 and its text when kMaxWaitingRequests already wait; else 0 and the list
    // document (the camera connecting), and the worker takes it.
    std::string RequestConnection(const std::string& ssid, const std::string& password, int32_t& code);
    // The Bluetooth daemon's ConfiguredZephBle. It continues only a wireless-edition connection
    // that waits for the camera of the document (the oldest, when several do); anything else is
    // logged and ignored.
    void FinishZephConnection(bool success, const std::string& document);
    // The Bluetooth daemon has left the bus: no ConfiguredZephBle can come for the connections
    // that wait for one, and they end now.
    void OnBluetoothGone();

    // Held while a connection switches, configures or joins; a test holds it to be one.
    std::mutex& ConnectionMutex() { return connectionMutex_; }

    // A step of a connection: its code and the camera's document then (null when not listed).
    sigc::signal<void, int32_t, const nlohmann::json&> statusSignal;

    // Keeps `value` once in (or, removing, out of) a string-array setting; `stored` receives the
    // setting's list as it then stands. A failed read or write is returned.
    static int32_t UpdateSettingList(const std::string& section, const std::string& key,
                                     const std::string& value, bool remove, std::vector<std::string>& stored);

private:
    struct Request {
        std::string ssid;
        std::string password;
        // The network daemon joined the access point after its Connect ran out: only the steps
        // after the join are left.
        bool joined = false;
    };
    // A connection under way; the only holder of its password.
    struct Pending {
        std::string ssid;
        std::string mac;
        std::string model;
        std::string password;
    };
    // A wireless-edition connection whose camera configures itself.
    struct ZephWait {
        Pending pending;
        std::chrono::steady_clock::time_point until;
        std::optional<bool> outcome;
        bool bluetoothGone = false;
        bool Settled(std::chrono::steady_clock::time_point now) const {
            return outcome || bluetoothGone || now >= until;
        }
    };

    // How a connection's steps ended: code 0 when they ran to their end or were stopped (goOn
    // false: nothing more runs), else the failure that ends the connection, logged with `detail`
    // (the failed call's result or the code).
    struct Ending {
        int32_t code = 0;
        int priority = 0;
        int detail = 0;
        bool goOn = true;
    };

    void Work();
    void ConnectToCamera(Request request);
    // Marks the requested camera connecting and makes its pending connection; false when it is
    // no longer listed. `mode` receives the Wi-Fi mode then.
    bool TakeRequest(const Request& request, Pending& pending, std::string& mode);
    // The switch to client mode, the wireless edition's configuration and the access point.
    Ending RunSteps(const Pending& pending, const std::string& mode);
    // Asks the Bluetooth daemon to configure the camera; on success the connection waits in
    // zephWaits_ (goOn false), and the worker goes on with other requests.
    Ending ConfigureZeph(const Pending& pending);
    // Takes up the first wireless-edition connection whose wait is over; false when none is.
    bool ResumeZeph(std::unique_lock<std::mutex>& list);
    void ContinueZeph(ZephWait wait);
    // When the worker must look at the waits again without being woken.
    std::optional<std::chrono::steady_clock::time_point> NextZephDeadlineLocked() const;
    void ConnectToAccessPoint(const Pending& pending);
    // The steps after the access point is joined: published 104, the association, 100.
    void Joined(const Pending& pending);
    void EndConnection(const std::string& ssid);
    nlohmann::json DocumentOf(const std::string& ssid) const;
    void Post(int32_t code, nlohmann::json camera);
    void Publish(int32_t code, const std::string& ssid);
    // The last step of a connection: published once the list has ended it.
    void PublishEnd(int32_t code, const std::string& ssid);

    int32_t FindLocked(const std::string& ssid) const;
    nlohmann::json CameraToJsonLocked(const RemoteCamInfo& record) const;
    bool UpdateAvailabilityLocked(RemoteCamInfo& record) const;
    bool ReadDocumentLocked(const nlohmann::json& document, RemoteCamInfo& record, int32_t id) const;

    const Options options_;
    base::LoopQueue queue_;
    base::LoopQueue::Sender sender_;

    std::mutex connectionMutex_;
    mutable std::mutex listMutex_;
    std::condition_variable wake_;  // with listMutex_: a request, a Zeph wait settled or the end
    std::string wifiMode_;
    std::string currentSsid_;
    std::vector<RemoteCamInfo> cameras_;
    std::vector<std::string> associatedCameras_;
    std::deque<Request> requests_;
    std::multiset<std::string> inFlight_;  // SSIDs queued or under connection
    std::deque<ZephWait> zephWaits_;
    // The camera of the last join whose Connect ran out its bound (no password kept).
    std::optional<Pending> lateJoin_;
    bool stopping_ = false;

    // Loop thread only.
    std::chrono::steady_clock::time_point lastRebuild_{};

    std::thread worker_;
};
