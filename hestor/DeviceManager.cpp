/*
 * Drives the unit's audio, sonde, LEDs and key beeps from three sources: the Control interface's
 * properties, the settings daemon's defaults and change signals, and keypad events. Each settings
 * section binds its keys to setters, so start-up defaults and later changes apply through the same
 * code. Board and video-daemon writes pass their result to a LateRepairs tracker when one is set,
 * so a call that went unanswered can be made again later. Property changes are emitted only once
 * SetBus has given a bus. KeyBeeper sends beeps asynchronously, one call at a time.
 */
#include "DeviceManager.h"

#include <any>
#include <cerrno>
#include <iterator>
#include <string>
#include <utility>

#include "ChangeLog.h"
#include "LateRepairs.h"
#include "base/FloodLog.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "clients/ControllerContract.h"
#include "clients/VuzazeContract.h"
#include "korrin/Calls.h"
#include "korrin/Members.h"
#include "korrin/NeighbourReturn.h"
#include "korrin/OpenBus.h"

namespace ControllerDaemon {

namespace {

using Settingsd::Bind;

// A start-up value for its log line: the settings read here are booleans and int32.
int Number(const std::any& value) {
    // Bools give 0 or 1 and int32 values pass through. Anything else gives 0; the uint32 key-beep
    // rows never reach here because they have no log text.
    if (const bool* b = std::any_cast<bool>(&value)) return *b ? 1 : 0;
    if (const int32_t* i = std::any_cast<int32_t>(&value)) return *i;
    return 0;
}

}  // namespace

// ---- key beeps --------------------------------------------------------------------------------

void KeyBeeper::Beep(uint32_t duration, uint32_t period, uint32_t count) {
    // While a call is in flight only the newest request is kept. For example, three presses during
    // one pending call send just the third once the answer arrives.
    const Numbers numbers{duration, period, count};
    if (onItsWay_) {
        next_ = numbers;
        return;
    }
    Send(numbers);
}

// The bus is opened lazily and kept, so later beeps reuse it.
int KeyBeeper::Connect() {
    if (bus_) return 0;
    base::Bus opened;
    int r = Korrin::OpenUserBus(opened);
    // The handle is taken over even on a failed open, so the reset below releases it.
    bus_.reset(opened.release());
    if (r >= 0) r = sd_bus_attach_event(bus_.get(), event_, SD_EVENT_PRIORITY_NORMAL);
    // Dropping the bus on any failure makes the next Connect try again from scratch.
    if (r < 0) bus_.reset();
    return r;
}

void KeyBeeper::Send(const Numbers& numbers) {
    namespace vuzaze = Vuzazed::contract;
    // A board daemon that lets its calls run out is left alone until it answers again; as with
    // the board client, a beep that cannot be sent logs nothing.
    if (Connect() < 0 || !Korrin::IsAnswering(bus_.get(), vuzaze::kServiceName)) return;
    base::Message call;
    int r =
        sd_bus_message_new_method_call(bus_.get(), call.out(), vuzaze::kServiceName, vuzaze::control::kPath,
                                       vuzaze::control::kInterface, vuzaze::control::BeepBuzzer.Name());
    // Duration, period and count go as three uint32 values.
    if (r >= 0) r = sd_bus_message_append(call.get(), "uuu", numbers.duration, numbers.period, numbers.count);
    // onItsWay_ holds the pending call's slot. It marks a call in flight and is cleared in
    // OnAnswer.
    if (r >= 0)
        r = sd_bus_call_async(bus_.get(), onItsWay_.out(), call.get(), OnAnswer, this,
                              Korrin::kCallBoundUsec);
    // Any failed step drops the slot and the bus, so the next beep reconnects instead of waiting
    // on a call that was never sent.
    if (r < 0) {
        onItsWay_.reset();
        bus_.reset();
    }
}

// The callback for the beep call; userdata is the KeyBeeper that sent it.
int KeyBeeper::OnAnswer(sd_bus_message* answer, void* userdata, sd_bus_error*) {
    auto* self = static_cast<KeyBeeper*>(userdata);
    try {
        // Cleared first so the Send below is not treated as queued behind the call that just
        // ended.
        self->onItsWay_.reset();
        // An error reply, including one for a call that ran out its bound, is not logged. Only a
        // reply that cannot be read, or a false answer, is logged.
        if (!sd_bus_message_is_method_error(answer, nullptr)) {
            int beeped = 0;
            const int r = sd_bus_message_read(answer, "b", &beeped);
            if (r < 0) {
                Log(LOG_ERR, "BeepBuzzer: sd_bus_message_read failed (r = %d)", r);
            } else if (!beeped) {
                Log(LOG_ERR, "BeepBuzzer: the board did not beep (reply %d)", beeped);
            }
        }
        // A request that arrived while this call was pending is sent now and removed from the
        // queue.
        if (self->next_) {
            const Numbers numbers = *self->next_;
            self->next_.reset();
            self->Send(numbers);
        }
    } catch (const std::exception& e) {
        Log(LOG_ERR, "KeyBeeper::OnAnswer: %s", e.what());
    } catch (...) {
        Log(LOG_ERR, "KeyBeeper::OnAnswer: unknown exception");
    }
    return 0;
}

// ---- device manager ---------------------------------------------------------------------------

DeviceManager::DeviceManager(sd_event* event, SettingsHandler settings, DeviceHardware hardware)
    : soundManager_(event, hardware.gpio ? hardware.gpio : SystemGpio()),
      vuzaze_(event),
      video_(event),
      settings_(std::move(settings)),
      keypad_(event, hardware.keys ? std::move(hardware.keys) : OpenSeat("seat0")),
      beeper_(event),
      audio_("audio",
             {
                 Bind<bool>("micEnabled", [this](const bool& v) { SetMicEnabled(v); }),
                 Bind<bool>("speakerEnabled", [this](const bool& v) { SetSpkrEnabled(v); }),
                 Bind<int32_t>("speakerVolume", [this](const int32_t& v) { SetSpkrVolume(v); }),
             }),
      keyBeep_("keyBeep",
               {
                   Bind<bool>("enabled", [this](const bool& v) { keypadBeepEnabled_ = v; }),
                   Bind<uint32_t>("duration", [this](const uint32_t& v) { beepDuration_ = v; }),
                   Bind<uint32_t>("period", [this](const uint32_t& v) { beepPeriod_ = v; }),
                   Bind<uint32_t>("beeps", [this](const uint32_t& v) { beepCount_ = v; }),
               }),
      sonde_("sonde", {Bind<bool>("enabled", [this](const bool& v) { ApplySonde(v); })}),
      audioLog_("void ControllerDaemon::DeviceManager::AudioSettingsChanged(sdbus_utils::TypedPropertyMap&)",
                event),
      keyBeepLog_(
          "void ControllerDaemon::DeviceManager::KeyBeepSettingsChanged(sdbus_utils::TypedPropertyMap&)",
          event),
      sondeLog_("void ControllerDaemon::DeviceManager::SondeSettingsChanged(sdbus_utils::TypedPropertyMap&)",
                event) {
    // A failed init is only logged; the manager is built anyway.
    if (soundManager_.Init() < 0) Log(LOG_ERR, "%s: Failed to initialize Sound Manager", __PRETTY_FUNCTION__);
    // The beep and the sonde need no audio line, so the slots connect whatever the sound manager
    // holds; its own operations then fail on their own.
    if (settings_) {
        // The slots are connected only when a settings handler was given. Without one, changes
        // from the settings daemon never reach these setters.
        settings_->audioSettingsChanged.connect(sigc::mem_fun(*this, &DeviceManager::AudioSettingsChanged));
        settings_->keyBeepSettingsChanged.connect(
            sigc::mem_fun(*this, &DeviceManager::KeyBeepSettingsChanged));
        settings_->sondeSettingsChanged.connect(sigc::mem_fun(*this, &DeviceManager::SondeSettingsChanged));
    }
    // Keypad events reach KeyPress, which decides whether to beep.
    keypad_.keyEvent.connect(sigc::mem_fun(*this, &DeviceManager::KeyPress));
}

DeviceManager::~DeviceManager() = default;

// The bus is not owned here. Until it is set, EmitPropertyChanged does nothing.
void DeviceManager::SetBus(sd_bus* bus) {
    bus_ = bus;
}

// ---- start-up ---------------------------------------------------------------------------------

const Settingsd::SettingBinding* DeviceManager::ReadDefault(const Settingsd::SettingsBindings& table,
                                                            const std::string& key, std::any& value,
                                                            int& result) {
    // An unknown key gives -ENOENT. A row comes back only when its read succeeded, so a null row
    // means the value is missing or unread.
    const Settingsd::SettingBinding* row = table.Find(key);
    result = row ? row->read(table.Section(), key, value) : -ENOENT;
    return result < 0 ? nullptr : row;
}

// The function is resumable. It returns kSettingsUnanswered when the settings daemon stops
// answering and keeps its place in defaultsDone_. Otherwise it returns -1 if any setting was
// missing and 0 if all were read.
int32_t DeviceManager::SetDefaultSettings() {
    struct Default {
        const Settingsd::SettingsBindings* table;
        const char* key;
        const char* missing;  // "Failed to get default <missing>"; null: a key-beep row
        const char* got;      // "Got default <got>: <value>"
    };
    const Default defaults[] = {
        {&audio_, "micEnabled", "Mic setting", "Mic state"},
        {&audio_, "speakerEnabled", "Speaker setting", "Speaker state"},
        {&audio_, "speakerVolume", "Speaker volume", "Speaker volume"},
        {&sonde_, "enabled", "Sonde setting", "Sonde state"},
        {&keyBeep_, "enabled", nullptr, nullptr},
        {&keyBeep_, "duration", nullptr, nullptr},
        {&keyBeep_, "period", nullptr, nullptr},
        {&keyBeep_, "beeps", nullptr, nullptr},
    };
    // The static_assert keeps the header's count and this table in step, since defaultsDone_ is
    // compared with it.
    constexpr size_t kRows = kDefaultRows;
    static_assert(std::size(defaults) == kRows, "one row a default setting");
    // A finished run restarts from row 0. A partial run resumes. For example, if the sonde read
    // goes unanswered, defaultsDone_ stays at 3 and the next call reads the sonde row first,
    // keeping any -1 already recorded.
    if (defaultsDone_ >= kRows) {
        defaultsDone_ = 0;
        defaultsResult_ = 0;
    }
    // What the setters answer does not count: only a missing setting does. A settings daemon that
    // does not answer is not asked the rest now: each read would wait its bound for nothing. What
    // was read stays applied, and the next call goes on from the first read left.
    for (; defaultsDone_ < kRows; ++defaultsDone_) {
        const Default& d = defaults[defaultsDone_];
        // With no room for another call, the function stops before reading, the same as an
        // unanswered read.
        if (!Korrin::RoomForACall()) return kSettingsUnanswered;
        std::any value;
        int read = 0;
        const Settingsd::SettingBinding* row = ReadDefault(*d.table, d.key, value, read);
        // The row index is not advanced, so this row is read again on the next call.
        if (Korrin::Unanswered(read)) return kSettingsUnanswered;
        // Key-beep rows work differently. A missing one ends the whole run with -1 and skips the
        // remaining beep rows and the summary log.
        if (!d.missing) {
            if (!row) {
                Log(LOG_ERR, "%s: Failed to get default beep settings for %s", __PRETTY_FUNCTION__,
                    keyBeep_.Section().c_str());
                defaultsDone_ = kRows;
                return -1;
            }
            row->apply(value);
            continue;
        }
        // A missing audio or sonde setting is recorded as -1 but does not stop the rows after it.
        if (!row) {
            Log(LOG_ERR, "%s: Failed to get default %s", __PRETTY_FUNCTION__, d.missing);
            defaultsResult_ = -1;
            continue;
        }
        Log(LOG_INFO, "%s: Got default %s: %d", __PRETTY_FUNCTION__, d.got, Number(value));
        // Applying calls the bound setter, such as SetMicEnabled, which also drives the LED and
        // emits the property change.
        row->apply(value);
    }
    // Logged only on a finished run, with the beep values as they stand after the last rows were
    // applied.
    Log(LOG_INFO, "%s: Got default keypad beep setting %d %u %u %u", __PRETTY_FUNCTION__,
        keypadBeepEnabled_ ? 1 : 0, beepDuration_, beepPeriod_, beepCount_);
    return defaultsResult_;
}

// ---- LEDs ---------------------------------------------------------------------------------------

void DeviceManager::SetRepairs(LateRepairs* board, LateRepairs* video) {
    // Static, and the pointers are not owned: the controller clears them before freeing the
    // trackers.
    boardRepairs_ = board;
    videoRepairs_ = video;
}

// Static, so the recorders can take it as a plain function. States 0 to 2 pass through and any
// other becomes 3; for example, -1 and 5 both give 3.
void DeviceManager::CaptureLED(int led, int state) {
    const uint32_t mapped = state >= 0 && state <= 2 ? static_cast<uint32_t>(state) : 3u;
    const int r = Vuzazed::VuzazeDaemonDbusHandler::SetLedState(static_cast<uint32_t>(led), mapped);
    if (r < 0) Log(LOG_ERR, "%s: Failed to set the LED %d to value=%d", __PRETTY_FUNCTION__, led, state);
    LedWritten(led, mapped, r);
}

void DeviceManager::HandleLED(int led, int state) {
    // A different mapping from CaptureLED: only 0 and 1 pass through, so a state of 2 becomes 3
    // here.
    const uint32_t mapped = state == 0 ? 0u : state == 1 ? 1u : 3u;
    const int r = Vuzazed::VuzazeDaemonDbusHandler::SetLedState(static_cast<uint32_t>(led), mapped);
    if (r < 0) Log(LOG_ERR, "%s: Failed to set LED led=%d value=%d", __PRETTY_FUNCTION__, led, state);
    LedWritten(led, mapped, r);
}

void DeviceManager::LedWritten(int led, uint32_t mapped, int result) {
    // With no board tracker set, a failed LED write is only logged.
    if (!boardRepairs_) return;
    // A board that refused keeps its LED as it is; only one that never had the call gets it again,
    // the newest state of each LED.
    boardRepairs_->Rewrite("led " + std::to_string(led), result, [led, mapped] {
        return Vuzazed::VuzazeDaemonDbusHandler::SetLedState(static_cast<uint32_t>(led), mapped);
    });
}

void DeviceManager::MuteWritten(bool muted, int result) {
    if (!videoRepairs_) return;
    // The mute is tracked by the video-daemon tracker under one key, so only the latest mute is
    // kept.
    videoRepairs_->Rewrite("mic mute", result,
                           [muted] { return Videod::VideoDaemonDbusHandler::SetSystemMicMute(muted); });
}

void DeviceManager::SondeWritten(bool on, int result) {
    if (!boardRepairs_) return;
    // The first callable redoes the write. The second runs with the result of that late write, and
    // only a success logs and announces the sonde.
    boardRepairs_->Rewrite(
        "sonde", result, [on] { return Vuzazed::VuzazeDaemonDbusHandler::SetCameraSonde(on); },
        [this, on](int r) {
            if (r < 0) return;
            Log(LOG_INFO, "%s: the board answers: sonde set to %d", "DeviceManager", on ? 1 : 0);
            EmitPropertyChanged("Sonde");
        });
}

void DeviceManager::SetAutoLogLED(int state) {
    // The auto-log and sonde LEDs use HandleLED's two-state mapping, not CaptureLED's.
    HandleLED(kAutoLogLed, state);
}

void DeviceManager::SetSondeLED(int state) {
    HandleLED(kSondeLed, state);
}

// ---- members of the Control interface -----------------------------------------------------------

int DeviceManager::GetKeypadBeepEnabled(bool& enabled) {
    // Returns the in-memory flag, which the settings row or a property write set last.
    Log(LOG_INFO, "%s", __PRETTY_FUNCTION__);
    enabled = keypadBeepEnabled_;
    return 0;
}

// A write is not stored in the settings daemon: the next start or change of keyBeep/enabled
// overrides it.
int DeviceManager::SetKeypadBeepEnabled(bool enabled) {
    Log(LOG_INFO, "%s", __PRETTY_FUNCTION__);
    keypadBeepEnabled_ = enabled;
    Log(LOG_INFO, "%s keypadBeepEnabled = %d", __PRETTY_FUNCTION__, enabled ? 1 : 0);
    EmitPropertyChanged("KeypadBeepEnabled");
    return 0;
}

int DeviceManager::GetSonde(bool& on) {
    bool sonde = false;
    // A failed read is logged and reported as false, yet the property read still succeeds.
    if (Vuzazed::VuzazeDaemonDbusHandler::GetCameraSonde(sonde) < 0) {
        Log(LOG_ERR, "%s Vuzuru->GetCameraSonde failed", __PRETTY_FUNCTION__);
        sonde = false;
    }
    on = sonde;
    return 0;
}

int DeviceManager::SetSonde(bool on) {
    Log(LOG_INFO, "%s called", __PRETTY_FUNCTION__);
    Log(LOG_INFO, "%s SetSonde new_sonde_state = %d", __PRETTY_FUNCTION__, on ? 1 : 0);
    // On a board failure the error goes back to the caller. The LED is left unchanged and nothing
    // is tracked for repair.
    const int r = Vuzazed::VuzazeDaemonDbusHandler::SetCameraSonde(on);
    if (r < 0) {
        Log(LOG_ERR, "%s Vuzuru->SetCameraSonde failed", __PRETTY_FUNCTION__);
        return r;
    }
    // A sonde the settings wanted and the board did not take is the client's now.
    SondeWritten(on, r);
    // The LED follows the sonde only after the board has accepted it.
    HandleLED(kSondeLed, on ? 1 : 0);
    EmitPropertyChanged("Sonde");
    return 0;
}

int DeviceManager::GetMicEnabled(bool& enabled) {
    const int32_t r = soundManager_.GetMicEnabled(enabled);
    if (r < 0) Log(LOG_ERR, "%s: SoundManager::GetMicEnabled failed", __PRETTY_FUNCTION__);
    return r;
}

int DeviceManager::SetMicEnabledProperty(bool enabled) {
    Log(LOG_INFO, "%s: mic_enabled = %d", __PRETTY_FUNCTION__, enabled ? 1 : 0);
    return SetMicEnabled(enabled);
}

int DeviceManager::GetSpkrEnabled(bool& enabled) {
    const int32_t r = soundManager_.GetSpkrEnabled(enabled);
    if (r < 0) Log(LOG_ERR, "%s: SoundManager::GetSpkrEnabled failed", __PRETTY_FUNCTION__);
    return r;
}

int DeviceManager::SetSpkrEnabledProperty(bool enabled) {
    Log(LOG_INFO, "%s: spkr_enabled = %d", __PRETTY_FUNCTION__, enabled ? 1 : 0);
    return SetSpkrEnabled(enabled);
}

// Only the level goes out as the percent; the raw value and the dB are dropped.
int DeviceManager::GetSpkrVolume(int32_t& percent) {
    int raw = 0, level = 0;
    float dB = 0;
    const int32_t r = soundManager_.GetSpkrVolume(raw, level, dB);
    if (r < 0) {
        Log(LOG_ERR, "%s: SoundManager::GetSpkrVolume failed", __PRETTY_FUNCTION__);
        return r;
    }
    percent = level;
    return 0;
}

int DeviceManager::SetSpkrVolumeProperty(int32_t percent) {
    Log(LOG_INFO, "%s: spkr_volume = %d", __PRETTY_FUNCTION__, percent);
    return SetSpkrVolume(percent);
}

int DeviceManager::GetAudioFiles(std::vector<std::string>& files) {
    files = soundManager_.GetAudioFiles();
    return 0;
}

int DeviceManager::PlayAudio(sd_bus_error* error, const std::string& name) {
    // Reports a generic failure to the caller. sd_bus_error_set returns a negative code, which
    // makes the method call fail.
    if (soundManager_.Play(name) < 0)
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "Could not play file");
    return 0;
}

