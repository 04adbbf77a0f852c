/*
 * Relays the settings daemon's property-change signals and forwards its reset calls. Each change
 * arrives with the path of the object that sent it. The text after the last "/" of that path is
 * taken as the section name. That name goes out on the general settingsChanged signal, and then on
 * the section's own signal, looked up by name in a map the constructor builds from kSections.
 * Listen must succeed before anything is delivered, and the destructor disconnects before the
 * signals are destroyed. Section properties are read with GetAll on the section's object.
 */
#include "clients/SettingsDaemonDbusHandler.h"

#include <cstring>

#include "base/Log.h"
#include "clients/SignalReaders.h"

namespace Settingsd {

namespace {

// Pairs a section name with a pointer to the handler's signal for that section, so one static
// table can be bound to any instance.
struct Section {
    const char* name;
    SettingsDaemonDbusHandler::SectionSignal SettingsDaemonDbusHandler::*signal;
};

using H = SettingsDaemonDbusHandler;
namespace section = contract::section;
// A section that is missing from this table still reaches settingsChanged, but it has no
// section-specific signal.
const Section kSections[] = {
    {section::kBoot, &H::bootSettingsChanged},
    {section::kSystem, &H::systemSettingsChanged},
    {section::kAudio, &H::audioSettingsChanged},
    {section::kKeyBeep, &H::keyBeepSettingsChanged},
    {section::kDisplay, &H::displaySettingsChanged},
    {section::kCapture, &H::captureSettingsChanged},
    {section::kJobs, &H::jobsSettingsChanged},
    {section::kSync, &H::syncSettingsChanged},
    {section::kSonde, &H::sondeSettingsChanged},
    {section::kReel, &H::reelSettingsChanged},
    {section::kCamera, &H::cameraSettingsChanged},
    {section::kOverlay, &H::overlaySettingsChanged},
    {section::kVideo, &H::videoSettingsChanged},
    {section::kVideoRecording, &H::videoRecordingSettingsChanged},
    {section::kAutologRecording, &H::autologRecordingSettingsChanged},
    {section::kDruvetRecording, &H::druvetRecordingSettingsChanged},
    {section::kStorage, &H::storageSettingsChanged},
    {section::kDevelopment, &H::developmentSettingsChanged},
    {section::kBluetooth, &H::bluetoothSettingsChanged},
    {section::kDevice, &H::deviceSettingsChanged},
    {section::kNetwork, &H::networkSettingsChanged},
    {section::kMotionDetection, &H::motionDetectionSettingsChanged},
    {section::kContacts, &H::contactsSettingsChanged},
    {section::kRemoteCamera, &H::remoteCameraSettingsChanged},
    {section::kRemoteDevices, &H::remoteDevicesSettingsChanged},
    {section::kShutdown, &H::shutdownSettingsChanged},
    {section::kTime, &H::timeSettingsChanged},
    {section::kGps, &H::gpsSettingsChanged},
    {section::kCooling, &H::coolingSettingsChanged},
};

// The reset methods of the root object. Each logs its caller when called and names it first when
// the connection or the call fails.
template <typename Row>
constexpr Row ResetTexts(Row row) {
    return row.Entering("%s").OpenOrCallFailed(
        clients::Labelled("%s:sd_bus_call_method call failed (r = %d)"));
}
// Built at compile time; each reset method passes __PRETTY_FUNCTION__ so that its own name fills
// the "%s" of these texts.
constexpr auto kResetToDefaults = ResetTexts(kSettingsRoot.Method(contract::ResetToDefaults));
constexpr auto kResetSection = ResetTexts(kSettingsRoot.Method(contract::ResetSection));
constexpr auto kResetSetting = ResetTexts(kSettingsRoot.Method(contract::ResetSetting));

}  // namespace

SettingsDaemonDbusHandler::SettingsDaemonDbusHandler(sd_event* loop) : Korrin::DbusListener(loop) {
    // Binds each row's member pointer to this object, so SectionChanged can find a section's
    // signal from its name alone.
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
    // The empty path matches PropertiesChanged from any object of the settings bus name. Each
    // change is handed to SectionChanged with the sender's path, and undecodable signals are
    // logged under the given caller name.
    r |= DbusListener::Listen(
        {SETTINGS_BUS_NAME, "", clients::kPropertiesInterface}, Korrin::kTypedPropertiesChanged,
        [this](const Korrin::SignalOrigin& origin, const std::string&,
               sdbus_utils::TypedPropertyMap properties) { SectionChanged(origin.path, properties); },
        clients::TypedPropertiesUnread("SettingsDaemonDbusHandler::PropertiesChanged"));
    if (r < 0) Log(LOG_ERR, "%s: Failed to register %s signal", __PRETTY_FUNCTION__, "PropertiesChanged");
    // Any nonzero combined result drops the connection, so a failed Listen leaves nothing
    // connected.
    if (r != 0) Disconnect();
    return r;
}

void SettingsDaemonDbusHandler::SectionChanged(const std::string& path,
                                               sdbus_utils::TypedPropertyMap& properties) {
    // Example: for "/a/b/display" the slash is at index 4, so the section is substr(5), which is
    // "display".
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        Log(LOG_ERR, "%s: Failed to find / in path", __PRETTY_FUNCTION__);
        return;
    }
    // A path ending in "/", such as "/a/", would give an empty section name, so it is rejected
    // instead.
    if (slash + 1 == path.size()) {
        Log(LOG_ERR, "%s: Mallformed path string", __PRETTY_FUNCTION__);
        return;
    }
    std::string section = path.substr(slash + 1);
    // Fires for every well-formed path, including sections with no entry in the map, and always
    // before the section-specific signal.
    settingsChanged.emit(section, properties);
    for (auto& [name, signal] : sectionSignals) {
        // The length check filters cheaply before the full comparison; break stops at the first
        // match, so at most one section signal fires.
        if (std::strlen(name) == section.size() && section.compare(name) == 0) {
            signal.emit(properties);
            break;
        }
    }
}

int32_t SettingsDaemonDbusHandler::ResetToDefaults(bool value) {
    return clients::CallFrom(__PRETTY_FUNCTION__, kResetToDefaults, value);
}

int32_t SettingsDaemonDbusHandler::ResetSection(const std::string& section) {
    return clients::CallFrom(__PRETTY_FUNCTION__, kResetSection, section);
}

int32_t SettingsDaemonDbusHandler::ResetSetting(const std::string& section, const std::string& key) {
    return clients::CallFrom(__PRETTY_FUNCTION__, kResetSetting, section, key);
}

int32_t SettingsDaemonDbusHandler::GetAllSectionProperties(const std::string& section,
                                                           sdbus_utils::TypedPropertyMap& properties) {
    // Reads every property of the section's object into properties; the return value is GetAll's.
    const std::string path = SectionPath(section);
    return clients::GetAll(SectionObject(path), nullptr, properties);
}

}  // namespace Settingsd
