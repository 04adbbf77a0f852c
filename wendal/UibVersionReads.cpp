#include "UibVersionReads.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include "SoftwareInfo.h"
#include "base/Log.h"
#include "korrin/Calls.h"
#include "merrow/Merrow.h"

namespace {

constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
// The call sent to this connection itself is served by the object's rows, which may wait one bound
// for a neighbour that stopped answering (the board, for VuzazeVersion): it waits for that and
// for its own answer, so the caller gets the rows' answer, not a time-out of ours.
constexpr uint64_t kServedAgainUsec = 2 * Korrin::kCallBoundUsec;
// How long a stop waits for a run of the tool to end.
constexpr std::chrono::milliseconds kStopWait{300};

bool Equal(const char* a, const char* b) {
    return a && b && strcmp(a, b) == 0;
}

// `ancestor` lies above `path` in the object tree.
bool Above(const char* ancestor, const std::string& path) {
    if (!ancestor) return false;
    const std::string above(ancestor);
    if (above == "/") return path != "/";
    return path.size() > above.size() && path.compare(0, above.size(), above) == 0 &&
           path[above.size()] == '/';
}

}  // namespace

UibVersionReads::UibVersionReads(sd_bus* bus, sd_event* loop, std::string runningPath, std::string interface)
    : bus_(bus), runningPath_(std::move(runningPath)), interface_(std::move(interface)), queue_(loop) {}

UibVersionReads::~UibVersionReads() {
    filter_.reset();
    if (!worker_.joinable()) return;
    bool finished;
    {
        std::unique_lock<std::mutex> lock(run_->mutex);
        finished = run_->done.wait_for(lock, kStopWait, [this] { return run_->finished; });
    }
    if (finished) {
        worker_.join();
    } else {
        Log(LOG_WARNING, "UibVersion: the keypad board's tool still runs; stopping without its answer");
        worker_.detach();
    }
}

int UibVersionReads::Start() {
    return sd_bus_add_filter(bus_, filter_.out(), OnMessage, this);
}

bool UibVersionReads::ReadsUibVersion(sd_bus_message* m) const {
    const char* path = sd_bus_message_get_path(m);
    bool reads = false;
    if (sd_bus_message_is_method_call(m, kProperties, "Get") && Equal(path, runningPath_.c_str())) {
        const char* interface = nullptr;
        const char* property = nullptr;
        reads = sd_bus_message_read(m, "ss", &interface, &property) > 0 &&
                Equal(interface, interface_.c_str()) && Equal(property, "UibVersion");
    } else if (sd_bus_message_is_method_call(m, kProperties, "GetAll") && Equal(path, runningPath_.c_str())) {
        const char* interface = nullptr;
        reads = sd_bus_message_read(m, "s", &interface) > 0 &&
                (Equal(interface, interface_.c_str()) || Equal(interface, ""));
    } else if (sd_bus_message_is_method_call(m, kObjectManager, "GetManagedObjects")) {
        reads = Above(path, runningPath_);
    }
    // Whatever is not held is served by sd-bus from the start of its arguments.
    sd_bus_message_rewind(m, true);
    // Asked last: the identity file is read on every call.
    return reads && Merrow::ThisModel::HasCustomKeyboard();
}

int UibVersionReads::OnMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<UibVersionReads*>(userdata);
    const char* own = nullptr;
    // The calls this side sends itself again are served as they come.
    if (sd_bus_get_unique_name(self->bus_, &own) < 0 || Equal(sd_bus_message_get_sender(m), own)) return 0;
    if (!self->ReadsUibVersion(m)) return 0;
    try {
        self->waiting_.emplace_back(sd_bus_message_ref(m));
        if (!self->running_) {
            self->served_ = std::move(self->waiting_);
            self->waiting_.clear();
            self->StartRun();
        }
    } catch (const std::exception& e) {
        Log(LOG_ERR, "UibVersion: a read could not be held: %s", e.what());
        return 0;  // served on the loop as before
    }
    return 1;
}

