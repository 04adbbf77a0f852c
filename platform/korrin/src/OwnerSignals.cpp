/*
 * Subscribes to bus signals and passes a signal to its callback only when it comes from the
 * connection that currently owns the sender name the match was made for. For each sender name an
 * Owner records the unique name that owns it. Unique names and the bus daemon stand for
 * themselves; any other name is followed through GetNameOwner plus a NameOwnerChanged match that
 * keeps the unique name current. Add and Listen tie each match to a single bus and one Owner.
 * Dispatch compares the message's sender with that unique name, and Dropped logs mismatches
 * through a rate-limited log.
 */
#include "korrin/OwnerSignals.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "BusDaemon.h"
#include "base/Log.h"
#include "base/LogText.h"

namespace Korrin {

namespace {

using korrin_detail::kBusDaemon;
using korrin_detail::kBusPath;
// The longest bus name that the D-Bus specification allows.
constexpr size_t kMaxBusName = 255;

const char* OrAny(const std::string& text) {
    // An empty field becomes nullptr, which sd_bus_match_signal takes to match any value.
    return text.empty() ? nullptr : text.c_str();
}

const char* OrNone(const char* text) {
    return text ? text : "(none)";
}

// A bus name as the match rules carry it: dot-separated elements of letters, digits, '_' and '-',
// after a ':' for a unique name. Nothing that could end a quoted value of a rule gets through.
bool IsBusName(const std::string& name) {
    if (name.empty() || name.size() > kMaxBusName) return false;
    // A leading ':' marks a unique name and is left out of the element checks.
    size_t start = name[0] == ':' ? 1 : 0;
    size_t elements = 0;
    size_t length = 0;
    // The loop runs one past the end so that the last element is closed the same way as one ended
    // by '.'.
    for (size_t i = start; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            // An empty element fails, as in "a..b" or a name with a leading or trailing '.'.
            if (length == 0) return false;
            ++elements;
            length = 0;
            continue;
        }
        const char c = name[i];
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
        const bool digit = c >= '0' && c <= '9';
        if (!word && !digit) return false;
        // A digit may start an element of a unique name only.
        if (digit && length == 0 && start == 0) return false;
        ++length;
    }
    // At least two elements are needed: "org.example" passes, while "example" and ":1" fail.
    return elements >= 2;
}

// Names whose messages carry them as their sender: nobody else can send under them.
bool ComparedAsItStands(const std::string& name) {
    // Callers pass only names that IsBusName accepted, so name is not empty and name[0] is valid.
    return name[0] == ':' || name == kBusDaemon;
}

}  // namespace

OwnerSignals::OwnerSignals(std::string who, sd_event* loop)
    : who_(std::move(who)),
      loop_(loop),
      droppedLog_(
          [this](unsigned held) {
              Log(LOG_DEBUG,
                  "%s: %u more signals not sent by their sender's owner dropped in the last second",
                  who_.c_str(), held);
          },
          loop) {}

OwnerSignals::~OwnerSignals() {
    Clear();
}

void OwnerSignals::Clear() {
    // Matches go first because they point into owners_ and typed_, which are cleared after them.
    matches_.clear();
    typed_.clear();
    owners_.clear();
    // Once the bus is forgotten, the next Add may bind to any bus.
    bus_ = nullptr;
    droppedLog_.Flush();
}

std::string OwnerSignals::OwnerOf(const std::string& sender) const {
    auto found = owners_.find(sender);
    // An unknown sender, or a followed name that has no owner now, gives an empty string.
    return found == owners_.end() ? std::string() : found->second.unique;
}

int OwnerSignals::Add(sd_bus* bus, const std::string& sender, const std::string& path,
                      const std::string& interface, const std::string& member,
                      sd_bus_message_handler_t callback, void* userdata) {
    if (!bus || !callback || !IsBusName(sender)) return -EINVAL;
    // All matches share one bus, because the unique names in owners_ were learned on it.
    if (bus_ && bus_ != bus) return -EINVAL;
    int r = 0;
    Owner* owner = OwnerFor(bus, sender, r);
    if (!owner) return r;
    bus_ = bus;
    // The address of this element is given to sd-bus as userdata, so the element must stay where
    // it is for as long as its slot lives.
    matches_.push_back({this, owner, member, callback, userdata, base::Slot()});
    Match& match = matches_.back();
    r = sd_bus_match_signal(bus, match.slot.out(), sender.c_str(), OrAny(path), OrAny(interface),
                            OrAny(member), Dispatch, &match);
    if (r < 0) {
        // The Owner that OwnerFor made is kept even when the match fails, and the next Add for the
        // same sender reuses it.
        matches_.pop_back();
        return r;
    }
    return 0;
}

