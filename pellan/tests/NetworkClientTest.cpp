#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CallRecorder.h"
#include "NetworkDaemonDbusHandler.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "clients/NetworkContract.h"
#include "testing/CaseNames.h"
#include "testing/DbusMock.h"
#include "testing/PrivateBus.h"

namespace {

using H = Networkd::NetworkDaemonDbusHandler;
using Map = sdbus_utils::TypedPropertyMap;
using testbench::cases::operator<<;
namespace wifi = Networkd::contract::wifi;

std::unique_ptr<testbench::DbusMock> StartNetwork(const std::string& parameters = "{}") {
    return std::make_unique<testbench::DbusMock>(testbench::BenchStandIn("network", parameters));
}

// Sends one PropertiesChanged with the given texts as "s" values.
void Change(testbench::DbusMock& network, const std::vector<std::pair<std::string, std::string>>& values) {
    // Each step runs only if the previous one succeeded, so the error reported at the end is the
    // first failure's.
    base::Message request, reply;
    base::Error error;
    sd_bus* bus = network.Bus();
    int r = sd_bus_message_new_method_call(bus, request.out(), Networkd::contract::kServiceName,
                                           Networkd::contract::kPath, "com.velmora.Network1.Mock", "Change");
    if (r >= 0) r = sd_bus_message_open_container(request.get(), 'a', "{sv}");
    for (const auto& [name, value] : values) {
        if (r >= 0) r = sd_bus_message_append(request.get(), "{sv}", name.c_str(), "s", value.c_str());
    }
    if (r >= 0) r = sd_bus_message_close_container(request.get());
    if (r >= 0) r = sd_bus_call(bus, request.get(), 0, error.get(), reply.out());
    ASSERT_GE(r, 0) << error.Text(r);
}

void SetAccessPoints(testbench::DbusMock& network, uint32_t count) {
    base::Message reply;
    base::Error error;
    ASSERT_GE(sd_bus_call_method(network.Bus(), Networkd::contract::kServiceName, Networkd::contract::kPath,
                                 "com.velmora.Network1.Mock", "SetAccessPoints", error.get(), reply.out(),
                                 "u", count),
              0);
}

std::string Text(const Map& map, const std::string& name) {
    auto it = map.find(name);
    if (it == map.end()) return "<none>";
    return it->second.first + ":" + std::any_cast<std::string>(it->second.second);
}

class NetworkClientTest : public ::testing::Test {
protected:
    // Emissions are delivered only while a test runs event_ in WaitChanges.
    void SetUp() override {
        ASSERT_GE(sd_event_new(event_.out()), 0);
        client_ = std::make_unique<H>(event_.get());
        client_->NetworkPropertiesChangedSignal.connect([this](Map map) { changes_.push_back(map); });
    }
    // Runs the loop until `count` emissions arrived, or for at most five seconds.
    void WaitChanges(size_t count) {
        // sd_event_run's timeout is in microseconds, so 100 runs of 50 ms each make the five
        // seconds.
        for (int i = 0; i < 100 && changes_.size() < count; ++i) sd_event_run(event_.get(), 50000);
    }

