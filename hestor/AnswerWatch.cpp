#include "AnswerWatch.h"

#include <cerrno>
#include <utility>

#include "base/EventDeadline.h"
#include "base/Log.h"
#include "korrin/Calls.h"

namespace ControllerDaemon {

namespace {

// Between two looks.
constexpr uint64_t kPauseUsec = 1000 * 1000;

}  // namespace

AnswerWatch::AnswerWatch(sd_bus* bus, sd_event* loop, std::string service, std::function<void()> answered)
    : bus_(bus), loop_(loop), service_(std::move(service)), answered_(std::move(answered)) {}

bool AnswerWatch::Unanswered(int result) {
    return result == -ETIMEDOUT || result == -EHOSTUNREACH;
}

bool AnswerWatch::RoomForACall() {
    const int64_t deadline = base::CurrentDeadline();
    return deadline == 0 ||
           deadline - base::MonotonicUsec() >= static_cast<int64_t>(Korrin::kCallBoundUsec / 2);
}

int AnswerWatch::Start() {
    pause_.reset();
    const int r =
        loop_ ? sd_event_add_time_relative(loop_, pause_.out(), CLOCK_MONOTONIC, kPauseUsec, 0, OnPause, this)
              : -ENOTCONN;
    if (r < 0) Log(LOG_ERR, "cannot wait for %s to answer: %d", service_.c_str(), r);
    return r;
}

bool AnswerWatch::HasOwner() const {
    base::Error error;
    base::Message reply;
    int r = Korrin::CallMethod(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", error.get(), reply.out(), "s", service_.c_str());
    int owned = 0;
    if (r >= 0) r = sd_bus_message_read(reply.get(), "b", &owned);
    // A bus that says nothing of the name leaves it to the service's own answer.
    return r < 0 || owned != 0;
}

int AnswerWatch::OnPause(sd_event_source*, uint64_t, void* userdata) {
    auto* self = static_cast<AnswerWatch*>(userdata);
    try {
        // sd-event lets a callback release its own source.
        if (!Korrin::IsAnswering(self->bus_, self->service_.c_str()) || !self->HasOwner()) {
            (void)self->Start();
            return 0;
        }
        self->pause_.reset();
        // May start the watch again; nothing of it is touched after this.
        self->answered_();
    } catch (...) {
        Log(LOG_ERR, "AnswerWatch: waiting for %s failed", self->service_.c_str());
    }
    return 0;
}

}  // namespace ControllerDaemon
