/*
 * Forwards the service's playback requests to the video daemon and reacts to the video and storage
 * daemons' signals. A start checks the file here first and asks the video daemon only when the
 * file passes; VideoPlaybackStartAnswer then adds a recovery stop, with the live picture back,
 * when a start that reached the daemon failed. All state is static and shared: the bus from
 * SetBus, the LateRepairs from SetRepairs, and lastStartAnswer_, which each start writes and the
 * start answer reads. Both slots connected in the constructor may call
 * StopAndCancelInvalidPlaybacks and emit PlaybackError when it stopped something.
 */
#include "VideoPlayback.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "LateRepairs.h"
#include "PlaybackError.h"
#include "base/FloodLog.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "clients/StorageDaemonDbusHandler.h"
#include "clients/VideoDaemonDbusHandler.h"
#include "korrin/NeighbourReturn.h"

namespace ControllerDaemon {

namespace {

using Video = Videod::VideoDaemonDbusHandler;

// What a worker that only forwards to the video daemon logs of the answer.
struct Forwarded {
    // Each text doubles as the flood-log site, so every worker's failures and successes are
    // throttled apart from one another's.
    const char* failed;
    const char* done;
};
constexpr Forwarded kStop{"Video::StopPlayback(): Failed to stop playback\n",
                          "Video::StopPlayback(): Stopped playback"};
constexpr Forwarded kPause{"Video::PausePlayback(): Failed to pause playback\n",
                           "Video::PausePlayback(): Paused playback"};
constexpr Forwarded kResume{"Video::ResumePlayback(): Failed to resume playback\n",
                            "Video::ResumePlayback(): Resumed playback"};
constexpr Forwarded kSeek{"Video::SeekPlayback(): Failed to seek playback\n",
                          "Video::SeekPlayback(): seek playback ok"};

// A negative answer is a call that did not go through or a refusal of the video daemon.
Korrin::PlaybackErrorCode Outcome(const Forwarded& texts, int answer) {
    // Every negative value maps to the one code PLAYBACK_UNKNOWN_ERROR, whatever its cause; zero
    // and any positive answer both count as success.
    if (answer < 0) {
        FLOOD_LOG_OF(texts.failed, LOG_ERR, "%s");
        return Korrin::PLAYBACK_UNKNOWN_ERROR;
    }
    FLOOD_LOG_OF(texts.done, LOG_INFO, "%s");
    return Korrin::PLAYBACK_SUCCESS;
}

}  // namespace

// The slots are bound with sigc::mem_fun on a sigc::trackable, so their connections are dropped
// when this object is destroyed.
VideoPlayback::VideoPlayback(Videod::VideoDaemonDbusHandler* video,
                             Storaged::StorageDaemonDbusHandler* storage) {
    if (video)
        video->PlaybackStateChangedSignal.connect(
            sigc::mem_fun(*this, &VideoPlayback::VideoPlaybackStateChangedHandler));
    if (storage)
        storage->DeviceRemovedSignal.connect(
            sigc::mem_fun(*this, &VideoPlayback::StorageDeviceRemovedHandler));
}

// Stored only; nothing here releases the bus, and every instance and the static workers share the
// one value.
void VideoPlayback::SetBus(sd_bus* bus) {
    bus_ = bus;
}

void VideoPlayback::SetRepairs(LateRepairs* repairs) {
    repairs_ = repairs;
}

int32_t VideoPlayback::VideoPlaybackStartAnswer(const std::string& file, double rate) {
    const int32_t code = VideoPlaybackStart(file, rate);
    // A start that reached the video daemon and failed may have left it between the live picture
    // and the file; a file that was never offered left it alone.
    if (code != Korrin::PLAYBACK_SUCCESS && code != Korrin::PLAYBACK_FILE_MISSING) {
        // The recovery stop's own code is only logged: the caller still gets the start's code, for
        // example -1 from a refused start even when this stop succeeds.
        const int32_t stopped = VideoPlaybackStop(true);
        if (stopped != Korrin::PLAYBACK_SUCCESS) {
            Log(LOG_WARNING, "%s Hard reset - VideoPlaybackStop failed - %s", __PRETTY_FUNCTION__,
                PlaybackError::ErrorReason(stopped).c_str());
            // A start that ran out its bound can still play once the video daemon gets to it; the
            // reset follows it as soon as the video daemon answers again.
            if (repairs_ && LateRepairs::MayHaveActed(lastStartAnswer_))
                repairs_->Add("hard reset", [] {
                    // Captures nothing, so it runs on its own after this call has returned: false
                    // while the stop goes unanswered, true once answered, the answer logged with
                    // the same kStop texts as a direct stop.
                    FLOOD_LOG_OF(__PRETTY_FUNCTION__, LOG_INFO, "%s Hard reset after a late start");
                    const int r = Videod::VideoDaemonDbusHandler::StopPlayback(true);
                    if (Korrin::Unanswered(r)) return false;
                    Outcome(kStop, r);
                    return true;
                });
        }
    }
    return code;
}

// Unlike the start answer, a failed stop makes no second attempt; it is logged and its code
// returned.
int32_t VideoPlayback::VideoPlaybackStopAnswer(bool restartLive) {
    const int32_t code = VideoPlaybackStop(restartLive);
    if (code != Korrin::PLAYBACK_SUCCESS) Log(LOG_ERR, "%s VideoPlaybackStop failed", __PRETTY_FUNCTION__);
    return code;
}

Korrin::PlaybackErrorCode VideoPlayback::VideoPlaybackStart(const std::string& file, double rate) {
    const char* self = __PRETTY_FUNCTION__;
    // Cleared first, so a start refused by the checks below reads as one that never asked the
    // video daemon.
    lastStartAnswer_ = 0;
    Log(LOG_INFO, "%s VideoPlaybackStart %s %lf", self, base::Clipped(file).c_str(), rate);

    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    // Each check below fails with PLAYBACK_FILE_MISSING (-2), which the start answer treats as
    // leaving the video daemon untouched.
    if (status.type() == std::filesystem::file_type::not_found) {
        Log(LOG_INFO, "%s VideoPlaybackStart(): filename %s doesn't exist", self,
            base::Clipped(file).c_str());
        return Korrin::PLAYBACK_FILE_MISSING;
    }
    // With the error_code overload, a missing path gives not_found; none means the lookup itself
    // failed, for example on a denied folder, and error holds why.
    if (status.type() == std::filesystem::file_type::none) {
        Log(LOG_INFO, "%s VideoPlaybackStart(): filename %s existence check failed: %s", self,
            base::Clipped(file).c_str(), error.message().c_str());
        return Korrin::PLAYBACK_FILE_MISSING;
    }
    // Tested after existence, so a relative name that exists from the daemon's working directory
    // is still refused.
    if (!std::filesystem::path(file).is_absolute()) {
        Log(LOG_INFO, "%s VideoPlaybackStart(): filename %s isn't absolute", self,
            base::Clipped(file).c_str());
        return Korrin::PLAYBACK_FILE_MISSING;
    }
    struct stat info {};
    // The size comes from a separate stat, since std::filesystem::status gives only type and
    // permissions.
    if (stat(file.c_str(), &info) != 0) {
        Log(LOG_INFO, "%s VideoPlaybackStart(): filename %s can't get file size", self,
            base::Clipped(file).c_str());
        return Korrin::PLAYBACK_FILE_MISSING;
    }
    if (int64_t(info.st_size) == 0) {
        Log(LOG_INFO, "%s VideoPlaybackStart(): filename %s file is zero length", self,
            base::Clipped(file).c_str());
        return Korrin::PLAYBACK_FILE_MISSING;
    }

    // The raw answer is kept even when negative, for LateRepairs::MayHaveActed in the start
    // answer.
    lastStartAnswer_ = Video::StartPlayback(file, rate);
    if (lastStartAnswer_ < 0) {
        Log(LOG_ERR, "%s VideoPlaybackStart(): Failed to start playback\n", self);
        return Korrin::PLAYBACK_UNKNOWN_ERROR;
    }
    Log(LOG_INFO, "%s VideoPlaybackStart(): Started playback", self);
    return Korrin::PLAYBACK_SUCCESS;
}

Korrin::PlaybackErrorCode VideoPlayback::VideoPlaybackStop(bool restartLive) {
    // The only worker logged through the flood log on entry: StopAndCancelInvalidPlaybacks calls
    // it, and the daemons' signals drive that.
    FLOOD_LOG_OF(__PRETTY_FUNCTION__, LOG_INFO, "%s called restartLive=%d", int(restartLive));
    return Outcome(kStop, Video::StopPlayback(restartLive));
}

Korrin::PlaybackErrorCode VideoPlayback::VideoPlaybackPause() {
    Log(LOG_INFO, "%s called", __PRETTY_FUNCTION__);
    return Outcome(kPause, Video::PausePlayback());
}

Korrin::PlaybackErrorCode VideoPlayback::VideoPlaybackResume() {
    Log(LOG_INFO, "%s called", __PRETTY_FUNCTION__);
    return Outcome(kResume, Video::ResumePlayback());
}

Korrin::PlaybackErrorCode VideoPlayback::VideoPlaybackSeek(int32_t position) {
    Log(LOG_INFO, "%s called", __PRETTY_FUNCTION__);
    return Outcome(kSeek, Video::SeekPlayback(position));
}

double VideoPlayback::GetVideoPlaybackRate() {
    // A start without a rate of its own plays at 1.0: the best guess while the video daemon cannot
    // say.
    double rate = 1.0;
    // On failure the literal 1.0 is returned, so the result never depends on what a failing read
    // left in rate.
    if (Video::GetPlaybackRate(rate) < 0) {
        Log(LOG_ERR, "%s Video::GetPlaybackRate failed", __PRETTY_FUNCTION__);
        return 1.0;
    }
    return rate;
}

int VideoPlayback::SetVideoPlaybackRate(double rate) {
    const char* self = __PRETTY_FUNCTION__;
    Log(LOG_INFO, "%s called", self);
    Log(LOG_INFO, "%s SetVideoPlaybackRate playback_rate = %lf", self, rate);
    // Any positive result collapses to 0 and a negative one passes through unchanged: -5 gives -5,
    // 3 gives 0.
    const int r = Video::SetPlaybackRate(rate);
    if (r < 0) {
        Log(LOG_ERR, "%s Video::SetPlaybackRate failed", self);
        return r;
    }
    return 0;
}

// False when the filename cannot be read, is empty, or still lies on mounted storage; true when a
// stop was issued, whether or not the stop itself succeeded, since its code is ignored.
bool VideoPlayback::StopAndCancelInvalidPlaybacks() {
    const char* self = __PRETTY_FUNCTION__;
    FLOOD_LOG_OF(self, LOG_INFO, "%s enter");
    bool stopped = false;
    std::string file;
    if (Video::GetPlaybackFilename(file) < 0) {
        FLOOD_LOG_OF(self, LOG_ERR, "%s Failed to get video playback filename");
    } else if (file.empty()) {
        FLOOD_LOG_OF(self, LOG_INFO, "%s empty playback filename");
    } else {
        // A storage daemon that cannot say counts as the file being gone.
        bool mounted = false;
        // A failed query overrides whatever it wrote into mounted.
        if (Storaged::StorageDaemonDbusHandler::IsPathMounted(file, mounted) < 0) mounted = false;
        if (mounted) {
            FLOOD_LOG_OF(self, LOG_INFO, "%s playback file %s is still mounted", base::Clipped(file).c_str());
        } else {
            FLOOD_LOG_OF(self, LOG_ERR, "%s playback file %s is no longer mounted - cancelling playback",
                         base::Clipped(file).c_str());
            VideoPlaybackStop(true);
            stopped = true;
        }
    }
    FLOOD_LOG_OF(self, LOG_INFO, "%s leave");
    return stopped;
}

void VideoPlayback::VideoPlaybackStateChangedHandler(int state) {
    const char* self = __PRETTY_FUNCTION__;
    // The video daemon speaks again: a reset it still owes goes out first.
    if (repairs_) repairs_->Heard();
    FLOOD_LOG_OF(self, LOG_INFO, "%s enter");
    FLOOD_LOG_OF(self, LOG_INFO, "%s video playback state -> %d", state);
    // Only state -1 leads to the mount check; any other state is only logged, and PlaybackError -1
    // goes out only when a playback was actually stopped.
    if (state == -1 && StopAndCancelInvalidPlaybacks()) PlaybackError::EmitError(bus_, -1);
    // The handler's last line says "enter" too; it is a site of its own, so that one change logs
    // both in full.
    if (base::FloodLog::Let(LOG_INFO, base::SiteName("%s enter", self) + " (last)"))
        Log(LOG_INFO, "%s enter", self);
}

void VideoPlayback::StorageDeviceRemovedHandler(const std::string&) {
    // Any device removal checks the current playback file whatever device went, and reports a stop
    // as -3, apart from the state handler's -1.
    if (StopAndCancelInvalidPlaybacks()) PlaybackError::EmitError(bus_, -3);
}

}  // namespace ControllerDaemon
