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
#include <string>
#include <thread>

#include "NetworkUtils.h"
#include "base/LoopQueue.h"

// The camera list as a connection sees and changes it (RemoteCamList is it). Called from the
// worker thread and the loop thread alike.
class ConnectionCameras {
public:
    // What a connection needs of its camera, copied out of the list.
    struct Target {
        std::string mac;
        std::string model;
        std::string wifiMode;  // the unit's Wi-Fi mode now
    };

    // 0 when the camera is listed, else -106 (logged).
    virtual int32_t CheckSsid(const std::string& ssid) const = 0;
    // A connection to the camera is under way (the record connecting); `listDocument`, when given,
    // receives the list's document then. False when the camera is not listed.
    virtual bool BeginConnection(const std::string& ssid, std::string* listDocument) = 0;
    // The worker takes the connection up: the record is marked connecting again. None when the
    // camera is no longer listed.
    virtual std::optional<Target> TakeConnection(const std::string& ssid) = 0;
    // One connection to the camera has ended; it stops connecting when it was the last.
    virtual void EndConnection(const std::string& ssid) = 0;
    // The camera's document now; null when it is not listed.
    virtual nlohmann::json DocumentOf(const std::string& ssid) const = 0;
    // The unit has joined the camera's network: it is the current SSID. Whether the camera is
    // associated in the cache (not the record's flag: a removal since the record was made counts).
    virtual bool JoinedNetwork(const std::string& ssid, const std::string& mac) = 0;
    // Adds the camera's MAC to the associated-cameras setting and marks its record: the result of
    // the settings call, negative when it failed.
    virtual int32_t RecordAssociation(const std::string& ssid, const std::string& mac) = 0;

protected:
    ~ConnectionCameras() = default;
};

// The connection of this unit to a remote camera of the list: the switch of the Wi-Fi to client
// mode, a wireless-edition camera's configuration by the Bluetooth daemon, the join of the camera's
// access point and the association, each step published with its code.
//
// Threads: the loop thread makes requests and passes on what the Bluetooth and network daemons
// report. One worker thread runs the accepted requests one after another. The connection mutex is
// held by a connection while it switches the Wi-Fi, asks for a wireless-edition camera's
// configuration or joins an access point; the list's rebuild only tries it. While a wireless-edition
// camera configures itself its connection holds neither the worker nor the mutex: the worker serves
// the next requests and takes the connection up again when the outcome comes, its wait runs out or
// the Bluetooth daemon leaves the bus. The queue mutex guards the requests and the waits and is
// never held across a D-Bus call; the worker copies what it needs of a camera from the list, by
// SSID each time. Lock order: connection, queue, then the list's own. Each step's (code, camera
// document) goes to the loop thread through a queue, and only there is statusSignal raised.
class ConnectionWorker {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Options {
        Clock now;
        // How long a wireless-edition connection waits for the Bluetooth daemon's ConfiguredZephBle.
        std::chrono::milliseconds zephWait;
        // How long the network daemon's Connect may take to join an access point.
        uint64_t joinBoundUsec;
    };

    // Requests that wait for the worker or for their camera's configuration at most; a client
    // cannot queue joins without end.
    static constexpr size_t kMaxWaitingRequests = 8;

    // `loop` is the loop of the calling thread, where statusSignal is raised.
    ConnectionWorker(ConnectionCameras& cameras, sd_event* loop, Options options);
    // Ends the worker: a connection under way stops after its current call, queued ones are dropped.
    ~ConnectionWorker();
    ConnectionWorker(const ConnectionWorker&) = delete;
    ConnectionWorker& operator=(const ConnectionWorker&) = delete;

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
    // The network daemon's SSIDChanged. The SSID of a join whose Connect ran out its bound
    // (published as failed) means the network daemon joined after all: the connection's remaining
    // steps run and are published, as the video follows that network.
    void OnSsidChanged(const std::string& ssid);

    // Held while a connection switches, configures or joins; a test holds it to be one.
    std::mutex& ConnectionMutex() { return connectionMutex_; }

    // A step of a connection: its code and the camera's document then (null when not listed).
    sigc::signal<void, int32_t, const nlohmann::json&> statusSignal;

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

    // How a connection's steps ended: code 0 when they ran to their end or wait for the camera,
    // else the failure that ends the connection, logged with `detail` (the failed call's result or
    // the code).
    struct Ending {
        int32_t code = 0;
        int priority = 0;
        int detail = 0;
    };

    void Work();
    // Runs one connection step (ConnectToCamera, ContinueZeph) so that an exception ends the
    // connection instead of the worker.
    void Guarded(const char* caller, const std::string& ssid, const std::function<void()>& step);
    void ConnectToCamera(Request request);
    // Marks the requested camera connecting and makes its pending connection; false when it is
    // no longer listed. `mode` receives the Wi-Fi mode then.
    bool TakeRequest(const Request& request, Pending& pending, std::string& mode);
    // The switch to client mode, the wireless edition's configuration and the access point.
    Ending RunSteps(const Pending& pending, const std::string& mode);
    // Asks the Bluetooth daemon to configure the camera; on success the connection waits in
    // zephWaits_, and the worker goes on with other requests.
    Ending ConfigureZeph(const Pending& pending);
    // Takes up the first wireless-edition connection whose wait is over; false when none is.
    bool ResumeZeph(std::unique_lock<std::mutex>& queue);
    void ContinueZeph(ZephWait wait);
    // When the worker must look at the waits again without being woken.
    std::optional<std::chrono::steady_clock::time_point> NextZephDeadlineLocked() const;
    void ConnectToAccessPoint(const Pending& pending);
    // The steps after the access point is joined: published 104, the association, 100.
    void Joined(const Pending& pending);
    void Post(int32_t code, nlohmann::json camera);
    void Publish(int32_t code, const std::string& ssid);
    // The last step of a connection: published once the list has ended it.
    void PublishEnd(int32_t code, const std::string& ssid);

    ConnectionCameras& list_;
    const Options options_;
    base::LoopQueue queue_;
    base::LoopQueue::Sender sender_;

    std::mutex connectionMutex_;
    std::mutex queueMutex_;
    std::condition_variable wake_;  // with queueMutex_: a request, a Zeph wait settled or the end
    std::deque<Request> requests_;
    std::deque<ZephWait> zephWaits_;
    // The SSID of the last join whose Connect ran out its bound.
    std::optional<std::string> lateJoinSsid_;
    bool stopping_ = false;

    std::thread worker_;
};
