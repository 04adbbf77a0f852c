#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <string>
#include <vector>

#include "clients/ClientFrame.h"
#include "clients/SignalReaders.h"
#include "clients/StorageContract.h"
#include "korrin/DbusListener.h"
#include "korrin/PropertyMaps.h"

namespace Storaged {

// The objects of the storage daemon's service the client calls. A device object's path is only
// known at the call, so its rows are made without one and placed with OnDevice.
namespace objects {
inline constexpr clients::RemoteObject kRoot{contract::kServiceName, contract::kRootPath,
                                             contract::kInterface};
inline constexpr clients::RemoteObject kDevice{contract::kServiceName, nullptr, contract::kDeviceInterface};
}  // namespace objects

// A device row placed on the device object at `objectPath`, which must outlive the row.
template <typename Row>
Row OnDevice(Row row, const std::string& objectPath) {
    row.path = objectPath.c_str();
    return row;
}

// The rows of every member the client uses, each named as its failure texts name it.
inline constexpr auto PROP_PRIMARY_DEVICE =
    objects::kRoot.Property(contract::PrimaryDevice, "PROP_PRIMARY_DEVICE");
inline constexpr auto PROP_AVAILABLE_DEVICES =
    objects::kRoot.Property(contract::AvailableDevices, "PROP_AVAILABLE_DEVICES");

inline constexpr auto PROP_READ_ONLY =
    objects::kDevice.Property(contract::device::ReadOnly, "PROP_READ_ONLY");
inline constexpr auto PROP_BUS = objects::kDevice.Property(contract::device::Bus, "PROP_BUS");
inline constexpr auto PROP_SOCKET = objects::kDevice.Property(contract::device::Socket, "PROP_SOCKET");
inline constexpr auto PROP_MOUNTPOINT =
    objects::kDevice.Property(contract::device::MountPoint, "PROP_MOUNTPOINT");
inline constexpr auto PROP_DEVICE_PATH =
    objects::kDevice.Property(contract::device::DevicePath, "PROP_DEVICE_PATH");
inline constexpr auto PROP_STORAGE_IS_BELOW_WARNING_LEVEL = objects::kDevice.Property(
    contract::device::StorageIsBelowWarningLevel, "PROP_STORAGE_IS_BELOW_WARNING_LEVEL");
inline constexpr auto PROP_STORAGE_IS_BELOW_MINIMUM_LEVEL = objects::kDevice.Property(
    contract::device::StorageIsBelowMinimumLevel, "PROP_STORAGE_IS_BELOW_MINIMUM_LEVEL");
inline constexpr auto PROP_IS_MOUNTED =
    objects::kDevice.Property(contract::device::IsMounted, "PROP_IS_MOUNTED");
inline constexpr auto PROP_KNOWN_PRIMARY =
    objects::kDevice.Property(contract::device::KnownPrimary, "PROP_KNOWN_PRIMARY");
inline constexpr auto PROP_FREE_SPACE =
    objects::kDevice.Property(contract::device::FreeSpace, "PROP_FREE_SPACE");
inline constexpr auto PROP_ID = objects::kDevice.Property(contract::device::Id, "PROP_ID");
inline constexpr auto PROP_IS_SAFE_TO_REMOVE =
    objects::kDevice.Property(contract::device::IsSafeToRemove, "PROP_IS_SAFE_TO_REMOVE");

// The two device methods name the wrapper first; the call's text carries the D-Bus error text.
inline constexpr auto DEVICE_METHOD_SET_WRITE_ACTIVE =
    objects::kDevice.Method(contract::device::SetWriteActive)
        .OpenFailed(clients::Labelled("%s: sd_bus_open_user failed r = %d"))
        .CallFailed(clients::Labelled("%s: sd_bus_call_method failed r = %d, reason = %s"));
inline constexpr auto DEVICE_METHOD_START_FORMAT =
    objects::kDevice.Method(contract::device::StartFormat)
        .OpenFailed(clients::Labelled("%s: sd_bus_open_user failed r = %d"))
        .CallFailed(clients::Labelled("%s: sd_bus_call_method failed r = %d, reason = %s"));

// The client of the storage daemon. Static members call the service on a connection of their
// own; an instance on the daemon's event loop turns the service's object-manager and property
// signals into the three signals below. Its owner may subscribe any of them by name
// (ListenSignals with "InterfacesAdded", "InterfacesRemoved", "PropertiesChanged").
class StorageDaemonDbusHandler : public Korrin::DbusListener {
public:
    explicit StorageDaemonDbusHandler(sd_event* loop);
    ~StorageDaemonDbusHandler() override;

