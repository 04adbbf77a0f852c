#include "korrin/Calls.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/Handles.h"
#include "base/Log.h"
#include "base/LoopQueue.h"

namespace Korrin {

namespace {

constexpr const char* kPeerInterface = "org.freedesktop.DBus.Peer";

int64_t NowUsec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::string AddressOf(sd_bus* bus) {
    const char* address = nullptr;
    if (bus && sd_bus_get_address(bus, &address) >= 0 && address) return address;
    return "";
}

std::string KeyOf(const std::string& address, const std::string& service) {
    return address + '\n' + service;
}

bool TimedOut(const sd_bus_error* error) {
    return sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY) ||
           sd_bus_error_has_name(error, SD_BUS_ERROR_TIMEOUT);
}

// A probe connection may only go to a bus on this machine: a remote bus (tcp:) is never opened
// behind its owner's back.
bool Probeable(const std::string& address) {
    return address.rfind("unix:", 0) == 0;
}

// A service that let a call run out its bound.
struct Silent {
    std::string address;
    std::string service;
    int64_t markedUsec = 0;
    // When a probe of it last went out or ran out; while probes go on, calls fail at once.
    int64_t probedUsec = 0;
    bool probing = false;
    base::Slot ping;
    base::Slot owner;
};

}  // namespace

struct NeighbourWatch::State {
    sd_event* loop = nullptr;
    std::thread::id thread;
    std::unique_ptr<base::LoopQueue> queue;
    // One probe connection per bus, opened when a service on it first stops answering.
    std::map<std::string, base::RemoteBus> probes;
};

namespace {

class Registry {
public:
    // Never destroyed: calls may still be made while the program's statics go.
    static Registry& Get() {
        static Registry* registry = new Registry;
        return *registry;
    }

    bool Answering(const std::string& address, const std::string& service) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = silent_.find(KeyOf(address, service));
        if (found == silent_.end()) return true;
        const Silent& s = found->second;
        const int64_t now = NowUsec();
        const int64_t bound = static_cast<int64_t>(kCallBoundUsec);
        if (s.probing && now - s.probedUsec < 2 * bound) return false;
        // Nobody probes (no watch, or its loop does not run): one call a bound finds out.
        return now - s.markedUsec >= bound;
    }

    void NoAnswer(const std::string& address, const std::string& service) {
        std::optional<base::LoopQueue::Sender> sender;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const std::string key = KeyOf(address, service);
            auto found = silent_.find(key);
            if (found == silent_.end()) {
                Log(LOG_WARNING,
                    "Korrin: %s did not answer within %u ms; calls to it fail at once until it answers",
                    service.c_str(), static_cast<unsigned>(kCallBoundUsec / 1000));
                found = silent_.emplace(key, Silent{}).first;
                found->second.address = address;
                found->second.service = service;
            }
            found->second.markedUsec = NowUsec();
            if (!watch_ || found->second.probing || !Probeable(address)) return;
            if (watch_->thread == std::this_thread::get_id())
                StartProbe(found->second);
            else
                sender = watch_->queue->GetSender();
        }
        // Off the loop thread: the loop starts the probe, never a worker.
        if (sender) sender->Post([] { Get().StartProbes(); });
    }

    void Answered(const std::string& address, const std::string& service) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (silent_.empty()) return;
        auto found = silent_.find(KeyOf(address, service));
        if (found == silent_.end()) return;
        Log(LOG_INFO, "Korrin: %s answers again", service.c_str());
        silent_.erase(found);
    }

    bool Watch(const std::shared_ptr<NeighbourWatch::State>& state) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (watch_) return false;
        watch_ = state;
        return true;
    }

    void Unwatch(const std::shared_ptr<NeighbourWatch::State>& state) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (watch_ != state) return;
        for (auto& entry : silent_) {
            entry.second.ping.reset();
            entry.second.owner.reset();
            entry.second.probing = false;
        }
        watch_.reset();
    }

    void Forget() {
        std::lock_guard<std::mutex> lock(mutex_);
        silent_.clear();
    }

