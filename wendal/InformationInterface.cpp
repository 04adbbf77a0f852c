/*
 * Publishes the unit's identity as read-only bus properties, plus a serial number that can be
 * written under a check. Most getters ask the identity library or the hardware daemon on every
 * request. The device name is instead cached from the settings daemon's "device" section, through
 * a binding that both the start-up read and the change signal feed. A serial write goes through
 * the programmer, lets the monitor recompute, and asks the settings daemon for a name derived from
 * the serial. The new name then comes back through DeviceSettingsChanged. ServiceMode stays
 * unreadable until SetMonitor has been called.
 */
#include "InformationInterface.h"

#include <any>
#include <cerrno>
#include <string>

#include "FloodLog.h"
#include "ServiceKeyMonitor.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "clients/VuzazeDaemonDbusHandler.h"
#include "korrin/Members.h"
#include "korrin/NeighbourReturn.h"
#include "merrow/Merrow.h"

namespace {

constexpr const char* kDeviceSection = "device";
constexpr const char* kDeviceNameKey = "deviceName";
// The failure answer handed to the checked SerialNumber property.
constexpr auto kSerialUnread = Korrin::Failure::Answer("Failed to read d-bus message");

}  // namespace

InformationInterface::InformationInterface(std::string bootTimestamp, SerialProgrammer& programmer)
    : DbusObject(Systemd::contract::kRootPath, Systemd::contract::kInformationInterface),
      bootTimestamp_(std::move(bootTimestamp)),
      programmer_(programmer),
      deviceSettings_(kDeviceSection,
                      {Settingsd::Bind<std::string>(
                           kDeviceNameKey,
                           [this](const std::string& name) {
                               // The change path: setting the flag stops ReadMissingDeviceName
                               // from asking again.
                               deviceName_ = name;
                               deviceNameKnown_ = true;
                               // Repeated changes within a second are counted by the flood log
                               // rather than each logged.
                               if (SiteLog().Allow(LOG_INFO, "device_settings_changed:Device name changed"))
                                   Log(LOG_INFO, "%s:Device name changed to: %s", "device_settings_changed",
                                       base::Clipped(name).c_str());
                           },
                           false)
                           // A read, not a change: no line of its own.
                           .AtStartup([this](const std::string& name) {
                               deviceName_ = name;
                               deviceNameKnown_ = true;
                           })}) {
    using Self = InformationInterface;
    namespace information = Systemd::contract::information;
    // Only ServiceMode and SerialNumber carry this flag, the two properties this class announces
    // itself; every other property is read fresh on request.
    const uint64_t emits = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
    Korrin::BuildVtable(
        vtable,
        {
            Korrin::ReadOnlyProperty<&Self::CpuFrequency>(information::CpuFrequency),
            Korrin::ReadOnlyProperty<&Self::UpdateRevision>(information::UpdateRevision),
            Korrin::ReadOnlyProperty<&Self::DeviceName>(information::DeviceName),
            Korrin::ReadOnlyProperty<&Self::SomModel>(information::SomModel),
            Korrin::ReadOnlyProperty<&Self::Hardware>(information::Hardware),
            Korrin::ReadOnlyProperty<&Self::HardwareVersion>(information::HardwareVersion),
            Korrin::ReadOnlyProperty<&Self::BootTimestamp>(information::BootTimestamp),
            Korrin::ReadOnlyProperty<&Self::VuzazeHardwareVersion>(information::VuzazeHardwareVersion),
            Korrin::ReadOnlyProperty<&Self::ServiceMode>(information::ServiceMode, emits),
            Korrin::CheckedProperty<&Self::SerialNumber, &Self::MayWriteSerialNumber, &Self::SetSerialNumber,
                                    &kSerialUnread>(information::SerialNumber, emits),
            Korrin::ReadOnlyProperty<&Self::Peripherals>(information::Peripherals),
            Korrin::ReadOnlyProperty<&Self::Versions>(information::Versions),
            Korrin::ReadOnlyProperty<&Self::Display>(information::Display),
        });
}