    // Subscribes all three signals of the service; ListenSignals' result.
    int Listen();

    // A device object appeared, with the properties of its device interface.
    sigc::signal<void, const std::string&, sdbus_utils::PropertyMap&> DeviceAddedSignal;
    // An object of the service lost interfaces (whichever they were).
    sigc::signal<void, const std::string&> DeviceRemovedSignal;
    // Properties of the root object or of a device object changed.
    sigc::signal<void, const std::string&, sdbus_utils::PropertyMap&> PropertiesChangedSignal;

    // The handlers the subscriptions call with each signal's arguments decoded.
    //
    // InterfacesAdded: hands each interface the object gained to DeviceInterfaceAdded.
    void InterfacesAddedCallback(const Korrin::ObjectPath& object, clients::InterfaceProperties interfaces);
    // DeviceAddedSignal for the device interface; any other interface is skipped.
    void DeviceInterfaceAdded(const std::string& objectPath, const std::string& interface,
                              sdbus_utils::PropertyMap& properties);
    // InterfacesRemoved: the object goes to DeviceRemoved, whatever interfaces it lost.
    void InterfacesRemovedCallback(const Korrin::ObjectPath& object);
    void DeviceRemoved(const std::string& objectPath);
    // PropertiesChangedSignal for the changes of the root interface or of the device interface,
    // with the path of the object that sent them; other interfaces are ignored.
    void PropertiesChanged(const Korrin::SignalOrigin& origin, const std::string& interface,
                           sdbus_utils::PropertyMap changes);

    // Properties; each returns 0 or a negative errno and writes its reference only on success.
    static int GetPrimaryDevice(std::string& device);
    static int GetAvailableDevices(std::vector<std::string>& devices);
    static int GetReadOnly(const std::string& objectPath, bool& readOnly);
    static int GetBus(const std::string& objectPath, std::string& bus);
    static int GetSocket(const std::string& objectPath, int32_t& socket);
    static int GetMountPoint(const std::string& objectPath, std::string& mountPoint);
    static int GetDevicePath(const std::string& objectPath, std::string& devicePath);
    static int GetStorageSpaceBelowWarningThreshold(const std::string& objectPath, bool& below);
    static int GetStorageSpaceBelowMinimumThreshold(const std::string& objectPath, bool& below);
    static int GetMounted(const std::string& objectPath, bool& mounted);
    static int GetKnownPrimary(const std::string& objectPath, bool& knownPrimary);
    static int SetKnownPrimary(const std::string& objectPath, bool knownPrimary);
    static int GetFreeSpace(const std::string& objectPath, uint64_t& freeSpace);
    static int GetId(const std::string& objectPath, std::string& id);
    static int GetIsSafeToRemove(const std::string& objectPath, bool& safe);

    // Device methods; the call's result.
    static int SetWriteActive(const std::string& objectPath, int8_t value, bool active);
    static int StartStorageFormat(const std::string& objectPath);

    // Appends the path of every object the service's object manager reports, in its order; the
    // result of the open or of GetManagedObjects.
    static int GetStorageObjectPaths(std::vector<std::string>& paths);

    // The device holding a file: the one whose mount point is the path itself or a directory
    // above it (the path goes on with "/" after it, or the mount point ends in "/"); of several,
    // the one with the longest mount point. A device whose mount point is empty or cannot be
    // read holds nothing.
    //
    // mounted = some device holds `path`; 0, or -1 when the devices cannot be listed.
    static int IsPathMounted(const std::string& path, bool& mounted);
    // objectPath = the device holding `file`; 0, or -1 when none does or they cannot be listed.
    static int GetPathFromFilename(const std::string& file, std::string& objectPath);
    // id = the device id of the device holding `file`; false when none does.
    static bool GetDeviceIdFromPath(const std::string& file, std::string& id);
    // relativePath = "/" + device id + "/" + the file's path below the mount point; 0, or -1
    // when no device holds it. An empty file path gives 0 and an empty relativePath.
    static int GetDeviceRelativePath(const std::string& file, std::string& relativePath);
};

}  // namespace Storaged
