#include "korrin/Calls.h"

#include <algorithm>
#include <atomic>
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
#include <vector>

#include "BusDaemon.h"
#include "base/EventDeadline.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "base/LoopQueue.h"
#include "korrin/SpareCalls.h"

namespace Korrin {

namespace {

constexpr const char* kPeerInterface = "org.freedesktop.DBus.Peer";
using korrin_detail::kBusDaemon;
using korrin_detail::kBusPath;

int64_t NowUsec() {
    return base::MonotonicUsec();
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

// Between two probes of a member that keeps running out its bound.
constexpr int64_t kFirstPauseUsec = 1000 * 1000;
constexpr int64_t kLongestPauseUsec = 30 * 1000 * 1000;

// One member of a service that let a call run out its bound.
struct SilentMember {
    // No call goes out to it before this, and then only one at a time (the probe).
    int64_t nextProbeUsec = 0;
    // The pause after its next time-out.
    int64_t pauseUsec = 0;
    bool probing = false;
    // It ran out while the service was known to read its messages: the member hangs, not the
    // service, and only its own answer lets it through again.
    bool aloneSilent = false;
};

// A service with members that let a call run out its bound.
struct Silent {
    std::string address;
    std::string service;
    std::map<std::string, SilentMember> members;
    // It answered something (a ping, a call, a signal) since its last time-out.
    bool heard = false;
    int64_t markedUsec = 0;
    // A ping of it is out; sent at pingedUsec.
    bool pinging = false;
    int64_t pingedUsec = 0;
    base::Slot ping;
    base::Slot owner;
};

enum class Admission { Go, Probe, Refuse };
enum class Outcome { Answered, TimedOut, Unknown };

// What a failed call says of the service it went to. An error the service (or the bus for it)
// sent is an answer; an errno of this side's own says nothing of it.
Outcome OutcomeOf(int r, const sd_bus_error* error) {
    if (r >= 0) return Outcome::Answered;
    if (r == -ETIMEDOUT && (TimedOut(error) || !sd_bus_error_is_set(error))) return Outcome::TimedOut;
    if (!sd_bus_error_is_set(error) || std::strncmp(error->name, "System.Error.", 13) == 0)
        return Outcome::Unknown;
    return Outcome::Answered;
}

}  // namespace

struct NeighbourWatch::State {
    sd_event* loop = nullptr;
    std::thread::id thread;
    std::unique_ptr<base::LoopQueue> queue;
    // One probe connection per bus, opened when a service on it first stops answering.
    std::map<std::string, base::RemoteBus> probes;
    // The deadline of each event of the loop, for the calls and every other wait of its thread.
    std::unique_ptr<base::LoopEvents> events;
};

namespace {

class Registry {
public:
    // Never destroyed: calls may still be made while the program's statics go.
    static Registry& Get() {
        static Registry* registry = new Registry;
        return *registry;
    }

    Admission Admit(const std::string& address, const std::string& service, const std::string& member) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (silent_.empty()) return Admission::Go;
        auto found = silent_.find(KeyOf(address, service));
        if (found == silent_.end()) return Admission::Go;
        Silent& s = found->second;
        const int64_t now = NowUsec();
        if (!Heard(s, now)) return Admission::Refuse;
        auto silentMember = s.members.find(member);
        if (silentMember == s.members.end()) return Admission::Go;
        SilentMember& m = silentMember->second;
        if (m.probing || now < m.nextProbeUsec) return Admission::Refuse;
        m.probing = true;
        return Admission::Probe;
    }

    bool Answering(const std::string& address, const std::string& service) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = silent_.find(KeyOf(address, service));
        if (found == silent_.end()) return true;
        const int64_t now = NowUsec();
        if (!Heard(found->second, now)) return false;
        for (const auto& entry : found->second.members)
            if (entry.second.probing || now < entry.second.nextProbeUsec) return false;
        return true;
    }

    void Done(const std::string& address, const std::string& service, const std::string& member,
              Admission admitted, Outcome outcome) {
        if (outcome == Outcome::TimedOut) {
            NoAnswer(address, service, member);
            return;
        }
        Retired retired;
        std::lock_guard<std::mutex> lock(mutex_);
        if (silent_.empty()) return;
        auto found = silent_.find(KeyOf(address, service));
        if (found == silent_.end()) return;
        Silent& s = found->second;
        auto silentMember = s.members.find(member);
        if (outcome == Outcome::Unknown) {
            if (admitted == Admission::Probe && silentMember != s.members.end())
                silentMember->second.probing = false;
            return;
        }
        s.heard = true;
        if (silentMember == s.members.end()) return;
        Log(LOG_INFO, "Korrin: %s answers %s again", service.c_str(), member.c_str());
        s.members.erase(silentMember);
        if (s.members.empty()) Retire(found, retired);
    }

