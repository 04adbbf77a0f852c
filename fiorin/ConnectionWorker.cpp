/*
 * Runs remote camera connections on a thread of its own, so the loop thread only hands work over
 * under queueMutex_. Work takes one item at a time and handles settled Zeph waits before new
 * requests, releasing the lock while a connection runs. A connection switches Wi-Fi to client mode
 * if needed, then either joins the access point or asks the Bluetooth daemon to configure a Zeph
 * and parks a wait. That wait is settled by an outcome, by Bluetooth leaving, or by a timeout.
 * Each status reaches statusSignal on the loop through sender_.
 */
#include "ConnectionWorker.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include "BluetoothDaemonDbusHandler.h"
#include "ConnectionCodes.h"
#include "OutsideJson.h"
#include "RemoteCamInfo.h"
#include "base/FloodLog.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "clients/NetworkContract.h"

namespace {

using nlohmann::json;

constexpr const char* kConnectCaller = "ConnectToCamera";
constexpr const char* kFinishCaller = "FinishZephConnection";

// SSIDs are clipped to kLoggedSsidBytes before they reach the log.
std::string LoggedSsid(const std::string& ssid) {
    return base::Clipped(ssid, NetworkUtils::kLoggedSsidBytes);
}

// A secret's bytes are overwritten before its memory goes back.
void Wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    // clear keeps the capacity, so the zeroed buffer stays with the string until the string itself
    // goes.
    secret.clear();
}

}  // namespace

ConnectionWorker::ConnectionWorker(ConnectionCameras& cameras, sd_event* loop, Options options)
    : list_(cameras), options_(std::move(options)), queue_(loop), sender_(queue_.GetSender()) {
    // The thread starts in the body, after queue_ and sender_ exist, since Work posts through
    // sender_.
    worker_ = std::thread([this] { Work(); });
}

ConnectionWorker::~ConnectionWorker() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // A connection already running finishes its blocking calls before join returns, because
        // Work checks stopping_ only between items.
        stopping_ = true;
        for (Request& request : requests_) Wipe(request.password);
        requests_.clear();
        for (ZephWait& wait : zephWaits_) Wipe(wait.pending.password);
        zephWaits_.clear();
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

// ---- what the loop thread hands over ----------------------------------------------------------

std::string ConnectionWorker::RequestConnection(const std::string& ssid, const std::string& password,
                                                int32_t& code) {
    static constexpr const char* kCaller = "OnConnectToRemoteCamera";
    FLOOD_LOG(LOG_INFO, "%s: connection to remote camera %s requested", kCaller, LoggedSsid(ssid).c_str());
    // The list's check runs before the lock is taken. A negative code is answered with its text,
    // and nothing is queued.
    code = list_.CheckSsid(ssid);
    if (code < 0) return ConnectionCodeText(code);
    std::string text;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Queued requests and parked Zeph waits share one limit, so a wait keeps its place until
        // it settles.
        if (requests_.size() + zephWaits_.size() >= kMaxWaitingRequests) {
            // Refused before anything is marked: the camera's record stays as it was.
            code = ACCESS_POINT_FAILED;
            FLOOD_LOG(LOG_INFO, "%s: %zu connection requests already wait: %d", kCaller, kMaxWaitingRequests,
                      code);
            return ConnectionCodeText(code);
        }
        // Marking the camera and queueing the request happen under the same lock, so the worker
        // never sees one without the other. The text filled in here becomes the reply.
        if (!list_.BeginConnection(ssid, &text)) {
            code = SSID_NOT_A_CAMERA;
            return ConnectionCodeText(code);
        }
        // The password is copied into the queue. It is wiped when the request is taken or when the
        // worker stops.
        requests_.push_back({ssid, password});
    }
    wake_.notify_all();
    return text;
}

void ConnectionWorker::OnSsidChanged(const std::string& ssid) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Only the SSID left by a timed-out Connect counts, and only once. The mark is cleared
        // before the list is asked, so a second change to the same SSID does nothing. An empty
        // SSID never matches.
        if (!lateJoinSsid_ || *lateJoinSsid_ != ssid || ssid.empty()) return;
        lateJoinSsid_.reset();
        if (!list_.BeginConnection(ssid, nullptr)) return;
        FLOOD_LOG(LOG_INFO,
                  "%s: the network daemon joined %s after its Connect ran out: the connection goes on",
                  kConnectCaller, LoggedSsid(ssid).c_str());
        // No password is needed, since the network is already joined. The joined flag makes
        // ConnectToCamera go straight to Joined.
        requests_.push_back({ssid, "", true});
    }
    wake_.notify_all();
}

