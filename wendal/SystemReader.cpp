/*
 * Reads the system service's D-Bus properties for clients, one function per property, through
 * clients::GetOn on four remote objects: information, running software, fallback software and
 * peripherals. Functions that take a System choose between the two software objects, and
 * ReadSoftware fills one SoftwareInfo from them. ReadSystemInfo opens the user bus, makes every
 * read into one SystemInfo and combines their results with bitwise OR.
 */
#include "SystemReader.h"

#include "InformationInterface.h"
#include "PeripheralsInterface.h"
#include "VersionsInterface.h"
#include "clients/ClientFrame.h"
#include "korrin/OpenBus.h"

namespace system_reader {

namespace {

using Object = clients::RemoteObject;
namespace information = Systemd::contract::information;
namespace software = Systemd::contract::software;
namespace peripherals = Systemd::contract::peripherals;
// Each object is named by service, path and interface, and the two software objects share one
// interface at different paths.
constexpr Object kInformation{Systemd::contract::kServiceName, Systemd::contract::kRootPath,
                              Systemd::contract::kInformationInterface};
constexpr Object kRunning{Systemd::contract::kServiceName, Systemd::contract::kRunningPath,
                          Systemd::contract::kSoftwareInterface};
constexpr Object kFallback{Systemd::contract::kServiceName, Systemd::contract::kFallbackPath,
                           Systemd::contract::kSoftwareInterface};
constexpr Object kPeripherals{Systemd::contract::kServiceName, Systemd::contract::kPeripheralsPath,
                              Systemd::contract::kPeripheralsInterface};

// T and Mode are deduced from the property, and V is the caller's output type, passed on to GetOn
// unchanged.
template <typename T, Korrin::Access Mode, typename V>
int Read(sd_bus* bus, const Object& object, const Korrin::PropertyOf<T, Mode>& property, V& value) {
    return clients::GetOn(bus, object.Property(property), value);
}

// Every value other than Running maps to the fallback object.
const Object& Of(System system) {
    return system == System::Running ? kRunning : kFallback;
}

}  // namespace

// Registers the base object under the service name at the root path, the same place where
// kInformation is read.
ServiceObject::ServiceObject(sd_bus* bus)
    : sdbus_utils::BaseObject(bus, Systemd::contract::kServiceName, Systemd::contract::kRootPath) {}

int CpuFrequency(sd_bus* bus, int32_t& value) {
    return Read(bus, kInformation, information::CpuFrequency, value);
}
int UpdateRevision(sd_bus* bus, std::string& value) {
    return Read(bus, kInformation, information::UpdateRevision, value);
}
int DeviceName(sd_bus* bus, std::string& value) {
    return Read(bus, kInformation, information::DeviceName, value);
}
int Hardware(sd_bus* bus, std::string& value) {
    return Read(bus, kInformation, information::Hardware, value);
}
int HardwareVersion(sd_bus* bus, std::string& value) {
    return Read(bus, kInformation, information::HardwareVersion, value);
}
int SerialNumber(sd_bus* bus, std::string& value) {
    return Read(bus, kInformation, information::SerialNumber, value);
}
int BootTimestamp(sd_bus* bus, std::string& value) {
    return Read(bus, kInformation, information::BootTimestamp, value);
}
int SomModel(sd_bus* bus, std::string& value) {
    return Read(bus, kInformation, information::SomModel, value);
}
int VuzazeHardwareVersion(sd_bus* bus, std::string& value) {
    return Read(bus, kInformation, information::VuzazeHardwareVersion, value);
}
int ServiceMode(sd_bus* bus, bool& value) {
    return Read(bus, kInformation, information::ServiceMode, value);
}

// These three versions are read only from the running system's object, so no System is taken.
int VuzazeVersion(sd_bus* bus, std::string& value) {
    return Read(bus, kRunning, software::VuzazeVersion, value);
}
int UibVersion(sd_bus* bus, std::string& value) {
    return Read(bus, kRunning, software::UibVersion, value);
}
int PicVersion(sd_bus* bus, std::string& value) {
    return Read(bus, kRunning, software::PicVersion, value);
}

// The functions from here on take a System and read the same property from the running or the
// fallback object.
int Version(sd_bus* bus, System s, std::string& value) {
    return Read(bus, Of(s), software::Version, value);
}
int Build(sd_bus* bus, System s, std::string& value) {
    return Read(bus, Of(s), software::Build, value);
}
int PackagedVuzazeVersion(sd_bus* bus, System s, std::string& value) {
    return Read(bus, Of(s), software::PackagedVuzazeVersion, value);
}
int PackagedVuzazeFirmwareFilename(sd_bus* bus, System s, std::string& value) {
    return Read(bus, Of(s), software::PackagedVuzazeFirmwareFilename, value);
}
int PackagedUibVersion(sd_bus* bus, System s, std::string& value) {
    return Read(bus, Of(s), software::PackagedUIBVersion, value);
}
int PackagedUibFirmwareFilename(sd_bus* bus, System s, std::string& value) {
    return Read(bus, Of(s), software::PackagedUIBFirmwareFilename, value);
}
int Branch(sd_bus* bus, System s, std::string& value) {
    return Read(bus, Of(s), software::Branch, value);
}
int Commit(sd_bus* bus, System s, std::string& value) {
    return Read(bus, Of(s), software::Commit, value);
}
int BuildTime(sd_bus* bus, System s, std::string& value) {
    return Read(bus, Of(s), software::BuildTime, value);
}
int Tag(sd_bus* bus, System s, std::string& value) {
    return Read(bus, Of(s), software::Tag, value);
}
int Type(sd_bus* bus, System s, std::string& value) {
    return Read(bus, Of(s), software::Type, value);
}
int ServerBuildUrl(sd_bus* bus, System s, std::string& value) {
    return Read(bus, Of(s), software::ServerBuildURL, value);
}
int UserSessionCount(sd_bus* bus, System s, int32_t& value) {
    return Read(bus, Of(s), software::UserSessionCount, value);
}

int Keyboard(sd_bus* bus, bool& value) {
    return Read(bus, kPeripherals, peripherals::Keyboard, value);
}
int Gps(sd_bus* bus, bool& value) {
    return Read(bus, kPeripherals, peripherals::Gps, value);
}

namespace {

// The operator is bitwise | rather than ||, so all twelve reads run even after one fails, in an
// order the language leaves unspecified. Any negative result makes the whole result negative, but
// the combined value need not equal any one errno.
int ReadSoftware(sd_bus* bus, System s, SoftwareInfo& info) {
    return Version(bus, s, info.version) | Build(bus, s, info.build) |
           PackagedVuzazeVersion(bus, s, info.packagedVuzazeVersion) |
           PackagedVuzazeFirmwareFilename(bus, s, info.packagedVuzazeFirmwareFilename) |
           PackagedUibVersion(bus, s, info.packagedUibVersion) |
           PackagedUibFirmwareFilename(bus, s, info.packagedUibFirmwareFilename) |
           Branch(bus, s, info.branch) | Commit(bus, s, info.commit) | BuildTime(bus, s, info.buildTime) |
           Tag(bus, s, info.tag) | Type(bus, s, info.type) | UserSessionCount(bus, s, info.userSessionCount);
}

}  // namespace
}  // namespace system_reader