int InformationInterface::ReadDeviceName() {
    // Dereferenced unchecked: the constructor binds kDeviceNameKey in this section, so the row is
    // there.
    const Settingsd::SettingBinding& row = *deviceSettings_.Find(kDeviceNameKey);
    std::any value;
    const int r = row.read(deviceSettings_.Section(), row.key, value);
    // On success the value goes through the AtStartup callback, setting deviceName_ and the flag
    // without a log line; on failure both stay as they were.
    if (r >= 0) row.startup(value);
    return r;
}

bool InformationInterface::ReadMissingDeviceName() {
    // A change signal may have delivered the name in the meantime, so there is nothing left to
    // read.
    if (deviceNameKnown_) return true;
    const int r = ReadDeviceName();
    // No answer yet: false keeps the caller waiting. An answer that refused the read (negative but
    // answered) returns true, so the caller gives up.
    if (Korrin::Unanswered(r)) return false;
    if (r >= 0)
        Log(LOG_INFO, "Device name read once the settings daemon answered: %s",
            base::Clipped(deviceName_).c_str());
    return true;
}

void InformationInterface::DeviceSettingsChanged(sdbus_utils::TypedPropertyMap& changed) {
    deviceSettings_.Apply(changed);
}

// The new state is not used here; clients read it back through ServiceMode.
void InformationInterface::ServiceModeChanged(bool) {
    if (EmitPropertiesChanged({"ServiceMode"}) < 0)
        Log(LOG_ERR, "%s: Failed to emmit PropertyChanged signal: %s", "service_mode_changed", "ServiceMode");
}

int32_t InformationInterface::CpuFrequency() const {
    return Merrow::ThisCCU::CpuFrequency();
}

std::string InformationInterface::SomModel() const {
    return Merrow::ThisCCU::SOMModel();
}

std::string InformationInterface::Hardware() const {
    return Merrow::ThisModel::DisplayName();
}

std::string InformationInterface::HardwareVersion() const {
    return Merrow::ThisCCU::HardwareRevision();
}

// Every newline is removed, not only a trailing one, e.g. "1.2\n" gives "1.2"; on failure
// `version` is left untouched.
int InformationInterface::VuzazeHardwareVersion(std::string& version) const {
    std::string read;
    int r = Vuzazed::VuzazeDaemonDbusHandler::GetVuzazeHwVersion(read);
    if (r < 0) return r;
    version.clear();
    for (char c : read) {
        if (c != '\n') version += c;
    }
    return 0;
}

int InformationInterface::ServiceMode(bool& state, sd_bus_error* error) const {
    if (!monitor_)
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "Internal error. Cannot read service mode");
    state = monitor_->State();
    return 0;
}

std::string InformationInterface::SerialNumber() const {
    return Merrow::ThisCCU::SerialNumber();
}

int InformationInterface::MayWriteSerialNumber(sd_bus_error* error) const {
    // Without a monitor the unit counts as out of service mode. So a valid stored serial can then
    // never be replaced, while an invalid or missing one can be written freely.
    const bool serviceMode = monitor_ && monitor_->State();
    if (HasValidSerial() && !serviceMode)
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, kAccessDenied);
    return 0;
}

int InformationInterface::SetSerialNumber(const std::string& serial, sd_bus_error* error) {
    if (!programmer_.Write(serial))
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "Failed to set serial number");
    // Runs after the write, so the monitor recomputes against the new serial.
    if (monitor_) monitor_->Recompute();
    // The settings daemon's change signal brings the new name back to DeviceName.
    Settingsd::SettingsDaemonDbusHandler::SetSetting(kDeviceSection, kDeviceNameKey,
                                                     DeviceNameFromSerial(serial));
    // Its result is ignored: the serial is already stored, so the write still succeeds.
    EmitPropertiesChanged({"SerialNumber"});
    return 0;
}