void ConnectionWorker::FinishZephConnection(bool success, const std::string& text) {
    FLOOD_LOG(LOG_INFO, "%s: Resuming connection to Orvo Zeph...", kFinishCaller);
    std::optional<json> document = ParseOutsideJson(text);
    RemoteCamInfo record;
    std::string why;
    // Text that does not parse as a camera document is logged clipped and dropped, so the wait
    // runs on to its timeout.
    if (!document || ReadCameraDocument(*document, record, why) != CameraDocument::Camera) {
        FLOOD_LOG(LOG_INFO, "%s: Could not parse json string: %s", kFinishCaller,
                  base::Clipped(text).c_str());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Only an unsettled wait for the same SSID matches, and the first such wait takes the
        // outcome. Two outcomes for one camera therefore go to two waits, in order.
        auto ours = std::find_if(zephWaits_.begin(), zephWaits_.end(), [&](const ZephWait& wait) {
            return wait.pending.ssid == record.ssid && !wait.outcome && !wait.bluetoothGone;
        });
        if (ours == zephWaits_.end()) {
            // Another client asked the Bluetooth daemon, or our wait is over: our Wi-Fi stays.
            FLOOD_LOG(LOG_INFO, "%s: ConfiguredZephBle for %s is not one this unit waits for, ignored",
                      kFinishCaller, LoggedSsid(record.ssid).c_str());
            return;
        }
        ours->outcome = success;
    }
    wake_.notify_all();
}

void ConnectionWorker::OnBluetoothGone() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (zephWaits_.empty()) return;
        // Every wait still without an outcome is marked, and each of those ends as a failure. A
        // wait that already has an outcome keeps it.
        for (ZephWait& wait : zephWaits_)
            if (!wait.outcome) wait.bluetoothGone = true;
    }
    wake_.notify_all();
}

// ---- the worker thread -----------------------------------------------------------------------

void ConnectionWorker::Work() {
    // A client's flood of requests must not flood the log through the connections it starts.
    base::FloodLog log;
    base::FloodLog::Scope scope(log);
    std::unique_lock<std::mutex> lock(queueMutex_);
    while (true) {
        // Checked under the lock each time the worker wakes. A Zeph wait counts once it is Settled
        // by the options' clock.
        auto ready = [this] {
            const auto now = options_.now();
            return stopping_ || !requests_.empty() ||
                   std::any_of(zephWaits_.begin(), zephWaits_.end(),
                               [&](const ZephWait& wait) { return wait.Settled(now); });
        };
        // Recomputed on every turn. The earliest until among the waits bounds the sleep; with no
        // waits, only a notify wakes the worker.
        const std::optional<std::chrono::steady_clock::time_point> deadline = NextZephDeadlineLocked();
        if (deadline) {
            // The options' clock decides whether a wait ran out; the condition's own clock only
            // wakes the worker to look.
            wake_.wait_for(lock, std::max(*deadline - options_.now(), std::chrono::steady_clock::duration{}),
                           ready);
        } else {
            wake_.wait(lock, ready);
        }
        // Stop is checked before anything else, so queued work is dropped once the destructor has
        // asked to stop.
        if (stopping_) return;
        // A camera that has configured itself goes first: its user has waited longest.
        if (ResumeZeph(lock)) continue;
        // A timeout wakeup with nothing settled and nothing queued just goes back to waiting.
        if (requests_.empty()) continue;
        Request request = std::move(requests_.front());
        requests_.pop_front();
        // The lock is released while the connection runs, so the loop can queue requests and
        // deliver outcomes meanwhile.
        lock.unlock();
        // The SSID is copied before the request is moved into the step, because Guarded still
        // needs it to end the connection after an exception.
        const std::string ssid = request.ssid;
        Guarded(kConnectCaller, ssid, [&] { ConnectToCamera(std::move(request)); });
        lock.lock();
    }
}

void ConnectionWorker::Guarded(const char* caller, const std::string& ssid,
                               const std::function<void()>& step) {
    // Any exception ends the connection in the list, so the camera does not stay marked. No status
    // is posted for that end.
    try {
        step();
    } catch (const std::exception& e) {
        FLOOD_LOG(LOG_ERR, "%s: the connection ended with an exception: %s", caller, e.what());
        list_.EndConnection(ssid);
    } catch (...) {
        FLOOD_LOG(LOG_ERR, "%s: the connection ended with an unknown exception", caller);
        list_.EndConnection(ssid);
    }
}

