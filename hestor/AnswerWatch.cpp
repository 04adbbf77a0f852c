#include "AnswerWatch.h"

#include <cerrno>
#include <utility>

#include "base/Log.h"

namespace ControllerDaemon {

namespace {

// Between a Ping that failed and the next one.
constexpr uint64_t kPauseUsec = 1000 * 1000;

}  // namespace

AnswerWatch::AnswerWatch(sd_bus* bus, sd_event* loop, std::string service, uint64_t boundUsec,
                         std::function<void()> answered)
    : bus_(bus),
      loop_(loop),
      service_(std::move(service)),
      boundUsec_(boundUsec),
      answered_(std::move(answered)) {}

bool AnswerWatch::Unanswered(int result) {
    return result == -ETIMEDOUT || result == -EHOSTUNREACH;
}

int AnswerWatch::Start() {
    pause_.reset();
    ping_.reset();
    if (!bus_) return -ENOTCONN;
    Korrin::Message ping;
    int r = sd_bus_message_new_method_call(bus_, ping.out(), service_.c_str(), "/",
                                           "org.freedesktop.DBus.Peer", "Ping");
    if (r >= 0) r = sd_bus_call_async(bus_, ping_.out(), ping.get(), OnReply, this, boundUsec_);
    if (r < 0) Log(LOG_ERR, "cannot ask whether %s answers: %d", service_.c_str(), r);
    return r;
}

int AnswerWatch::OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<AnswerWatch*>(userdata);
    try {
        self->ping_.reset();
        if (!sd_bus_message_is_method_error(reply, nullptr)) {
            Log(LOG_INFO, "%s answers again", self->service_.c_str());
            // May start the watch again; nothing of it is touched after this.
            self->answered_();
            return 0;
        }
        const int r = self->loop_ ? sd_event_add_time_relative(self->loop_, self->pause_.out(),
                                                               CLOCK_MONOTONIC, kPauseUsec, 0, OnPause, self)
                                  : -ENOTCONN;
        if (r < 0) Log(LOG_ERR, "cannot wait for %s to answer: %d", self->service_.c_str(), r);
    } catch (...) {
        Log(LOG_ERR, "AnswerWatch: the answer of %s could not be handled", self->service_.c_str());
    }
    return 0;
}

int AnswerWatch::OnPause(sd_event_source*, uint64_t, void* userdata) {
    auto* self = static_cast<AnswerWatch*>(userdata);
    try {
        // Start releases this source; sd-event lets a callback release its own source.
        (void)self->Start();
    } catch (...) {
        Log(LOG_ERR, "AnswerWatch: %s could not be asked again", self->service_.c_str());
    }
    return 0;
}

}  // namespace ControllerDaemon
