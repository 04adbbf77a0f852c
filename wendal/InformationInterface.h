#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "SerialNumber.h"
#include "clients/SettingsBindings.h"
#include "clients/SystemContract.h"
#include "korrin/Codec.h"
#include "korrin/DbusObject.h"
#include "korrin/PropertyMaps.h"

class ServiceKeyMonitor;

// com.velmora.common.System1.Information on /com/velmora/common/System1: the unit's identity.
// Every value is read when asked for, except the boot timestamp and the device name, which
// follows the settings daemon's deviceName of section "device".
class InformationInterface : public Korrin::DbusObject {
public:
    static constexpr const char* kAccessDenied = "Service mode is required to change the serial number";

    InformationInterface(std::string bootTimestamp, SerialProgrammer& programmer);

    // The device name from the settings daemon; left as it is when it cannot be read. The
    // result of the read: negative when it failed (Korrin::Unanswered tells whether the
    // daemon answered at all).
    int ReadDeviceName();
    // The read again, once the settings daemon answers, when start-up's had no answer: true when
    // nothing is missing any more (read now, or announced meanwhile) or the daemon refused it.
    bool ReadMissingDeviceName();
    // The device section's change signal.
    void DeviceSettingsChanged(sdbus_utils::TypedPropertyMap& changed);

    // Until it is set, ServiceMode cannot be read and a serial number counts as locked.
    void SetMonitor(ServiceKeyMonitor* monitor) { monitor_ = monitor; }
    // The monitor's change signal: PropertiesChanged of ServiceMode.
    void ServiceModeChanged(bool state);

private:
    int32_t CpuFrequency() const;
    std::string UpdateRevision() const { return "2"; }
    std::string DeviceName() const { return deviceName_; }
    std::string SomModel() const;
    std::string Hardware() const;
    std::string HardwareVersion() const;
    std::string BootTimestamp() const { return bootTimestamp_; }
    int VuzazeHardwareVersion(std::string& version) const;
    int ServiceMode(bool& state, sd_bus_error* error) const;
    std::string SerialNumber() const;
    Korrin::ObjectPath Peripherals() const { return {Systemd::contract::kPeripheralsPath}; }
    Korrin::ObjectPath Versions() const { return {Systemd::contract::kVersionsPath}; }
    Korrin::ObjectPath Display() const { return {Systemd::contract::kDisplayPath}; }

    // The write of SerialNumber: the access check comes before the value is read.
    int MayWriteSerialNumber(sd_bus_error* error) const;
    int SetSerialNumber(const std::string& serial, sd_bus_error* error);

    std::string bootTimestamp_;
    std::string deviceName_;
    bool deviceNameKnown_ = false;
    SerialProgrammer& programmer_;
    ServiceKeyMonitor* monitor_ = nullptr;
    Settingsd::SettingsBindings deviceSettings_;
};
