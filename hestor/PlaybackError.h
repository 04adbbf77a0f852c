#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "ErrorCodes.h"

// The reply texts of Korrin::PlaybackErrorCode and of the signal a playback sends while it runs
// (declared in the controller's contract).
class PlaybackError {
public:
    // The reply text of `code`; logged at LOG_INFO for success and at LOG_ERR otherwise.
    static std::string ErrorReason(int code);
    // The text PlaybackError carries; a number outside the table gets the catch-all text.
    static const char* SignalText(int code);

    // Emits PlaybackError (code, text) on the server's connection; a failed emission is logged and
    // dropped.
    static void EmitError(sd_bus* bus, int code);
};