// ---- operations -----------------------------------------------------------------------------------

int32_t DeviceManager::SetMicEnabled(bool enabled) {
    // A sound-manager failure returns before the LED, the mute and the signal, so none of them
    // change.
    const int32_t r = soundManager_.SetMicEnabled(enabled);
    if (r < 0) {
        Log(LOG_ERR, "%s: SoundManager::SetMicEnabled failed", __PRETTY_FUNCTION__);
        return r;
    }
    HandleLED(kMicLed, enabled ? 1 : 0);
    // A video daemon that refuses keeps its own mute; the line and the LED have changed already.
    // One that did not answer gets it once it does.
    MuteWritten(!enabled, Videod::VideoDaemonDbusHandler::SetSystemMicMute(!enabled));
    EmitPropertyChanged("MicEnabled");
    return r;
}

int32_t DeviceManager::SetSpkrEnabled(bool enabled) {
    // The property change is emitted even when the sound manager failed.
    const int32_t r = soundManager_.SetSpkrEnabled(enabled);
    if (r < 0) Log(LOG_ERR, "%s: SoundManager::SetSpkrEnabled failed", __PRETTY_FUNCTION__);
    EmitPropertyChanged("SpkrEnabled");
    return r;
}

// Unlike the speaker switch, the volume emits only when the write succeeded.
int32_t DeviceManager::SetSpkrVolume(int percent) {
    const int32_t r = soundManager_.SetSpkrVolume(percent);
    if (r < 0) {
        Log(LOG_ERR, "%s: SoundManager::SetSpkrVolume failed", __PRETTY_FUNCTION__);
        return r;
    }
    EmitPropertyChanged("SpkrVolume");
    return r;
}

