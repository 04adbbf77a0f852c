#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "CaptureError.h"
#include "PlaybackError.h"
#include "base/Log.h"
#include "korrin/Handles.h"

// The capture and playback methods never fail at the D-Bus level: every call gets a method return
// with a result code and its text. These pieces keep that promise where the work throws and where
// the arguments are not the member's.
namespace ControllerDaemon {

// The work's code, or the unknown error when it throws.
template <typename Work>
int32_t GuardedCode(const char* member, Work&& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "%s threw: %s", member, e.what());
    } catch (...) {
        Log(LOG_ERR, "%s threw an unknown exception", member);
    }
    return Korrin::CAPTURE_UNKNOWN_ERROR;
}

// A capture reply: the work's code and its text.
template <typename Work>
void CaptureAnswer(const char* member, int32_t& code, std::string& text, Work&& work) {
    code = GuardedCode(member, work);
    text = CaptureError::ErrorReason(code);
}

// A playback reply: the work's code and its text.
template <typename Work>
void PlaybackAnswer(const char* member, int32_t& code, std::string& text, Work&& work) {
    code = GuardedCode(member, work);
    text = PlaybackError::ErrorReason(code);
}

// sd-bus refuses a call whose arguments differ from the member's signature with InvalidArgs before
// any handler runs. The guard is an object callback at the same path, which sd-bus runs before the
// vtable: it answers such a call of a code-answering method itself, as the handler answers
// arguments it cannot read (code -1), and leaves every other message to the vtable.
class ArgumentGuard {
public:
    enum class Codes { Capture, Playback };
    struct Entry {
        std::string member;
        std::string signature;  // the arguments the member takes
        bool pathFirst;         // the reply is "sis" (a file path before the code)
        Codes codes;
    };

    // Installs the guard on `bus` for `interface` at `path`; 0 or a negative errno. Replaces an
    // earlier installation.
    int Install(sd_bus* bus, const std::string& path, const std::string& interface,
                std::vector<Entry> entries);
    void Remove() { slot_.reset(); }

private:
    static int OnMessage(sd_bus_message* m, void* userdata, sd_bus_error* error);
    int Answer(sd_bus_message* m, const Entry& entry) const;

    std::string interface_;
    std::vector<Entry> entries_;
    Korrin::Slot slot_;
};

}  // namespace ControllerDaemon
