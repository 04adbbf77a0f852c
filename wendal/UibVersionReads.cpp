#include "UibVersionReads.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "FloodLog.h"
#include "SoftwareInfo.h"
#include "base/Log.h"
#include "merrow/Merrow.h"

namespace {

constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
// Two runs of the tool's five attempts (a call that came in during one waits for the next), and
// far more calls than any client makes at once.
constexpr Korrin::HeldCalls::Limits kHeld{256, 25 * 1000 * 1000};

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
      loop_(loop),
      runningPath_(std::move(runningPath)),
      interface_(std::move(interface)),
      managerPath_(std::move(managerPath)),
      failed_(std::make_shared<const std::optional<std::string>>()),
      waiting_(loop, kHeld, [this](sd_bus_message* m) { Serve(m, failed_); }),
      served_(loop, kHeld, [this](sd_bus_message* m) { Serve(m, failed_); }) {}

UibVersionReads::~UibVersionReads() {
    waiting_.Unwatch();
    if (tool_ && tool_->Running())
        Log(LOG_WARNING, "UibVersion: the keypad board's tool still runs; stopping without its answer");
    tool_.reset();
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
        if (SiteLog().Allow(LOG_ERR, "UibVersion: a read could not be held"))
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
    attempts_ = 0;
    Attempt();
}

void UibVersionReads::Attempt() {
    while (attempts_ < kUibAttempts) {
        ++attempts_;
        // `done` runs on the loop while this object lives: the command goes with it.
        const int r = base::LoopCommand::Start(
            loop_, UibToolArgv(), UibToolOptions(),
            [this](const base::CommandResult& result) { Attempted(result); }, tool_);
        if (r >= 0) return;
        // Not started (logged by the runner): that attempt failed.
    }
    Finished(failed_);
}

void UibVersionReads::Attempted(const base::CommandResult& result) {
    if (auto version = UibVersionOf(result)) {
        Finished(std::make_shared<const std::optional<std::string>>(std::move(version)));
        return;
    }
    Attempt();
}

void UibVersionReads::Finished(const Version& version) {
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
        if (SiteLog().Allow(LOG_ERR, "UibVersion: the held read could not be served"))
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
