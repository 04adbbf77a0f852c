#include "DbusListeners.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Log.h"
#include "clients/BluetoothContract.h"
#include "clients/NetworkContract.h"
#include "korrin/DbusConnector.h"

namespace Dbus {

namespace {

constexpr const char* kNetworkdService = "org.freedesktop.network1";
constexpr const char* kLinkPrefix = "/org/freedesktop/network1/link";
constexpr const char* kLinkInterface = "org.freedesktop.network1.Link";

// Reads one string and raises `signal` with it; a failed read raises nothing.
int RaiseString(sd_bus_message* message, sigc::signal<void, const std::string&>& signal) {
    const char* text = nullptr;
    int r = sd_bus_message_read(message, "s", &text);
    if (r < 0) return r;
    signal.emit(text);
    return r;
}

template <typename L>
L* Self(void* userdata) {
    return static_cast<L*>(static_cast<DbusListener*>(userdata));
}

}  // namespace

DbusListener::DbusListener(sd_event* loop) : loop_(loop), matches_("Dbus::DbusListener", loop) {}

DbusListener::~DbusListener() {
    Close();
}

void DbusListener::Close() {
    matches_.Clear();
    lost_.reset();
    if (bus_) sd_bus_detach_event(bus_.get());
    bus_.reset();
}

int32_t DbusListener::Connect(bool userBus) {
    if (bus_) return -1;
    base::Bus bus;
    int r = userBus ? sd_bus_open_user(bus.out()) : sd_bus_open_system(bus.out());
    if (r < 0) {
        Log(LOG_ERR, "Failed to open user bus");
        return -2;
    }
    base::Slot lost;
    if (Korrin::AttachToLoop(bus.get(), loop_, lost) < 0) {
        Log(LOG_ERR, "Failed to create dbus event source");
        return -3;
    }
    bus_ = std::move(bus);
    lost_ = std::move(lost);
    if (RegisterHandlers() < 0) {
        Log(LOG_ERR, "Failed to register signal handlers");
        Close();
        return -7;
    }
    return 0;
}

int32_t DbusListener::RegisterHandlers() {
    std::printf("Register handlers\n");
    return 0;
}

int DbusListener::AddMatch(const char* sender, const char* path, const char* interface, const char* member,
                           sd_bus_message_handler_t handler) {
    auto text = [](const char* part) { return std::string(part ? part : ""); };
    return matches_.Add(bus_.get(), text(sender), text(path), text(interface), text(member), handler,
                        static_cast<DbusListener*>(this));
}

// ---- network daemon ----------------------------------------------------------------------------

int32_t DbusListenerNetworkVelmora::RegisterHandlers() {
    namespace wifi = Networkd::contract::wifi;
    const struct {
        const char* member;
        sd_bus_message_handler_t handler;
    } rows[] = {{wifi::kModeChanged, HandleModeChanged},
                {wifi::kIPAddressChanged, HandleIPAddressChanged},
                {wifi::kSSIDChanged, HandleSSIDChanged}};
    for (const auto& row : rows) {
        if (AddMatch(Networkd::contract::kServiceName, Networkd::contract::kPath, wifi::kInterface,
                     row.member, row.handler) < 0) {
            std::printf("Failed to add callback: %s\n", row.member);
            return -6;
        }
    }
    return 0;
}

int DbusListenerNetworkVelmora::HandleModeChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    return RaiseString(message, Self<DbusListenerNetworkVelmora>(userdata)->modeChanged);
}

int DbusListenerNetworkVelmora::HandleIPAddressChanged(sd_bus_message* message, void* userdata,
                                                       sd_bus_error*) {
    return RaiseString(message, Self<DbusListenerNetworkVelmora>(userdata)->ipAddressChanged);
}

int DbusListenerNetworkVelmora::HandleSSIDChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    return RaiseString(message, Self<DbusListenerNetworkVelmora>(userdata)->ssidChanged);
}

// ---- systemd-networkd --------------------------------------------------------------------------

