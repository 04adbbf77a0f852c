/*
 * Checks which D-Bus signals the three listeners turn into their own signals, using private buses.
 * Each case sends one signal from an owner or a non-owner connection on the user or system bus. It
 * then sends a marker signal that the same listener raises, and runs the event loop until the
 * marker is recorded; everything recorded before the marker must equal the case's list. SetUp
 * claims the service names on the owner connections, connects the listeners and subscribes lambdas
 * that append a tagged string to one shared record. A second test checks that Connect keeps its
 * first bus and reports a bus it cannot open.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DbusListeners.h"
#include "Neighbours.h"
#include "base/Handles.h"
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"

namespace {

// Names, object paths and interfaces the test signals carry; kNetwork, kBluetooth and kNetworkd
// are also claimed by the owner connections in SetUp, so a signal's sender can be told apart as
// owner or not.
constexpr const char* kNetwork = "com.velmora.Network1";
constexpr const char* kNetworkPath = "/com/velmora/Network1";
constexpr const char* kWiFi = "com.velmora.Network1.WiFi";
constexpr const char* kBluetooth = "com.velmora.common.Bluetooth1";
constexpr const char* kBluetoothPath = "/com/velmora/common/Bluetooth1";
constexpr const char* kScanner = "com.velmora.common.Bluetooth1.Scanner";
constexpr const char* kRadio = "com.velmora.common.Bluetooth1.Radio";
constexpr const char* kNetworkd = "org.freedesktop.network1";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kLink = "org.freedesktop.network1.Link";

using Append = std::function<void(sd_bus_message*)>;

// One changed property of a networkd link: (interface, {name: variant of s}).
Append LinkChanges(const char* interface, std::vector<std::pair<const char*, const char*>> entries) {
    // Builds a PropertiesChanged body (s a{sv} as) with every value as a string variant. For
    // example, LinkChanges(kLink, {{"OperationalState", "routable"}}) gives the interface name,
    // {OperationalState: <"routable">}, and an empty list.
    return [=](sd_bus_message* m) {
        sd_bus_message_append(m, "s", interface);
        sd_bus_message_open_container(m, 'a', "{sv}");
        for (const auto& [name, value] : entries) sd_bus_message_append(m, "{sv}", name, "s", value);
        sd_bus_message_close_container(m);
        // A count of 0 appends an empty string array, the invalidated-properties part of the body.
        sd_bus_message_append(m, "as", 0);
    };
}

// A body of one string, the form the Network and Bluetooth cases expect.
Append Text(const char* text) {
    return [=](sd_bus_message* m) { sd_bus_message_append(m, "s", text); };
}

// A body of one int32, used where a case checks that a wrong signature raises nothing.
Append Number(int value) {
    return [=](sd_bus_message* m) { sd_bus_message_append(m, "i", value); };
}

// One signal to send and the exact strings the listeners must raise for it; an empty list means
// nothing may be raised.
struct SignalCase {
    const char* name;
    // True sends from a system-bus connection (the networkd cases), false from a user-bus one.
    bool systemBus;
    bool fromOwner;  // sent by the connection that owns the service's name
    const char* path;
    const char* interface;
    const char* member;
    Append body;
    // Expected record in order, in the "name(args)" form the SetUp subscribers write.
    std::vector<std::string> raised;
};
using testbench::cases::operator<<;

// The cases trace the link label to the raised index: _31 gives 1, _312 gives 12, _32 gives 2, and
// _61 raises nothing. routable, no-carrier and off are raised, while degraded and carrier are not.
// OperationalState is still found after another entry, and ConfiguredZephBle is only raised for a
// (bs) struct, not for plain bs.
const SignalCase kSignalCases[] = {
    {"ModeChanged", false, true, kNetworkPath, kWiFi, "ModeChanged", Text("Client"), {"mode(Client)"}},
    {"IPAddressChanged",
     false,
     true,
     kNetworkPath,
     kWiFi,
     "IPAddressChanged",
     Text("10.0.0.2"),
     {"address(10.0.0.2)"}},
    {"SSIDChanged", false, true, kNetworkPath, kWiFi, "SSIDChanged", Text("cam-1"), {"ssid(cam-1)"}},
    {"ModeChangedWrongSignature", false, true, kNetworkPath, kWiFi, "ModeChanged", Number(1), {}},
    {"ModeChangedOtherSender", false, false, kNetworkPath, kWiFi, "ModeChanged", Text("Client"), {}},
    {"ModeChangedOtherPath", false, true, "/other", kWiFi, "ModeChanged", Text("Client"), {}},
    {"LinkRoutable",
     true,
     true,
     "/org/freedesktop/network1/link/_31",
     kProperties,
     "PropertiesChanged",
     LinkChanges(kLink, {{"OperationalState", "routable"}}),
     {"link(1,routable)"}},
    {"LinkTwelve",
     true,
     true,
     "/org/freedesktop/network1/link/_312",
     kProperties,
     "PropertiesChanged",
     LinkChanges(kLink, {{"OperationalState", "routable"}}),
     {"link(12,routable)"}},
    {"LinkNoCarrier",
     true,
     true,
     "/org/freedesktop/network1/link/_32",
     kProperties,
     "PropertiesChanged",
     LinkChanges(kLink, {{"OperationalState", "no-carrier"}}),
     {"link(2,no-carrier)"}},
    {"LinkStateAfterOtherProperty",
     true,
     true,
     "/org/freedesktop/network1/link/_31",
     kProperties,
     "PropertiesChanged",
     LinkChanges(kLink, {{"AddressState", "routable"}, {"OperationalState", "off"}}),
     {"link(1,off)"}},
    {"LinkDegraded",
     true,
     true,
     "/org/freedesktop/network1/link/_31",
     kProperties,
     "PropertiesChanged",
     LinkChanges(kLink, {{"OperationalState", "degraded"}}),
     {}},
    {"LinkCarrier",
     true,
     true,
     "/org/freedesktop/network1/link/_31",
     kProperties,
     "PropertiesChanged",
     LinkChanges(kLink, {{"OperationalState", "carrier"}}),
     {}},
    {"ManagerObject",
     true,
     true,
     "/org/freedesktop/network1",
     kProperties,
     "PropertiesChanged",
     LinkChanges("org.freedesktop.network1.Manager", {{"OperationalState", "routable"}}),
     {}},
    {"LinkLabelNotANumber",
     true,
     true,
     "/org/freedesktop/network1/link/_61",
     kProperties,
     "PropertiesChanged",
     LinkChanges(kLink, {{"OperationalState", "routable"}}),
     {}},
    {"LinkOtherInterface",
     true,
     true,
     "/org/freedesktop/network1/link/_31",
     kProperties,
     "PropertiesChanged",
     LinkChanges("org.freedesktop.network1.DHCPServer", {{"OperationalState", "routable"}}),
     {}},
    {"LinkWrongSignature",
     true,
     true,
     "/org/freedesktop/network1/link/_31",
     kProperties,
     "PropertiesChanged",
     Number(3),
     {}},
    {"LinkOtherSender",
     true,
     false,
     "/org/freedesktop/network1/link/_31",
     kProperties,
     "PropertiesChanged",
     LinkChanges(kLink, {{"OperationalState", "routable"}}),
     {}},
    {"DiscoveredRemoteCamera",
     false,
     true,
     kBluetoothPath,
     kScanner,
     "DiscoveredRemoteCamera",
     Text("{\"a\":1}"),
     {"discovered({\"a\":1})"}},
    {"NewZephBleData", false, true, kBluetoothPath, kScanner, "NewZephBleData", Text("{}"), {"ble({})"}},
    {"ConfiguredZephBle",
     false,
     true,
     kBluetoothPath,
     kRadio,
     "ConfiguredZephBle",
     [](sd_bus_message* m) { sd_bus_message_append(m, "(bs)", 1, "{\"b\":2}"); },
     {"configured(1,{\"b\":2})"}},
    {"ConfiguredZephBlePlain",
     false,
     true,
     kBluetoothPath,
     kRadio,
     "ConfiguredZephBle",
     [](sd_bus_message* m) { sd_bus_message_append(m, "bs", 1, "{}"); },
     {}},
    {"DiscoveredOtherSender",
     false,
     false,
     kBluetoothPath,
     kScanner,
     "DiscoveredRemoteCamera",
     Text("{}"),
     {}},
};

// The fixture owns the loop, four connections, the listeners and the record, rebuilt for each
// case.
class ListenersTest : public ::testing::TestWithParam<SignalCase> {
protected:
    void SetUp() override {
        ASSERT_GE(sd_event_new(loop_.out()), 0);
        // Two connections per bus: the owner one claims the names below, and the other one claims
        // none and sends the cases whose fromOwner is false.
        for (auto* bus : {&userOwner_, &userOther_}) ASSERT_GE(sd_bus_open_user(bus->out()), 0);
        for (auto* bus : {&systemOwner_, &systemOther_}) ASSERT_GE(sd_bus_open_system(bus->out()), 0);
        ASSERT_GE(sd_bus_request_name(userOwner_.get(), kNetwork, 0), 0);
        ASSERT_GE(sd_bus_request_name(userOwner_.get(), kBluetooth, 0), 0);
        ASSERT_GE(sd_bus_request_name(systemOwner_.get(), kNetworkd, 0), 0);

        // The listeners are attached to loop_, so their handlers run only while RunUntil drives
        // that loop.
        network_ = std::make_unique<Dbus::DbusListenerNetworkVelmora>(loop_.get());
        networkd_ = std::make_unique<Dbus::DbusListenerNetworkd>(loop_.get());
        bluetooth_ = std::make_unique<Dbus::DbusListenerBluetooth>(loop_.get());
        // The argument picks the bus the way the cases use it: true for the two listeners whose
        // signals come on the user bus, false for networkd on the system bus.
        ASSERT_EQ(network_->Connect(true), 0);
        ASSERT_EQ(networkd_->Connect(false), 0);
        ASSERT_EQ(bluetooth_->Connect(true), 0);
        // Every subscriber appends to the one vector, so the record keeps the order across all
        // three listeners.
        network_->modeChanged.connect([this](const std::string& s) { raised_.push_back("mode(" + s + ")"); });
        network_->ipAddressChanged.connect(
            [this](const std::string& s) { raised_.push_back("address(" + s + ")"); });
        network_->ssidChanged.connect([this](const std::string& s) { raised_.push_back("ssid(" + s + ")"); });
        networkd_->linkStateChanged.connect([this](const std::string& index, const std::string& state) {
            raised_.push_back("link(" + index + "," + state + ")");
        });
        bluetooth_->discoveredRemoteCamera.connect(
            [this](const std::string& s) { raised_.push_back("discovered(" + s + ")"); });
        bluetooth_->newZephBleData.connect(
            [this](const std::string& s) { raised_.push_back("ble(" + s + ")"); });
        bluetooth_->configuredZephBle.connect([this](bool ok, const std::string& s) {
            // std::to_string(true) yields "1", hence the expected configured(1,...).
            raised_.push_back("configured(" + std::to_string(ok) + "," + s + ")");
        });
    }

    // Builds a signal, lets the body callback fill it, sends it, and then waits on a Ping.
    static void Send(sd_bus* bus, const char* path, const char* interface, const char* member,
                     const Append& body) {
        base::Message m;
        ASSERT_GE(sd_bus_message_new_signal(bus, m.out(), path, interface, member), 0);
        body(m.get());
        ASSERT_GE(sd_bus_send(bus, m.get(), nullptr), 0);
        // The daemon answers a call only after it has routed what the connection sent before it.
        ASSERT_GE(sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, ""),
                  0);
    }

    // A signal the case's listener raises, sent after the case's signal: once it is heard on that
    // listener's connection, the case's signal has been handled too.
    static bool ForBluetooth(const SignalCase& c) {
        // A starts-with test (rfind at position 0): kScanner and kRadio begin with kBluetooth,
        // kWiFi does not.
        return std::string(c.interface).rfind(kBluetooth, 0) == 0;
    }

    // The system-bus marker uses link label _39, which the networkd listener raises as
    // link(9,routable), the string RunUntilMarker waits for.
    void Marker(const SignalCase& c) {
        if (ForBluetooth(c))
            Send(userOwner_.get(), kBluetoothPath, kScanner, "NewZephBleData", Text("marker"));
        else if (c.systemBus)
            Send(systemOwner_.get(), "/org/freedesktop/network1/link/_39", kProperties, "PropertiesChanged",
                 LinkChanges(kLink, {{"OperationalState", "routable"}}));
        else
            Send(userOwner_.get(), kNetworkPath, kWiFi, "SSIDChanged", Text("marker"));
    }

    // Because Send waited for the Ping reply, the case's signal was routed before the marker was
    // sent, so it arrives first even when the two came from different connections.
    std::vector<std::string> RunUntilMarker(const SignalCase& c) {
        const std::string marker = ForBluetooth(c) ? "ble(marker)"
                                   : c.systemBus   ? "link(9,routable)"
                                                   : "ssid(marker)";
        // EXPECT rather than ASSERT: on timeout the test is marked failed but still goes on to
        // compare the record.
        EXPECT_TRUE(
            fiorin_test::RunUntil(loop_.get(), [&] { return !raised_.empty() && raised_.back() == marker; }));
        auto raised = raised_;
        // The marker is dropped only when it is the last entry; after a timeout the whole record
        // is compared and the difference is shown.
        if (!raised.empty() && raised.back() == marker) raised.pop_back();
        return raised;
    }

    // Declared first, so it is constructed before and destroyed after every connection and
    // listener below.
    testbench::PrivateBuses buses_;
    base::Event loop_;
    base::Bus userOwner_, userOther_, systemOwner_, systemOther_;
    std::unique_ptr<Dbus::DbusListenerNetworkVelmora> network_;
    std::unique_ptr<Dbus::DbusListenerNetworkd> networkd_;
    std::unique_ptr<Dbus::DbusListenerBluetooth> bluetooth_;
    // Filled by the subscribers during RunUntil and read by RunUntilMarker.
    std::vector<std::string> raised_;
};

TEST_P(ListenersTest, RaisesOnlyTheSignalsItHandles) {
    const SignalCase& c = GetParam();
    // The bus comes from systemBus, and the connection from whether the case is sent by the name's
    // owner.
    sd_bus* sender = c.systemBus ? (c.fromOwner ? systemOwner_.get() : systemOther_.get())
                                 : (c.fromOwner ? userOwner_.get() : userOther_.get());
    Send(sender, c.path, c.interface, c.member, c.body);
    Marker(c);
    EXPECT_EQ(RunUntilMarker(c), c.raised);
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Signals, ListenersTest, ::testing::ValuesIn(kSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A listener keeps its first connection; one whose bus cannot be opened has nothing to attach.
TEST(ListenerConnectTest, SecondConnectAndUnreachableBus) {
    // Declared before the listener, so it outlives the listener.
    testbench::PrivateBuses buses;
    base::Event loop;
    ASSERT_GE(sd_event_new(loop.out()), 0);
    Dbus::DbusListenerNetworkd networkd(loop.get());
    ASSERT_EQ(networkd.Connect(false), 0);
    sd_bus* first = networkd.GetBus();
    // A second Connect gives -1 whatever bus is asked for, and the first bus stays in place.
    EXPECT_EQ(networkd.Connect(false), -1);
    EXPECT_EQ(networkd.Connect(true), -1);
    EXPECT_EQ(networkd.GetBus(), first);

    const std::string saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Points the system bus at a socket path that does not exist, so the new listener's
    // Connect(false) fails with -2 and leaves GetBus null.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    Dbus::DbusListenerNetworkd unreachable(loop.get());
    EXPECT_EQ(unreachable.Connect(false), -2);
    EXPECT_EQ(unreachable.GetBus(), nullptr);
    // Puts back the saved address for whatever runs next in the process.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
}

}  // namespace
