#include "SnapshotCapture.h"

#include <filesystem>
#include <system_error>

#include "LateRepairs.h"
#include "RecordingMetadata.h"
#include "StorageManager.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "clients/JobsManagerDaemonDbusHandler.h"
#include "clients/JobsMediaTypes.h"
#include "clients/VideoDaemonDbusHandler.h"

namespace ControllerDaemon {

Korrin::CaptureErrorCode SnapshotCapture::Snapshot(uint32_t width, uint32_t height, uint32_t quality,
                                                   std::string& path) {
    const char* self = __PRETTY_FUNCTION__;
    Log(LOG_INFO, "%s called", self);

    const int formed = StorageManager::GetNextSnapshotPath(path);
    if (formed != 0) {
        Log(LOG_INFO, "Failed to get snapshot filepath");
        return static_cast<Korrin::CaptureErrorCode>(formed);
    }
    Log(LOG_INFO, "%s Snapshot Filepath %s", self, base::Clipped(path).c_str());

    const int taken = Videod::VideoDaemonDbusHandler::Snapshot(path, width, height, quality);
    if (taken < 0) {
        Log(LOG_ERR, "%s Failed to generate snapshot", self);
        // Whatever the video daemon wrote before it gave up is no picture. The path is the one
        // formed in the job's folder from checked parts, so nothing else can be removed here.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        // A video daemon that was only late writes the picture after this answer: it is removed
        // as well once the video daemon answers again, so no file stays without its media item.
        if (repairs_ && LateRepairs::MayHaveActed(taken))
            repairs_->Add("snapshot/" + path, [path] {
                std::error_code late;
                if (std::filesystem::remove(path, late))
                    Log(LOG_WARNING, "Removed the late snapshot %s", base::Clipped(path).c_str());
                return true;
            });
        return Korrin::CAPTURE_UNKNOWN_ERROR;
    }
    Log(LOG_INFO, "%s Stopped snapshot", self);

    JobsManagerD::cameraAngles_t angles;
    JobsManagerD::reelDistance_t distance;
    GetCameraAngles(angles);
    GetReelDistances(distance);
    // The picture exists whatever the jobs daemon says of it.
    int32_t code = 0;
    const int r = JobsManagerD::JobsManagerDaemonDbusHandler::AddSnapshotMediaItem("snapshot", path, angles,
                                                                                   distance, code);
    if (r < 0)
        Log(LOG_ERR, "%s: Failed to add snapshot media item, r = %d", self, r);
    else if (code != 0)
        Log(LOG_ERR, "%s: Failed to add snapshot media item. Error: %s", self,
            JobsManagerD::JobsManagerDaemonDbusHandler::ReturnCodeToString(code).c_str());
    return Korrin::CAPTURE_SUCCESS;
}

}  // namespace ControllerDaemon
