#include "clients/SettingsDaemonDbusHandler.h"

#include <cstdarg>
#include <cstring>

namespace Settingsd {

namespace {

struct Section {
    const char* name;
    SettingsDaemonDbusHandler::SectionSignal SettingsDaemonDbusHandler::*signal;
};

using H = SettingsDaemonDbusHandler;
const Section kSections[] = {
    {"boot", &H::bootSettingsChanged},
    {"system", &H::systemSettingsChanged},
    {"audio", &H::audioSettingsChanged},
    {"keyBeep", &H::keyBeepSettingsChanged},
    {"display", &H::displaySettingsChanged},
    {"capture", &H::captureSettingsChanged},
    {"jobs", &H::jobsSettingsChanged},
    {"sync", &H::syncSettingsChanged},
    {"sonde", &H::sondeSettingsChanged},
    {"reel", &H::reelSettingsChanged},
    {"camera", &H::cameraSettingsChanged},
    {"overlay", &H::overlaySettingsChanged},
    {"video", &H::videoSettingsChanged},
    {"videoRecording", &H::videoRecordingSettingsChanged},
    {"autologRecording", &H::autologRecordingSettingsChanged},
    {"druvetRecording", &H::druvetRecordingSettingsChanged},
    {"storage", &H::storageSettingsChanged},
    {"development", &H::developmentSettingsChanged},
    {"bluetooth", &H::bluetoothSettingsChanged},
    {"device", &H::deviceSettingsChanged},
    {"network", &H::networkSettingsChanged},
    {"motionDetection", &H::motionDetectionSettingsChanged},
    {"contacts", &H::contactsSettingsChanged},
    {"remoteCamera", &H::remoteCameraSettingsChanged},
    {"remoteDevices", &H::remoteDevicesSettingsChanged},
    {"shutdown", &H::shutdownSettingsChanged},
    {"time", &H::timeSettingsChanged},
    {"gps", &H::gpsSettingsChanged},
    {"cooling", &H::coolingSettingsChanged},
};

}  // namespace

SettingsDaemonDbusHandler::SettingsDaemonDbusHandler(sd_event* loop) : Korrin::DbusListener(loop) {
    for (const Section& section : kSections) sectionSignals.emplace(section.name, this->*section.signal);
}

SettingsDaemonDbusHandler::~SettingsDaemonDbusHandler() {
    // The subscriptions go before the signals they feed.
    Disconnect();
}

int32_t SettingsDaemonDbusHandler::Listen() {
    int r = Connect();
    if (r < 0) {
        Log(LOG_ERR, "%s: Failed to connect to dbus", __PRETTY_FUNCTION__);
        return r;
    }
    r |= ListenSignal(SETTINGS_BUS_NAME, "", "org.freedesktop.DBus.Properties", "PropertiesChanged",
                      &SettingsDaemonDbusHandler::PropertiesChanged, this);
    if (r < 0) Log(LOG_ERR, "%s: Failed to register %s signal", __PRETTY_FUNCTION__, "PropertiesChanged");
    if (r != 0) Disconnect();
    return r;
}

int SettingsDaemonDbusHandler::PropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<SettingsDaemonDbusHandler*>(static_cast<Korrin::DbusListener*>(userdata));
    const char* rawPath = sd_bus_message_get_path(message);
    std::string path = rawPath ? rawPath : "";
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        Log(LOG_ERR, "%s: Failed to find / in path", __PRETTY_FUNCTION__);
        return -1;
    }
    if (slash + 1 == path.size()) {
        Log(LOG_ERR, "%s: Mallformed path string", __PRETTY_FUNCTION__);
        return -1;
    }
    std::string section = path.substr(slash + 1);

    if (sd_bus_message_skip(message, "s") < 0) {
        Log(LOG_ERR, "%s: Failed to skip interface string", __PRETTY_FUNCTION__);
        return -1;
    }
    sdbus_utils::TypedPropertyMap properties;
    int r = sdbus_utils::ParsePropertiesWithType(message, properties);
    if (r < 0) {
        Log(LOG_ERR, "%s: ParsePropertiesWithType failed:%d", __PRETTY_FUNCTION__, r);
        return -1;
    }

    self->settingsChanged.emit(section, properties);
    for (auto& [name, signal] : self->sectionSignals) {
        if (std::strlen(name) == section.size() && section.compare(name) == 0) {
            signal.emit(properties);
            break;
        }
    }
    return 0;
}

SettingsDaemonDbusHandler::CallBus::~CallBus() {
    sd_bus_close_unref(bus_);
}

int SettingsDaemonDbusHandler::CallBus::Open(std::string& error) {
    int r = sd_bus_open_user(&bus_);
    if (r >= 0) r = sd_bus_set_method_call_timeout(bus_, SETTINGS_CALL_TIMEOUT_USEC);
    if (r < 0) {
        bus_ = sd_bus_close_unref(bus_);
        error = std::strerror(-r);
    }
    return r;
}

int32_t SettingsDaemonDbusHandler::CallRootMethod(const char* member, const char* signature,
                                                  const char* caller, ...) {
    Log(LOG_INFO, "%s", caller);
    CallBus bus;
    std::string opening;
    sd_bus_message* request = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = bus.Open(opening);
    if (r >= 0)
        r = sd_bus_message_new_method_call(bus.Get(), &request, SETTINGS_BUS_NAME.c_str(),
                                           SETTINGS_ROOT_PATH.c_str(), SETTINGS_INTERFACE.c_str(), member);
    if (r >= 0) {
        va_list args;
        va_start(args, caller);
        r = sd_bus_message_appendv(request, signature, args);
        va_end(args);
    }
    if (r >= 0) r = sd_bus_call(bus.Get(), request, 0, &error, &reply);
    if (r < 0) Log(LOG_ERR, "%s:sd_bus_call_method call failed (r = %d)", caller, r);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(request);
    return r;
}

int32_t SettingsDaemonDbusHandler::ResetToDefaults(bool value) {
    return CallRootMethod("ResetToDefaults", "b", __PRETTY_FUNCTION__, static_cast<int>(value));
}

int32_t SettingsDaemonDbusHandler::ResetSection(const std::string& section) {
    return CallRootMethod("ResetSection", "s", __PRETTY_FUNCTION__, section.c_str());
}

int32_t SettingsDaemonDbusHandler::ResetSetting(const std::string& section, const std::string& key) {
    return CallRootMethod("ResetSetting", "ss", __PRETTY_FUNCTION__, section.c_str(), key.c_str());
}

int32_t SettingsDaemonDbusHandler::GetAllSectionProperties(const std::string& section,
                                                           sdbus_utils::TypedPropertyMap& properties) {
    CallBus bus;
    std::string error;
    int r = bus.Open(error);
    if (r >= 0)
        r = sdbus_utils::GetAllProperties(bus.Get(), SETTINGS_BUS_NAME, SETTINGS_ROOT_PATH + "/" + section,
                                          SETTINGS_INTERFACE, properties);
    return r;
}

}  // namespace Settingsd
