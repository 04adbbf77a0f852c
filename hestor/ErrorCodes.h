#pragma once

#include <cstdint>

// The result codes of the controller's capture and playback methods: the "i" of their "is" and
// "sis" replies. A signal about a running capture or playback carries the same numbers with texts
// of its own (CaptureError.h, PlaybackError.h).
namespace Korrin {

enum CaptureErrorCode : int32_t {
    CAPTURE_SUCCESS = 0,
    CAPTURE_UNKNOWN_ERROR = -1,
    CAPTURE_POWER_TOO_LOW = -2,
    CAPTURE_STORAGE_TOO_LOW = -3,
    CAPTURE_PATH_FAILED = -4,
    CAPTURE_FILE_EXISTS = -5,
    CAPTURE_FILE_EXISTS_OVERWRITE = -6,
    CAPTURE_NO_CURRENT_JOB = -7,
    CAPTURE_WRONG_STATE = -8,
    CAPTURE_NO_STORAGE = -9,
    CAPTURE_ADD_MEDIA_FAILED = -10,
};

enum PlaybackErrorCode : int32_t {
    PLAYBACK_SUCCESS = 0,
    PLAYBACK_UNKNOWN_ERROR = -1,
    PLAYBACK_FILE_MISSING = -2,
    PLAYBACK_WRONG_STATE = -3,
};

// The capture types of CaptureSizeLimitReached.
enum CaptureType : int32_t {
    CAPTURE_TYPE_AUTOLOG = 0,
    CAPTURE_TYPE_DRUVET = 1,
    CAPTURE_TYPE_VIDEO = 2,
};

}  // namespace Korrin
