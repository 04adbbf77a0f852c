#include "InformationInterface.h"

#include <cerrno>
#include <string>

#include "FloodLog.h"
#include "ServiceKeyMonitor.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "clients/VuzazeDaemonDbusHandler.h"
#include "korrin/Members.h"
#include "merrow/Merrow.h"

namespace {

constexpr const char* kDeviceSection = "device";
constexpr const char* kDeviceNameKey = "deviceName";

}  // namespace

InformationInterface::InformationInterface(std::string bootTimestamp, SerialProgrammer& programmer)
    : DbusObject(Systemd::contract::kRootPath, Systemd::contract::kInformationInterface),
      bootTimestamp_(std::move(bootTimestamp)),
      programmer_(programmer),
      deviceSettings_(kDeviceSection, {Settingsd::Bind<std::string>(
                                          kDeviceNameKey,
                                          [this](const std::string& name) {
                                              deviceName_ = name;
                                              static FloodLog changedLog(
                                                  LOG_INFO, "device_settings_changed:Device name changed");
                                              if (followingDeviceName_ && changedLog.Allow())
                                                  Log(LOG_INFO, "%s:Device name changed to: %s",
                                                      "device_settings_changed", base::Clipped(name).c_str());
                                          },
                                          false)}) {
    using Self = InformationInterface;
    const uint64_t emits = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
    Korrin::Member serial = Korrin::ReadOnlyProperty<&Self::SerialNumber>("SerialNumber", emits);
    serial.kind = Korrin::Member::Kind::WritableProperty;
    serial.set = &Self::SetSerialNumber;
    Korrin::BuildVtable(vtable,
                        {
                            Korrin::ReadOnlyProperty<&Self::CpuFrequency>("CpuFrequency"),
                            Korrin::ReadOnlyProperty<&Self::UpdateRevision>("UpdateRevision"),
                            Korrin::ReadOnlyProperty<&Self::DeviceName>("DeviceName"),
                            Korrin::ReadOnlyProperty<&Self::SomModel>("SomModel"),
                            Korrin::ReadOnlyProperty<&Self::Hardware>("Hardware"),
                            Korrin::ReadOnlyProperty<&Self::HardwareVersion>("HardwareVersion"),
                            Korrin::ReadOnlyProperty<&Self::BootTimestamp>("BootTimestamp"),
                            Korrin::ReadOnlyProperty<&Self::VuzazeHardwareVersion>("vuzazeHardwareVersion"),
                            Korrin::ReadOnlyProperty<&Self::ServiceMode>("ServiceMode", emits),
                            serial,
                            Korrin::ReadOnlyProperty<&Self::Peripherals>("Peripherals"),
                            Korrin::ReadOnlyProperty<&Self::Versions>("Versions"),
                            Korrin::ReadOnlyProperty<&Self::Display>("Display"),
                        });
}

void InformationInterface::ReadDeviceName() {
    deviceSettings_.ReadAll(__PRETTY_FUNCTION__);
    followingDeviceName_ = true;
}

void InformationInterface::DeviceSettingsChanged(sdbus_utils::TypedPropertyMap& changed) {
    deviceSettings_.Apply(changed);
}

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

int InformationInterface::SetSerialNumber(sd_bus*, const char*, const char*, const char*,
                                          sd_bus_message* value, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<InformationInterface*>(static_cast<Korrin::DbusObject*>(userdata));
    return self->WriteSerialNumber(value, error);
}

int InformationInterface::WriteSerialNumber(sd_bus_message* value, sd_bus_error* error) {
    const bool serviceMode = monitor_ && monitor_->State();
    if (HasValidSerial() && !serviceMode)
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, kAccessDenied);
    const char* text = nullptr;
    if (sd_bus_message_read(value, "s", &text) < 0 || text == nullptr)
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "Failed to read d-bus message");
    const std::string serial = text;
    if (!programmer_.Write(serial))
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "Failed to set serial number");
    if (monitor_) monitor_->Recompute();
    // The settings daemon's change signal brings the new name back to DeviceName.
    Settingsd::SettingsDaemonDbusHandler::SetSetting(kDeviceSection, kDeviceNameKey,
                                                     DeviceNameFromSerial(serial));
    EmitPropertiesChanged({"SerialNumber"});
    return 0;
}