int32_t DbusListenerNetworkd::RegisterHandlers() {
    if (AddMatch(kNetworkdService, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                 HandlePropertiesChanged) < 0) {
        std::printf("Failed to add callback: PropertiesChanged\n");
        return -6;
    }
    return 0;
}

std::string DbusListenerNetworkd::LinkIndex(const char* path) {
    char* label = nullptr;
    if (!path || sd_bus_path_decode(path, kLinkPrefix, &label) <= 0 || !label) return {};
    std::string index(label);
    std::free(label);
    if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos) return {};
    return index;
}

int DbusListenerNetworkd::HandlePropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = Self<DbusListenerNetworkd>(userdata);
    const char* path = sd_bus_message_get_path(message);
    if (!path || !std::strstr(path, "/org/freedesktop/network1/link/_")) return 0;
    const std::string index = LinkIndex(path);
    if (index.empty()) return 0;

    const char* interface = nullptr;
    int r = sd_bus_message_read(message, "s", &interface);
    if (r < 0) return r;
    if (std::strcmp(interface, kLinkInterface) != 0) return 0;
    r = sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}");
    if (r <= 0) return 0;
    for (;;) {
        r = sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv");
        if (r <= 0) break;
        const char* name = nullptr;
        r = sd_bus_message_read(message, "s", &name);
        if (r < 0) return 0;
        if (std::strcmp(name, "OperationalState") != 0) {
            if (sd_bus_message_skip(message, "v") < 0) return 0;
        } else {
            const char* state = nullptr;
            if (sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, "s") <= 0) return 0;
            if (sd_bus_message_read(message, "s", &state) < 0) return 0;
            if (std::strcmp(state, "carrier") == 0 || std::strcmp(state, "degraded") == 0) return 0;
            self->linkStateChanged.emit(index, state);
            sd_bus_message_exit_container(message);
        }
        if (sd_bus_message_exit_container(message) < 0) return 0;
    }
    sd_bus_message_exit_container(message);
    return 0;
}

// ---- Bluetooth daemon --------------------------------------------------------------------------

int32_t DbusListenerBluetooth::RegisterHandlers() {
    namespace bt = Bluetoothd::contract;
    int failed = 0;
    failed |= AddMatch(bt::kServiceName, bt::kPath, bt::scanner::kInterface,
                       bt::scanner::kDiscoveredRemoteCamera, HandleDiscoveredRemoteCamera) < 0;
    failed |= AddMatch(bt::kServiceName, bt::kPath, bt::scanner::kInterface, bt::scanner::kNewZephBleData,
                       HandleNewZephBleData) < 0;
    failed |= AddMatch(bt::kServiceName, bt::kPath, bt::radio::kInterface, bt::radio::kConfiguredZephBle,
                       HandleConfiguredZephBle) < 0;
    return failed ? -7 : 0;
}

int DbusListenerBluetooth::HandleDiscoveredRemoteCamera(sd_bus_message* message, void* userdata,
                                                        sd_bus_error*) {
    return RaiseString(message, Self<DbusListenerBluetooth>(userdata)->discoveredRemoteCamera);
}

int DbusListenerBluetooth::HandleNewZephBleData(sd_bus_message* message, void* userdata, sd_bus_error*) {
    return RaiseString(message, Self<DbusListenerBluetooth>(userdata)->newZephBleData);
}

int DbusListenerBluetooth::HandleConfiguredZephBle(sd_bus_message* message, void* userdata, sd_bus_error*) {
    int success = 0;
    const char* document = nullptr;
    int r = sd_bus_message_enter_container(message, SD_BUS_TYPE_STRUCT, "bs");
    if (r <= 0) return r < 0 ? r : -ENXIO;
    int combined = 0;
    combined |= sd_bus_message_read(message, "b", &success);
    combined |= sd_bus_message_read(message, "s", &document);
    combined |= sd_bus_message_exit_container(message);
    if (combined < 0 || !document) return combined < 0 ? combined : -ENXIO;
    Self<DbusListenerBluetooth>(userdata)->configuredZephBle.emit(success != 0, document);
    return 0;
}

}  // namespace Dbus
