#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "CaptureError.h"
#include "PlaybackError.h"
#include "base/Log.h"
#include "korrin/ArgumentGuard.h"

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

// A call of a code-answering method whose arguments are not the member's gets the answer of
// arguments the handler cannot read: code -1 and its text, after an empty path where the reply
// starts with one.
enum class AnsweredCodes { Capture, Playback };
Korrin::ArgumentGuard::Row UnreadableArgumentsAnswer(const std::string& member, const std::string& signature,
                                                     bool pathFirst, AnsweredCodes codes);

}  // namespace ControllerDaemon
