#pragma once

#include <cstdint>
#include <string>

#include "ErrorCodes.h"

namespace ControllerDaemon {

class LateRepairs;

// The Snapshot method: a still picture of the live video, taken by the video daemon into a new
// JPEG file of the current job and kept there as a media item with the camera angles and reel
// distances of the moment. Unlike a recording it asks nothing of the recording state, the storage
// level or the power.
class SnapshotCapture {
public:
    // The worker: `path` is the file formed for the picture (left as it was when none could be
    // formed). 0 once the picture exists, also when the jobs daemon refuses its media item.
    static Korrin::CaptureErrorCode Snapshot(uint32_t width, uint32_t height, uint32_t quality,
                                             std::string& path);

    // Where a picture the video daemon writes after its call ran out is removed once it answers
    // again; without it, it is not.
    static void SetRepairs(LateRepairs* repairs) { repairs_ = repairs; }

private:
    static inline LateRepairs* repairs_ = nullptr;
};

}  // namespace ControllerDaemon
