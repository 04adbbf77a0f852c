/*
 * Drives one kind of recording in the video daemon; video, druvet and autolog differ only in the
 * RecorderKind table given to the constructor. Start checks the state, the next path, the storage
 * level and the power, creates marker files, and registers a media item with the jobs daemon
 * before it asks the video daemon to start. Stop removes the rec-active marker and updates media
 * sizes, while Cancel only stops. Slots on the video and storage daemons' signals react to state
 * changes, file growth, device removal and storage properties, each wrapped so that nothing it
 * throws reaches sd-bus. Work that the video daemon leaves unanswered is queued in repairs_ under
 * per-kind keys and retried the next time the daemon is heard from.
 */
#include "Recorder.h"

#include <any>
#include <exception>
#include <filesystem>
#include <system_error>

#include "CaptureError.h"
#include "LateRepairs.h"
#include "RecordingMetadata.h"
#include "StorageManager.h"
#include "base/FloodLog.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "clients/JobsManagerDaemonDbusHandler.h"
#include "clients/MediaFileNames.h"
#include "clients/StorageDaemonDbusHandler.h"
#include "clients/VideoDaemonDbusHandler.h"
#include "clients/VuzazeDaemonDbusHandler.h"
#include "korrin/NeighbourReturn.h"

namespace ControllerDaemon {

using Video = Videod::VideoDaemonDbusHandler;
using Jobs = JobsManagerD::JobsManagerDaemonDbusHandler;
using Storage = Storaged::StorageDaemonDbusHandler;

// The table's entries, in order: log-label names, the video daemon's calls and signals, the
// next-path getter, a thumbnail flag, the media-item adder, then the label, capture type, numbers,
// log words and storage-failure texts that Start and the handlers use.
const RecorderKind kVideoRecording{
    "VideoCapture",
    "VideoRecord",
    "VideoGrownHandler",
    Video::GetRecordingState,
    Video::GetRecordingFilename,
    Video::GetPreviousRecordingFilename,
    Video::StartRecord,
    Video::StopRecord,
    Video::PauseRecording,
    Video::ResumeRecording,
    &Video::RecordingStateChangedSignal,
    &Video::VideoGrewSignal,
    StorageManager::GetNextVideoRecordingPath,
    true,
    Jobs::AddVideoMediaItem,
    "video recording",
    Korrin::CAPTURE_TYPE_VIDEO,
    2,
    "video",
    "video",
    "GetStorageSpaceBelowMinimumThreshold() failed",
    "StorageSpaceBelowMiniumThreshold() is true - failed to start recording",
    "Stopped video recording",
};

const RecorderKind kDruvetRecording{
    "DruvetCapture",
    "DruvetRecord",
    "DruvetGrownHandler",
    Video::GetDruvetState,
    Video::GetDruvetFilename,
    Video::GetPreviousDruvetFilename,
    Video::DruvetStart,
    Video::DruvetStop,
    Video::PauseDruvet,
    Video::ResumeDruvet,
    &Video::DruvetStateChangedSignal,
    &Video::DruvetGrewSignal,
    StorageManager::GetNextDruvetPath,
    false,
    Jobs::AddDruvetMediaItem,
    "druvet recording",
    Korrin::CAPTURE_TYPE_DRUVET,
    -1,
    "druvet",
    "druvet",
    "GetStorageSpaceLow() failed",
    "StorageSpaceBelowMiniumThreshold is true - failed to start recording",
    "Stopped druvet",
};

const RecorderKind kAutoLogRecording{
    "AutoLogCapture",
    "AutoLogRecord",
    "AutoLogGrownHandler",
    Video::GetAutoLogState,
    Video::GetAutoLogFilename,
    Video::GetPreviousAutoLogFilename,
    Video::AutoLogStart,
    Video::AutoLogStop,
    Video::PauseAutoLog,
    Video::ResumeAutoLog,
    &Video::AutoLogStateChangedSignal,
    &Video::AutoLogGrewSignal,
    StorageManager::GetNextAutoLogPath,
    false,
    Jobs::AddAutologMediaItem,
    "autolog recording",
    Korrin::CAPTURE_TYPE_AUTOLOG,
    1,
    "autoLog",
    "autolog",
    "BelowMinimumThreshold() failed",
    "StorageSpaceBelowMiniumThreshold() is true - failed to start recording",
    "Stopped autoLog",
};

namespace {

// The label used in log lines when a growth event updates media sizes.
constexpr const char* kUpdateMediaItem = "UpdateMediaItem";

// The codes of CaptureError while a recording runs.
constexpr int kFailedRecording = -1;
constexpr int kStorageTooLow = -3;
constexpr int kStorageRemoved = -4;

// The keys of the recorders' late repairs: a start of one kind, the cancel of one kind after a
// storage removal, and the mark of a removal already told.
constexpr const char* kLateStartKey = "start/";
// Each key is a prefix plus memberPrefix or the storage object path. Each kind therefore has at
// most one waiting start undo and one waiting cancel, and each removed device has one told mark,
// keyed by its path alone.
constexpr const char* kRemovalKey = "removal/";
constexpr const char* kRemovalToldKey = "removal told/";

// The error is ignored: a file that is already gone or never existed counts the same as one that
// was removed.
void RemoveQuietly(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// A slot runs inside an sd-bus callback of a client: nothing it throws may get there.
template <typename Work>
void Guarded(const std::string& signature, Work&& work) {
    try {
        work();
    } catch (const std::exception& e) {
        // The rest of the slot's work is lost after a throw; the slot then returns normally to its
        // caller.
        FLOOD_LOG_OF(signature.c_str(), LOG_ERR, "%s threw: %s", e.what());
    } catch (...) {
        FLOOD_LOG_OF(signature.c_str(), LOG_ERR, "%s threw an unknown exception");
    }
}

// The value of a storage property the recorder acts on, which the storage daemon sends as a
// boolean; null (and a warning) for anything else.
const bool* BooleanProperty(const sdbus_utils::PropertyMap& properties, const char* name) {
    const auto found = properties.find(name);
    if (found == properties.end()) return nullptr;
    // A pointer any_cast returns null on a type mismatch rather than throwing, so a non-bool value
    // only produces a warning.
    const bool* value = std::any_cast<bool>(&found->second);
    if (!value) FLOOD_LOG_OF(name, LOG_WARNING, "Storage property %s is not a boolean: skipped");
    return value;
}

}  // namespace

// Builds the log labels once for each kind. For example, with className "VideoCapture" and
// memberPrefix "VideoRecord", sig_.stop becomes "static Korrin::CaptureErrorCode
// ControllerDaemon::VideoCapture::VideoRecordStop()".
Recorder::Recorder(const RecorderKind& kind, Videod::VideoDaemonDbusHandler* video,
                   Storaged::StorageDaemonDbusHandler* storage, LedSink led)
    : kind_(kind), led_(std::move(led)) {
    const std::string member = std::string("ControllerDaemon::") + kind.className + "::" + kind.memberPrefix;
    const std::string worker = "static Korrin::CaptureErrorCode " + member;
    const std::string handler = "static int " + member;
    const std::string slot = std::string("void ControllerDaemon::") + kind.className + "::";
    sig_.start = worker + "Start(uint32_t, uint32_t, uint32_t)";
    sig_.stop = worker + "Stop()";
    sig_.pause = worker + "Pause()";
    sig_.resume = worker + "Resume()";
    sig_.cancel = worker + "Cancel()";
    sig_.pauseHandler = handler + "Pause(sd_bus_message*, void*, sd_bus_error*)";
    sig_.resumeHandler = handler + "Resume(sd_bus_message*, void*, sd_bus_error*)";
    sig_.state = slot + kind.memberPrefix + "StateChangedHandler(int)";
    sig_.cancelAll = slot + "StopAndCancelInvalidRecordings()";
    sig_.saveAll = std::string("bool ControllerDaemon::") + kind.className +
                   "::StopAndSaveAllRecordingsOnStoragePath(std::string&)";
    sig_.storageProperties =
        slot + "StoragePropertiesChangedHandler(std::string, std::map<std::string, std::any>&)";

    // A null handler leaves that daemon's slots unconnected; Start and the other workers still
    // call the kind's static functions.
    if (video) {
        (video->*kind.stateSignal).connect(sigc::mem_fun(*this, &Recorder::StateChangedHandler));
        (video->*kind.grewSignal).connect(sigc::mem_fun(*this, &Recorder::GrownHandler));
    }
    if (storage) {
        storage->DeviceRemovedSignal.connect(sigc::mem_fun(*this, &Recorder::StorageDeviceRemovedHandler));
        storage->PropertiesChangedSignal.connect(
            sigc::mem_fun(*this, &Recorder::StoragePropertiesChangedHandler));
    }
}

Korrin::CaptureErrorCode Recorder::Start(uint32_t width, uint32_t height, uint32_t quality) {
    const char* sig = sig_.start.c_str();
    FLOOD_LOG_OF(sig, LOG_INFO, "%s called");
    // What an earlier start left behind is put right before this one asks anything.
    if (repairs_) repairs_->Heard();

    int32_t state = -1;
    // A failed read counts as not off. The state must be read and must be 0 before any file or
    // media item is created.
    if (kind_.getState(state) < 0 || state != 0) {
        FLOOD_LOG_OF(sig, LOG_INFO, "%s %s record state is not OFF", kind_.word);
        return Korrin::CAPTURE_WRONG_STATE;
    }

    std::string path;
    const int pathResult = kind_.nextPath(path);
    // A non-zero result from the path getter is cast straight to CaptureErrorCode and returned;
    // nothing has been created yet.
    if (pathResult != 0) {
        FLOOD_LOG(LOG_INFO, "RecordingFile == \"\" - failed to start recording");
        return static_cast<Korrin::CaptureErrorCode>(pathResult);
    }
    FLOOD_LOG_OF(sig, LOG_INFO, "%s RecordingFile %s\n", base::Clipped(path).c_str());

    std::string device;
    // The path is mapped to its storage device so that the level check below asks about the device
    // the file will land on.
    if (Storage::GetPathFromFilename(path, device) < 0) {
        FLOOD_LOG(LOG_ERR, "GetPathFromFilename() failed for %sFilepath %s", kind_.itemWord,
                  base::Clipped(path).c_str());
        FLOOD_LOG(LOG_ERR, "Can't read StorageSpaceBelowMiniumThreshold - failed to start recording");
        return Korrin::CAPTURE_UNKNOWN_ERROR;
    }
    FLOOD_LOG(LOG_INFO, "GetPathFromFilename() ok %s", base::Clipped(device).c_str());

    bool below = false;
    if (Storage::GetStorageSpaceBelowMinimumThreshold(device, below) < 0) {
        FLOOD_LOG_OF(kind_.levelUnreadable, LOG_ERR, "%s");
        FLOOD_LOG(LOG_ERR, "Can't read StorageSpaceBelowMiniumThreshold - failed to start recording");
        return Korrin::CAPTURE_UNKNOWN_ERROR;
    }
    FLOOD_LOG(LOG_INFO, "StorageSpaceBelowMiniumThreshold = %d", below);
    if (below) {
        FLOOD_LOG_OF(kind_.levelTooLow, LOG_ERR, "%s");
        return Korrin::CAPTURE_STORAGE_TOO_LOW;
    }

    // A board that cannot be asked counts as one without the power.
    bool sufficient = false;
    Vuzazed::VuzazeDaemonDbusHandler::GetPowerSufficientForAction(0, sufficient);
    FLOOD_LOG_OF(kind_.className, LOG_DEBUG, "%s::%sStart: GetPowerSufficientForAction reported %s power.",
                 kind_.memberPrefix, sufficient ? "sufficient" : "insufficient");
    if (!sufficient) {
        FLOOD_LOG(LOG_ERR,
                  "Vuzazed::VuzazeDaemonDbusHandler::GetPowerSufficientForAction: Power is insufficient for "
                  "recording\n");
        return Korrin::CAPTURE_POWER_TOO_LOW;
    }

    const std::string thumbnail = Controllerd::GetThumbnailFilename(path, kind_.videoThumbnail);
    const std::string recActive = Controllerd::GetRecActiveFilename(path);
    const std::string recovery = Controllerd::GetRecoveryFilename(path);
    // Hidden where the file system can hide them; a recording goes on without.
    CreateHiddenFile(recovery, true);
    CreateHiddenFile(recActive, true);

    JobsManagerD::cameraAngles_t angles;
    JobsManagerD::reelDistance_t distance;
    GetCameraAngles(angles);
    GetReelDistances(distance);

    int32_t code = 0;
    // If the add fails, nothing was started, so only the markers and thumbnail are removed.
    const int added = kind_.addMediaItem(kind_.label, path, recovery, thumbnail, "", angles, distance, code);
    if (added < 0 || code != 0) {
        if (added < 0)
            FLOOD_LOG_OF(sig, LOG_ERR, "%s: Failed to add %s media item, r = %d", kind_.itemWord, added);
        else
            FLOOD_LOG_OF(sig, LOG_ERR, "%s: Failed to add %s media item. Error: %s", kind_.itemWord,
                         Jobs::ReturnCodeToString(code).c_str());
        RemoveStartFiles(recActive, recovery, thumbnail);
        return Korrin::CAPTURE_ADD_MEDIA_FAILED;
    }

    const int started = kind_.start(path, recovery, thumbnail, width, height, quality);
    // Only 0 counts as started; every other result, whether answered or not, falls into the
    // failure path below.
    if (started == 0) {
        FLOOD_LOG_OF(sig, LOG_INFO, "%s: Started recording");
        return Korrin::CAPTURE_SUCCESS;
    }
    FLOOD_LOG_OF(sig, LOG_ERR, "%s: Failed to start recording");
    // A start that ran out its bound leaves this event no time for the jobs daemon: what is not
    // forgotten now is forgotten with the repair.
    auto forgotten = std::make_shared<bool>(ForgetMediaItem(path));
    RemoveStartFiles(recActive, recovery, thumbnail);
    // The caller hears of a failure now; a video daemon that was only late may record all the
    // same, without a media item or markers. That recording is undone once it answers again.
    if (repairs_ && (LateRepairs::MayHaveActed(started) || !*forgotten))
        repairs_->Add(kLateStartKey + std::string(kind_.memberPrefix),
                      [this, path, recActive, recovery, thumbnail, forgotten] {
                          // `forgotten` is shared by this call and every run of the repair, so a
                          // delete that succeeded once is not retried. The undo runs only once the
                          // media item is known to be gone, and until then the repair stays
                          // waiting.
                          if (!*forgotten) *forgotten = ForgetMediaItem(path);
                          return *forgotten && UndoLateStart(path, recActive, recovery, thumbnail);
                      });
    return Korrin::CAPTURE_UNKNOWN_ERROR;
}

// True means nothing more is to do; false comes only from an unanswered call, which keeps the
// repair for the next answer. An answered read error counts as done.
bool Recorder::UndoLateStart(const std::string& path, const std::string& recActive,
                             const std::string& recovery, const std::string& thumbnail) {
    int32_t state = 0;
    const int read = kind_.getState(state);
    if (read < 0) return !Korrin::Unanswered(read);
    // A state of 0 or -1 skips the stop and goes straight to removing files. Any other state is
    // checked against this start's path first.
    if (state != 0 && state != -1) {
        std::string recording;
        const int named = kind_.getFilename(recording);
        if (named < 0) return !Korrin::Unanswered(named);
        // Another start's recording is not this one's to stop.
        if (recording != path) return true;
        FLOOD_LOG_OF(sig_.start.c_str(), LOG_WARNING,
                     "%s: %s recording %s started after its start was answered as failed: stopping it",
                     kind_.word, base::Clipped(path).c_str());
        const int stopped = kind_.stop();
        // A stop that was answered but failed still falls through to the removals.
        if (Korrin::Unanswered(stopped)) return false;
    }
    // The stem was this start's alone; nothing else writes these files.
    RemoveQuietly(path);
    RemoveQuietly(thumbnail);
    RemoveStartFiles(recActive, recovery, thumbnail);
    return true;
}

// Returns false only when a jobs call goes unanswered. An answered error, a non-zero jobs code or
// an empty media id all count as done, so a late start with no item is not held back.
bool Recorder::ForgetMediaItem(const std::string& path) {
    const char* sig = sig_.start.c_str();
    int32_t code = 0;
    std::string mediaId;
    const int r = Jobs::GetMediaID(path, code, mediaId);
    if (r < 0) {
        FLOOD_LOG_OF(sig, LOG_ERR, "%s: Failed to delete %s media item, r = %d", kind_.itemWord, r);
        return !Korrin::Unanswered(r);
    }
    if (code != 0) {
        FLOOD_LOG_OF(sig, LOG_ERR, "%s: Failed to delete %s media item. Error: %s", kind_.itemWord,
                     Jobs::ReturnCodeToString(code).c_str());
        return true;
    }
    if (mediaId.empty()) return true;
    int32_t deleted = 0;
    // Only whether the delete was answered matters here; its own jobs code is not looked at.
    return !Korrin::Unanswered(Jobs::DeleteMediaItem("", "", mediaId, deleted));
}

void Recorder::RemoveStartFiles(const std::string& recActive, const std::string& recovery,
                                const std::string& thumbnail) {
    // Only the recActive removal is logged; the recovery and thumbnail removals go ahead whatever
    // their result.
    std::error_code ec;
    std::filesystem::remove(recActive, ec);
    if (ec)
        FLOOD_LOG_OF(sig_.start.c_str(), LOG_ERR,
                     "%s Filesystem error attempting to remove recActive file %s",
                     base::Clipped(recActive).c_str());
    std::filesystem::remove(recovery, ec);
    std::filesystem::remove(thumbnail, ec);
}

Korrin::CaptureErrorCode Recorder::StopVideoDaemon(const std::string& worker) {
    const char* sig = worker.c_str();
    FLOOD_LOG_OF(sig, LOG_DEBUG, "%s: called");
    // Any non-zero result, whether an answered failure or an unanswered call, is reported as
    // CAPTURE_UNKNOWN_ERROR.
    if (kind_.stop() != 0) {
        FLOOD_LOG_OF(sig, LOG_ERR, "%s Failed to stop recording");
        return Korrin::CAPTURE_UNKNOWN_ERROR;
    }
    return Korrin::CAPTURE_SUCCESS;
}

Korrin::CaptureErrorCode Recorder::Stop() {
    const char* sig = sig_.stop.c_str();
    // The stop comes first, and the path is then asked for as the previous filename. A failed stop
    // returns before any marker or size is touched.
    if (StopVideoDaemon(sig_.stop) != Korrin::CAPTURE_SUCCESS) return Korrin::CAPTURE_UNKNOWN_ERROR;
    std::string path;
    if (kind_.getPreviousFilename(path) < 0) {
        FLOOD_LOG_OF(sig, LOG_ERR, "%s Failed to get %s recording filepath", kind_.word);
        return Korrin::CAPTURE_UNKNOWN_ERROR;
    }
    FLOOD_LOG_OF(sig, LOG_INFO, "%s %s", kind_.stopped);
    RemoveRecActiveFile(path);
    UpdateMediaFileSizes(sig_.stop, path);
    return Korrin::CAPTURE_SUCCESS;
}

Korrin::CaptureErrorCode Recorder::Pause() {
    return Step(sig_.pauseHandler, sig_.pause, kind_.pause, "pause", "Paused");
}

Korrin::CaptureErrorCode Recorder::Resume() {
    return Step(sig_.resumeHandler, sig_.resume, kind_.resume, "resume", "Resumed");
}

// Shared body of Pause and Resume: `call` is the kind's pause or resume function, and `verb` and
// `done` fill the log texts, e.g. "Failed to pause video record".
Korrin::CaptureErrorCode Recorder::Step(const std::string& handler, const std::string& worker, int (*call)(),
                                        const char* verb, const char* done) {
    FLOOD_LOG_OF(handler.c_str(), LOG_DEBUG, "%s");
    const char* sig = worker.c_str();
    FLOOD_LOG_OF(sig, LOG_INFO, "%s called");
    if (call() != 0) {
        FLOOD_LOG_OF(sig, LOG_ERR, "%s Failed to %s %s record", verb, kind_.itemWord);
        return Korrin::CAPTURE_UNKNOWN_ERROR;
    }
    FLOOD_LOG_OF(sig, LOG_INFO, "%s %s %s record", done, kind_.itemWord);
    return Korrin::CAPTURE_SUCCESS;
}

Korrin::CaptureErrorCode Recorder::Cancel() {
    return StopVideoDaemon(sig_.cancel);
}

void Recorder::UpdateMediaFileSizes(const std::string& signature, const std::string& path) {
    int32_t code = 0;
    const int r = Jobs::UpdateMediaFileSizes(path, code);
    if (r < 0)
        FLOOD_LOG_OF(signature.c_str(), LOG_ERR, "%s: Failed to update %s media item, r = %d", kind_.itemWord,
                     r);
    else if (code != 0)
        FLOOD_LOG_OF(signature.c_str(), LOG_ERR, "%s: Failed to update %s media item. Error: %s",
                     kind_.itemWord, Jobs::ReturnCodeToString(code).c_str());
}

void Recorder::UpdateMediaItem(const std::string& path) {
    UpdateMediaFileSizes(kUpdateMediaItem, path);
}

void Recorder::StateChangedHandler(int state) {
    Guarded(sig_.state, [&] {
        // The video daemon speaks again: what it left behind is put right first.
        if (repairs_) repairs_->Heard();
        const char* sig = sig_.state.c_str();
        FLOOD_LOG_OF(sig, LOG_INFO, "%s called");
        FLOOD_LOG_OF(sig, LOG_INFO, "%s %s record state -> %d", kind_.word, state);
        // -1 ends in a cancel and a failed-recording error signal, and 0 finishes the stopped
        // file. Every state, including other values, then reaches the LED line.
        if (state == -1) {
            StopAndCancelInvalidRecordings();
            CaptureError::EmitError(bus_, kFailedRecording);
        } else if (state == 0) {
            std::string path;
            if (kind_.getPreviousFilename(path) < 0) {
                FLOOD_LOG_OF(sig, LOG_ERR, "%s Failed to get %s recording filepath", kind_.word);
                // An unreadable filename still runs the marker removal and size update, with an
                // empty path.
                path.clear();
            }
            RemoveRecActiveFile(path);
            UpdateMediaFileSizes(sig_.state, path);
        }
        // A negative kind_.led or a missing sink leaves the LED alone.
        if (kind_.led >= 0 && led_) led_(kind_.led, state);
    });
}

void Recorder::GrownHandler(const std::string& path, bool nearLimit) {
    Guarded(kind_.grownHandler, [&] {
        if (repairs_) repairs_->Heard();
        // Near the limit, the size-limit signal goes out before Stop, and Stop itself updates the
        // media sizes. Otherwise only the media item is refreshed.
        if (nearLimit) {
            FLOOD_LOG_OF(kind_.grownHandler, LOG_INFO, "%s Current capture path %s approaching size limit.",
                         base::Clipped(path).c_str());
            CaptureError::EmitSizeLimitReached(bus_, kind_.sizeLimitType);
            Stop();
        } else {
            FLOOD_LOG_OF(kind_.grownHandler, LOG_INFO,
                         "%s - %s capture %s size changed.  Updating media item.", kind_.itemWord,
                         base::Clipped(path).c_str());
            UpdateMediaItem(path);
        }
    });
}

void Recorder::StopAndCancelInvalidRecordings() {
    const char* sig = sig_.cancelAll.c_str();
    FLOOD_LOG_OF(sig, LOG_INFO, "%s enter");
    int32_t state = 0;
    // The checks here only log. A failed state read, an off state or an unknown filename still
    // lead to Cancel.
    if (kind_.getState(state) < 0 || state == 0)
        FLOOD_LOG_OF(
            sig, LOG_ERR,
            "%s Failed to get %s state from video-daemon, or recording is 'off'. Cancelling anyway...",
            kind_.itemWord);
    std::string path;
    if (kind_.getFilename(path) < 0)
        FLOOD_LOG_OF(sig, LOG_ERR, "%s Failed to get %s record filepath from video-daemon", kind_.itemWord);
    bool mounted = false;
    // A failed mount query leaves `mounted` false, so the size update below is skipped.
    if (Storage::IsPathMounted(path, mounted) < 0)
        FLOOD_LOG_OF(sig, LOG_ERR, "%s Failed to get %s mounted status from controller-daemon",
                     kind_.itemWord);
    if (mounted) {
        int32_t code = 0;
        const int r = Jobs::UpdateMediaFileSizes(path, code);
        if (r < 0)
            FLOOD_LOG_OF(sig, LOG_ERR, "%s: Failed to update %s media item, r = %d Error: %s", kind_.itemWord,
                         r, "Dbus-comms");
        else if (code != 0)
            FLOOD_LOG_OF(sig, LOG_ERR, "%s: Failed to update %s media item, r = %d Error: %s", kind_.itemWord,
                         code, Jobs::ReturnCodeToString(code).c_str());
    }
    Cancel();
    FLOOD_LOG_OF(sig, LOG_INFO, "%s leave");
}

void Recorder::StorageDeviceRemovedHandler(std::string objectPath) {
    Guarded(sig_.cancelAll, [&] {
        // Any device: the recording's own may be among those gone.
        int32_t state = 0;
        // Only an unanswered state read defers the cancel. An answered error, or any state that
        // was read, goes straight to the cancel below.
        if (repairs_ && Korrin::Unanswered(kind_.getState(state))) {
            // The video daemon cannot say now whether this kind records: the cancel waits for its
            // answer, and the removal of this device is told once for all kinds instead of once
            // for each (the mark goes with the next answer).
            const std::string told = kRemovalToldKey + objectPath;
            if (!repairs_->Pending(told)) {
                // This repair returns true at once: it only marks the device as told until the
                // next Heard runs and clears it, so later kinds skip the emit.
                repairs_->Add(told, [] { return true; });
                CaptureError::EmitError(bus_, kStorageRemoved);
            }
            // The cancel waits under this kind's key, so repeated removals before the next answer
            // keep one cancel per kind.
            repairs_->Add(kRemovalKey + std::string(kind_.memberPrefix),
                          [this] { return CancelAfterRemoval(); });
            return;
        }
        StopAndCancelInvalidRecordings();
        CaptureError::EmitError(bus_, kStorageRemoved);
    });
}

// Done when the state reads 0 or a read error was answered. Otherwise it cancels, and it is done
// unless the re-read goes unanswered.
bool Recorder::CancelAfterRemoval() {
    int32_t state = 0;
    const int read = kind_.getState(state);
    if (read < 0) return !Korrin::Unanswered(read);
    if (state == 0) return true;
    StopAndCancelInvalidRecordings();
    // The re-read only checks that the daemon answers after the cancel; the state it returns is
    // not examined.
    return !Korrin::Unanswered(kind_.getState(state));
}

// A failed read counts as not off, so callers treat an unreadable state as a recording in
// progress.
bool Recorder::Off() {
    int32_t state = 0;
    return kind_.getState(state) >= 0 && state == 0;
}

void Recorder::StoragePropertiesChangedHandler(std::string objectPath, sdbus_utils::PropertyMap& properties) {
    Guarded(sig_.storageProperties, [&] {
        const char* sig = sig_.storageProperties.c_str();
        // Low storage only stops a recording whose file lies on the reporting device, and it stops
        // with Stop, which keeps the file, rather than cancelling.
        if (const bool* low = BooleanProperty(properties, "StorageIsBelowMinimumLevel")) {
            FLOOD_LOG(LOG_INFO, "properties.find(\"StorageSpaceLow\")");
            FLOOD_LOG(LOG_INFO, "StorageSpaceBelowMiniumThreshold = %d on %s", *low,
                      base::Clipped(objectPath).c_str());
            if (*low) {
                if (Off()) {
                    FLOOD_LOG_OF(sig, LOG_INFO, "%s no %s recording in progress", kind_.word);
                    return;
                }
                std::string path;
                if (kind_.getFilename(path) < 0) {
                    FLOOD_LOG_OF(sig, LOG_ERR, "%s Failed to get %s recording filepath", kind_.word);
                    return;
                }
                std::string device;
                if (Storage::GetPathFromFilename(path, device) < 0) {
                    FLOOD_LOG(LOG_ERR, "GetPathFromFilename() failed for filepath %s",
                              base::Clipped(path).c_str());
                    return;
                }
                FLOOD_LOG(LOG_INFO, "GetPathFromFilename() ok %s", base::Clipped(device).c_str());
                // The error signal goes out only when StopAndSaveAllRecordingsOnStoragePath
                // reports that it stopped a recording; it compares the device again itself.
                if (device == objectPath && StopAndSaveAllRecordingsOnStoragePath(objectPath))
                    CaptureError::EmitError(bus_, kStorageTooLow);
            }
        }
        if (const bool* readOnly = BooleanProperty(properties, "ReadOnly")) {
            FLOOD_LOG_OF(sig, LOG_INFO, "%s: StorageIsReadOnly = %d on %s", *readOnly,
                         base::Clipped(objectPath).c_str());
            if (*readOnly) {
                // Whichever device it is: the recording's own is not looked up here.
                if (!Off()) {
                    // A read-only device cancels rather than saves, and it is reported with the
                    // same code as a removal.
                    StopAndCancelInvalidRecordings();
                    CaptureError::EmitError(bus_, kStorageRemoved);
                } else {
                    FLOOD_LOG_OF(sig, LOG_INFO, "%s no %s recording in progress", kind_.word);
                }
            }
        }
    });
}

bool Recorder::StopAndSaveAllRecordingsOnStoragePath(std::string& objectPath) {
    int32_t state = 0;
    // False when nothing records or the state cannot be read. True only after Stop was called,
    // whatever Stop returned.
    if (kind_.getState(state) < 0 || state == 0) return false;
    std::string path;
    if (kind_.getFilename(path) < 0) {
        FLOOD_LOG_OF(sig_.saveAll.c_str(), LOG_ERR, "%s Failed to get %s filepath", kind_.word);
        return false;
    }
    std::string device;
    // The lookup's result is not checked; the comparison below alone decides whether to stop.
    Storage::GetPathFromFilename(path, device);
    if (device != objectPath) return false;
    Stop();
    return true;
}

}  // namespace ControllerDaemon