private:
    // On the loop thread: probes every silent service that has none yet.
    void StartProbes() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!watch_) return;
        for (auto& entry : silent_)
            if (!entry.second.probing && Probeable(entry.second.address)) StartProbe(entry.second);
    }

    sd_bus* ProbeBus(const std::string& address) {
        auto found = watch_->probes.find(address);
        if (found != watch_->probes.end()) return found->second.get();
        base::RemoteBus bus;
        int r = sd_bus_new(bus.out());
        if (r >= 0) r = sd_bus_set_address(bus.get(), address.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus.get(), 1);
        if (r >= 0) r = sd_bus_start(bus.get());
        if (r >= 0) r = sd_bus_attach_event(bus.get(), watch_->loop, SD_EVENT_PRIORITY_NORMAL);
        if (r < 0) {
            Log(LOG_ERR, "Korrin: cannot open a connection to watch silent services: %s", std::strerror(-r));
            return nullptr;
        }
        return watch_->probes.emplace(address, std::move(bus)).first->second.get();
    }

    // Mutex held, loop thread.
    void StartProbe(Silent& silent) {
        sd_bus* bus = ProbeBus(silent.address);
        if (!bus) return;
        // A new owner (the service restarted) or none (it went) lets calls out again: a match on
        // its name's changes, then the first ping.
        const std::string rule =
            "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
            "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
            silent.service + "'";
        int r = sd_bus_service_name_is_valid(silent.service.c_str()) ? 0 : -EINVAL;
        if (r >= 0)
            r = sd_bus_add_match_async(bus, silent.owner.out(), rule.c_str(), OnOwnerChanged, nullptr, this);
        if (r >= 0) r = SendPing(bus, silent);
        if (r < 0) {
            silent.owner.reset();
            return;
        }
        silent.probing = true;
    }

    int SendPing(sd_bus* bus, Silent& silent) {
        base::Message ping;
        int r = sd_bus_message_new_method_call(bus, ping.out(), silent.service.c_str(), "/", kPeerInterface,
                                               "Ping");
        if (r >= 0)
            r = sd_bus_call_async(bus, silent.ping.out(), ping.get(), OnPingReply, this, kCallBoundUsec);
        if (r >= 0) silent.probedUsec = NowUsec();
        return r;
    }

    // The entry whose ping or owner match is the slot that sd-bus runs now.
    std::map<std::string, Silent>::iterator Current(sd_bus* bus, base::Slot Silent::*which) {
        sd_bus_slot* slot = sd_bus_get_current_slot(bus);
        for (auto it = silent_.begin(); it != silent_.end(); ++it)
            if ((it->second.*which).get() == slot) return it;
        return silent_.end();
    }

    static int OnPingReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<Registry*>(userdata);
        sd_bus* bus = sd_bus_message_get_bus(reply);
        std::lock_guard<std::mutex> lock(self.mutex_);
        auto found = self.Current(bus, &Silent::ping);
        if (found == self.silent_.end()) return 0;
        if (sd_bus_message_is_method_error(reply, nullptr) && TimedOut(sd_bus_message_get_error(reply))) {
            if (self.SendPing(bus, found->second) < 0) found->second.probing = false;
            return 0;
        }
        // Any answer, even an error, comes from a service that reads its messages again.
        Log(LOG_INFO, "Korrin: %s answers again", found->second.service.c_str());
        self.silent_.erase(found);
        return 0;
    }

    static int OnOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<Registry*>(userdata);
        std::lock_guard<std::mutex> lock(self.mutex_);
        auto found = self.Current(sd_bus_message_get_bus(message), &Silent::owner);
        if (found == self.silent_.end()) return 0;
        Log(LOG_INFO, "Korrin: %s changed its owner; calls to it go out again",
            found->second.service.c_str());
        self.silent_.erase(found);
        return 0;
    }

    std::mutex mutex_;
    std::map<std::string, Silent> silent_;
    std::shared_ptr<NeighbourWatch::State> watch_;
};

}  // namespace

