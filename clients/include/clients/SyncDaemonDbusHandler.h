#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "clients/ClientFrame.h"
#include "clients/SyncContract.h"
#include "korrin/DbusListener.h"
#include "korrin/PropertyMaps.h"

namespace SyncD {

// The sync daemon's result codes.
enum syncDaemonRtn_e : int32_t {
    SYNC_SUCCEEDED = 0,
    SYNC_SOURCE_NOT_FOUND = 1,
    SYNC_DESTINATION_NOT_FOUND = 2,
    SYNC_DESTINATION_READ_ONLY = 3,
    SYNC_DESTINATION_FULL = 4,
    SYNC_ALREADY_EXISTS = 5,
    SYNC_SOURCE_CONFLICT = 6,
    SYNC_INSUFFICIENT_POWER = 7,
    SYNC_INSUFFICIENT_SPACE = 8,
    SYNC_INTERNAL_ERROR = 9,
};

// The text of each result code.
extern const std::map<int, std::string> ReturnCodeTable;

namespace objects {
inline constexpr clients::RemoteObject kSync{contract::kServiceName, contract::kPath, contract::kInterface};
}  // namespace objects

inline constexpr auto SYNC_METHOD_CANCEL_SYNCS =
    objects::kSync.Method(contract::CancelSyncs)
        .OpenFailed("SyncDaemonDbusHandler::CancelSyncs: sd_bus_open_user failed r = %d")
        .CallFailed("SyncDaemonDbusHandler::CancelSyncs: sd_bus_call_method failed r = %d, reason = %s")
        .ReadFailed("SyncDaemonDbusHandler::CancelSyncs: sd_bus_message_read failed r = %d");
inline constexpr auto SYNC_METHOD_CANCEL_ALL_DEVICES =
    objects::kSync.Method(contract::CancelAllDevices)
        .Entering("%s")
        .OpenFailed("SyncDaemonDbusHandler::CancelAllDevices: sd_bus_open_user failed r = %d")
        .CallFailed("SyncDaemonDbusHandler::CancelAllDevices: sd_bus_call_method failed r = %d, reason = %s")
        .ReadFailed("SyncDaemonDbusHandler::CancelAllDevices: Error parsing reply r = %d");
inline constexpr auto SYNC_METHOD_ADD_SYNCS =
    objects::kSync.Method(contract::AddSyncs)
        .OpenFailed("SyncDaemonDbusHandler::AddSyncs: sd_bus_open_user failed r = %d")
        .CallFailed("SyncDaemonDbusHandler::AddSyncs: sd_bus_call failed r = %d, reason = %s")
        .ReadFailed("SyncDaemonDbusHandler::AddSyncs: sd_bus_message_read failed r = %d");
// Read with sd_bus_get_property, each step logging its own line.
inline constexpr auto SYNC_PROP_HAS_ACTIVE_SYNCS = objects::kSync.Property(contract::HasActiveSyncs);
inline constexpr auto SYNC_PROP_SYNC_STATUS = objects::kSync.Property(contract::SyncStatus);

// The client of the sync daemon. Static members call the service on a connection of their own;
// an instance on the daemon's event loop turns the service's four signals into the signals below.
class SyncDaemonDbusHandler : public Korrin::DbusListener {
public:
    explicit SyncDaemonDbusHandler(sd_event* loop);
    ~SyncDaemonDbusHandler() override;

    // Subscribes the four signals of the service; 0, or the combined result after a failure (the
    // instance is then disconnected).
    int Listen();

    static int32_t CancelSyncs(const std::vector<std::string>& names, syncDaemonRtn_e& code);
    static int32_t CancelAllDevices(syncDaemonRtn_e& code);
    static int32_t AddSyncs(const std::string& first, const std::string& second,
                            const std::vector<std::string>& list, syncDaemonRtn_e& code, std::string& status);
    static int32_t HasActiveSyncs(bool& active);
    static int32_t GetSyncStatus(std::string& status);

    // The table's text for `code`, or "Unknown error code".
    static std::string ReturnCodeToString(int code);

    sigc::signal<void, const std::string&, sdbus_utils::PropertyMap&> PropertiesChangedSignal;
    sigc::signal<void, const std::string&> DestinationSyncedSignal;
    sigc::signal<void, const std::string&> JobFileSyncedSignal;
    sigc::signal<void, const std::string&> SyncDestinationFullSignal;

private:
    using TextSignal = sigc::signal<void, const std::string&>;
};

}  // namespace SyncD