void ConnectionWorker::Post(int32_t code, json camera) {
    // The code and document are captured into the task and emitted later on the loop thread, never
    // from the worker.
    sender_.Post([this, code, camera = std::move(camera)] { statusSignal.emit(code, camera); });
}

void ConnectionWorker::Publish(int32_t code, const std::string& ssid) {
    Post(code, list_.DocumentOf(ssid));
}

void ConnectionWorker::PublishEnd(int32_t code, const std::string& ssid) {
    // The document shows the camera as the step left it; the list is done with the connection
    // before anyone hears of its end.
    json camera = list_.DocumentOf(ssid);
    list_.EndConnection(ssid);
    Post(code, std::move(camera));
}

void ConnectionWorker::ConnectToCamera(Request request) {
    // Steps of one connection run at a time. ContinueZeph takes the same mutex before it joins the
    // access point.
    std::unique_lock<std::mutex> connection(connectionMutex_);
    Pending pending;
    std::string mode;
    // The target comes from the list, not from the request. A camera that has left the list gives
    // false.
    const bool listed = TakeRequest(request, pending, mode);
    // The request's password is wiped at once, since pending holds its own copy from here on.
    Wipe(request.password);
    // A late join skips the mode switch and the access point, because the network daemon has
    // already joined.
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
    // A zero code means the end is published elsewhere: by ConnectToAccessPoint, or later through
    // the parked Zeph wait.
    if (ending.code != 0) {
        PublishEnd(ending.code, request.ssid);
        // For example, a failed mode change logs CHANGE_MODE_FAILED's text at error level with the
        // network daemon's result. A camera that has gone logs at info.
        FLOOD_LOG(ending.priority, "%s: %d", ConnectionCodeText(ending.code).c_str(), ending.detail);
    }
    Wipe(pending.password);
}

bool ConnectionWorker::TakeRequest(const Request& request, Pending& pending, std::string& mode) {
    const std::optional<ConnectionCameras::Target> target = list_.TakeConnection(request.ssid);
    if (!target) return false;
    pending = {request.ssid, target->mac, target->model, request.password};
    mode = target->wifiMode;
    return true;
}

ConnectionWorker::Ending ConnectionWorker::RunSteps(const Pending& pending, const std::string& mode) {
    // Only a unit in host mode switches; any other mode goes straight on.
    if (mode == Networkd::contract::wifi::kHost) {
        FLOOD_LOG(LOG_INFO, "%s: Switching WiFi mode", kConnectCaller);
        const int r = NetworkUtils::ChangeMode(Networkd::contract::wifi::kClient);
        if (r < 0) return {CHANGE_MODE_FAILED, LOG_ERR, r};
        Publish(SWITCHED_TO_CLIENT, pending.ssid);
    }
    Publish(CONNECTION_STARTED, pending.ssid);
    // The wireless edition model is configured over BLE first; any other model joins its access
    // point at once. Both paths give a zero Ending here.
    if (pending.model == Bluetoothd::contract::kWirelessEditionModel) return ConfigureZeph(pending);
    ConnectToAccessPoint(pending);
    return {};
}

ConnectionWorker::Ending ConnectionWorker::ConfigureZeph(const Pending& pending) {
    // The outcome may come back before the call's own reply does: the wait is there before the
    // call goes out.
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // until is set by the options' clock, the same clock Work uses to decide that a wait has
        // run out.
        zephWaits_.push_back({pending, options_.now() + options_.zephWait, std::nullopt, false});
    }
    const int r = Bluetoothd::BluetoothDaemonDbusHandler::ConfigZephBle(pending.mac);
    if (r < 0) {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // The last wait for this camera is the one just added: only this worker adds waits.
        for (auto it = zephWaits_.rbegin(); it != zephWaits_.rend(); ++it) {
            if (it->pending.ssid != pending.ssid) continue;
            Wipe(it->pending.password);
            // std::next(it).base() names the same element as it, as a forward iterator. For
            // example, rbegin() maps to end() - 1.
            zephWaits_.erase(std::next(it).base());
            break;
        }
        return {ZEPH_CONFIGURATION_FAILED, LOG_ERR, r};
    }
    // The camera configures itself over BLE for a while; other joins and rebuilds go on meanwhile.
    return {};
}

std::optional<std::chrono::steady_clock::time_point> ConnectionWorker::NextZephDeadlineLocked() const {
    std::optional<std::chrono::steady_clock::time_point> next;
    // A linear scan for the smallest until; with no waits the result is nullopt.
    for (const ZephWait& wait : zephWaits_)
        if (!next || wait.until < *next) next = wait.until;
    return next;
}

