/*
 * Client side of the sync daemon's bus interface. It turns the daemon's signals into this
 * handler's own signals, and wraps the daemon's methods and properties in calls that log each
 * stage. Listen builds one row per subscribed signal and hands all rows to clients::ListenEach,
 * which reports failures through ListenLog. Method calls go through clients::CallInSteps, whose
 * CallSteps record shows afterwards how far the call got. Property reads go through
 * clients::ReadProperty, where the callback running at all is taken to mean the bus opened.
 * ReturnCodeToString supplies the text for the daemon's result codes in the log lines.
 */
#include "clients/SyncDaemonDbusHandler.h"

#include <cstring>
#include <iterator>

#include "base/Log.h"
#include "base/LogText.h"
#include "clients/SignalReaders.h"

namespace SyncD {

// Text for each result code the daemon returns, used only to make the log lines readable.
const std::map<int, std::string> ReturnCodeTable = {
    {SYNC_SUCCEEDED, "Succeeded"},
    {SYNC_SOURCE_NOT_FOUND, "Failed : Source not found"},
    {SYNC_DESTINATION_NOT_FOUND, "Failed : Destination not found"},
    {SYNC_DESTINATION_READ_ONLY, "Failed : Destination mounted read only"},
    {SYNC_DESTINATION_FULL, "Failed : Destination full"},
    {SYNC_ALREADY_EXISTS, "Failed : Sync already exists"},
    {SYNC_SOURCE_CONFLICT, "Failed : Sync source conflict"},
    {SYNC_INSUFFICIENT_POWER, "Failed : Insufficient power"},
    {SYNC_INSUFFICIENT_SPACE, "Failed : Insufficient space"},
    {SYNC_INTERNAL_ERROR, "Failed : Internal error"},
};

// Uses find rather than at, so a code missing from the table yields "Unknown error code" instead
// of throwing std::out_of_range.
std::string SyncDaemonDbusHandler::ReturnCodeToString(int code) {
    auto found = ReturnCodeTable.find(code);
    return found == ReturnCodeTable.end() ? "Unknown error code" : found->second;
}

namespace {

constexpr const char* kPropertiesChanged = "PropertiesChanged";

// Supplies the lines ListenEach writes when connecting, registering one signal, or starting the
// listeners fails; only a registration failure prints anything beyond the fixed text, namely the
// row's label.
class ListenLog : public clients::ListenFailureLog {
public:
    void ConnectFailed(int) const override {
        Log(LOG_ERR, "SyncDaemonDbusHandler: Failed to connect to dbus");
    }
    void RegisterFailed(const char* label) const override {
        Log(LOG_ERR, "SyncDaemonDbusHandler: Failed to register %s signal", label);
    }
    void ListenerFailed(int) const override {
        Log(LOG_ERR, "SyncDaemonDbusHandler: Failed to init signal listeners");
    }
};

// The reason of a step that never ran: no call filled an error record.
constexpr const char* kNoReason = "";

}  // namespace

SyncDaemonDbusHandler::SyncDaemonDbusHandler(sd_event* loop) : Korrin::DbusListener(loop) {}

SyncDaemonDbusHandler::~SyncDaemonDbusHandler() {
    // The subscriptions go before the signals they feed.
    Disconnect();
}

int SyncDaemonDbusHandler::Listen() {
    namespace c = contract;
    const Korrin::SignalMatch own{c::kServiceName, c::kPath, c::kInterface};
    // Builds the row for a signal that carries one string. The subscription matches the service's
    // own path and interface and re-emits the text through the member signal that out points to;
    // Quietly drops a message that does not decode without writing a line.
    auto text = [this, &own](const Korrin::Signal<std::string>& signal,
                             TextSignal SyncDaemonDbusHandler::*out) {
        return clients::SignalRow{
            signal.Name(),
            Korrin::Quietly(Korrin::Subscription(
                own, signal, [this, out](const std::string& text) { (this->*out).emit(text); }))};
    };
    const clients::SignalRow rows[] = {
        // Of any object of the service.
        {kPropertiesChanged,
         Korrin::Subscription(
             {c::kServiceName, "", clients::kPropertiesInterface}, Korrin::kPropertiesChanged,
             [this](const Korrin::SignalOrigin& origin, const std::string& interface,
                    sdbus_utils::PropertyMap changed) {
                 // PropertiesChanged is shared by every interface of an object, so only changes to
                 // the daemon's own interface are passed on, along with the path of the object
                 // that sent them.
                 if (interface == contract::kInterface) PropertiesChangedSignal.emit(origin.path, changed);
             },
             clients::PropertiesUnread)},
        text(c::DestinationSynced, &SyncDaemonDbusHandler::DestinationSyncedSignal),
        text(c::JobFileSynced, &SyncDaemonDbusHandler::JobFileSyncedSignal),
        text(c::SyncDestinationFull, &SyncDaemonDbusHandler::SyncDestinationFullSignal),
    };
    // std::size takes the row count from the array type, so a row added above needs no other
    // change here.
    return clients::ListenEach(*this, rows, std::size(rows), ListenLog());
}

int32_t SyncDaemonDbusHandler::CancelSyncs(const std::vector<std::string>& names, syncDaemonRtn_e& code) {
    clients::CallSteps steps;
    steps.writeFailed = "SyncDaemonDbusHandler::CancelSyncs: write to message failed r = %d";
    steps.writeEndsCall = true;
    // The reply slot starts as the caller's code. A failed call therefore leaves code unchanged,
    // and the log line below then prints that unchanged value.
    int32_t reply = code;
    int r = clients::CallInSteps(steps, __PRETTY_FUNCTION__, SYNC_METHOD_CANCEL_SYNCS, names, reply);
    if (r >= 0) code = static_cast<syncDaemonRtn_e>(reply);
    // Once a reply came, what it said is logged, read or not.
    if (steps.read)
        Log(LOG_INFO, "SyncDaemonDbusHandler::CancelSyncs: Received ReturnCode = %s",
            ReturnCodeToString(code).c_str());
    return r;
}

int32_t SyncDaemonDbusHandler::CancelAllDevices(syncDaemonRtn_e& code) {
    clients::CallSteps steps;
    int32_t reply = code;
    // Same shape as CancelSyncs but with no arguments; code is overwritten only when r is
    // non-negative.
    int r = clients::CallInSteps(steps, __PRETTY_FUNCTION__, SYNC_METHOD_CANCEL_ALL_DEVICES, reply);
    // A connection that did not open is also a call that did not go out.
    if (r < 0 && !steps.written)
        Log(LOG_ERR, "SyncDaemonDbusHandler::CancelAllDevices: sd_bus_call_method failed r = %d, reason = %s",
            r, kNoReason);
    if (r >= 0) code = static_cast<syncDaemonRtn_e>(reply);
    return r;
}

int32_t SyncDaemonDbusHandler::AddSyncs(const std::string& first, const std::string& second,
                                        const std::vector<std::string>& list, syncDaemonRtn_e& code,
                                        std::string& status) {
    clients::CallSteps steps;
    steps.writeFailed = "SyncDaemonDbusHandler::AddSyncs: write to message failed r = %d";
    // The code and the status text come back together in one AddSyncsReply, sent after first,
    // second and list in that order.
    contract::AddSyncsReply reply;
    int r =
        clients::CallInSteps(steps, __PRETTY_FUNCTION__, SYNC_METHOD_ADD_SYNCS, first, second, list, reply);
    // Each step that a failure skipped still says so, up to the call; none of them runs.
    if (r < 0 && !steps.written) {
        Log(LOG_ERR,
            "SyncDaemonDbusHandler::AddSyncs: sd_bus_message_new_method_call failed r = %d, reason = %s", r,
            kNoReason);
        Log(LOG_ERR, "SyncDaemonDbusHandler::AddSyncs: write to message failed r = %d", r);
        Log(LOG_ERR, "SyncDaemonDbusHandler::AddSyncs: sd_bus_call failed r = %d, reason = %s", r, kNoReason);
    }
    // Both outputs are written only on success, so after a failure the caller's code and status
    // keep their values.
    if (r < 0) return r;
    code = static_cast<syncDaemonRtn_e>(reply.code);
    status = reply.status;
    Log(LOG_INFO, "SyncDaemonDbusHandler::AddSyncs: Received ReturnCode = %s",
        ReturnCodeToString(code).c_str());
    Log(LOG_INFO, "SyncDaemonDbusHandler::AddSyncs: Received syncStatus = %s", base::Clipped(status).c_str());
    return r;
}

int32_t SyncDaemonDbusHandler::HasActiveSyncs(bool& active) {
    // ReadProperty does not report whether the bus opened, so opened is set on entry to the
    // callback, and if it is still false afterwards the failure is logged as an open failure.
    bool opened = false;
    int r = clients::ReadProperty(SYNC_PROP_HAS_ACTIVE_SYNCS, nullptr, [&](sd_bus_message* m, int got) {
        opened = true;
        if (got < 0) {
            Log(LOG_ERR, "SyncDaemonDbusHandler::HasActiveSyncs: sd_bus_get_property failed");
            return got;
        }
        bool value = false;
        int read = Korrin::ReadAll(m, value);
        if (read < 0) {
            Log(LOG_ERR, "SyncDaemonDbusHandler::HasActiveSyncs: sd_bus_message_read failed");
            return read;
        }
        // active is written only after a complete read, so on any failure it keeps the caller's
        // value.
        active = value;
        return read;
    });
    if (!opened) Log(LOG_ERR, "SyncDaemonDbusHandler::HasActiveSyncs: sd_bus_open_user failed r = %d", r);
    return r;
}

int32_t SyncDaemonDbusHandler::GetSyncStatus(std::string& status) {
    bool opened = false;
    int r = clients::ReadProperty(
        SYNC_PROP_SYNC_STATUS, nullptr, [&](sd_bus_message* m, int got, const char* error) {
            opened = true;
            if (got < 0) {
                Log(LOG_ERR,
                    "SyncDaemonDbusHandler::GetSyncStatus: sd_bus_get_property failed r = %d, message = %s",
                    got, error);
                return got;
            }
            std::string text;
            int read = Korrin::ReadAll(m, text);
            if (read < 0) {
                Log(LOG_ERR, "SyncDaemonDbusHandler::GetSyncStatus: sd_bus_message_read failed r = %d", read);
                return read;
            }
            status = text;
            Log(LOG_INFO, "SyncDaemonDbusHandler::GetSyncStatus: Received syncStatus = %s",
                base::Clipped(status).c_str());
            return read;
        });
    if (!opened) Log(LOG_ERR, "SyncDaemonDbusHandler::GetSyncStatus: sd_bus_open_user failed r = %d", r);
    return r;
}

}  // namespace SyncD