int OwnerSignals::Listen(sd_bus* bus, const SignalSubscription& subscription) {
    if (!subscription.deliver) return -EINVAL;
    // typed_ holds the shared_ptr, and the address of that shared_ptr is passed as userdata;
    // OnTyped copies it before delivering.
    typed_.push_back(std::make_shared<Typed>(Typed{this, subscription, {}}));
    const SignalMatch& match = subscription.match;
    int r = Add(bus, match.sender, match.objectPath, match.interface, subscription.member, OnTyped,
                &typed_.back());
    if (r < 0) typed_.pop_back();
    return r;
}

int OwnerSignals::OnTyped(sd_bus_message* message, void* data, sd_bus_error*) {
    // The callback may drop this subscription (a client that disconnects): it is held until the
    // dispatch is over.
    const std::shared_ptr<Typed> typed = *static_cast<std::shared_ptr<Typed>*>(data);
    // failed starts as kNone; deliver may set it to the index of the argument that did not decode.
    size_t failed = listener_detail::kNone;
    const int r = typed->subscription.deliver(message, failed);
    // Decode failures are reported only when the subscription asks for it. The result is always 0,
    // so sd-bus goes on to other handlers.
    if (r < 0 && typed->subscription.logged) typed->self->Unread(*typed, message, failed, r);
    return 0;
}

void OwnerSignals::Unread(Typed& typed, sd_bus_message* message, size_t argument, int r) {
    // Each argument index gets its own rate-limited log, made on that index's first failure.
    auto found = typed.unreadableLogs.find(argument);
    if (found == typed.unreadableLogs.end()) {
        // who and member are captured by value in the summary callback instead of by reference.
        const std::string who = who_;
        const std::string member = typed.subscription.member;
        found =
            typed.unreadableLogs
                .emplace(std::piecewise_construct, std::forward_as_tuple(argument),
                         std::forward_as_tuple(
                             [who, member, argument](unsigned held) {
                                 Log(LOG_ERR,
                                     "%s: %u more %s signals whose argument %zu did not decode dropped in "
                                     "the last second",
                                     who.c_str(), held, member.c_str(), argument);
                             },
                             loop_))
                .first;
    }
    // Past the rate limit, neither the subscriber's hook nor the log sees this failure.
    if (!found->second.Allow()) return;
    // A subscriber's own hook replaces the default log line.
    if (typed.subscription.unreadable) {
        typed.subscription.unreadable(argument, r);
        return;
    }
    // Passing 1 asks for the signature of the whole body, not of the current container.
    const char* signature = sd_bus_message_get_signature(message, 1);
    Log(LOG_ERR, "%s: dropped %s from %s: argument %zu does not decode (%s): %s", who_.c_str(),
        typed.subscription.member.c_str(), base::Clipped(OrNone(sd_bus_message_get_sender(message))).c_str(),
        argument, base::Clipped(signature ? signature : "").c_str(), std::strerror(-r));
}

OwnerSignals::Owner* OwnerSignals::OwnerFor(sd_bus* bus, const std::string& sender, int& r) {
    auto found = owners_.find(sender);
    if (found != owners_.end()) return &found->second;
    // The Owner is stored before Follow runs, so the match Follow adds points at its final
    // address; if Follow fails the entry is erased, and its match slot goes with it.
    Owner& owner = owners_[sender];
    owner.self = this;
    owner.name = sender;
    if (ComparedAsItStands(sender)) {
        // Unique names and the bus daemon send under their own names, so no lookup is needed.
        owner.unique = sender;
        return &owner;
    }
    r = Follow(bus, owner);
    if (r < 0) {
        owners_.erase(sender);
        return nullptr;
    }
    return &owner;
}

