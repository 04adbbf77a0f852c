/*
 * Maps playback codes to text for two uses: replies, through ErrorReason, which also logs the
 * text, and the error signal sent while a playback runs, through SignalText and EmitError. The
 * signal table is keyed on raw negative numbers, and its texts differ from the reply table's.
 */
#include "PlaybackError.h"

#include "CodedSignal.h"
#include "base/FloodLog.h"
#include "base/Log.h"
#include "clients/ControllerContract.h"

std::string PlaybackError::ErrorReason(int code) {
    const char* text;
    switch (code) {
        case Korrin::PLAYBACK_SUCCESS:
            text = "Ran successfully";
            break;
        case Korrin::PLAYBACK_UNKNOWN_ERROR:
            text = "Unknown error";
            break;
        case Korrin::PLAYBACK_FILE_MISSING:
            text = "Playback file doesn't exist";
            break;
        case Korrin::PLAYBACK_WRONG_STATE:
            text = "Not in correct state to perform playback action";
            break;
        default:
            text = "Invalid playback error";
            break;
    }
    // Success is logged too, at LOG_INFO, so every call leaves a log line.
    Log(code == Korrin::PLAYBACK_SUCCESS ? LOG_INFO : LOG_ERR, "[PlaybackError::ErrorReason] %s", text);
    return text;
}

const char* PlaybackError::SignalText(int code) {
    // The signal's own table: the same numbers as the replies, other texts.
    switch (code) {
        case -1:
            return "Unknown runtime error";
        case -2:
            return "Power is too low - unable to continue playback";
        case -3:
            return "Storage was removed - unable to continue playback";
        default:
            return "Invalid playback runtime error";
    }
}

void PlaybackError::EmitError(sd_bus* bus, int code) {
    // The code goes out as given. Only the text falls back to the catch-all for numbers other than
    // -1, -2 and -3.
    const char* text = SignalText(code);
    FLOOD_LOG(LOG_ERR, "[Playback::EmitError] %s", text);
    ControllerDaemon::EmitCodedSignal(bus, Controllerd::contract::PlaybackError, code, text);
}