    void HeardFrom(const std::string& address, const std::string& service) {
        Retired retired;
        std::lock_guard<std::mutex> lock(mutex_);
        if (silent_.empty()) return;
        auto found = silent_.find(KeyOf(address, service));
        if (found == silent_.end()) return;
        Silent& s = found->second;
        s.heard = true;
        for (auto it = s.members.begin(); it != s.members.end();)
            it = it->second.aloneSilent ? std::next(it) : s.members.erase(it);
        if (!s.members.empty()) return;
        Log(LOG_INFO, "Korrin: %s is heard from again; calls to it go out again", service.c_str());
        Retire(found, retired);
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
            entry.second.pinging = false;
        }
        watch_.reset();
    }

    void Forget() {
        std::lock_guard<std::mutex> lock(mutex_);
        silent_.clear();
        Counted();
    }

    // Whether any service is marked: without one, the signals and looks of every caller need no
    // lock and no bus address.
    bool AnySilent() const { return anySilent_.load(std::memory_order_acquire); }

private:
    // The ping and owner slots of services no longer silent. They belong to the probe connection,
    // which only the loop's thread touches: one forgotten on another thread is released there.
    // Declared before the lock, so it goes once the lock is released.
    struct Retired {
        std::vector<base::Slot> slots;
        std::optional<base::LoopQueue::Sender> sender;
        ~Retired() {
            if (!sender || slots.empty()) return;
            auto held = std::make_shared<std::vector<base::Slot>>(std::move(slots));
            sender->Post([held] { held->clear(); });
        }
    };

    // Mutex held.
    void Retire(std::map<std::string, Silent>::iterator found, Retired& retired) {
        for (base::Slot* slot : {&found->second.ping, &found->second.owner})
            if (*slot) retired.slots.push_back(std::move(*slot));
        if (!retired.slots.empty() && watch_ && watch_->thread != std::this_thread::get_id())
            retired.sender = watch_->queue->GetSender();
        silent_.erase(found);
        Counted();
    }

    // Mutex held. Whether calls to `s` may go out at all: it was heard from since its last
    // time-out, or nobody finds out (no watch, or its loop does not run) and a bound has passed.
    static bool Heard(const Silent& s, int64_t now) {
        if (s.heard) return true;
        const int64_t bound = static_cast<int64_t>(kCallBoundUsec);
        if (s.pinging && now - s.pingedUsec < 2 * bound) return false;
        return now - s.markedUsec >= bound;
    }

    void NoAnswer(const std::string& address, const std::string& service, const std::string& member) {
        std::optional<base::LoopQueue::Sender> sender;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const std::string key = KeyOf(address, service);
            auto found = silent_.find(key);
            if (found == silent_.end()) {
                found = silent_.emplace(key, Silent{}).first;
                Counted();
                found->second.address = address;
                found->second.service = service;
            }
            Silent& s = found->second;
            const int64_t now = NowUsec();
            auto [silentMember, first] = s.members.try_emplace(member);
            SilentMember& m = silentMember->second;
            if (first)
                Log(LOG_WARNING,
                    "Korrin: %s did not answer %s within %u ms; calls to it fail at once until it answers",
                    service.c_str(), member.c_str(), static_cast<unsigned>(kCallBoundUsec / 1000));
            else
                Log(LOG_INFO, "Korrin: %s still does not answer %s; the next try in %u s", service.c_str(),
                    member.c_str(), static_cast<unsigned>(m.pauseUsec / 1000000));
            m.nextProbeUsec = now + m.pauseUsec;
            m.pauseUsec = m.pauseUsec == 0 ? kFirstPauseUsec : std::min(2 * m.pauseUsec, kLongestPauseUsec);
            m.probing = false;
            m.aloneSilent = s.heard;
            s.heard = false;
            s.markedUsec = now;
            if (!watch_ || s.pinging || !Probeable(address)) return;
            if (watch_->thread == std::this_thread::get_id())
                StartProbe(s);
            else
                sender = watch_->queue->GetSender();
        }
        // Off the loop thread: the loop starts the probe, never a worker.
        if (sender) sender->Post([] { Get().StartProbes(); });
    }

    // On the loop thread: pings every silent service not heard from that has no ping out.
    void StartProbes() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!watch_) return;
        for (auto& entry : silent_)
            if (!entry.second.heard && !entry.second.pinging && Probeable(entry.second.address))
                StartProbe(entry.second);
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
        // A new owner (the service restarted) or none (it went) forgets the old one: a match on
        // its name's changes, then the first ping.
        int r = sd_bus_service_name_is_valid(silent.service.c_str()) ? 0 : -EINVAL;
        if (r >= 0 && !silent.owner) {
            const std::string rule = korrin_detail::NameOwnerChangedRule(silent.service);
            r = sd_bus_add_match_async(bus, silent.owner.out(), rule.c_str(), OnOwnerChanged, nullptr, this);
        }
        if (r >= 0) r = SendPing(bus, silent);
        if (r < 0) silent.owner.reset();
    }

    int SendPing(sd_bus* bus, Silent& silent) {
        base::Message ping;
        int r = sd_bus_message_new_method_call(bus, ping.out(), silent.service.c_str(), "/", kPeerInterface,
                                               "Ping");
        if (r >= 0)
            r = sd_bus_call_async(bus, silent.ping.out(), ping.get(), OnPingReply, this, kCallBoundUsec);
        silent.pinging = r >= 0;
        if (r >= 0) silent.pingedUsec = NowUsec();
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
        Silent& s = found->second;
        if (sd_bus_message_is_method_error(reply, nullptr) && TimedOut(sd_bus_message_get_error(reply))) {
            (void)self.SendPing(bus, s);
            return 0;
        }
        // Any answer, even an error, comes from a service that reads its messages again. That
        // says nothing of the member that hung: its next call is the probe.
        s.pinging = false;
        s.ping.reset();
        if (!s.heard) Log(LOG_INFO, "Korrin: %s answers a ping; its next call is a probe", s.service.c_str());
        s.heard = true;
        return 0;
    }

    static int OnOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<Registry*>(userdata);
        // Anyone may send a NameOwnerChanged to this connection directly: only the bus's own counts.
        const char* sender = sd_bus_message_get_sender(message);
        if (!sender || std::strcmp(sender, kBusDaemon) != 0) return 0;
        if (!sd_bus_message_is_signal(message, kBusDaemon, "NameOwnerChanged")) return 0;
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0 || !name) return 0;
        std::lock_guard<std::mutex> lock(self.mutex_);
        auto found = self.Current(sd_bus_message_get_bus(message), &Silent::owner);
        if (found == self.silent_.end() || found->second.service != name) return 0;
        Log(LOG_INFO, "Korrin: %s changed its owner; calls to it go out again", name);
        self.silent_.erase(found);
        self.Counted();
        return 0;
    }

    // Mutex held: after every change of silent_.
    void Counted() { anySilent_.store(!silent_.empty(), std::memory_order_release); }

    std::mutex mutex_;
    std::map<std::string, Silent> silent_;
    std::atomic<bool> anySilent_{false};
    std::shared_ptr<NeighbourWatch::State> watch_;
};

