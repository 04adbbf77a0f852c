/*
 * Wraps the network daemon's Wi-Fi interface in static calls and one signal listener. Every method
 * and property is described once as a constexpr constant built on kWiFi, with the texts its
 * failure logs use. Each wrapper passes its own signature to the clients helpers, so the log lines
 * name the wrapper. Listen subscribes to PropertiesChanged and re-emits each change on
 * NetworkPropertiesChangedSignal. GetAccessPoints reads the AccessPoints array itself so that it
 * can cap and decode the records.
 */
#include "NetworkDaemonDbusHandler.h"

#include <iterator>

#include "base/Log.h"
#include "clients/ClientFrame.h"
#include "clients/NetworkContract.h"
#include "clients/SignalReaders.h"
#include "korrin/Records.h"

namespace Networkd {

namespace {

namespace wifi = contract::wifi;

// This is the cap handed to ReadAtMost in ReadAccessPoints.
constexpr size_t kMaxAccessPoints = 256;

// Service name, object path and interface, shared by every method and property below and by
// GetAllNetworkProperties.
inline constexpr clients::RemoteObject kWiFi{contract::kServiceName, contract::kPath, wifi::kInterface};

// Each method pairs the contract's member with the log formats for a failed bus open and for a
// failed call. CallFrom receives the wrapper's name alongside them.
constexpr auto VELMORA_NETMAN_METHOD_SCAN =
    kWiFi.Method(wifi::Scan)
        .OpenFailed(clients::Labelled("%s: sd_bus_open_user failed"))
        .CallFailed(clients::Labelled("%s: sd_bus_call_method VELMORA_NETMAN_METHOD_SCAN failed"));
constexpr auto VELMORA_NETMAN_METHOD_CONNECT =
    kWiFi.Method(wifi::Connect)
        .OpenFailed(clients::Labelled("%s: sd_bus_open_user failed"))
        .CallFailed(clients::Labelled("%s: sd_bus_call_method VELMORA_NETMAN_METHOD_CONNECT failed"));
constexpr auto VELMORA_NETMAN_METHOD_DISCONNECT =
    kWiFi.Method(wifi::Disconnect)
        .OpenFailed(clients::Labelled("%s: sd_bus_open_user failed"))
        .CallFailed(clients::Labelled("%s: sd_bus_call_method VELMORA_NETMAN_METHOD_DISCONNECT failed"));

// The second argument is the constant's name that a failed Get or Set logs.
constexpr auto VELMORA_NETMAN_PROP_MODE = kWiFi.Property(wifi::Mode, "VELMORA_NETMAN_PROP_MODE");
constexpr auto VELMORA_NETMAN_PROP_SSID = kWiFi.Property(wifi::SSID, "VELMORA_NETMAN_PROP_SSID");
// ClientSSID's failure names the SSID's constant.
constexpr auto VELMORA_NETMAN_PROP_CLIENT_SSID = kWiFi.Property(wifi::ClientSSID, "VELMORA_NETMAN_PROP_SSID");
constexpr auto VELMORA_NETMAN_PROP_FREQ = kWiFi.Property(wifi::WiFiFrequency, "VELMORA_NETMAN_PROP_FREQ");
constexpr auto VELMORA_NETMAN_PROP_AV_FREQS =
    kWiFi.Property(wifi::WiFiAvailableFrequencies, "VELMORA_NETMAN_PROP_AV_FREQS");
constexpr auto VELMORA_NETMAN_PROP_CLIENTS =
    kWiFi.Property(wifi::WiFiConnectedClients, "VELMORA_NETMAN_PROP_CLIENTS");
constexpr auto VELMORA_NETMAN_PROP_IP = kWiFi.Property(wifi::IPAddress, "VELMORA_NETMAN_PROP_IP");
constexpr auto VELMORA_NETMAN_PROP_MAC = kWiFi.Property(wifi::MacAddress, "VELMORA_NETMAN_PROP_MAC");
constexpr auto VELMORA_NETMAN_PROP_SIG = kWiFi.Property(wifi::WiFiSignal, "VELMORA_NETMAN_PROP_SIG");
constexpr auto VELMORA_NETMAN_PROP_CLIENT_STATE =
    kWiFi.Property(wifi::WiFiClientState, "VELMORA_NETMAN_PROP_CLIENT_STATE");
constexpr auto VELMORA_NETMAN_PROP_STATE = kWiFi.Property(wifi::WiFiState, "VELMORA_NETMAN_PROP_STATE");
// The access point's flag names the power state's constant.
constexpr auto VELMORA_NETMAN_PROP_AP_INITIALISED =
    kWiFi.Property(wifi::WiFiAccessPointInitialised, "VELMORA_NETMAN_PROP_STATE");
// The AccessPoints array is read only up to its cap (ReadAccessPoints).
constexpr auto VELMORA_NETMAN_PROP_APS = kWiFi.Property(wifi::AccessPoints);

// Turns ListenEach's failures into log lines that name the caller given at construction. The codes
// passed to ConnectFailed and ListenerFailed are not logged.
class ListenLog : public clients::ListenFailureLog {
public:
    explicit ListenLog(const char* caller) : caller_(caller) {}
    void ConnectFailed(int) const override { Log(LOG_ERR, "Failed to connect to the dbus, %s", caller_); }
    void RegisterFailed(const char* label) const override {
        Log(LOG_ERR, "Failed to register %s signal, %s", label, caller_);
    }
    void ListenerFailed(int) const override { Log(LOG_ERR, "Storage: Failed to init signal listeners"); }

private:
    // Here this points at __PRETTY_FUNCTION__, which has static storage, so it outlives the log
    // object.
    const char* caller_;
};

// The name the reader's log lines carry.
constexpr const char* kReadAccessPoints =
    "int readAccessPoints(sd_bus_message*, std::vector<Networkd::AccessPoint>&)";

// The records past the cap are stepped over; those read before a failure are kept.
int ReadAccessPoints(sd_bus_message* m, std::vector<AccessPoint>& accessPoints) {
    // Starts at Element. If ReadAtMost fails without setting it, the failure is logged as a record
    // failure.
    Korrin::ArrayStep failed = Korrin::ArrayStep::Element;
    const int r = Korrin::ReadAtMost(m, kMaxAccessPoints, accessPoints, &failed);
    // A non-negative result passes through without a log line.
    if (r >= 0) return r;
    // By ArrayStep: entering the array, a record, leaving the array.
    static const char* const kFailures[] = {
        "sd_bus_message_enter_container array failed",
        "sd_bus_message_enter_container struct failed",
        "sd_bus_message_exit_container array failed",
    };
    // The table is indexed by ArrayStep's value, so its entries must keep the enum's order.
    Log(LOG_ERR, "%s: %s", kReadAccessPoints, kFailures[static_cast<int>(failed)]);
    return r;
}

}  // namespace

NetworkDaemonDbusHandler::NetworkDaemonDbusHandler(sd_event* loop) : Korrin::DbusListener(loop) {}

// The subscription's handler captures this and emits a member signal. It is therefore ended in the
// destructor body, while that member still exists.
NetworkDaemonDbusHandler::~NetworkDaemonDbusHandler() {
    // The subscription goes before the signal it feeds.
    Disconnect();
}

// Builds one row per followed signal and hands the rows to ListenEach together with a log that
// names this method. The result is ListenEach's.
int NetworkDaemonDbusHandler::Listen() {
    // The service has one interface, so its name is not compared.
    const clients::SignalRow rows[] = {
        {"PropertiesChanged",
         Korrin::Subscription(
             {contract::kServiceName, contract::kPath, clients::kPropertiesInterface},
             Korrin::kTypedPropertiesChanged,
             [this](const std::string&, sdbus_utils::TypedPropertyMap properties) {
                 // The handler takes the map by value, and the signal passes it on to every
                 // receiver.
                 NetworkPropertiesChangedSignal.emit(properties);
             },
             clients::TypedPropertiesUnread("Networkd::NetworkDaemonDbusHandler::NetworkPropertiesChanged"))},
    };
    // std::size keeps the count in step with the rows array.
    return clients::ListenEach(*this, rows, std::size(rows), ListenLog(__PRETTY_FUNCTION__));
}

// Reads every property of kWiFi into `properties` in one call. The method is static, so it needs
// no listening instance.
int NetworkDaemonDbusHandler::GetAllNetworkProperties(sdbus_utils::TypedPropertyMap& properties) {
    return clients::GetAll(kWiFi, nullptr, properties);
}

// The method wrappers pass their own signature for the failure logs. Connect sends ssid before
// password, in the contract's order.
int NetworkDaemonDbusHandler::Scan() {
    return clients::CallFrom(__PRETTY_FUNCTION__, VELMORA_NETMAN_METHOD_SCAN);
}
int NetworkDaemonDbusHandler::Connect(const std::string& ssid, const std::string& password) {
    return clients::CallFrom(__PRETTY_FUNCTION__, VELMORA_NETMAN_METHOD_CONNECT, ssid, password);
}
int NetworkDaemonDbusHandler::WiFiDisconnect() {
    return clients::CallFrom(__PRETTY_FUNCTION__, VELMORA_NETMAN_METHOD_DISCONNECT);
}

// Each setter and getter names its property constant and its own signature. The type of the value
// argument selects how the value is written or read.
int NetworkDaemonDbusHandler::SetMode(const std::string& mode) {
    return clients::Set(VELMORA_NETMAN_PROP_MODE, mode, __PRETTY_FUNCTION__);
}
int NetworkDaemonDbusHandler::GetMode(std::string& mode) {
    return clients::Get(VELMORA_NETMAN_PROP_MODE, mode, __PRETTY_FUNCTION__);
}
int NetworkDaemonDbusHandler::SetSSID(const std::string& ssid) {
    return clients::Set(VELMORA_NETMAN_PROP_SSID, ssid, __PRETTY_FUNCTION__);
}
int NetworkDaemonDbusHandler::GetSSID(std::string& ssid) {
    return clients::Get(VELMORA_NETMAN_PROP_SSID, ssid, __PRETTY_FUNCTION__);
}
int NetworkDaemonDbusHandler::SetFrequency(const std::string& frequency) {
    return clients::Set(VELMORA_NETMAN_PROP_FREQ, frequency, __PRETTY_FUNCTION__);
}
int NetworkDaemonDbusHandler::GetFrequency(std::string& frequency) {
    return clients::Get(VELMORA_NETMAN_PROP_FREQ, frequency, __PRETTY_FUNCTION__);
}
int NetworkDaemonDbusHandler::GetAvailableFrequencies(std::vector<std::string>& frequencies) {
    return clients::Get(VELMORA_NETMAN_PROP_AV_FREQS, frequencies, __PRETTY_FUNCTION__);
}
int NetworkDaemonDbusHandler::GetClients(uint32_t& clients) {
    return clients::Get(VELMORA_NETMAN_PROP_CLIENTS, clients, __PRETTY_FUNCTION__);
}
int NetworkDaemonDbusHandler::GetIpAddress(std::string& address) {
    return clients::Get(VELMORA_NETMAN_PROP_IP, address, __PRETTY_FUNCTION__);
}
int NetworkDaemonDbusHandler::GetMacAddress(std::string& address) {
    return clients::Get(VELMORA_NETMAN_PROP_MAC, address, __PRETTY_FUNCTION__);
}
int NetworkDaemonDbusHandler::GetSignal(uint32_t& signal) {
    return clients::Get(VELMORA_NETMAN_PROP_SIG, signal, __PRETTY_FUNCTION__);
}
int NetworkDaemonDbusHandler::GetClientState(uint32_t& state) {
    return clients::Get(VELMORA_NETMAN_PROP_CLIENT_STATE, state, __PRETTY_FUNCTION__);
}
int NetworkDaemonDbusHandler::GetClientSSID(std::string& ssid) {
    return clients::Get(VELMORA_NETMAN_PROP_CLIENT_SSID, ssid, __PRETTY_FUNCTION__);
}
// Power is read and written through the WiFiState property.
int NetworkDaemonDbusHandler::SetPower(uint32_t power) {
    return clients::Set(VELMORA_NETMAN_PROP_STATE, power, __PRETTY_FUNCTION__);
}
int NetworkDaemonDbusHandler::GetPower(uint32_t& power) {
    return clients::Get(VELMORA_NETMAN_PROP_STATE, power, __PRETTY_FUNCTION__);
}
int NetworkDaemonDbusHandler::GetAccessPointInitialised(bool& initialised) {
    return clients::Get(VELMORA_NETMAN_PROP_AP_INITIALISED, initialised, __PRETTY_FUNCTION__);
}

int NetworkDaemonDbusHandler::GetAccessPoints(std::vector<AccessPoint>& accessPoints) {
    // Cleared up front, so after a failed read the list holds only the records read before the
    // failure, or none.
    accessPoints.clear();
    const char* caller = __PRETTY_FUNCTION__;
    // The property is read with its own handler instead of Get, so that the array can be capped
    // and its records decoded one by one.
    return clients::ReadProperty(VELMORA_NETMAN_PROP_APS, nullptr, [&](sd_bus_message* m, int r) {
        // A negative r or a missing message counts as a failure. A missing message with a
        // non-negative r becomes -EIO, so the caller still sees a failure.
        if (r < 0 || !m) {
            Log(LOG_ERR, "%s: sd_bus_get_property VELMORA_NETMAN_PROP_APS failed", caller);
            return r < 0 ? r : -EIO;
        }
        // Records are appended to the cleared list, and read failures are logged inside
        // ReadAccessPoints.
        ReadAccessPoints(m, accessPoints);
        return r;
    });
}

}  // namespace Networkd
