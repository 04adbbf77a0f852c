#include "NetworkDaemonDbusHandler.h"

#include <iterator>

#include "base/Log.h"
#include "clients/ClientFrame.h"
#include "clients/NetworkContract.h"
#include "clients/SignalReaders.h"

// The AccessPoints array as its row names it; its records are read one by one (ReadAccessPoints).
namespace Korrin {
template <>
struct Codec<std::vector<Networkd::AccessPoint>> {
    static const char* Signature() { return "a(siib)"; }
};
}  // namespace Korrin

namespace Networkd {

namespace {

namespace wifi = contract::wifi;

constexpr size_t kMaxAccessPoints = 256;

inline constexpr clients::RemoteObject kWiFi{contract::kServiceName, contract::kPath, wifi::kInterface};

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
constexpr auto VELMORA_NETMAN_PROP_APS = kWiFi.Property<std::vector<AccessPoint>>(wifi::kAccessPoints);

class ListenLog : public clients::ListenFailureLog {
public:
    explicit ListenLog(const char* caller) : caller_(caller) {}
    void ConnectFailed(int) const override { Log(LOG_ERR, "Failed to connect to the dbus, %s", caller_); }
    void RegisterFailed(const char* label) const override {
        Log(LOG_ERR, "Failed to register %s signal, %s", label, caller_);
    }
    void ListenerFailed(int) const override { Log(LOG_ERR, "Storage: Failed to init signal listeners"); }

private:
    const char* caller_;
};

// The name the reader's log lines carry.
constexpr const char* kReadAccessPoints =
    "int readAccessPoints(sd_bus_message*, std::vector<Networkd::AccessPoint>&)";

int ReadAccessPoints(sd_bus_message* m, std::vector<AccessPoint>& accessPoints) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(siib)");
    if (r < 0) {
        Log(LOG_ERR, "%s: sd_bus_message_enter_container array failed", kReadAccessPoints);
        return r;
    }
    for (size_t count = 0; count < kMaxAccessPoints; ++count) {
        r = sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "siib");
        if (r == 0) break;  // the array's end
        if (r < 0) {
            Log(LOG_ERR, "%s: sd_bus_message_enter_container struct failed", kReadAccessPoints);
            return r;
        }
        std::string ssid;
        int32_t first = 0, second = 0;
        bool flag = false;
        r = Korrin::ReadAll(m, ssid, first, second, flag);
        if (r < 0) return r;
        accessPoints.push_back({std::move(ssid), first, second, flag});
        r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
    }
    // Past the cap the records left are skipped, so the array can be left.
    while ((r = sd_bus_message_at_end(m, 0)) == 0) {
        r = sd_bus_message_skip(m, "(siib)");
        if (r < 0) break;
    }
    r = sd_bus_message_exit_container(m);
    if (r < 0) Log(LOG_ERR, "%s: sd_bus_message_exit_container array failed", kReadAccessPoints);
    return r;
}

}  // namespace

NetworkDaemonDbusHandler::NetworkDaemonDbusHandler(sd_event* loop) : Korrin::DbusListener(loop) {}

NetworkDaemonDbusHandler::~NetworkDaemonDbusHandler() {
    // The subscription goes before the signal it feeds.
    Disconnect();
}

int NetworkDaemonDbusHandler::Listen() {
    // The service has one interface, so its name is not compared.
    const clients::SignalRow rows[] = {
        {"PropertiesChanged",
         Korrin::Subscription(
             {contract::kServiceName, contract::kPath, clients::kPropertiesInterface},
             Korrin::kTypedPropertiesChanged,
             [this](const std::string&, sdbus_utils::TypedPropertyMap properties) {
                 NetworkPropertiesChangedSignal.emit(properties);
             },
             clients::TypedPropertiesUnread("Networkd::NetworkDaemonDbusHandler::NetworkPropertiesChanged"))},
    };
    return clients::ListenEach(*this, rows, std::size(rows), ListenLog(__PRETTY_FUNCTION__));
}

int NetworkDaemonDbusHandler::GetAllNetworkProperties(sdbus_utils::TypedPropertyMap& properties) {
    return clients::GetAll(kWiFi, nullptr, properties);
}

int NetworkDaemonDbusHandler::Scan() {
    return clients::CallFrom(__PRETTY_FUNCTION__, VELMORA_NETMAN_METHOD_SCAN);
}
int NetworkDaemonDbusHandler::Connect(const std::string& ssid, const std::string& password) {
    return clients::CallFrom(__PRETTY_FUNCTION__, VELMORA_NETMAN_METHOD_CONNECT, ssid, password);
}
int NetworkDaemonDbusHandler::WiFiDisconnect() {
    return clients::CallFrom(__PRETTY_FUNCTION__, VELMORA_NETMAN_METHOD_DISCONNECT);
}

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
    accessPoints.clear();
    const char* caller = __PRETTY_FUNCTION__;
    return clients::ReadProperty(VELMORA_NETMAN_PROP_APS, nullptr, [&](sd_bus_message* m, int r) {
        if (r < 0 || !m) {
            Log(LOG_ERR, "%s: sd_bus_get_property VELMORA_NETMAN_PROP_APS failed", caller);
            return r < 0 ? r : -EIO;
        }
        ReadAccessPoints(m, accessPoints);
        return r;
    });
}

}  // namespace Networkd