std::string MemberOf(sd_bus_message* request) {
    const char* interface = sd_bus_message_get_interface(request);
    const char* member = sd_bus_message_get_member(request);
    return std::string(interface ? interface : "") + '.' + (member ? member : "");
}

}  // namespace

int Call(sd_bus* bus, sd_bus_message* request, uint64_t timeoutUsec, sd_bus_error* error,
         sd_bus_message** reply) {
    if (timeoutUsec == 0) timeoutUsec = kCallBoundUsec;
    const char* named = request ? sd_bus_message_get_destination(request) : nullptr;
    // What is left of the event's bound. A call on the loop always gets a little less than its
    // bound; one given less than half of it that runs out says nothing of the service. The bus
    // itself (who owns a name, a match) is asked whatever is left: it answers at once or the bus
    // is gone, and a listener that could not ask it would never hear its neighbour.
    uint64_t given = timeoutUsec;
    const int64_t deadline = named && std::strcmp(named, kBusDaemon) == 0 ? 0 : base::CurrentDeadline();
    if (deadline != 0) {
        const int64_t left = deadline - NowUsec();
        if (left <= 0) return sd_bus_error_set_errno(error, -ETIMEDOUT);
        given = std::min<uint64_t>(timeoutUsec, static_cast<uint64_t>(left));
    }
    if (!named) return sd_bus_call(bus, request, given, error, reply);
    // Copies: sealing the request for sending can move the header the names point into.
    const std::string destination = named;
    const std::string member = MemberOf(request);
    Registry& registry = Registry::Get();
    const std::string address = AddressOf(bus);
    const Admission admitted = registry.Admit(address, destination, member);
    if (admitted == Admission::Refuse) return sd_bus_error_set_errno(error, -ETIMEDOUT);
    base::Error own;
    sd_bus_error* record = error ? error : own.get();
    const int r = sd_bus_call(bus, request, given, record, reply);
    Outcome outcome = OutcomeOf(r, record);
    if (outcome == Outcome::TimedOut && given < timeoutUsec / 2) outcome = Outcome::Unknown;
    registry.Done(address, destination, member, admitted, outcome);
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
    Registry& registry = Registry::Get();
    return !service || !registry.AnySilent() || registry.Answering(AddressOf(bus), service);
}

void HeardFrom(sd_bus* bus, const char* service) {
    Registry& registry = Registry::Get();
    if (service && registry.AnySilent()) registry.HeardFrom(AddressOf(bus), service);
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
    state->events = std::make_unique<base::LoopEvents>(loop);
    state_ = std::move(state);
}

NeighbourWatch::~NeighbourWatch() {
    if (state_) Registry::Get().Unwatch(state_);
}

void ForgetSilentServices() {
    Registry::Get().Forget();
}

}  // namespace Korrin