int OwnerSignals::Follow(sd_bus* bus, Owner& owner) {
    // The change match goes first: a change after GetNameOwner answered is then never missed,
    // and one before it is queued behind the answer and only confirms it.
    const std::string rule = korrin_detail::NameOwnerChangedRule(owner.name);
    int r = sd_bus_add_match(bus, owner.changes.out(), rule.c_str(), OnOwnerChanged, &owner);
    if (r < 0) return r;

    base::Message request;
    r = sd_bus_message_new_method_call(bus, request.out(), kBusDaemon, kBusPath, kBusDaemon, "GetNameOwner");
    if (r >= 0) r = sd_bus_message_append(request.get(), "s", owner.name.c_str());
    if (r < 0) return r;
    base::Error error;
    base::Message reply;
    r = Korrin::Call(bus, request.get(), kOwnerQueryUsec, error.get(), reply.out());
    if (r < 0) {
        // A name with no owner is not an error: unique stays empty, and Dispatch drops that name's
        // signals until NameOwnerChanged fills unique.
        if (sd_bus_error_has_name(error.get(), "org.freedesktop.DBus.Error.NameHasNoOwner")) return 0;
        Log(LOG_ERR, "%s: cannot learn who owns %s: %s", who_.c_str(), owner.name.c_str(),
            error.Text(r).c_str());
        return r;
    }
    std::string unique;
    r = ReadAll(reply.get(), unique);
    if (r < 0) return r;
    owner.unique = std::move(unique);
    return 0;
}

int OwnerSignals::OnOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
    Owner& owner = *static_cast<Owner*>(data);
    const char* sender = sd_bus_message_get_sender(message);
    // Only the bus daemon may report owner changes; a message from any other sender is dropped and
    // logged.
    if (!sender || std::strcmp(sender, kBusDaemon) != 0) {
        owner.self->Dropped(message, owner);
        return 0;
    }
    std::string name, before, after;
    // A change for another name, or one that does not decode, is ignored. after is empty when the
    // name loses its owner, so signals are dropped until a new owner appears.
    if (ReadAll(message, name, before, after) < 0 || owner.name != name) return 0;
    owner.unique = std::move(after);
    return 0;
}

int OwnerSignals::Dispatch(sd_bus_message* message, void* data, sd_bus_error* error) {
    const Match& match = *static_cast<const Match*>(data);
    const char* sender = sd_bus_message_get_sender(message);
    // An empty unique name drops every signal, including one that carries no sender.
    if (!sender || match.owner->unique.empty() || match.owner->unique != sender) {
        match.self->Dropped(message, *match.owner);
        return 0;
    }
    // The owner's own signal shows that it reads its messages again: the handler's calls back to
    // it go out.
    if (match.owner->name != kBusDaemon)
        HeardFrom(sd_bus_message_get_bus(message), match.owner->name.c_str());
    // A callback may drop the match it runs for (a client that disconnects): what the lines
    // below name is taken first.
    const std::string who = match.self->who_;
    const std::string member = match.member;
    try {
        int r = match.callback(message, match.userdata, error);
        // A positive result, which would stop sd-bus from running other handlers, is folded to 0.
        return r > 0 ? 0 : r;
    } catch (const std::exception& e) {
        Log(LOG_ERR, "%s: the callback of %s threw: %s", who.c_str(), member.c_str(), e.what());
    } catch (...) {
        Log(LOG_ERR, "%s: the callback of %s threw an unknown exception", who.c_str(), member.c_str());
    }
    // After an exception is logged the callback's result is -EIO, and only the copies taken above
    // are used.
    return -EIO;
}

void OwnerSignals::Dropped(sd_bus_message* message, const Owner& owner) {
    // A single rate-limited log covers all dropped signals, and the callback given at construction
    // reports how many were held back.
    if (!droppedLog_.Allow()) return;
    Log(LOG_DEBUG, "%s: dropped %s.%s from %s: the signals of %s come from %s", who_.c_str(),
        base::Clipped(OrNone(sd_bus_message_get_interface(message))).c_str(),
        base::Clipped(OrNone(sd_bus_message_get_member(message))).c_str(),
        base::Clipped(OrNone(sd_bus_message_get_sender(message))).c_str(), owner.name.c_str(),
        owner.unique.empty() ? "no connection now" : owner.unique.c_str());
}

}  // namespace Korrin
