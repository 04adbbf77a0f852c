/*
 * Client for the storage daemon. It turns the daemon's object-manager and property-change signals
 * into its own device-added, device-removed and properties-changed signals. It reads and sets
 * device properties by object path, and maps a file path to the device whose mount point holds it.
 * The constructor only builds the three subscriptions, keyed by signal name; Listen starts them by
 * those same keys, and the destructor disconnects before the signals are destroyed. Every lookup
 * from a file path lists the managed objects afresh and reads each one's mount point through
 * FindHolder.
 */
#include "clients/StorageDaemonDbusHandler.h"

#include <cstring>

#include "base/Log.h"
#include "korrin/Codec.h"
#include "korrin/MemberCallback.h"
#include "korrin/ObjectManager.h"
#include "korrin/SdbusUtils.h"

namespace Storaged {

namespace {

// Keys into subscriptions; the constructor and Listen must use the same strings, or a subscription
// is never started.
constexpr const char* kInterfacesAdded = "InterfacesAdded";
constexpr const char* kInterfacesRemoved = "InterfacesRemoved";
constexpr const char* kPropertiesChanged = "PropertiesChanged";

// A mount point holds a path when the path is the mount point itself or a path inside it: the
// path goes on with "/" after the mount point, or the mount point ends in "/" (as "/" does).
// Without the separator /media/usb would hold /media/usb2/x.mp4.
bool Holds(const std::string& mountPoint, const std::string& path) {
    // An empty mount point never holds anything. Example: "/media/usb" against "/media/usb/x.mp4"
    // matches the prefix, and path[10] is "/", so the result is true.
    if (mountPoint.empty() || path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
    return path.size() == mountPoint.size() || mountPoint.back() == '/' || path[mountPoint.size()] == '/';
}

// The device's object path and its mount point; the mount point's length decides which of two
// nested holders wins.
struct Holder {
    std::string objectPath;
    std::string mountPoint;
};

// The device holding `path`; of nested mounts the innermost (longest mount point), of equal ones
// the first in the object manager's order. 1 when found, 0 when no device holds it, -1 when the
// devices could not be listed (logged).
int FindHolder(const std::string& path, Holder& holder) {
    // Each call costs one object-manager listing plus one mount-point read per object; nothing is
    // cached between calls.
    std::vector<std::string> objects;
    int r = StorageDaemonDbusHandler::GetStorageObjectPaths(objects);
    if (r < 0) {
        Log(LOG_ERR, "Storage.GetStorageObjectPaths() failed %d", r);
        return -1;
    }
    bool found = false;
    for (const std::string& object : objects) {
        std::string mountPoint;
        // A device whose mount point cannot be read is skipped rather than failing the whole
        // search.
        if (StorageDaemonDbusHandler::GetMountPoint(object, mountPoint) < 0) continue;
        if (!Holds(mountPoint, path)) continue;
        // Only a strictly longer mount point replaces the holder. Example: for "/media/usb/a", the
        // holder "/" (length 1) is replaced by "/media/usb" (length 10), while a second device of
        // length 10 would not replace it.
        if (found && mountPoint.size() <= holder.mountPoint.size()) continue;
        holder = {object, mountPoint};
        found = true;
    }
    return found ? 1 : 0;
}

}  // namespace

// The subscriptions are only built here; no signal is received until Listen.
StorageDaemonDbusHandler::StorageDaemonDbusHandler(sd_event* loop) : Korrin::DbusListener(loop) {
    using Korrin::MemberCallback;
    // Matches the daemon's root object on the object-manager interface, which carries device
    // additions and removals.
    const Korrin::SignalMatch root{contract::kServiceName, contract::kRootPath,
                                   clients::kObjectManagerInterface};
    // The signature of an object-manager signal is the bus's own: one that does not decode is of
    // another shape and is dropped without a line.
    subscriptions[kInterfacesAdded] = Korrin::Quietly(
        Korrin::Subscription(root, clients::kUntypedInterfacesAdded,
                             MemberCallback(this, &StorageDaemonDbusHandler::InterfacesAddedCallback)));
    // The removal callback receives only the object path, so the list of removed interfaces plays
    // no part.
    subscriptions[kInterfacesRemoved] = Korrin::Quietly(
        Korrin::Subscription(root, Korrin::kInterfacesRemoved,
                             MemberCallback(this, &StorageDaemonDbusHandler::InterfacesRemovedCallback)));
    // Any object: the root's changes and every device's.
    subscriptions[kPropertiesChanged] = Korrin::Subscription(
        {contract::kServiceName, "", clients::kPropertiesInterface}, Korrin::kPropertiesChanged,
        MemberCallback(this, &StorageDaemonDbusHandler::PropertiesChanged), clients::PropertiesUnread);
}

StorageDaemonDbusHandler::~StorageDaemonDbusHandler() {
    // The subscriptions go before the signals they feed.
    Disconnect();
}

// Starts the three subscriptions the constructor built; the result is whatever ListenSignals
// returns.
int StorageDaemonDbusHandler::Listen() {
    return ListenSignals({kInterfacesAdded, kInterfacesRemoved, kPropertiesChanged});
}

// Signal handlers.

void StorageDaemonDbusHandler::InterfacesAddedCallback(const Korrin::ObjectPath& object,
                                                       clients::InterfaceProperties interfaces) {
    Log(LOG_DEBUG, "[StorageDaemonDbusHandler] Interface Added\n");
    // Each added interface is passed on separately; only the device interface leads to an
    // emission.
    for (auto& [interface, properties] : interfaces) DeviceInterfaceAdded(object.path, interface, properties);
}

void StorageDaemonDbusHandler::DeviceInterfaceAdded(const std::string& objectPath,
                                                    const std::string& interface,
                                                    sdbus_utils::PropertyMap& properties) {
    // Additions of any other interface are dropped without a signal.
    if (interface == contract::kDeviceInterface) DeviceAddedSignal.emit(objectPath, properties);
}

void StorageDaemonDbusHandler::InterfacesRemovedCallback(const Korrin::ObjectPath& object) {
    Log(LOG_DEBUG, "[StorageDaemonDbusHandler] Interface Removed\n");
    // Fires DeviceRemovedSignal for every InterfacesRemoved, whatever interfaces were removed.
    DeviceRemoved(object.path);
}

void StorageDaemonDbusHandler::DeviceRemoved(const std::string& objectPath) {
    DeviceRemovedSignal.emit(objectPath);
}

void StorageDaemonDbusHandler::PropertiesChanged(const Korrin::SignalOrigin& origin,
                                                 const std::string& interface,
                                                 sdbus_utils::PropertyMap changes) {
    // Passes on changes of the root interface and the device interface only; the origin path tells
    // the two apart.
    if (interface == contract::kInterface || interface == contract::kDeviceInterface)
        PropertiesChangedSignal.emit(origin.path, changes);
}

// Properties.

int StorageDaemonDbusHandler::GetPrimaryDevice(std::string& device) {
    // A property of the root object, so no object path is given; the caller's name goes to
    // clients::Get with the request.
    return clients::Get(PROP_PRIMARY_DEVICE, device, __PRETTY_FUNCTION__);
}

int StorageDaemonDbusHandler::GetAvailableDevices(std::vector<std::string>& devices) {
    return clients::Get(PROP_AVAILABLE_DEVICES, devices, __PRETTY_FUNCTION__);
}

int StorageDaemonDbusHandler::GetReadOnly(const std::string& objectPath, bool& readOnly) {
    // OnDevice points the property at the given device's object path; the per-device getters below
    // all follow this pattern.
    return clients::Get(OnDevice(PROP_READ_ONLY, objectPath), readOnly, __PRETTY_FUNCTION__);
}

int StorageDaemonDbusHandler::GetBus(const std::string& objectPath, std::string& bus) {
    return clients::Get(OnDevice(PROP_BUS, objectPath), bus, __PRETTY_FUNCTION__);
}

int StorageDaemonDbusHandler::GetSocket(const std::string& objectPath, int32_t& socket) {
    return clients::Get(OnDevice(PROP_SOCKET, objectPath), socket, __PRETTY_FUNCTION__);
}

int StorageDaemonDbusHandler::GetMountPoint(const std::string& objectPath, std::string& mountPoint) {
    return clients::Get(OnDevice(PROP_MOUNTPOINT, objectPath), mountPoint, __PRETTY_FUNCTION__);
}

int StorageDaemonDbusHandler::GetDevicePath(const std::string& objectPath, std::string& devicePath) {
    return clients::Get(OnDevice(PROP_DEVICE_PATH, objectPath), devicePath, __PRETTY_FUNCTION__);
}

int StorageDaemonDbusHandler::GetStorageSpaceBelowWarningThreshold(const std::string& objectPath,
                                                                   bool& below) {
    return clients::Get(OnDevice(PROP_STORAGE_IS_BELOW_WARNING_LEVEL, objectPath), below,
                        __PRETTY_FUNCTION__);
}

int StorageDaemonDbusHandler::GetStorageSpaceBelowMinimumThreshold(const std::string& objectPath,
                                                                   bool& below) {
    return clients::Get(OnDevice(PROP_STORAGE_IS_BELOW_MINIMUM_LEVEL, objectPath), below,
                        __PRETTY_FUNCTION__);
}

int StorageDaemonDbusHandler::GetMounted(const std::string& objectPath, bool& mounted) {
    return clients::Get(OnDevice(PROP_IS_MOUNTED, objectPath), mounted, __PRETTY_FUNCTION__);
}

int StorageDaemonDbusHandler::GetKnownPrimary(const std::string& objectPath, bool& knownPrimary) {
    return clients::Get(OnDevice(PROP_KNOWN_PRIMARY, objectPath), knownPrimary, __PRETTY_FUNCTION__);
}

int StorageDaemonDbusHandler::SetKnownPrimary(const std::string& objectPath, bool knownPrimary) {
    // The only property this handler writes.
    return clients::Set(OnDevice(PROP_KNOWN_PRIMARY, objectPath), knownPrimary, __PRETTY_FUNCTION__);
}

int StorageDaemonDbusHandler::GetFreeSpace(const std::string& objectPath, uint64_t& freeSpace) {
    return clients::Get(OnDevice(PROP_FREE_SPACE, objectPath), freeSpace, __PRETTY_FUNCTION__);
}

int StorageDaemonDbusHandler::GetId(const std::string& objectPath, std::string& id) {
    return clients::Get(OnDevice(PROP_ID, objectPath), id, __PRETTY_FUNCTION__);
}

int StorageDaemonDbusHandler::GetIsSafeToRemove(const std::string& objectPath, bool& safe) {
    return clients::Get(OnDevice(PROP_IS_SAFE_TO_REMOVE, objectPath), safe, __PRETTY_FUNCTION__);
}

// Device methods.

int StorageDaemonDbusHandler::SetWriteActive(const std::string& objectPath, int8_t value, bool active) {
    // The byte travels as "y": its bits unchanged.
    return clients::CallFrom("SetWriteActive", OnDevice(DEVICE_METHOD_SET_WRITE_ACTIVE, objectPath),
                             static_cast<uint8_t>(value), active);
}

int StorageDaemonDbusHandler::StartStorageFormat(const std::string& objectPath) {
    // Takes no arguments beyond the device it is sent to.
    return clients::CallFrom("StartStorageFormat", OnDevice(DEVICE_METHOD_START_FORMAT, objectPath));
}

// Device lookups.

int StorageDaemonDbusHandler::GetStorageObjectPaths(std::vector<std::string>& paths) {
    // With no bus of its own the call opens one and releases it on every path.
    std::vector<sdbus_utils::object_manager::ManagedObject> objects;
    int r = sdbus_utils::object_manager::GetManagedObjects(nullptr, contract::kServiceName,
                                                           contract::kRootPath, objects);
    // On failure paths is left untouched. On success the found paths are appended, so entries
    // already in the vector stay.
    if (r < 0) return r;
    for (const auto& object : objects) paths.push_back(object.path);
    return r;
}

int StorageDaemonDbusHandler::IsPathMounted(const std::string& path, bool& mounted) {
    // Reset first, so mounted is false both when no device holds the path and when the listing
    // fails.
    mounted = false;
    Holder holder;
    int found = FindHolder(path, holder);
    // Only a listing failure is an error; "no device holds it" returns 0 with mounted false.
    if (found < 0) return -1;
    mounted = found > 0;
    return 0;
}

int StorageDaemonDbusHandler::GetPathFromFilename(const std::string& file, std::string& objectPath) {
    objectPath.clear();
    Holder holder;
    // Both a listing failure and "no holder" return -1, with objectPath left empty.
    if (FindHolder(file, holder) <= 0) return -1;
    objectPath = holder.objectPath;
    return 0;
}

bool StorageDaemonDbusHandler::GetDeviceIdFromPath(const std::string& file, std::string& id) {
    std::string objectPath;
    if (GetPathFromFilename(file, objectPath) < 0) return false;
    const size_t slash = objectPath.rfind('/');
    // The id is the object path's last component; for example, "/a/b" gives "b". An object path
    // without a slash is used whole.
    id = slash == std::string::npos ? objectPath : objectPath.substr(slash + 1);
    return true;
}

int StorageDaemonDbusHandler::GetDeviceRelativePath(const std::string& file, std::string& relativePath) {
    relativePath.clear();
    // An empty file name returns 0 with an empty result, without any bus call.
    if (file.empty()) return 0;
    Holder holder;
    if (FindHolder(file, holder) <= 0) return -1;
    // The "/" before the device id, the id, "/", then the file below the mount point without
    // the separator that follows the mount point (a mount point ending in "/" has it already).
    const size_t idSlash = contract::kDeviceIdOffset - 1;
    // Example: with mount point "/media/usb" and file "/media/usb/dir/a.mp4", below becomes
    // "/dir/a.mp4" and then "dir/a.mp4". With mount point "/" and file "/x", below is already "x".
    std::string below = file.substr(holder.mountPoint.size());
    if (!below.empty() && below.front() == '/') below.erase(0, 1);
    // If the object path is not longer than idSlash, the prefix is empty and the result is just
    // "/" followed by the file below the mount point.
    relativePath = (holder.objectPath.size() > idSlash ? holder.objectPath.substr(idSlash) : std::string()) +
                   "/" + below;
    return 0;
}

}  // namespace Storaged
