#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <any>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChangeLog.h"
#include "GpioLines.h"
#include "KeyPad.h"
#include "KeySource.h"
#include "SoundManager.h"
#include "base/Handles.h"
#include "clients/SettingsBindings.h"
#include "clients/SettingsDaemonDbusHandler.h"
#include "clients/VideoDaemonDbusHandler.h"
#include "clients/VuzazeDaemonDbusHandler.h"
#include "korrin/PropertyMaps.h"

namespace ControllerDaemon {

class LateRepairs;

using SettingsHandler = std::shared_ptr<Settingsd::SettingsDaemonDbusHandler>;

// The key beeps, as the board daemon's BeepBuzzer, on one connection of their own that the loop
// dispatches: a beep is sent without waiting for the board, and one is on its way at a time.
// Presses while it is on its way give one more beep when it is answered, with the numbers of the
// last of them, so a burst of presses gives a few beeps and never holds the loop. The board's
// answer is only logged, as the board client logs it.
class KeyBeeper {
public:
    explicit KeyBeeper(sd_event* event) : event_(event) {}
    KeyBeeper(const KeyBeeper&) = delete;
    KeyBeeper& operator=(const KeyBeeper&) = delete;

    void Beep(uint32_t duration, uint32_t period, uint32_t count);

private:
    struct Numbers {
        uint32_t duration;
        uint32_t period;
        uint32_t count;
    };
    // Sends one beep; a connection that cannot send is dropped, and the next beep opens another.
    void Send(const Numbers& numbers);
    int Connect();
    static int OnAnswer(sd_bus_message* answer, void* userdata, sd_bus_error* error);

    sd_event* event_;
    base::RemoteBus bus_;  // the board may never answer: closed without a flush
    base::Slot onItsWay_;  // the beep sent and not answered yet
    std::optional<Numbers> next_;
};

// What the device manager drives. A member left empty is the unit's own: the GPIO chips through
// libgpiod and the keyboard events of seat "seat0".
struct DeviceHardware {
    std::shared_ptr<Gpio> gpio;
    std::unique_ptr<KeySource> keys;
};

// The unit's small devices for the user interface: the key beep and the sonde (through the board
// daemon), the microphone and speaker and their volume (through the sound manager), the sound
// files, and the keypad LEDs that show the microphone, sonde and recording states. It follows the
// settings sections "audio", "keyBeep" and "sonde" and beeps on key presses. Everything runs on
// the daemon's loop.
class DeviceManager : public sigc::trackable {
public:
    // The keypad LEDs this class and the recorders write.
    static constexpr int kMicLed = 0;
    static constexpr int kAutoLogLed = 1;
    static constexpr int kVideoLed = 2;
    static constexpr int kSondeLed = 3;

    DeviceManager(sd_event* event, SettingsHandler settings, DeviceHardware hardware = {});
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // The server's connection, on which every change of these members is announced; nothing is
    // announced before.
    void SetBus(sd_bus* bus);
    // Where the board's sonde and LEDs that a late or absent board did not take are set again
    // once it answers, and the video daemon's microphone mute once it does; without them, they
    // are not. The board's are shared by every LED writer, the recorders too.
    static void SetRepairs(LateRepairs* board, LateRepairs* video);
    // What SetDefaultSettings answers when the settings daemon did not answer a read (or the
    // event had no room left for one): what was read before it has been applied, nothing after it.
    static constexpr int32_t kSettingsUnanswered = -ETIMEDOUT;

    // Applies the stored audio, sonde and key-beep settings that are not applied yet: 0, -1 when
    // any is missing, or kSettingsUnanswered, after which the next call goes on with the reads
    // left, none read twice. Once all are done, the next call reads them all anew.
    int32_t SetDefaultSettings();
    // Whether SetDefaultSettings left reads for the settings daemon to answer.
    bool SettingsPending() const { return defaultsDone_ < kDefaultRows; }

    // The LED as the recorders show a capture state: 0, 1 and 2 as they are, 3 for any other.
    static void CaptureLED(int led, int state);
    // The LED on (1), off (0) or 3 for any other state.
    static void HandleLED(int led, int state);
    static void SetAutoLogLED(int state);
    static void SetSondeLED(int state);

    // The device members of com.velmora.common.Controller1.Control.
    int GetKeypadBeepEnabled(bool& enabled);
    int SetKeypadBeepEnabled(bool enabled);
    int GetSonde(bool& on);
    int SetSonde(bool on);
    int GetMicEnabled(bool& enabled);
    int SetMicEnabledProperty(bool enabled);
    int GetSpkrEnabled(bool& enabled);
    int SetSpkrEnabledProperty(bool enabled);
    int GetSpkrVolume(int32_t& percent);
    int SetSpkrVolumeProperty(int32_t percent);
    int GetAudioFiles(std::vector<std::string>& files);
    int PlayAudio(sd_bus_error* error, const std::string& name);

    // The microphone line, then its LED, the video daemon's mute and the announcement; the sound
    // manager's result.
    int32_t SetMicEnabled(bool enabled);
    // The speaker line; announced whatever the line answered.
    int32_t SetSpkrEnabled(bool enabled);
    int32_t SetSpkrVolume(int percent);

    // Slots.
    void KeyPress(uint32_t key, uint32_t time, uint32_t state);
    void AudioSettingsChanged(sdbus_utils::TypedPropertyMap& changed);
    void KeyBeepSettingsChanged(sdbus_utils::TypedPropertyMap& changed);
    void SondeSettingsChanged(sdbus_utils::TypedPropertyMap& changed);

private:
    void EmitPropertyChanged(const std::string& name);
    // The board's sonde, then LED 3 whatever the board answered; announced when it took the value.
    void ApplySonde(bool on);
    // Reads `key` through its row of `table` into `value`; the row, or null when it cannot be read,
    // with the read's result in `result`.
    static const Settingsd::SettingBinding* ReadDefault(const Settingsd::SettingsBindings& table,
                                                        const std::string& key, std::any& value, int& result);

    // The board's answer to a write the start-up or a setting made: one that did not reach it is
    // made again once it answers.
    static void LedWritten(int led, uint32_t mapped, int result);
    void SondeWritten(bool on, int result);
    static void MuteWritten(bool muted, int result);

    sd_bus* bus_ = nullptr;
    static inline LateRepairs* boardRepairs_ = nullptr;
    static inline LateRepairs* videoRepairs_ = nullptr;
    // The rows of the start-up settings done so far (all of them when none waits), and what they
    // gave.
    static constexpr size_t kDefaultRows = 8;
    size_t defaultsDone_ = kDefaultRows;
    int32_t defaultsResult_ = 0;
    bool keypadBeepEnabled_ = false;
    uint32_t beepCount_ = 0;
    uint32_t beepPeriod_ = 0;
    uint32_t beepDuration_ = 0;
    SoundManager soundManager_;
    // Only the clients' static calls are used: neither instance listens.
    Vuzazed::VuzazeDaemonDbusHandler vuzaze_;
    Videod::VideoDaemonDbusHandler video_;
    SettingsHandler settings_;
    KeyPad keypad_;
    KeyBeeper beeper_;
    const Settingsd::SettingsBindings audio_;
    const Settingsd::SettingsBindings keyBeep_;
    const Settingsd::SettingsBindings sonde_;
    ChangeLog audioLog_;
    ChangeLog keyBeepLog_;
    ChangeLog sondeLog_;
};

}  // namespace ControllerDaemon
