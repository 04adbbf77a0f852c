#include "KeyPad.h"

#include <sys/epoll.h>

#include <cerrno>
#include <exception>

#include "base/Log.h"

KeyPad::KeyPad(sd_event* event) : KeyPad(event, ControllerDaemon::OpenSeat("seat0")) {}

KeyPad::KeyPad(sd_event* event, std::unique_ptr<ControllerDaemon::KeySource> source)
    : event_(event), source_(std::move(source)) {
    if (!source_) return;
    const int r =
        event ? sd_event_add_io(event, io_.out(), source_->Fd(), EPOLLIN, &KeyPad::OnInput, this) : -EINVAL;
    if (r < 0) Log(LOG_ERR, "Failed to register io event");
}

// The io source goes before the signal and the source, so the loop never calls into a dead keypad.
KeyPad::~KeyPad() {
    io_.reset();
    more_.reset();
}

void KeyPad::Dispatch() {
    if (!source_) return;
    source_->Dispatch();
    HandOnSlice();
}

bool KeyPad::HandOnNext() {
    std::optional<ControllerDaemon::InputEvent> e = source_->NextEvent();
    if (!e) return false;
    if (e->keyboardKey) keyEvent.emit(e->key, e->time, e->state);
    return true;
}

void KeyPad::HandOnSlice() {
    for (size_t handed = 0; handed < kEventsPerCallback; ++handed) {
        if (!HandOnNext()) return;
    }
    // More may be queued; the source's descriptor says nothing of those already read.
    const int r = more_ ? sd_event_source_set_enabled(more_.get(), SD_EVENT_ONESHOT)
                        : (event_ ? sd_event_add_defer(event_, more_.out(), &KeyPad::OnMore, this) : -EINVAL);
    if (r < 0) {
        // Without the loop's help the rest is handed on now, as it always was.
        while (HandOnNext()) {
        }
    }
}

int KeyPad::OnMore(sd_event_source*, void* userdata) {
    try {
        static_cast<KeyPad*>(userdata)->HandOnSlice();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "KeyPad::OnMore: %s", e.what());
    } catch (...) {
        Log(LOG_ERR, "KeyPad::OnMore: unknown exception");
    }
    return 0;
}

int KeyPad::OnInput(sd_event_source*, int, uint32_t, void* userdata) {
    try {
        if (userdata) static_cast<KeyPad*>(userdata)->Dispatch();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "KeyPad::OnInput: %s", e.what());
    } catch (...) {
        Log(LOG_ERR, "KeyPad::OnInput: unknown exception");
    }
    return 0;
}