    // Members are destroyed in reverse order, so the handler goes before the event loop and the
    // buses it uses.
    testbench::PrivateBuses buses_;
    base::Event event_;
    std::unique_ptr<H> client_;
    std::vector<Map> changes_;
};

TEST_F(NetworkClientTest, EachChangeIsOneEmissionOfWhatItCarries) {
    auto network = StartNetwork(R"({"ssid": "unit-ap", "ip": "192.168.42.1"})");
    // Listen comes before Change, or the first signal could go unseen.
    ASSERT_EQ(client_->Listen(), 0);
    Change(*network, {{wifi::SSID.Name(), "cam-ap"}});
    WaitChanges(1);
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_EQ(changes_[0].size(), 1u);
    EXPECT_EQ(Text(changes_[0], wifi::SSID.Name()), "s:cam-ap");

    Change(*network, {{wifi::SSID.Name(), "other"}, {wifi::IPAddress.Name(), "10.0.0.2"}});
    WaitChanges(2);
    ASSERT_EQ(changes_.size(), 2u);
    EXPECT_EQ(changes_[1].size(), 2u);
    EXPECT_EQ(Text(changes_[1], wifi::IPAddress.Name()), "s:10.0.0.2");

    Map all;
    ASSERT_GE(H::GetAllNetworkProperties(all), 0);
    EXPECT_EQ(Text(all, wifi::SSID.Name()), "s:other");
    EXPECT_EQ(Text(all, wifi::IPAddress.Name()), "s:10.0.0.2");
}

// Listen succeeds with no daemon on the bus, and GetAll fails while leaving the map empty. A
// daemon that starts afterwards must still reach the handler's signal.
TEST_F(NetworkClientTest, ADaemonStartingLaterIsFollowed) {
    base::LogCapture log;
    EXPECT_EQ(client_->Listen(), 0);
    Map all;
    EXPECT_LT(H::GetAllNetworkProperties(all), 0);
    EXPECT_TRUE(all.empty());
    auto network = StartNetwork();
    Change(*network, {{wifi::SSID.Name(), "late"}});
    WaitChanges(1);
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_EQ(Text(changes_[0], wifi::SSID.Name()), "s:late");
}

struct AccessPointsCase {
    std::string name;
    uint32_t served;
    size_t read;
};

class AccessPointsTest : public NetworkClientTest, public ::testing::WithParamInterface<AccessPointsCase> {};

TEST_P(AccessPointsTest, ReadsEveryRecordUpToTheCap) {
    const AccessPointsCase& c = GetParam();
    auto network = StartNetwork();
    SetAccessPoints(*network, c.served);
    // The stale entry shows that the result replaces what the vector held instead of being
    // appended to it.
    std::vector<Networkd::AccessPoint> points{{"stale", 1, 1, true}};
    EXPECT_GE(H::GetAccessPoints(points), 0);
    ASSERT_EQ(points.size(), c.read);
    for (size_t n = 0; n < points.size(); ++n) {
        EXPECT_EQ(points[n].ssid, "ap" + std::to_string(n));
        EXPECT_EQ(points[n].first, static_cast<int32_t>(n));
        EXPECT_EQ(points[n].second, -static_cast<int32_t>(n));
        EXPECT_EQ(points[n].flag, n % 2 == 1);
    }
}

// 300 served and 256 read shows the reader stops at 256 records.
INSTANTIATE_TEST_SUITE_P(Network, AccessPointsTest,
                         ::testing::Values(AccessPointsCase{"None", 0, 0}, AccessPointsCase{"Three", 3, 3},
                                           AccessPointsCase{"ThreeHundredCutAt256", 300, 256}));

// With no daemon, the call fails, the stale entry is cleared, and one line logs the failing call.
TEST_F(NetworkClientTest, NoDaemonGivesNoAccessPointsAndTheFailureLine) {
    base::LogCapture log;
    std::vector<Networkd::AccessPoint> points{{"stale", 1, 1, true}};
    EXPECT_LT(H::GetAccessPoints(points), 0);
    EXPECT_TRUE(points.empty());
    // The function's name is as the compiler spells it (GCC and clang space its parameters apart).
    const auto lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const base::LogCapture::Line& line) {
        // rfind(prefix, 0) == 0 tests whether the line starts with the function's full signature.
        return line.text.rfind("static int Networkd::NetworkDaemonDbusHandler::GetAccessPoints(", 0) == 0 &&
               line.text.find("): sd_bus_get_property VELMORA_NETMAN_PROP_APS failed") != std::string::npos;
    }));
}

// Every wrapper names its own member and kind, and a failure logs the constant of its row.
struct WrapperCase {
    // name names the case; call runs one wrapper; member and kind are what the recorder must see.
    std::string name;
    std::function<int()> call;
    std::string member;
    clients::Kind kind;
    std::string failure;  // a fragment of the line a failure logs; empty: none is logged
};

class NetworkWrapperTest : public ::testing::TestWithParam<WrapperCase> {};

TEST_P(NetworkWrapperTest, CallsItsOwnMember) {
    const WrapperCase& c = GetParam();
    // Every call fails with -EIO and the text "refused", so each wrapper returns negative and
    // takes its failure path; the SetMode and GetMode fragments include that text.
    clients_test::CallRecorder recorder(-EIO, "refused");
    clients::ScopedCallObserver observe(recorder);
    base::LogCapture log;
    EXPECT_LT(c.call(), 0);
    ASSERT_EQ(recorder.Calls().size(), 1u);
    EXPECT_EQ(recorder.Calls()[0],
              (clients_test::Recorded{Networkd::contract::kServiceName, Networkd::contract::kPath,
                                      wifi::kInterface, c.member, c.kind, 0}));
    if (!c.failure.empty()) {
        EXPECT_TRUE(log.Contains(c.failure)) << c.failure;
    }
}

// These namespace-scope variables are the out-parameters of the getter rows; captureless lambdas
// can use them without capturing them.
std::string s;
std::vector<std::string> list;
uint32_t u = 0;
bool b = false;
using K = clients::Kind;

