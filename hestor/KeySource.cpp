/*
 * Builds the keypad's default key source from udev and libinput. OpenSeat creates the udev and
 * libinput contexts and assigns the seat, undoing the steps already done when a later one fails;
 * the resulting source owns both contexts. The keypad waits on Fd, calls Dispatch when it is
 * readable, then drains NextEvent, which turns each libinput event into an InputEvent and frees
 * it.
 */
#include "KeySource.h"

#include <errno.h>
#include <fcntl.h>
#include <libinput.h>
#include <libudev.h>
#include <unistd.h>

#include "base/Log.h"

namespace ControllerDaemon {
namespace {

// libinput wants a negative errno from a failed open, not open's -1.
int OpenRestricted(const char* path, int flags, void*) {
    // O_CLOEXEC keeps the device descriptors from being inherited across an exec.
    const int fd = open(path, flags | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

void CloseRestricted(int fd, void*) {
    close(fd);
}

// libinput opens and closes the seat's devices through these two callbacks; their user-data
// pointer is not used.
const libinput_interface kInterface = {OpenRestricted, CloseRestricted};

class LibinputSource : public KeySource {
public:
    LibinputSource(udev* u, libinput* li) : udev_(u), li_(li) {}
    // The two contexts are released in the reverse order of their creation in OpenSeat.
    ~LibinputSource() override {
        libinput_unref(li_);
        udev_unref(udev_);
    }
    LibinputSource(const LibinputSource&) = delete;
    LibinputSource& operator=(const LibinputSource&) = delete;

    int Fd() const override { return libinput_get_fd(li_); }
    // A dispatch error still leaves what was queued to be read.
    void Dispatch() override { (void)libinput_dispatch(li_); }
    std::optional<InputEvent> NextEvent() override {
        libinput_event* event = libinput_get_event(li_);
        if (!event) return std::nullopt;
        // An event of any other type still yields a value, with keyboardKey false, so the caller
        // keeps draining; only an empty optional means the queue is empty.
        InputEvent out;
        if (libinput_event_get_type(event) == LIBINPUT_EVENT_KEYBOARD_KEY) {
            libinput_event_keyboard* key = libinput_event_get_keyboard_event(event);
            out.keyboardKey = true;
            out.time = libinput_event_keyboard_get_time(key);
            out.key = libinput_event_keyboard_get_key(key);
            // Any state other than pressed maps to 0.
            out.state = libinput_event_keyboard_get_key_state(key) == LIBINPUT_KEY_STATE_PRESSED ? 1 : 0;
        }
        // The values are copied out before the event is destroyed, because the keyboard view
        // belongs to the event.
        libinput_event_destroy(event);
        return out;
    }

private:
    udev* udev_;
    libinput* li_;
};

}  // namespace

std::unique_ptr<KeySource> OpenSeat(const std::string& seat) {
    udev* u = udev_new();
    if (!u) {
        Log(LOG_ERR, "Failed to create udev instance");
        return nullptr;
    }
    libinput* li = libinput_udev_create_context(&kInterface, nullptr, u);
    if (!li) {
        Log(LOG_ERR, "Failed to create libinput context");
        udev_unref(u);
        return nullptr;
    }
    // A nonzero result means failure, and both contexts created so far are released.
    if (libinput_udev_assign_seat(li, seat.c_str()) != 0) {
        Log(LOG_ERR, "Failed to assign libinput seat");
        libinput_unref(li);
        udev_unref(u);
        return nullptr;
    }
    return std::make_unique<LibinputSource>(u, li);
}

}  // namespace ControllerDaemon
