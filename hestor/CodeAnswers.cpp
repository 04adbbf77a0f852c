/*
 * Builds an ArgumentGuard row whose handler answers a call with unreadable arguments by replying
 * with the unknown-error code and its capture or playback text.
 */
#include "CodeAnswers.h"

#include <cstring>

#include "korrin/Reply.h"

namespace ControllerDaemon {

Korrin::ArgumentGuard::Row UnreadableArgumentsAnswer(const std::string& member, const std::string& signature,
                                                     bool pathFirst, AnsweredCodes codes) {
    // Everything is captured by value, so the handler outlives this function's arguments.
    return {member, signature, [member, pathFirst, codes](sd_bus_message* m) {
                Log(LOG_ERR, "%s sd_bus_message_read() failed", member.c_str());
                const int32_t code = Korrin::CAPTURE_UNKNOWN_ERROR;
                const std::string text = codes == AnsweredCodes::Capture ? CaptureError::ErrorReason(code)
                                                                         : PlaybackError::ErrorReason(code);
                const int r =
                    pathFirst ? Korrin::Reply(m, std::string(), code, text) : Korrin::Reply(m, code, text);
                if (r < 0) Log(LOG_ERR, "%s: cannot answer: %s", member.c_str(), strerror(-r));
                // The reply's result is handed back to the guard, and a failed reply is logged
                // first.
                return Korrin::ArgumentGuard::Answered(r);
            }};
}

}  // namespace ControllerDaemon
