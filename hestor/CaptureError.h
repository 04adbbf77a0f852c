#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "ErrorCodes.h"
#include "korrin/Members.h"

// The reply texts of Korrin::CaptureErrorCode and the two signals a capture sends while it runs.
class CaptureError {
public:
    static inline const Korrin::Signal<int32_t, std::string> kErrorSignal{"CaptureError"};
    static inline const Korrin::Signal<int32_t, std::string> kSizeLimitSignal{"CaptureSizeLimitReached"};

    // The reply text of `code`; logged at LOG_INFO for success and at LOG_ERR otherwise.
    static std::string ErrorReason(int code);
    // The texts the signals carry; a number outside the table gets the table's catch-all text.
    static const char* SignalText(int code);
    static const char* SizeLimitText(int captureType);

    // Emit CaptureError (code, text) and CaptureSizeLimitReached (type, text) on the server's
    // connection. A failed emission is logged and dropped: the caller goes on as if it had been
    // sent.
    static void EmitError(sd_bus* bus, int code);
    static void EmitSizeLimitReached(sd_bus* bus, int captureType);
};
