/*
 * Turns capture result codes into the texts of method replies, and runtime error codes and capture
 * types into the texts of the two capture signals. The two emit functions look up their text, log
 * it through FLOOD_LOG and hand the number and text to EmitCodedSignal, which sends the signal and
 * logs any failure itself.
 */
#include "CaptureError.h"

#include "CodedSignal.h"
#include "base/FloodLog.h"
#include "base/Log.h"
#include "clients/ControllerContract.h"

std::string CaptureError::ErrorReason(int code) {
    const char* text;
    switch (code) {
        case Korrin::CAPTURE_SUCCESS:
            text = "Ran successfully";
            break;
        case Korrin::CAPTURE_UNKNOWN_ERROR:
            text = "Unknown error";
            break;
        case Korrin::CAPTURE_POWER_TOO_LOW:
            text = "Power is too low - unable to record";
            break;
        case Korrin::CAPTURE_STORAGE_TOO_LOW:
            text = "Storage is too low - unable to record";
            break;
        case Korrin::CAPTURE_PATH_FAILED:
            text = "Unable to create path for recording";
            break;
        case Korrin::CAPTURE_FILE_EXISTS:
            text = "Recording file already exists - unable to overwrite";
            break;
        case Korrin::CAPTURE_FILE_EXISTS_OVERWRITE:
            text = "Recording file already exists - overwrite existing file?";
            break;
        case Korrin::CAPTURE_NO_CURRENT_JOB:
            text = "No current job - unable to record";
            break;
        case Korrin::CAPTURE_WRONG_STATE:
            text = "Not in correct state to perform record action";
            break;
        case Korrin::CAPTURE_NO_STORAGE:
            text = "No storage available";
            break;
        case Korrin::CAPTURE_ADD_MEDIA_FAILED:
            text = "Failed to add media item to job";
            break;
        // Any other code, positive or negative, falls here rather than failing.
        default:
            text = "Invalid capture error";
            break;
    }
    Log(code == Korrin::CAPTURE_SUCCESS ? LOG_INFO : LOG_ERR, "[CaptureError::ErrorReason] %s", text);
    // The literal is copied into the returned string, so a caller may keep it as long as it likes.
    return text;
}

// Each text is a string literal, so the returned pointer stays valid for the whole run of the
// program.
const char* CaptureError::SignalText(int code) {
    // The signal's own table: the same numbers as the replies, other texts.
    switch (code) {
        case -1:
            return "Unknown runtime error";
        case -2:
            return "Power is too low - unable to continue recording";
        case -3:
            return "Storage is too low - unable to continue recording";
        case -4:
            return "Storage was removed - unable to continue recording";
        default:
            return "Invalid capture runtime error";
    }
}

const char* CaptureError::SizeLimitText(int captureType) {
    switch (captureType) {
        case Korrin::CAPTURE_TYPE_AUTOLOG:
            return "Autolog file size limit reached.";
        case Korrin::CAPTURE_TYPE_DRUVET:
            return "Druvet file size limit reached.";
        case Korrin::CAPTURE_TYPE_VIDEO:
            return "Video file size limit reached.";
        default:
            return "Invalid capture type";
    }
}

void CaptureError::EmitError(sd_bus* bus, int code) {
    const char* text = SignalText(code);
    FLOOD_LOG(LOG_ERR, "[CaptureError::EmitError] %s", text);
    // A failed emission is never seen here: EmitCodedSignal logs it and returns nothing, so this
    // always returns normally.
    ControllerDaemon::EmitCodedSignal(bus, Controllerd::contract::CaptureError, code, text);
}

void CaptureError::EmitSizeLimitReached(sd_bus* bus, int captureType) {
    const char* text = SizeLimitText(captureType);
    FLOOD_LOG(LOG_ERR, "[CaptureError::EmitSizeLimitReached] %s", text);
    // The signal's number is the capture type itself, not an error code, so an unknown type still
    // goes out with its own number and the text "Invalid capture type".
    ControllerDaemon::EmitCodedSignal(bus, Controllerd::contract::CaptureSizeLimitReached, captureType, text);
}
