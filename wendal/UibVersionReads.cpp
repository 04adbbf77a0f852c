#include "UibVersionReads.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include "SoftwareInfo.h"
#include "base/Log.h"
#include "merrow/Merrow.h"

namespace {

constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
// Two runs of the tool's five attempts (a call that came in during one waits for the next), and
// far more calls than any client makes at once.
constexpr Korrin::HeldCalls::Limits kHeld{256, 25 * 1000 * 1000};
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

UibVersionReads::UibVersionReads(sd_bus* bus, sd_event* loop, std::string runningPath, std::string interface,
                                 std::string managerPath)
    : bus_(bus),
      runningPath_(std::move(runningPath)),
      interface_(std::move(interface)),
      managerPath_(std::move(managerPath)),
      queue_(loop),
      failed_(std::make_shared<const std::optional<std::string>>()),
      waiting_(loop, kHeld, [this](sd_bus_message* m) { Serve(m, failed_); }),
      served_(loop, kHeld, [this](sd_bus_message* m) { Serve(m, failed_); }) {}

UibVersionReads::~UibVersionReads() {
    waiting_.Unwatch();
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
    return waiting_.Watch(bus_, {runningPath_, managerPath_},
                          [this](sd_bus_message* m) { return Arrived(m); });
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

bool UibVersionReads::Arrived(sd_bus_message* m) {
    if (!ReadsUibVersion(m)) return false;
    if (waiting_.Hold(m) < 0) {
        // Served now, with the answer of a tool that failed: the loop never waits for the tool.
        Log(LOG_ERR, "UibVersion: a read could not be held");
        prepared_[m] = {base::Message(sd_bus_message_ref(m)), failed_};
        return false;
    }
    if (!running_) {
        waiting_.HandTo(served_);
        StartRun();
    }
    return true;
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
    running_ = false;
    served_.Release([this, &version](sd_bus_message* m) { Serve(m, version); });
    if (waiting_.Size() > 0) {
        waiting_.HandTo(served_);
        StartRun();
    }
}

void UibVersionReads::Serve(sd_bus_message* m, const Version& version) {
    prepared_[m] = {base::Message(sd_bus_message_ref(m)), version};
    const int r = waiting_.DispatchAgain(m);
    if (r < 0) {
        prepared_.erase(m);
        Log(LOG_ERR, "UibVersion: the held read could not be served: %s", strerror(-r));
        sd_bus_reply_method_errno(m, r, nullptr);
    }
}

std::optional<std::optional<std::string>> UibVersionReads::Prepared() const {
    const auto found = prepared_.find(sd_bus_get_current_message(bus_));
    if (found == prepared_.end()) return std::nullopt;
    const Version version = found->second.second;
    prepared_.erase(found);
    return *version;
}
