#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "ErrorCodes.h"

namespace Storaged {
class StorageDaemonDbusHandler;
}
namespace Videod {
class VideoDaemonDbusHandler;
}

namespace ControllerDaemon {

class LateRepairs;

// The playback members of the service: the video daemon plays; this class checks the file before
// it asks for a start, puts the live picture back after a start that failed, and stops a playback
// whose file went away with its storage device.
class VideoPlayback : public sigc::trackable {
public:
    // Connects the slots to the clients' signals; a null client connects nothing of it.
    VideoPlayback(Videod::VideoDaemonDbusHandler* video, Storaged::StorageDaemonDbusHandler* storage);

    // The server's connection, on which PlaybackError goes out.
    static void SetBus(sd_bus* bus);
    // Where a hard reset that the video daemon did not answer is sent again once it answers;
    // without it, it is not.
    static void SetRepairs(LateRepairs* repairs);

    // What the methods answer, once their arguments are read.
    static int32_t VideoPlaybackStartAnswer(const std::string& file, double rate);
    static int32_t VideoPlaybackStopAnswer(bool restartLive);

    // The workers: 0, -1 when the video daemon refused, and for a start -2 for a file that cannot
    // be played.
    static Korrin::PlaybackErrorCode VideoPlaybackStart(const std::string& file, double rate);
    static Korrin::PlaybackErrorCode VideoPlaybackStop(bool restartLive);
    static Korrin::PlaybackErrorCode VideoPlaybackPause();
    static Korrin::PlaybackErrorCode VideoPlaybackResume();
    static Korrin::PlaybackErrorCode VideoPlaybackSeek(int32_t position);

    // The video daemon's rate, or the start's default 1.0 when it cannot be read.
    static double GetVideoPlaybackRate();
    // Writes the video daemon's rate: 0, or the negative result of the write.
    static int SetVideoPlaybackRate(double rate);

    // Stops, with the live picture back, a playback whose file no longer lies on mounted storage;
    // true when it did.
    static bool StopAndCancelInvalidPlaybacks();

    // Slots.
    void VideoPlaybackStateChangedHandler(int state);
    void StorageDeviceRemovedHandler(const std::string& objectPath);

private:
    static inline sd_bus* bus_ = nullptr;
    static inline LateRepairs* repairs_ = nullptr;
    // The video daemon's answer to the last StartPlayback (0 when the last start did not ask it).
    static inline int lastStartAnswer_ = 0;
};

}  // namespace ControllerDaemon
