#include "CodeAnswers.h"

#include <cstring>

#include "base/Handles.h"

namespace ControllerDaemon {

Korrin::ArgumentGuard::Row UnreadableArgumentsAnswer(const std::string& member, const std::string& signature,
                                                     bool pathFirst, AnsweredCodes codes) {
    return {member, signature, [member, pathFirst, codes](sd_bus_message* m) {
                Log(LOG_ERR, "%s sd_bus_message_read() failed", member.c_str());
                const int32_t code = Korrin::CAPTURE_UNKNOWN_ERROR;
                const std::string text = codes == AnsweredCodes::Capture ? CaptureError::ErrorReason(code)
                                                                         : PlaybackError::ErrorReason(code);
                base::Message reply;
                int r = sd_bus_message_new_method_return(m, reply.out());
                if (r >= 0 && pathFirst) r = sd_bus_message_append_basic(reply.get(), 's', "");
                if (r >= 0) r = sd_bus_message_append(reply.get(), "is", code, text.c_str());
                if (r >= 0) r = sd_bus_send(nullptr, reply.get(), nullptr);
                if (r < 0) Log(LOG_ERR, "%s: cannot answer: %s", member.c_str(), strerror(-r));
                return Korrin::ArgumentGuard::Answered(r);
            }};
}

}  // namespace ControllerDaemon
