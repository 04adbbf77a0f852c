#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "base/Handles.h"

namespace Korrin {

// Calls a service answers later. A held call keeps its message until its owner lets it go: with an
// answer of its own (`Release`), or, for a call the rows serve (a property Get, a GetAll, a
// GetManagedObjects), through the connection's dispatch again once what it needs is there
// (`DispatchAgain`: sd_bus_enqueue_for_read puts the very message back in the read queue, so the
// rows serve it and sd-bus sends their reply to the caller).
//
// Every held call has a bound: when it runs out first, `expired` answers the call (with the
// member's failure) and the call is no longer held. At most `cap` calls are held at once.
class HeldCalls {
public:
    using Answer = std::function<void(sd_bus_message*)>;
    // Names one held call, for Take; unique in the process, so calls handed on keep theirs.
    using Ticket = uint64_t;
    struct Limits {
        size_t cap;
        uint64_t boundUsec;
    };

    HeldCalls(sd_event* loop, Limits limits, Answer expired);
    // Held calls still there go unanswered: their callers' own bounds end them.
    ~HeldCalls() = default;
    HeldCalls(const HeldCalls&) = delete;
    HeldCalls& operator=(const HeldCalls&) = delete;

    // Holds the call being dispatched: 0, -ENOBUFS when `cap` calls are held (the caller serves
    // it now), or the negative errno of its bound's timer. `ticket`, when given, names it for Take.
    int Hold(sd_bus_message* m, Ticket* ticket = nullptr);
    // Takes one call out of the set, its bound stopped: the caller answers it. Empty when it is
    // no longer held (its bound ran out and `expired` answered it, or it was released).
    base::Message Take(Ticket ticket);
    // Hands every held call, with what is left of its bound, to `other`.
    void HandTo(HeldCalls& other);
    // Lets every held call go to `answer`, in the order they came.
    void Release(const Answer& answer);
    // Lets every held call go through its connection's dispatch again, in the order they came.
    void DispatchAgain();
    // Puts one call, held or not, back in its connection's read queue, where it goes to the rows
    // when it arrives. 0 or a negative errno.
    int DispatchAgain(sd_bus_message* m);

    // Hands the calls at `paths` that `arrived` takes (true: it held them) to it before the rows
    // see them (an object callback at each path, which sd-bus runs before the vtable). A call sent
    // through the dispatch again goes to the rows. 0 or a negative errno; nothing is watched then.
    int Watch(sd_bus* bus, const std::vector<std::string>& paths,
              std::function<bool(sd_bus_message*)> arrived);
    void Unwatch() { watches_.clear(); }

    size_t Size() const { return held_.size(); }

private:
    // On arrival: true once for a call sent through the dispatch again.
    bool Again(sd_bus_message* m);

    struct Held {
        HeldCalls* owner;
        Ticket ticket;
        base::Message call;
        base::EventSource bound;
    };
    static int OnBound(sd_event_source* source, uint64_t, void* userdata);
    static int OnArrival(sd_bus_message* m, void* userdata, sd_bus_error* error);

    sd_event* loop_;
    Limits limits_;
    Answer expired_;
    std::list<Held> held_;
    std::vector<base::Message> again_;
    std::function<bool(sd_bus_message*)> arrived_;
    std::vector<base::Slot> watches_;
};

}  // namespace Korrin
