#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CodeAnswers.h"
#include "ControllerDbusListener.h"
#include "base/Handles.h"
#include "clients/ControllerContract.h"
#include "clients/JobsManagerDaemonDbusHandler.h"
#include "clients/LocalDateTime.h"
#include "clients/SettingsDaemonDbusHandler.h"
#include "clients/StorageDaemonDbusHandler.h"
#include "clients/VideoDaemonDbusHandler.h"
#include "korrin/DbusServer.h"
#include "korrin/Members.h"

namespace Korrin {
class NeighbourReturn;
}

namespace ControllerDaemon {

class SnapshotCapture;
class ScreenshotCapture;
class VideoCapture;
class VideoPlayback;
class DruvetCapture;
class AutoLogCapture;
class TimeManager;
class DeviceManager;
class LateRepairs;
struct DeviceHardware;

using SettingsHandler = std::shared_ptr<Settingsd::SettingsDaemonDbusHandler>;

// One member of com.velmora.common.Controller1.Control, and whether it is a method that answers
// with a capture or playback code (and so never fails at the D-Bus level).
struct ContractRow {
    enum class Answers { Plain, CaptureCode, PlaybackCode };
    ContractRow(Korrin::Member m, Answers a = Answers::Plain) : member(std::move(m)), answers(a) {}
    Korrin::Member member;
    Answers answers;
};

// The daemon's top object: the service com.velmora.common.Controller1 and the owner of every
// client handler and worker of the daemon. The constructor builds everything, registers the 46
// members and starts the service; a failure on the way is logged and never stops it, so a
// controller whose service could not start still runs and serves nothing.
class Controller : public Korrin::DbusServer {
public:
    Controller(ControllerDbusListener& listener, sd_event* loop);
    // The same with the device manager on other GPIO lines and key events than the unit's.
    Controller(ControllerDbusListener& listener, sd_event* loop, DeviceHardware devices);
    ~Controller() override;

    // Hands the service's connection to the classes that emit signals, then applies the device
    // settings; negative when those are missing. A settings daemon that does not answer is waited
    // for on the loop, and the settings it left unread are read and applied once it answers.
    int Init();

    // The contract in registration order.
    static std::vector<ContractRow> Contract();

private:
    // Capture and playback methods: a code and its text, never a D-Bus error.
    void Snapshot(uint32_t width, uint32_t height, uint32_t quality, std::string& path, int32_t& code,
                  std::string& text);
    void Screenshot(const std::string& directory, std::string& path, int32_t& code, std::string& text);
    // The four methods of each recorder (`Member` is the controller's pointer to it).
    template <auto Member>
    void RecordStart(uint32_t width, uint32_t height, uint32_t quality, int32_t& code, std::string& text);
    template <auto Member>
    void RecordStop(int32_t& code, std::string& text);
    template <auto Member>
    void RecordPause(int32_t& code, std::string& text);
    template <auto Member>
    void RecordResume(int32_t& code, std::string& text);
    void VideoPlaybackStart(const std::string& file, double rate, int32_t& code, std::string& text);
    void VideoPlaybackStop(bool restartLive, int32_t& code, std::string& text);
    void VideoPlaybackPause(int32_t& code, std::string& text);
    void VideoPlaybackResume(int32_t& code, std::string& text);
    void VideoPlaybackSeek(int32_t position, int32_t& code, std::string& text);
    // Read when asked: the rate changes with the video daemon's playback and announces nothing.
    double GetVideoPlaybackRate() const;
    int SetVideoPlaybackRate(double rate, sd_bus_error* error);

    // The device and time settings left unread, once a settings daemon that did not answer at
    // start-up does. Whether none is left to wait for.
    bool SettingsAnswer();
    // Waits for the settings daemon when a time or device setting waits for it.
    int WaitForSettings(int32_t deviceResult);

    [[maybe_unused]] ControllerDbusListener& listener_;
    // The video daemon's recording, playback and growth signals and the storage daemon's device
    // removals and property changes drive the recorders and the player; the jobs client's
    // instance is never subscribed (only its static members are used).
    Videod::VideoDaemonDbusHandler video_;
    JobsManagerD::JobsManagerDaemonDbusHandler jobs_;
    Storaged::StorageDaemonDbusHandler storage_;
    // Capture, playback, device and time classes, in the order they are released in reverse.
    std::shared_ptr<SnapshotCapture> snapshot_;
    std::shared_ptr<ScreenshotCapture> screenshot_;
    std::shared_ptr<VideoCapture> videoCapture_;
    std::shared_ptr<VideoPlayback> playback_;
    std::shared_ptr<DruvetCapture> druvetCapture_;
    std::shared_ptr<AutoLogCapture> autoLogCapture_;
    std::shared_ptr<TimeManager> timeManager_;
    std::shared_ptr<DeviceManager> deviceManager_;
    SettingsHandler settings_;
    sd_event* loop_;
    Korrin::ArgumentGuard argumentGuard_;
    std::unique_ptr<Korrin::NeighbourReturn> settingsReturn_;
    // What calls to the video daemon and to timedated left behind when they ran out their bound;
    // they go before the classes whose repairs they hold. The system bus connection only names
    // timedated's bus for its watch.
    base::Bus systemBus_;
    std::unique_ptr<LateRepairs> videoRepairs_;
    std::unique_ptr<LateRepairs> timeRepairs_;
    // The board's sonde and LEDs that a late or absent board did not take.
    std::unique_ptr<LateRepairs> boardRepairs_;
};

}  // namespace ControllerDaemon