int Call(sd_bus* bus, sd_bus_message* request, uint64_t timeoutUsec, sd_bus_error* error,
         sd_bus_message** reply) {
    if (timeoutUsec == 0) timeoutUsec = kCallBoundUsec;
    const char* named = request ? sd_bus_message_get_destination(request) : nullptr;
    if (!named) return sd_bus_call(bus, request, timeoutUsec, error, reply);
    // A copy: sealing the request for sending can move the header the name points into.
    const std::string destination = named;
    Registry& registry = Registry::Get();
    const std::string address = AddressOf(bus);
    if (!registry.Answering(address, destination)) return sd_bus_error_set_errno(error, -ETIMEDOUT);
    base::Error own;
    sd_bus_error* record = error ? error : own.get();
    const int r = sd_bus_call(bus, request, timeoutUsec, record, reply);
    if (r == -ETIMEDOUT && (TimedOut(record) || !sd_bus_error_is_set(record)))
        registry.NoAnswer(address, destination);
    else if (r != -ETIMEDOUT)
        registry.Answered(address, destination);
    return r;
}

int CallMethod(sd_bus* bus, const char* destination, const char* path, const char* interface,
               const char* member, sd_bus_error* error, sd_bus_message** reply, const char* types, ...) {
    base::Message request;
    int r = sd_bus_message_new_method_call(bus, request.out(), destination, path, interface, member);
    if (r >= 0 && types && *types) {
        va_list arguments;
        va_start(arguments, types);
        r = sd_bus_message_appendv(request.get(), types, arguments);
        va_end(arguments);
    }
    if (r < 0) return sd_bus_error_set_errno(error, r);
    return Call(bus, request.get(), 0, error, reply);
}

int GetPropertyReply(sd_bus* bus, const char* destination, const char* path, const char* interface,
                     const char* member, sd_bus_error* error, sd_bus_message** reply, const char* type) {
    base::Message answer;
    int r = CallMethod(bus, destination, path, "org.freedesktop.DBus.Properties", "Get", error, answer.out(),
                       "ss", interface, member);
    if (r < 0) return r;
    r = sd_bus_message_enter_container(answer.get(), 'v', type);
    if (r < 0) return sd_bus_error_set_errno(error, r);
    if (r == 0) return sd_bus_error_set_errno(error, -ENXIO);
    *reply = answer.release();
    return 0;
}

int SetPropertyValue(sd_bus* bus, const char* destination, const char* path, const char* interface,
                     const char* member, sd_bus_error* error, const char* type, ...) {
    base::Message request;
    int r = sd_bus_message_new_method_call(bus, request.out(), destination, path,
                                           "org.freedesktop.DBus.Properties", "Set");
    if (r >= 0) r = sd_bus_message_append(request.get(), "ss", interface, member);
    if (r >= 0) r = sd_bus_message_open_container(request.get(), 'v', type);
    if (r >= 0) {
        va_list arguments;
        va_start(arguments, type);
        r = sd_bus_message_appendv(request.get(), type, arguments);
        va_end(arguments);
    }
    if (r >= 0) r = sd_bus_message_close_container(request.get());
    if (r < 0) return sd_bus_error_set_errno(error, r);
    return Call(bus, request.get(), 0, error, nullptr);
}

bool IsAnswering(sd_bus* bus, const char* service) {
    return !service || Registry::Get().Answering(AddressOf(bus), service);
}

NeighbourWatch::NeighbourWatch(sd_event* loop) {
    if (!loop) return;
    auto state = std::make_shared<State>();
    state->loop = loop;
    state->thread = std::this_thread::get_id();
    try {
        state->queue = std::make_unique<base::LoopQueue>(loop);
    } catch (const std::exception&) {
        return;  // logged by the queue; calls still time out at their bound, only later let through
    }
    if (!Registry::Get().Watch(state)) {
        Log(LOG_WARNING, "Korrin::NeighbourWatch: another watch is running; this one watches nothing");
        return;
    }
    state_ = std::move(state);
}

NeighbourWatch::~NeighbourWatch() {
    if (state_) Registry::Get().Unwatch(state_);
}

void ForgetSilentServices() {
    Registry::Get().Forget();
}

}  // namespace Korrin
