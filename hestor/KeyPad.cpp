#include "KeyPad.h"

#include <sys/epoll.h>

#include <exception>

#include "base/Log.h"

KeyPad::KeyPad(sd_event* event) : KeyPad(event, ControllerDaemon::OpenSeat("seat0")) {}

KeyPad::KeyPad(sd_event* event, std::unique_ptr<ControllerDaemon::KeySource> source)
    : source_(std::move(source)) {
    if (!source_) return;
    const int r =
        event ? sd_event_add_io(event, io_.out(), source_->Fd(), EPOLLIN, &KeyPad::OnInput, this) : -EINVAL;
    if (r < 0) Log(LOG_ERR, "Failed to register io event");
}

// The io source goes before the signal and the source, so the loop never calls into a dead keypad.
KeyPad::~KeyPad() {
    io_.reset();
}

void KeyPad::Dispatch() {
    if (!source_) return;
    source_->Dispatch();
    while (std::optional<ControllerDaemon::InputEvent> e = source_->NextEvent()) {
        if (e->keyboardKey) keyEvent.emit(e->key, e->time, e->state);
    }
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
