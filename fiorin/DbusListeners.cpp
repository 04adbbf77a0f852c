/*
 * Turns D-Bus signals from the network daemon, systemd-networkd and the Bluetooth daemon into
 * sigc++ signals. Connect builds a Korrin listener on the chosen bus and then calls the subclass's
 * RegisterHandlers, which adds one quiet typed subscription per row. Each callback only re-emits
 * what it decoded, after filtering where its row needs it. A failure in either step drops the
 * Korrin listener, so GetBus is null again and Connect can be called anew.
 */
#include "DbusListeners.h"

#include <cstdio>
#include <map>

#include "base/Log.h"
#include "clients/BluetoothContract.h"
#include "clients/NetworkContract.h"
#include "korrin/Codec.h"
#include "korrin/StandardSignals.h"

namespace Dbus {

namespace {

constexpr const char* kNetworkdService = "org.freedesktop.network1";
constexpr const char* kLinkPrefix = "/org/freedesktop/network1/link";
constexpr const char* kLinkInterface = "org.freedesktop.network1.Link";

// A signal of one text, raised as `signal`; one of another shape is dropped without a line.
Korrin::SignalSubscription RaiseText(const Korrin::SignalMatch& match,
                                     const Korrin::Signal<std::string>& text,
                                     sigc::signal<void, const std::string&>& signal) {
    // The callback holds `signal` by reference, so the sigc++ member must stay alive as long as
    // the subscription does.
    return Korrin::Quietly(
        Korrin::Subscription(match, text, [&signal](const std::string& value) { signal.emit(value); }));
}

// A link's changed properties as the listener reads them: only the texts.
const Korrin::Signal<std::string, std::map<std::string, Korrin::Variant<std::string>>> kLinkChanged{
    Korrin::kPropertiesChanged.Name()};

}  // namespace

DbusListener::DbusListener(sd_event* loop) : loop_(loop) {}

DbusListener::~DbusListener() = default;

int32_t DbusListener::Connect(bool userBus) {
    // A second Connect leaves the working listener and its matches as they are.
    if (listener_) return -1;
    listener_ = std::make_unique<Korrin::DbusListener>(
        loop_, userBus ? Korrin::BusKind::User : Korrin::BusKind::System);
    if (listener_->Connect() < 0) {
        // The failed step must be read before reset destroys the listener: Attach means the bus
        // opened but could not be attached to the loop (-3), and any other step counts as the open
        // failing (-2).
        const bool opened = listener_->FailedStep() == Korrin::DbusConnector::Step::Attach;
        listener_.reset();
        Log(LOG_ERR, opened ? "Failed to create dbus event source" : "Failed to open user bus");
        return opened ? -3 : -2;
    }
    // RegisterHandlers is virtual, so this runs the subclass's rows; it needs listener_ already
    // set, since Listen goes through it.
    if (RegisterHandlers() < 0) {
        Log(LOG_ERR, "Failed to register signal handlers");
        listener_.reset();
        return -7;
    }
    return 0;
}

int32_t DbusListener::RegisterHandlers() {
    // The base class has no rows: it only prints and succeeds, so a plain DbusListener connects
    // with no matches.
    std::printf("Register handlers\n");
    return 0;
}

// ---- network daemon ----------------------------------------------------------------------------

int32_t DbusListenerNetworkVelmora::RegisterHandlers() {
    namespace wifi = Networkd::contract::wifi;
    const Korrin::SignalMatch match{Networkd::contract::kServiceName, Networkd::contract::kPath,
                                    wifi::kInterface};
    // Each row ties one Wi-Fi signal of one text to the sigc++ member it raises.
    const struct {
        const Korrin::Signal<std::string>& signal;
        sigc::signal<void, const std::string&>& raised;
    } rows[] = {{wifi::ModeChanged, modeChanged},
                {wifi::IPAddressChanged, ipAddressChanged},
                {wifi::SSIDChanged, ssidChanged}};
    for (const auto& row : rows) {
        // The first match that fails ends the loop with -6; the matches added before it go away
        // when Connect resets the listener.
        if (Listen(RaiseText(match, row.signal, row.raised)) < 0) {
            std::printf("Failed to add callback: %s\n", row.signal.Name());
            return -6;
        }
    }
    return 0;
}

// ---- systemd-networkd --------------------------------------------------------------------------

int32_t DbusListenerNetworkd::RegisterHandlers() {
    auto changed = [this](const Korrin::SignalOrigin& origin, const std::string& interface,
                          const std::map<std::string, Korrin::Variant<std::string>>& properties) {
        // The match names no path, so every object of the service reaches here; only paths holding
        // the link prefix followed by an underscore are read.
        if (origin.path.find("/org/freedesktop/network1/link/_") == std::string::npos) return;
        const std::string index = LinkIndex(origin.path.c_str());
        if (index.empty() || interface != kLinkInterface) return;
        auto found = properties.find("OperationalState");
        if (found == properties.end()) return;
        const std::string& state = found->second.value;
        // Carrier and degraded are never raised; any other OperationalState is passed on with the
        // link index.
        if (state == "carrier" || state == "degraded") return;
        linkStateChanged.emit(index, state);
    };
    if (Listen(Korrin::Quietly(Korrin::Subscription({kNetworkdService, "", "org.freedesktop.DBus.Properties"},
                                                    kLinkChanged, changed))) < 0) {
        std::printf("Failed to add callback: PropertiesChanged\n");
        return -6;
    }
    return 0;
}

std::string DbusListenerNetworkd::LinkIndex(const char* path) {
    if (!path) return {};
    const std::string index = Korrin::PathLabel(path, kLinkPrefix);
    // The label must be non-empty and all decimal digits; anything else gives the empty text,
    // which the handler above treats as no link.
    if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos) return {};
    return index;
}

// ---- Bluetooth daemon --------------------------------------------------------------------------

int32_t DbusListenerBluetooth::RegisterHandlers() {
    namespace bt = Bluetoothd::contract;
    const Korrin::SignalMatch scanner{bt::kServiceName, bt::kPath, bt::scanner::kInterface};
    const Korrin::SignalMatch radio{bt::kServiceName, bt::kPath, bt::radio::kInterface};
    // The results are or-ed rather than returned early, so all four subscriptions are tried even
    // after one fails, and any failure gives -7.
    int failed = 0;
    failed |= Listen(RaiseText(scanner, bt::scanner::DiscoveredRemoteCamera, discoveredRemoteCamera)) < 0;
    failed |= Listen(RaiseText(scanner, bt::scanner::NewZephBleData, newZephBleData)) < 0;
    failed |=
        Listen(Korrin::Quietly(Korrin::Subscription(
            radio, bt::radio::ConfiguredZephBle, [this](const bt::radio::ConfiguredZephBleResult& result) {
                configuredZephBle.emit(result.success, result.document);
            }))) < 0;
    // The bus daemon's own signal, compared as it stands: nobody else can end a wait with it.
    constexpr const char* kBusDaemon = "org.freedesktop.DBus";
    failed |= Listen(Korrin::Quietly(Korrin::Subscription(
                  {kBusDaemon, "/org/freedesktop/DBus", kBusDaemon}, Korrin::kNameOwnerChanged,
                  [this](const std::string& name, const std::string&, const std::string& after) {
                      // An empty new owner means the name has lost its owner; NameOwnerChanged for
                      // every other name is ignored.
                      if (name == bt::kServiceName && after.empty()) nameLost.emit();
                  }))) < 0;
    return failed ? -7 : 0;
}

}  // namespace Dbus
