#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <string>

#include "ErrorCodes.h"
#include "clients/JobsMediaTypes.h"
#include "korrin/PropertyMaps.h"

namespace Videod {
class VideoDaemonDbusHandler;
}
namespace Storaged {
class StorageDaemonDbusHandler;
}

namespace ControllerDaemon {

class LateRepairs;

// Sets a keypad LED to follow a recording's state; the device manager's capture mapping.
using LedSink = std::function<void(int led, int state)>;

// What one kind of recording (video, Druvet, automatic log) uses where the others use their own:
// the video daemon's members, the media path and item, the signals' values and the words of its
// log lines. The video daemon records all three the same way, and so does the recorder.
struct RecorderKind {
    using GrewSignal = sigc::signal<void, const std::string&, bool>;

    // Names: the class and the start of its members ("VideoRecord" gives VideoRecordStart ... and
    // VideoRecordStateChangedHandler), its growth slot, as the log lines show them.
    const char* className;
    const char* memberPrefix;
    const char* grownHandler;

    // The video daemon: state and file names, the four methods, the two signals of its client.
    int (*getState)(int32_t& state);
    int (*getFilename)(std::string& name);
    int (*getPreviousFilename)(std::string& name);
    int (*start)(const std::string& path, const std::string& recoveryPath, const std::string& thumbnailPath,
                 const uint32_t& width, const uint32_t& height, const uint32_t& quality);
    int (*stop)();
    int (*pause)();
    int (*resume)();
    sigc::signal<void, int> Videod::VideoDaemonDbusHandler::*stateSignal;
    GrewSignal Videod::VideoDaemonDbusHandler::*grewSignal;

    // The media file and its item in the job.
    int (*nextPath)(std::string& path);
    bool videoThumbnail;
    int (*addMediaItem)(const std::string& label, const std::string& path, const std::string& recoveryPath,
                        const std::string& thumbnailPath, const std::string& text5,
                        const JobsManagerD::cameraAngles_t& angles,
                        const JobsManagerD::reelDistance_t& distance, int32_t& code);
    const char* label;

    int32_t sizeLimitType;  // of CaptureSizeLimitReached
    int led;                // the keypad LED that follows the state; -1 for none

    // Log words: `word` where the lines say "video" or "autoLog", `itemWord` where they say
    // "video" or "autolog", and the whole texts that differ otherwise.
    const char* word;
    const char* itemWord;
    const char* levelUnreadable;
    const char* levelTooLow;
    const char* stopped;
};

extern const RecorderKind kVideoRecording;
extern const RecorderKind kDruvetRecording;
extern const RecorderKind kAutoLogRecording;

// One kind of recording into the current job, recorded by the video daemon: whether a recording
// may start (the video daemon's state, the storage level, the battery), its file names and marker
// files, the media item it gets before the video daemon starts, and what the video and storage
// daemons' signals mean for it afterwards. Everything runs on the daemon's loop; nothing is kept
// between calls but the service's connection for the signals.
class Recorder : public sigc::trackable {
public:
    // Connects the slots to the clients' signals (a null client connects nothing). `led` is told
    // the state for the kind's LED; without it no LED is set.
    Recorder(const RecorderKind& kind, Videod::VideoDaemonDbusHandler* video,
             Storaged::StorageDaemonDbusHandler* storage, LedSink led = {});
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The D-Bus name of one of the kind's methods ("Start" gives "VideoRecordStart").
    std::string MemberName(const char* operation) const {
        return std::string(kind_.memberPrefix) + operation;
    }

    // The connection CaptureError and CaptureSizeLimitReached go out on.
    void SetBus(sd_bus* bus) { bus_ = bus; }
    // Where what a video daemon call left behind when it ran out its bound is put right; without
    // it nothing is.
    void SetRepairs(LateRepairs* repairs) { repairs_ = repairs; }

    // The workers of the four methods and the cancel that touches neither marker nor media item:
    // 0 or a Korrin::CaptureErrorCode.
    Korrin::CaptureErrorCode Start(uint32_t width, uint32_t height, uint32_t quality);
    Korrin::CaptureErrorCode Stop();
    Korrin::CaptureErrorCode Pause();
    Korrin::CaptureErrorCode Resume();
    Korrin::CaptureErrorCode Cancel();

    // Slots.
    void StateChangedHandler(int state);
    void GrownHandler(const std::string& path, bool nearLimit);
    void StorageDeviceRemovedHandler(std::string objectPath);
    void StoragePropertiesChangedHandler(std::string objectPath, sdbus_utils::PropertyMap& properties);

    // Stops the running recording whether or not its file is still on mounted storage, updating
    // its media item when it is.
    void StopAndCancelInvalidRecordings();
    // Stops the running recording when its file is on the device `objectPath`; whether it did.
    bool StopAndSaveAllRecordingsOnStoragePath(std::string& objectPath);
    void UpdateMediaItem(const std::string& path);

private:
    // The logging functions' signatures, as the lines start with them.
    struct Signatures {
        std::string start, stop, pause, resume, cancel, pauseHandler, resumeHandler, state, cancelAll,
            saveAll, storageProperties;
    };

    // The video daemon's stop of this kind, logged as `worker`'s.
    Korrin::CaptureErrorCode StopVideoDaemon(const std::string& worker);
    // Pause or resume: the video daemon's `call`, logged with `verb` and `done`.
    Korrin::CaptureErrorCode Step(const std::string& handler, const std::string& worker, int (*call)(),
                                  const char* verb, const char* done);
    void UpdateMediaFileSizes(const std::string& signature, const std::string& path);
    void RemoveStartFiles(const std::string& recActive, const std::string& recovery,
                          const std::string& thumbnail);
    // False when the jobs daemon did not answer (or there was no time left to ask it).
    bool ForgetMediaItem(const std::string& path);
    bool Off();
    // A start answered as failed that the video daemon may still carry out: stopped when it
    // records into `path` after all, and the files of `path` removed. False while unanswered.
    bool UndoLateStart(const std::string& path, const std::string& recActive, const std::string& recovery,
                       const std::string& thumbnail);
    // A storage removal the video daemon could not be asked about: the cancel of a running
    // recording. False while unanswered.
    bool CancelAfterRemoval();

    const RecorderKind& kind_;
    LedSink led_;
    sd_bus* bus_ = nullptr;
    LateRepairs* repairs_ = nullptr;
    Signatures sig_;
};

class VideoCapture : public Recorder {
public:
    VideoCapture(Videod::VideoDaemonDbusHandler* video, Storaged::StorageDaemonDbusHandler* storage,
                 LedSink led = {})
        : Recorder(kVideoRecording, video, storage, std::move(led)) {}
};

class DruvetCapture : public Recorder {
public:
    DruvetCapture(Videod::VideoDaemonDbusHandler* video, Storaged::StorageDaemonDbusHandler* storage,
                  LedSink led = {})
        : Recorder(kDruvetRecording, video, storage, std::move(led)) {}
};

class AutoLogCapture : public Recorder {
public:
    AutoLogCapture(Videod::VideoDaemonDbusHandler* video, Storaged::StorageDaemonDbusHandler* storage,
                   LedSink led = {})
        : Recorder(kAutoLogRecording, video, storage, std::move(led)) {}
};

}  // namespace ControllerDaemon
