#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "ErrorCodes.h"

// The reply texts of Korrin::CaptureErrorCode and of the two signals a capture sends while it runs
// (declared in the controller's contract).
class CaptureError {
public:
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