// Reached from the settings rows. Unlike SetSonde, the LED follows the setting even when the board
// refused, and the property change is emitted only when the board accepted it.
void DeviceManager::ApplySonde(bool on) {
    const int r = Vuzazed::VuzazeDaemonDbusHandler::SetCameraSonde(on);
    SondeWritten(on, r);
    HandleLED(kSondeLed, on ? 1 : 0);
    if (r >= 0) EmitPropertyChanged("Sonde");
}

void DeviceManager::EmitPropertyChanged(const std::string& name) {
    // No bus yet, for example before Init: the change is dropped silently.
    if (!bus_) return;
    // Announces only the named property, under the controller's own path and interface.
    const int r = Korrin::EmitPropertiesChanged(bus_, Controllerd::contract::kPath,
                                                Controllerd::contract::kInterface, {name});
    if (r < 0)
        Log(LOG_ERR, "%s: Failed to emit (%s,%s,%s) %d\n", __PRETTY_FUNCTION__, Controllerd::contract::kPath,
            Controllerd::contract::kInterface, name.c_str(), r);
}

// ---- slots ----------------------------------------------------------------------------------------

void DeviceManager::KeyPress(uint32_t key, uint32_t, uint32_t state) {
    FLOOD_LOG(LOG_INFO, "DeviceManager::KeyPress: Got keyCode %d, keypadBeepEnabled %d",
              static_cast<int>(key), keypadBeepEnabled_ ? 1 : 0);
    // Only events with state 1 beep; every other event, and every event while beeps are off, is
    // only logged.
    if (state != 1 || !keypadBeepEnabled_) return;
    beeper_.Beep(beepDuration_, beepPeriod_, beepCount_);
}

void DeviceManager::AudioSettingsChanged(sdbus_utils::TypedPropertyMap& changed) {
    // audioLog_ decides whether the keys of this change are logged or it is applied quietly; each
    // changed key goes to its bound setter.
    audio_.Apply(changed, audioLog_.Open() ? ChangeLog::Key : ChangeLog::Quiet);
}

void DeviceManager::KeyBeepSettingsChanged(sdbus_utils::TypedPropertyMap& changed) {
    // Same as the audio section: keyBeepLog_ decides whether this change is logged by key or
    // applied quietly.
    keyBeep_.Apply(changed, keyBeepLog_.Open() ? ChangeLog::Key : ChangeLog::Quiet);
}

void DeviceManager::SondeSettingsChanged(sdbus_utils::TypedPropertyMap& changed) {
    // Same as the audio section: sondeLog_ decides whether this change is logged by key or applied
    // quietly.
    sonde_.Apply(changed, sondeLog_.Open() ? ChangeLog::Key : ChangeLog::Quiet);
}

}  // namespace ControllerDaemon
