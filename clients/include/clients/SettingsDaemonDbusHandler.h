#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <map>
#include <string>

#include "clients/ClientFrame.h"
#include "clients/SettingsContract.h"
#include "korrin/DbusListener.h"
#include "korrin/SdbusUtils.h"

namespace Settingsd {

// Built before main in every translation unit that reads or writes settings.
static const std::string SETTINGS_ROOT_PATH = contract::kRootPath;
static const std::string SETTINGS_BUS_NAME = contract::kServiceName;
static const std::string SETTINGS_INTERFACE = contract::kInterface;

// How long any call to the settings daemon may take, in microseconds. A daemon that does not answer
// in time counts as one that is not there: the call fails and the caller keeps what it had. sd-bus's
// own default (25 s) would hold a daemon's start-up for minutes and its loop for as long.
inline constexpr uint64_t SETTINGS_CALL_TIMEOUT_USEC = clients::kCallBoundUsec;

// The root object, with the reset methods; every row of the client carries the call bound.
inline constexpr clients::RemoteObject kSettingsRoot{contract::kServiceName, contract::kRootPath,
                                                     contract::kInterface, SETTINGS_CALL_TIMEOUT_USEC};

// The one client of the settings daemon: static reads and writes of single keys, and an instance
// that republishes the daemon's PropertiesChanged as one general and one per-section signal.
class SettingsDaemonDbusHandler : public Korrin::DbusListener {
public:
    using SectionSignal = sigc::signal<void, sdbus_utils::TypedPropertyMap&>;

    explicit SettingsDaemonDbusHandler(sd_event* loop);
    ~SettingsDaemonDbusHandler() override;

    int32_t Listen();

    // Reads one key of a section; a failure logs the key and the error text.
    template <typename T>
    static int32_t GetSetting(const std::string& section, const std::string& key, T& value) {
        const std::string path = SectionPath(section);
        return clients::Get(KeyRow<T>(path, key), value, __PRETTY_FUNCTION__);
    }

    // Writes one key of a section; a failure logs the key and the error text.
    template <typename T>
    static int32_t SetSetting(const std::string& section, const std::string& key, T value) {
        const std::string path = SectionPath(section);
        return clients::Set(KeyRow<T>(path, key), value, __PRETTY_FUNCTION__);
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
    static std::string SectionPath(const std::string& section) { return SETTINGS_ROOT_PATH + "/" + section; }

    // A section's object at `path`, which must outlive it.
    static clients::RemoteObject SectionObject(const std::string& path) {
        return {contract::kServiceName, path.c_str(), contract::kInterface, SETTINGS_CALL_TIMEOUT_USEC};
    }

    // The row of one key. The keys of a section are open-ended, so the row is made for each call
    // from the section's object path and the key, which must outlive it; its failure texts name
    // the key.
    template <typename T>
    static clients::Property<T> KeyRow(const std::string& path, const std::string& key) {
        return SectionObject(path)
            .Property<T>(key.c_str(), key.c_str())
            .GetFailed("%s: ERROR sdbus_utils::GetProperty %s failed %s")
            .SetFailed("%s: ERROR sdbus_utils::SetProperty %s failed %s");
    }

    // A change of the section whose object is at `path`: passed on by the section's name.
    void SectionChanged(const std::string& path, sdbus_utils::TypedPropertyMap& properties);

    // Section name text -> a copy of that section's signal, sharing its slot list.
    std::map<const char*, SectionSignal> sectionSignals;
};

}  // namespace Settingsd
