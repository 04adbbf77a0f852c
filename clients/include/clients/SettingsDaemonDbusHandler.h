#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <map>
#include <string>

#include "base/Log.h"
#include "korrin/DbusListener.h"
#include "korrin/SdbusUtils.h"

namespace Settingsd {

// Built before main in every translation unit that reads or writes settings.
static const std::string SETTINGS_ROOT_PATH = "/com/velmora/common/Settings1";
static const std::string SETTINGS_BUS_NAME = "com.velmora.common.Settings1";
static const std::string SETTINGS_INTERFACE = "com.velmora.common.Settings1";

// How long any call to the settings daemon may take, in microseconds. A daemon that does not answer
// in time counts as one that is not there: the call fails and the caller keeps what it had. sd-bus's
// own default (25 s) would hold a daemon's start-up for minutes and its loop for as long.
inline constexpr uint64_t SETTINGS_CALL_TIMEOUT_USEC = 3 * 1000 * 1000;

// The one client of the settings daemon: static reads and writes of single keys, and an instance
// that republishes the daemon's PropertiesChanged as one general and one per-section signal.
class SettingsDaemonDbusHandler : public Korrin::DbusListener {
public:
    using SectionSignal = sigc::signal<void, sdbus_utils::TypedPropertyMap&>;

    explicit SettingsDaemonDbusHandler(sd_event* loop);
    ~SettingsDaemonDbusHandler() override;

    int32_t Listen();

    template <typename T>
    static int32_t GetSetting(const std::string& section, const std::string& key, T& value) {
        std::string error;
        CallBus bus;
        int r = bus.Open(error);
        if (r >= 0)
            r = sdbus_utils::GetProperty(bus.Get(), SETTINGS_BUS_NAME, SETTINGS_ROOT_PATH + "/" + section,
                                         SETTINGS_INTERFACE, key, value, error);
        if (r < 0)
            Log(LOG_ERR, "%s: ERROR sdbus_utils::GetProperty %s failed %s", __PRETTY_FUNCTION__, key.c_str(),
                error.c_str());
        return r;
    }

    template <typename T>
    static int32_t SetSetting(const std::string& section, const std::string& key, T value) {
        std::string error;
        CallBus bus;
        int r = bus.Open(error);
        if (r >= 0)
            r = sdbus_utils::SetProperty(bus.Get(), SETTINGS_BUS_NAME, SETTINGS_ROOT_PATH + "/" + section,
                                         SETTINGS_INTERFACE, key, value, error);
        if (r < 0)
            Log(LOG_ERR, "%s: ERROR sdbus_utils::SetProperty %s failed %s", __PRETTY_FUNCTION__, key.c_str(),
                error.c_str());
        return r;
    }

    static int32_t ResetToDefaults(bool value);
    static int32_t ResetSection(const std::string& section);
    static int32_t ResetSetting(const std::string& section, const std::string& key);
    static int32_t GetAllSectionProperties(const std::string& section,
                                           sdbus_utils::TypedPropertyMap& properties);

    // Emitted for every change of any section, before the section's own signal.
    sigc::signal<void, const std::string&, sdbus_utils::TypedPropertyMap&> settingsChanged;
    SectionSignal bootSettingsChanged;
    SectionSignal systemSettingsChanged;
    SectionSignal audioSettingsChanged;
    SectionSignal keyBeepSettingsChanged;
    SectionSignal displaySettingsChanged;
    SectionSignal captureSettingsChanged;
    SectionSignal jobsSettingsChanged;
    SectionSignal syncSettingsChanged;
    SectionSignal sondeSettingsChanged;
    SectionSignal reelSettingsChanged;
    SectionSignal cameraSettingsChanged;
    SectionSignal overlaySettingsChanged;
    SectionSignal videoSettingsChanged;
    SectionSignal videoRecordingSettingsChanged;
    SectionSignal autologRecordingSettingsChanged;
    SectionSignal druvetRecordingSettingsChanged;
    SectionSignal storageSettingsChanged;
    SectionSignal developmentSettingsChanged;
    SectionSignal bluetoothSettingsChanged;
    SectionSignal deviceSettingsChanged;
    SectionSignal networkSettingsChanged;
    SectionSignal motionDetectionSettingsChanged;
    SectionSignal contactsSettingsChanged;
    SectionSignal remoteCameraSettingsChanged;
    SectionSignal remoteDevicesSettingsChanged;
    SectionSignal shutdownSettingsChanged;
    SectionSignal timeSettingsChanged;
    SectionSignal gpsSettingsChanged;
    SectionSignal coolingSettingsChanged;

private:
    // The user-bus connection of one call, whose calls give up after SETTINGS_CALL_TIMEOUT_USEC.
    // It is closed without a flush: a flush waits without a bound for a peer that reads nothing.
    class CallBus {
    public:
        CallBus() = default;
        ~CallBus();
        CallBus(const CallBus&) = delete;
        CallBus& operator=(const CallBus&) = delete;

        // 0, or the negative errno of opening the connection with `error` holding its text.
        int Open(std::string& error);
        sd_bus* Get() const { return bus_; }

    private:
        sd_bus* bus_ = nullptr;
    };

    static int PropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int32_t CallRootMethod(const char* member, const char* signature, const char* caller, ...);

    // Section name text -> a copy of that section's signal, sharing its slot list.
    std::map<const char*, SectionSignal> sectionSignals;
};

}  // namespace Settingsd