void UibVersionReads::StartRun() {
    running_ = true;
    const base::LoopQueue::Sender sender = queue_.GetSender();
    try {
        run_ = std::make_shared<Run>();
        // `this` is only touched by the posted job, which runs on the loop while the queue lives.
        worker_ = std::thread([this, sender, run = run_] {
            std::optional<std::string> version;
            try {
                version = ReadUibVersion();
            } catch (const std::exception& e) {
                Log(LOG_ERR, "UibVersion: the keypad board's tool could not be run: %s", e.what());
            }
            try {
                sender.Post([this, answer = std::make_shared<const std::optional<std::string>>(
                                       std::move(version))] { Finished(answer); });
            } catch (const std::exception& e) {
                Log(LOG_ERR, "UibVersion: the tool's answer could not be handed over: %s", e.what());
            }
            std::lock_guard<std::mutex> lock(run->mutex);
            run->finished = true;
            run->done.notify_all();
        });
    } catch (const std::system_error& e) {
        // No thread to spare: the tool is asked here, as it was before it had one.
        Log(LOG_ERR, "UibVersion: no worker thread: %s", e.what());
        Finished(std::make_shared<const std::optional<std::string>>(ReadUibVersion()));
    }
}

void UibVersionReads::Finished(const Version& version) {
    if (worker_.joinable()) worker_.join();
    std::vector<base::Message> served = std::move(served_);
    served_.clear();
    running_ = false;
    for (base::Message& call : served) Forward(std::move(call), version);
    if (!waiting_.empty()) {
        served_ = std::move(waiting_);
        waiting_.clear();
        StartRun();
    }
}

void UibVersionReads::Forward(base::Message call, const Version& version) {
    sd_bus_message* m = call.get();
    const char* own = nullptr;
    base::Message again;
    int r = sd_bus_get_unique_name(bus_, &own);
    if (r >= 0)
        r = sd_bus_message_new_method_call(bus_, again.out(), own, sd_bus_message_get_path(m),
                                           sd_bus_message_get_interface(m), sd_bus_message_get_member(m));
    if (r >= 0) r = sd_bus_message_rewind(m, true);
    if (r >= 0) r = sd_bus_message_copy(again.get(), m, true);
    base::Slot slot;
    if (r >= 0) r = sd_bus_call_async(bus_, slot.out(), again.get(), OnReply, this, kServedAgainUsec);
    uint64_t cookie = 0;
    if (r >= 0) r = sd_bus_message_get_cookie(again.get(), &cookie);
    if (r < 0) {
        Log(LOG_ERR, "UibVersion: the held read could not be served: %s", strerror(-r));
        sd_bus_reply_method_errno(m, r, nullptr);
        return;
    }
    forwarded_[cookie] = Forwarded{std::move(call), std::move(slot), version};
}

int UibVersionReads::OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<UibVersionReads*>(userdata);
    uint64_t cookie = 0;
    if (sd_bus_message_get_reply_cookie(reply, &cookie) < 0) return 0;
    auto found = self->forwarded_.find(cookie);
    if (found == self->forwarded_.end()) return 0;
    sd_bus_message* caller = found->second.caller.get();
    int r;
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        r = sd_bus_reply_method_error(caller, sd_bus_message_get_error(reply));
    } else {
        base::Message answer;
        r = sd_bus_message_new_method_return(caller, answer.out());
        if (r >= 0) r = sd_bus_message_copy(answer.get(), reply, true);
        if (r >= 0) r = sd_bus_send(self->bus_, answer.get(), nullptr);
        if (r < 0) sd_bus_reply_method_errno(caller, r, nullptr);
    }
    if (r < 0) Log(LOG_ERR, "UibVersion: the answer could not be sent: %s", strerror(-r));
    self->forwarded_.erase(found);  // sd-bus holds the slot of this callback while it runs
    return 0;
}

std::optional<std::optional<std::string>> UibVersionReads::Prepared() const {
    sd_bus_message* m = sd_bus_get_current_message(bus_);
    const char* own = nullptr;
    if (!m || sd_bus_get_unique_name(bus_, &own) < 0 || !Equal(sd_bus_message_get_sender(m), own))
        return std::nullopt;
    uint64_t cookie = 0;
    if (sd_bus_message_get_cookie(m, &cookie) < 0) return std::nullopt;
    const auto found = forwarded_.find(cookie);
    if (found == forwarded_.end()) return std::nullopt;
    return *found->second.version;
}