bool ConnectionWorker::ResumeZeph(std::unique_lock<std::mutex>& queue) {
    const auto now = options_.now();
    // Takes the first settled wait in queue order and removes it under the lock. False sends Work
    // on to the requests.
    auto it = std::find_if(zephWaits_.begin(), zephWaits_.end(),
                           [&](const ZephWait& wait) { return wait.Settled(now); });
    if (it == zephWaits_.end()) return false;
    ZephWait wait = std::move(*it);
    zephWaits_.erase(it);
    // The lock is released while the step runs and taken again before returning, since Work
    // expects it held.
    queue.unlock();
    const std::string ssid = wait.pending.ssid;
    Guarded(kFinishCaller, ssid, [&] { ContinueZeph(std::move(wait)); });
    queue.lock();
    return true;
}

void ConnectionWorker::ContinueZeph(ZephWait wait) {
    const std::string& ssid = wait.pending.ssid;
    // Without an outcome, the wait ended either through the Bluetooth daemon leaving or through
    // its timeout, and each has its own log line.
    if (!wait.outcome) {
        if (wait.bluetoothGone)
            FLOOD_LOG(LOG_ERR, "%s: the Bluetooth daemon left before %s was configured", kConnectCaller,
                      LoggedSsid(ssid).c_str());
        else
            FLOOD_LOG(LOG_ERR, "%s: no ConfiguredZephBle for %s within %lld s", kConnectCaller,
                      LoggedSsid(ssid).c_str(),
                      static_cast<long long>(
                          std::chrono::duration_cast<std::chrono::seconds>(options_.zephWait).count()));
    }
    // A missing outcome and a false outcome both end the connection as ZEPH_CONFIGURATION_FAILED.
    if (!wait.outcome || !*wait.outcome) {
        PublishEnd(ZEPH_CONFIGURATION_FAILED, ssid);
        FLOOD_LOG(LOG_ERR, "%s: %d", ConnectionCodeText(ZEPH_CONFIGURATION_FAILED).c_str(),
                  ZEPH_CONFIGURATION_FAILED);
        Wipe(wait.pending.password);
        return;
    }
    Publish(ZEPH_CONFIGURED, ssid);
    {
        // The mutex is held only for the join, so the BLE wait before it held no other connection
        // back.
        std::lock_guard<std::mutex> connection(connectionMutex_);
        ConnectToAccessPoint(wait.pending);
    }
    Wipe(wait.pending.password);
}

void ConnectionWorker::ConnectToAccessPoint(const Pending& pending) {
    const std::string& ssid = pending.ssid;
    {
        // A new join leaves an older late one behind.
        std::lock_guard<std::mutex> lock(queueMutex_);
        lateJoinSsid_.reset();
    }
    int32_t result = 0;
    // joinBoundUsec bounds the network daemon's Connect. result is filled in but not read here.
    const int r = NetworkUtils::Connect(ssid, pending.password, result, options_.joinBoundUsec);
    if (r < 0) {
        // Only a timeout leaves the SSID marked for OnSsidChanged; any other failure simply ends
        // the connection.
        if (r == -ETIMEDOUT) {
            // The network daemon may still join once the bound is out; the video then follows
            // that network, and so does the connection (OnSsidChanged).
            std::lock_guard<std::mutex> lock(queueMutex_);
            lateJoinSsid_ = ssid;
        }
        PublishEnd(ACCESS_POINT_FAILED, ssid);
        FLOOD_LOG(LOG_INFO, "%s: %d", ConnectionCodeText(ACCESS_POINT_FAILED).c_str(), r);
        return;
    }
    Joined(pending);
}

void ConnectionWorker::Joined(const Pending& pending) {
    const std::string& ssid = pending.ssid;
    Publish(ACCESS_POINT_CONNECTED, ssid);
    // An association is recorded only when JoinedNetwork returns false. A failure there ends the
    // connection after ACCESS_POINT_CONNECTED has already been posted.
    if (!list_.JoinedNetwork(ssid, pending.mac)) {
        const int32_t r = list_.RecordAssociation(ssid, pending.mac);
        if (r < 0) {
            PublishEnd(ASSOCIATION_FAILED, ssid);
            FLOOD_LOG(LOG_INFO, "%s: %d", ConnectionCodeText(ASSOCIATION_FAILED).c_str(), r);
            return;
        }
        Publish(ASSOCIATED, ssid);
    }
    // Every joined path ends here, so the list ends the connection before CONNECTION_COMPLETED is
    // posted.
    PublishEnd(CONNECTION_COMPLETED, ssid);
}