// The GetAllNetworkProperties row has an empty member and an empty fragment, so no member name or
// log line is checked for it.
INSTANTIATE_TEST_SUITE_P(
    Network, NetworkWrapperTest,
    ::testing::Values(
        WrapperCase{"Scan", [] { return H::Scan(); }, wifi::Scan.Name(), K::Call,
                    "Scan(): sd_bus_call_method VELMORA_NETMAN_METHOD_SCAN failed"},
        WrapperCase{"Connect", [] { return H::Connect("ap", "secret"); }, wifi::Connect.Name(), K::Call,
                    "sd_bus_call_method VELMORA_NETMAN_METHOD_CONNECT failed"},
        WrapperCase{"WiFiDisconnect", [] { return H::WiFiDisconnect(); }, wifi::Disconnect.Name(), K::Call,
                    "sd_bus_call_method VELMORA_NETMAN_METHOD_DISCONNECT failed"},
        WrapperCase{"SetMode", [] { return H::SetMode("Host"); }, wifi::Mode.Name(), K::Set,
                    "sdbus_utils::SetProperty VELMORA_NETMAN_PROP_MODE failed refused"},
        WrapperCase{"GetMode", [] { return H::GetMode(s); }, wifi::Mode.Name(), K::Get,
                    "sdbus_utils::GetProperty VELMORA_NETMAN_PROP_MODE failed refused"},
        WrapperCase{"SetSSID", [] { return H::SetSSID("ap"); }, wifi::SSID.Name(), K::Set,
                    "SetProperty VELMORA_NETMAN_PROP_SSID failed"},
        WrapperCase{"GetSSID", [] { return H::GetSSID(s); }, wifi::SSID.Name(), K::Get,
                    "GetProperty VELMORA_NETMAN_PROP_SSID failed"},
        WrapperCase{"SetFrequency", [] { return H::SetFrequency("5.0"); }, wifi::WiFiFrequency.Name(), K::Set,
                    "SetProperty VELMORA_NETMAN_PROP_FREQ failed"},
        WrapperCase{"GetFrequency", [] { return H::GetFrequency(s); }, wifi::WiFiFrequency.Name(), K::Get,
                    "GetProperty VELMORA_NETMAN_PROP_FREQ failed"},
        WrapperCase{"GetAvailableFrequencies", [] { return H::GetAvailableFrequencies(list); },
                    wifi::WiFiAvailableFrequencies.Name(), K::Get,
                    "GetProperty VELMORA_NETMAN_PROP_AV_FREQS failed"},
        WrapperCase{"GetClients", [] { return H::GetClients(u); }, wifi::WiFiConnectedClients.Name(), K::Get,
                    "GetProperty VELMORA_NETMAN_PROP_CLIENTS failed"},
        WrapperCase{"GetIpAddress", [] { return H::GetIpAddress(s); }, wifi::IPAddress.Name(), K::Get,
                    "GetProperty VELMORA_NETMAN_PROP_IP failed"},
        WrapperCase{"GetMacAddress", [] { return H::GetMacAddress(s); }, wifi::MacAddress.Name(), K::Get,
                    "GetProperty VELMORA_NETMAN_PROP_MAC failed"},
        WrapperCase{"GetSignal", [] { return H::GetSignal(u); }, wifi::WiFiSignal.Name(), K::Get,
                    "GetProperty VELMORA_NETMAN_PROP_SIG failed"},
        WrapperCase{"GetClientState", [] { return H::GetClientState(u); }, wifi::WiFiClientState.Name(),
                    K::Get, "GetProperty VELMORA_NETMAN_PROP_CLIENT_STATE failed"},
        WrapperCase{"GetClientSSID", [] { return H::GetClientSSID(s); }, wifi::ClientSSID.Name(), K::Get,
                    "GetProperty VELMORA_NETMAN_PROP_SSID failed"},
        WrapperCase{"SetPower", [] { return H::SetPower(1); }, wifi::WiFiState.Name(), K::Set,
                    "SetProperty VELMORA_NETMAN_PROP_STATE failed"},
        WrapperCase{"GetPower", [] { return H::GetPower(u); }, wifi::WiFiState.Name(), K::Get,
                    "GetProperty VELMORA_NETMAN_PROP_STATE failed"},
        WrapperCase{"GetAccessPointInitialised", [] { return H::GetAccessPointInitialised(b); },
                    wifi::WiFiAccessPointInitialised.Name(), K::Get,
                    "GetProperty VELMORA_NETMAN_PROP_STATE failed"},
        WrapperCase{"GetAllNetworkProperties",
                    [] {
                        // The map is local to the lambda; only the call's result is checked.
                        Map map;
                        return H::GetAllNetworkProperties(map);
                    },
                    "", K::GetAll, ""}));

}  // namespace