int ReadSystemInfo(SystemInfo& info) {
    using namespace system_reader;
    base::Bus bus;  // flushed and closed on the way out
    const int r = Korrin::OpenUserBus(bus);
    // When the bus cannot be opened, none of the fields in info are touched.
    if (r < 0) return r;
    sd_bus* b = bus.get();
    // Every read is made, whatever the ones before answered; a negative OR marks a failure.
    int result = CpuFrequency(b, info.cpuFrequency);
    result |= UpdateRevision(b, info.updateRevision);
    result |= DeviceName(b, info.deviceName);
    result |= Hardware(b, info.hardware);
    result |= HardwareVersion(b, info.hardwareVersion);
    result |= SerialNumber(b, info.serialNumber);
    result |= BootTimestamp(b, info.bootTimestamp);
    result |= SomModel(b, info.somModel);
    result |= VuzazeVersion(b, info.vuzazeVersion);
    result |= VuzazeHardwareVersion(b, info.vuzazeHardwareVersion);
    result |= UibVersion(b, info.uibVersion);
    result |= PicVersion(b, info.picVersion);
    result |= Keyboard(b, info.keyboard);
    result |= Gps(b, info.gps);
    // The running and fallback software go into separate members, read from their own objects at
    // kRunningPath and kFallbackPath.
    result |= ReadSoftware(b, System::Running, info.running);
    result |= ReadSoftware(b, System::Fallback, info.fallback);
    return result;
}
