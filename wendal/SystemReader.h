#pragma once

// The client view of com.velmora.common.System1: one read per published property on a bus the
// caller opened, and one read of everything into a record on a connection of its own. Each read
// answers 0 or a negative errno and leaves its output alone on failure.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "korrin/BaseObject.h"

struct SoftwareInfo {
    std::string version;
    std::string build;
    std::string packagedVuzazeVersion;
    std::string packagedVuzazeFirmwareFilename;
    std::string reserved1;  // reserved, not read
    std::string packagedUibVersion;
    std::string packagedUibFirmwareFilename;
    std::string branch;
    std::string commit;
    std::string buildTime;
    std::string tag;
    std::string type;
    std::string reserved2;  // reserved, not read
    int32_t userSessionCount = 0;
};

struct SystemInfo {
    int32_t cpuFrequency = 0;
    std::string updateRevision;
    std::string deviceName;
    std::string hardware;
    std::string hardwareVersion;
    std::string serialNumber;
    std::string bootTimestamp;
    std::string somModel;
    std::string vuzazeVersion;
    std::string vuzazeHardwareVersion;
    std::string uibVersion;
    std::string picVersion;
    bool keyboard = false;
    bool gps = false;
    SoftwareInfo running;
    SoftwareInfo fallback;
};

namespace system_reader {

// The service's root object as a reader holds it beside its reads: the bus (a reference of its
// own while it lives), com.velmora.common.System1 and /com/velmora/common/System1.
class ServiceObject : public sdbus_utils::BaseObject {
public:
    explicit ServiceObject(sd_bus* bus);
};

// Information, on /com/velmora/common/System1.
int CpuFrequency(sd_bus* bus, int32_t& value);
int UpdateRevision(sd_bus* bus, std::string& value);
int DeviceName(sd_bus* bus, std::string& value);
int Hardware(sd_bus* bus, std::string& value);
int HardwareVersion(sd_bus* bus, std::string& value);
int SerialNumber(sd_bus* bus, std::string& value);
int BootTimestamp(sd_bus* bus, std::string& value);
int SomModel(sd_bus* bus, std::string& value);
int VuzazeHardwareVersion(sd_bus* bus, std::string& value);
int ServiceMode(sd_bus* bus, bool& value);

// The running system's live versions.
int VuzazeVersion(sd_bus* bus, std::string& value);
int UibVersion(sd_bus* bus, std::string& value);
int PicVersion(sd_bus* bus, std::string& value);

// Either system's information file.
enum class System { Running, Fallback };
int Version(sd_bus* bus, System system, std::string& value);
int Build(sd_bus* bus, System system, std::string& value);
int PackagedVuzazeVersion(sd_bus* bus, System system, std::string& value);
int PackagedVuzazeFirmwareFilename(sd_bus* bus, System system, std::string& value);
int PackagedUibVersion(sd_bus* bus, System system, std::string& value);
int PackagedUibFirmwareFilename(sd_bus* bus, System system, std::string& value);
int Branch(sd_bus* bus, System system, std::string& value);
int Commit(sd_bus* bus, System system, std::string& value);
int BuildTime(sd_bus* bus, System system, std::string& value);
int Tag(sd_bus* bus, System system, std::string& value);
int Type(sd_bus* bus, System system, std::string& value);
int ServerBuildUrl(sd_bus* bus, System system, std::string& value);
int UserSessionCount(sd_bus* bus, System system, int32_t& value);

// Peripherals.
int Keyboard(sd_bus* bus, bool& value);
int Gps(sd_bus* bus, bool& value);

}  // namespace system_reader

// Every field but the reserved ones, on a user-bus connection of its own: the OR of all reads,
// negative when any failed (those fields keep their values).
int ReadSystemInfo(SystemInfo& info);
