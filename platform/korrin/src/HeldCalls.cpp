/*
 * Holds incoming method calls, each with a timer bounding its wait. A held call is later taken
 * back by ticket, released all at once to an answer, handed to another HeldCalls, or given to the
 * expired answer when its timer fires. DispatchAgain requeues released calls and marks them, so
 * OnArrival lets them through instead of holding them again.
 */
#include "korrin/HeldCalls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "base/Log.h"

namespace Korrin {

namespace {
HeldCalls::Ticket NextTicket() {
    static std::atomic<HeldCalls::Ticket> last{0};
    return ++last;
}
}  // namespace

HeldCalls::HeldCalls(sd_event* loop, Limits limits, Answer expired)
    : loop_(loop), limits_(limits), expired_(std::move(expired)) {}

int HeldCalls::Hold(sd_bus_message* m, Ticket* ticket) {
    if (!m) return -EINVAL;
    if (held_.size() >= limits_.cap) return -ENOBUFS;
    // The timer's userdata is the list entry itself, which relies on list nodes keeping their
    // addresses.
    held_.push_back(Held{this, NextTicket(), base::Message(sd_bus_message_ref(m)), base::EventSource()});
    Held& held = held_.back();
    const int r = sd_event_add_time_relative(loop_, held.bound.out(), CLOCK_MONOTONIC, limits_.boundUsec, 0,
                                             OnBound, &held);
    if (r < 0) {
        held_.pop_back();
        return r;
    }
    if (ticket) *ticket = held.ticket;
    return 0;
}

base::Message HeldCalls::Take(Ticket ticket) {
    const auto found = std::find_if(held_.begin(), held_.end(),
                                    [ticket](const Held& entry) { return entry.ticket == ticket; });
    if (found == held_.end()) return base::Message();
    base::Message call = std::move(found->call);
    held_.erase(found);
    return call;
}

int HeldCalls::OnBound(sd_event_source*, uint64_t, void* userdata) {
    auto* held = static_cast<Held*>(userdata);
    HeldCalls* self = held->owner;
    // The entry is found by address rather than trusted, so a timer whose entry was already taken
    // or released does nothing.
    const auto found = std::find_if(self->held_.begin(), self->held_.end(),
                                    [held](const Held& entry) { return &entry == held; });
    if (found == self->held_.end()) return 0;
    base::Message call = std::move(found->call);
    // The timer is the one running: sd-event keeps it until this callback returns.
    self->held_.erase(found);
    try {
        // The call was moved out before the erase, so the answer still gets it; a throw is logged,
        // not passed into sd-event.
        self->expired_(call.get());
    } catch (const std::exception& e) {
        Log(LOG_ERR, "Korrin::HeldCalls: the answer of a call whose bound ran out threw: %s", e.what());
    }
    return 0;
}

void HeldCalls::HandTo(HeldCalls& other) {
    // Owners are rewritten so timers that fire later search the receiving list; splice moves the
    // nodes, keeping their addresses valid.
    for (Held& entry : held_) entry.owner = &other;
    other.held_.splice(other.held_.end(), held_);
}

void HeldCalls::Release(const Answer& answer) {
    // Moving the list out first lets an answer that holds new calls add to an empty held_ rather
    // than to the list being walked.
    std::list<Held> held = std::move(held_);
    held_.clear();
    for (Held& entry : held) {
        entry.bound.reset();
        answer(entry.call.get());
    }
}

void HeldCalls::DispatchAgain() {
    Release([this](sd_bus_message* m) {
        const int r = DispatchAgain(m);
        if (r < 0) {
            Log(LOG_ERR, "Korrin::HeldCalls: a held call could not be served: %s", strerror(-r));
            sd_bus_reply_method_errno(m, r, nullptr);
        }
    });
}

int HeldCalls::DispatchAgain(sd_bus_message* m) {
    int r = sd_bus_message_rewind(m, true);
    if (r >= 0) r = sd_bus_enqueue_for_read(sd_bus_message_get_bus(m), m);
    if (r < 0) return r;
    // The requeued message is remembered, so its second arrival goes to the path's normal
    // handlers.
    again_.emplace_back(sd_bus_message_ref(m));
    return 0;
}

bool HeldCalls::Again(sd_bus_message* m) {
    const auto found = std::find_if(again_.begin(), again_.end(),
                                    [m](const base::Message& entry) { return entry.get() == m; });
    if (found == again_.end()) return false;
    again_.erase(found);
    return true;
}

int HeldCalls::Watch(sd_bus* bus, const std::vector<std::string>& paths,
                     std::function<bool(sd_bus_message*)> arrived) {
    watches_.clear();
    arrived_ = std::move(arrived);
    for (const std::string& path : paths) {
        base::Slot slot;
        const int r = sd_bus_add_object(bus, slot.out(), path.c_str(), OnArrival, this);
        if (r < 0) {
            watches_.clear();
            return r;
        }
        watches_.push_back(std::move(slot));
    }
    return 0;
}

int HeldCalls::OnArrival(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<HeldCalls*>(userdata);
    try {
        // Returning 0 lets sd-bus pass the call to the path's other handlers; 1 means arrived has
        // taken it.
        if (self->Again(m)) return 0;
        return self->arrived_(m) ? 1 : 0;
    } catch (const std::exception& e) {
        Log(LOG_ERR, "Korrin::HeldCalls: a call could not be held: %s", e.what());
    }
    return sd_bus_error_set_errno(error, EIO);
}

}  // namespace Korrin
