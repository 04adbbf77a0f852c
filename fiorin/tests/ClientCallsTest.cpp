// The Bluetooth and network clients: each wrapper names its own member, reaches the fakes with
// its arguments, and keeps its outputs when the neighbour is not there or answers another type.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BluetoothDaemonDbusHandler.h"
#include "CallRecorder.h"
#include "Neighbours.h"
#include "NetworkUtils.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "testing/CaseNames.h"
#include "testing/TempDir.h"

namespace {

using testbench::cases::operator<<;
using Bluetoothd::BluetoothDaemonDbusHandler;
using clients::Kind;
using clients_test::Recorded;
using fiorin_test::NeighbourOptions;
using fiorin_test::Neighbours;
namespace bt = Bluetoothd::contract;
namespace net = Networkd::contract;

// One client wrapper call and the single row the recorder must hold after it.
struct RowCase {
    const char* name;
    std::function<void()> call;
    Recorded row;
};

// Rows for the Bluetooth daemon: fixed service and path, with the interface, member and kind as
// given and the timeout left at its default.
Recorded Bt(const char* interface, const char* member, Kind kind) {
    return {bt::kServiceName, bt::kPath, interface, member, kind};
}
// Rows for the network daemon: always the wifi interface; timeoutUsec stays 0 unless a call passes
// its own bound.
Recorded Net(const char* member, Kind kind, uint64_t timeoutUsec = 0) {
    return {net::kServiceName, net::kPath, net::wifi::kInterface, member, kind, timeoutUsec};
}

// The lambdas capture nothing, so the output parameters are statics that outlive the list; their
// values are never checked, only the recorded row.
std::vector<RowCase> RowCases() {
    using H = BluetoothDaemonDbusHandler;
    const char* radio = bt::radio::kInterface;
    const char* advert = bt::advert::kInterface;
    const char* scanner = bt::scanner::kInterface;
    static bool b;
    static int32_t i;
    static uint32_t u;
    static std::string s;
    static int32_t result;
    return {
        {"SetPowered", [] { H::SetPowered(true); }, Bt(radio, bt::radio::Powered.Name(), Kind::Set)},
        {"GetPowered", [] { H::GetPowered(b); }, Bt(radio, bt::radio::Powered.Name(), Kind::Get)},
        {"SetDiscoverable", [] { H::SetDiscoverable(true); },
         Bt(radio, bt::radio::Discoverable.Name(), Kind::Set)},
        {"GetDiscoverable", [] { H::GetDiscoverable(b); },
         Bt(radio, bt::radio::Discoverable.Name(), Kind::Get)},
        {"SetPairable", [] { H::SetPairable(true); }, Bt(radio, bt::radio::Pairable.Name(), Kind::Set)},
        {"GetPairable", [] { H::GetPairable(b); }, Bt(radio, bt::radio::Pairable.Name(), Kind::Get)},
        {"SetAdvertising", [] { H::SetAdvertising(true); },
         Bt(advert, bt::advert::Advertising.Name(), Kind::Set)},
        {"GetAdvertising", [] { H::GetAdvertising(b); },
         Bt(advert, bt::advert::Advertising.Name(), Kind::Get)},
        {"SetAdvertSchema", [] { H::SetAdvertSchema(4); },
         Bt(advert, bt::advert::AdvertSchema.Name(), Kind::Set)},
        {"GetAdvertSchema", [] { H::GetAdvertSchema(i); },
         Bt(advert, bt::advert::AdvertSchema.Name(), Kind::Get)},
        {"SetAutoScan", [] { H::SetAutoScan(true); }, Bt(scanner, bt::scanner::AutoScan.Name(), Kind::Set)},
        {"GetAutoScan", [] { H::GetAutoScan(b); }, Bt(scanner, bt::scanner::AutoScan.Name(), Kind::Get)},
        {"SetAutoScanRateSecs", [] { H::SetAutoScanRateSecs(5); },
         Bt(scanner, bt::scanner::AutoScanRateSecs.Name(), Kind::Set)},
        {"GetAutoScanRateSecs", [] { H::GetAutoScanRateSecs(i); },
         Bt(scanner, bt::scanner::AutoScanRateSecs.Name(), Kind::Get)},
        {"GetScannedDevices", [] { H::GetScannedDevices(s); },
         Bt(scanner, bt::scanner::ScannedDevices.Name(), Kind::Get)},
        {"GetRemoteCameras", [] { H::GetRemoteCameras(s); },
         Bt(scanner, bt::scanner::RemoteCameras.Name(), Kind::Get)},
        {"Scan", [] { H::Scan(s); }, Bt(scanner, bt::scanner::Scan.Name(), Kind::Call)},
        {"ReadZephBle", [] { H::ReadZephBle(); }, Bt(scanner, bt::scanner::ReadZephBle.Name(), Kind::Call)},
        {"ConfigZephBle", [] { H::ConfigZephBle("mac"); },
         Bt(radio, bt::radio::ConfigZephBle.Name(), Kind::Call)},
        {"ChangeMode", [] { NetworkUtils::ChangeMode("Client"); },
         Net(net::wifi::ChangeMode.Name(), Kind::Call)},
        // The one call with a bound of its own: it runs only on the connection worker.
        {"Connect", [] { NetworkUtils::Connect("ssid", "pw", result); },
         Net(net::wifi::Connect.Name(), Kind::Call, NetworkUtils::kJoinBoundUsec)},
        {"GetMode", [] { NetworkUtils::GetMode(s, result); }, Net(net::wifi::Mode.Name(), Kind::Get)},
        {"GetSSID", [] { NetworkUtils::GetSSID(s, result); }, Net(net::wifi::SSID.Name(), Kind::Get)},
        {"GetIPAddress", [] { NetworkUtils::GetIPAddress(s); }, Net(net::wifi::IPAddress.Name(), Kind::Get)},
        {"GetWiFiConnectedClients", [] { NetworkUtils::GetWiFiConnectedClients(u); },
         Net(net::wifi::WiFiConnectedClients.Name(), Kind::Get)},
    };
}

class ClientRowsTest : public ::testing::TestWithParam<RowCase> {};

// Exactly one recorded call per wrapper, equal field by field to the row, so a wrapper with the
// wrong interface, member, kind or bound fails.
TEST_P(ClientRowsTest, EveryCallNamesItsOwnMember) {
    clients_test::CallRecorder recorder;
    GetParam().call();
    ASSERT_EQ(recorder.Calls().size(), 1u);
    EXPECT_EQ(recorder.Calls().back(), GetParam().row);
}

// No name generator is passed, so gtest numbers these cases by their position in RowCases().
INSTANTIATE_TEST_SUITE_P(Wrappers, ClientRowsTest, ::testing::ValuesIn(RowCases()));

class BluetoothClientTest : public ::testing::Test {
protected:
    // Held for the whole of each test; the daemon-less test starts no neighbour on it.
    testbench::PrivateBuses buses_;
};

TEST_F(BluetoothClientTest, ReadsAndCallsReachTheBluetoothDaemonWithTheirArguments) {
    // Two camera documents in a set order; the Bluetooth neighbour is given both, and the reads
    // below must return them in that order.
    const nlohmann::json zeph = fiorin_test::CameraDocument("AA:BB:CC:00:00:07", "Zeph-1", "Orvo Zeph");
    const nlohmann::json tesk = fiorin_test::CameraDocument("AA:BB:CC:00:00:02", "Tesk-1", "Tesk");
    NeighbourOptions options;
    // Only the Bluetooth neighbour is started, so the network and settings neighbours are absent.
    options.withNetwork = options.withSettings = false;
    options.bluetooth = {{"cameras", {zeph, tesk}}};
    Neighbours n(options);

    std::string cameras;
    ASSERT_GE(BluetoothDaemonDbusHandler::GetRemoteCameras(cameras), 0);
    EXPECT_EQ(nlohmann::json::parse(cameras), nlohmann::json::array({zeph, tesk}));
    std::string devices;
    // Scan must hand back the same text as GetRemoteCameras for this neighbour.
    ASSERT_GE(BluetoothDaemonDbusHandler::Scan(devices), 0);
    EXPECT_EQ(devices, cameras);

    EXPECT_GE(BluetoothDaemonDbusHandler::ReadZephBle(), 0);
    EXPECT_GE(BluetoothDaemonDbusHandler::ConfigZephBle("AA:BB:CC:00:00:07"), 0);
    // The daemon refuses other models and unknown devices; the client hands the refusal on.
    EXPECT_LT(BluetoothDaemonDbusHandler::ConfigZephBle("AA:BB:CC:00:00:02"), 0);
    EXPECT_LT(BluetoothDaemonDbusHandler::ConfigZephBle("00:00:00:00:00:00"), 0);
    // All three ConfigZephBle calls are recorded with their MAC, including the two refused ones,
    // so the refusals come from the daemon after each call arrived.
    EXPECT_EQ(n.Arguments(n.Bluetooth(), fiorin_test::kBluetoothPath, "ConfigZephBle"),
              (std::vector<std::vector<std::string>>{
                  {"AA:BB:CC:00:00:07"}, {"AA:BB:CC:00:00:02"}, {"00:00:00:00:00:00"}}));
    EXPECT_EQ(n.Bluetooth().MethodCalls(fiorin_test::kBluetoothPath, "ReadZephBle").size(), 1u);

    // A write goes to its own interface and property and reads back.
    ASSERT_GE(BluetoothDaemonDbusHandler::SetAutoScanRateSecs(30), 0);
    ASSERT_GE(BluetoothDaemonDbusHandler::SetAdvertSchema(4), 0);
    ASSERT_GE(BluetoothDaemonDbusHandler::SetPairable(false), 0);
    // Outputs start at values unlike the expected ones, so each read must overwrite them; powered
    // starts false, so a true read must come from the daemon.
    int32_t rate = 0, schema = 0;
    bool pairable = true, powered = false;
    EXPECT_GE(BluetoothDaemonDbusHandler::GetAutoScanRateSecs(rate), 0);
    EXPECT_GE(BluetoothDaemonDbusHandler::GetAdvertSchema(schema), 0);
    EXPECT_GE(BluetoothDaemonDbusHandler::GetPairable(pairable), 0);
    EXPECT_GE(BluetoothDaemonDbusHandler::GetPowered(powered), 0);
    EXPECT_EQ(rate, 30);
    EXPECT_EQ(schema, 4);
    EXPECT_FALSE(pairable);
    EXPECT_TRUE(powered);
}

TEST_F(BluetoothClientTest, AValueOfAnotherTypeFailsAndLeavesTheOutput) {
    NeighbourOptions options;
    options.withNetwork = options.withSettings = false;
    // The set option gives RemoteCameras an "i" value and AdvertSchema an "s" value, each of a
    // type its getter does not expect.
    options.bluetooth = {{"set", {{"RemoteCameras", {"i", 3}}, {"AdvertSchema", {"s", "three"}}}}};
    Neighbours n(options);
    std::string cameras = "kept";
    int32_t schema = 7;
    EXPECT_LT(BluetoothDaemonDbusHandler::GetRemoteCameras(cameras), 0);
    EXPECT_LT(BluetoothDaemonDbusHandler::GetAdvertSchema(schema), 0);
    EXPECT_EQ(cameras, "kept");
    EXPECT_EQ(schema, 7);
}

// No Neighbours is built, so nothing answers on the buses; each call must return a negative value
// and leave its outputs as set.
TEST_F(BluetoothClientTest, WithoutTheDaemonEveryCallFailsAndKeepsItsOutputs) {
    std::string cameras = "kept", devices = "kept";
    bool autoScan = true;
    EXPECT_LT(BluetoothDaemonDbusHandler::GetRemoteCameras(cameras), 0);
    EXPECT_LT(BluetoothDaemonDbusHandler::Scan(devices), 0);
    EXPECT_LT(BluetoothDaemonDbusHandler::GetAutoScan(autoScan), 0);
    EXPECT_LT(BluetoothDaemonDbusHandler::SetAutoScan(false), 0);
    EXPECT_LT(BluetoothDaemonDbusHandler::ReadZephBle(), 0);
    EXPECT_LT(BluetoothDaemonDbusHandler::ConfigZephBle("AA:BB:CC:00:00:07"), 0);
    EXPECT_EQ(cameras, "kept");
    EXPECT_EQ(devices, "kept");
    EXPECT_TRUE(autoScan);
}

TEST_F(BluetoothClientTest, ListenPassesOnTheScannerChangesOnly) {
    NeighbourOptions options;
    options.withNetwork = options.withSettings = false;
    Neighbours n(options);
    base::Event loop;
    ASSERT_GE(sd_event_new(loop.out()), 0);
    {
        BluetoothDaemonDbusHandler handler(loop.get());
        std::vector<std::map<std::string, bool>> seen;
        // Keeps only the boolean values of each change, as a name-to-value map, one map per
        // signal.
        handler.PropertiesChangedSignal.connect([&](sdbus_utils::PropertyMap& changed) {
            std::map<std::string, bool> values;
            for (const auto& [name, value] : changed)
                if (const bool* b = std::any_cast<bool>(&value)) values[name] = *b;
            seen.push_back(values);
        });
        ASSERT_EQ(handler.Listen(), 0);
        // dbusmock announces every write with PropertiesChanged on the written interface.
        ASSERT_GE(BluetoothDaemonDbusHandler::SetPowered(false), 0);
        ASSERT_GE(BluetoothDaemonDbusHandler::SetAutoScan(false), 0);
        EXPECT_TRUE(fiorin_test::RunUntil(loop.get(), [&] { return !seen.empty(); }));
        // One more loop turn after the first signal gives a late Powered change a chance to arrive
        // before the comparison.
        sd_event_run(loop.get(), 100 * 1000);
        EXPECT_EQ(seen, (std::vector<std::map<std::string, bool>>{{{"AutoScan", false}}}));
    }
}

TEST_F(BluetoothClientTest, ListenWithoutABusFailsAndSaysSo) {
    base::Event loop;
    ASSERT_GE(sd_event_new(loop.out()), 0);
    // The real session bus address is saved and restored once the handler is gone, so later tests
    // see their own buses.
    const std::string address = getenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    base::LogCapture log;
    {
        BluetoothDaemonDbusHandler handler(loop.get());
        EXPECT_LT(handler.Listen(), 0);
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // The expected log text includes the function signature.
    EXPECT_TRUE(log.Contains("Failed to connect to the dbus, int BluetoothDaemonDbusHandler::Listen()"));
}

class NetworkClientTest : public ::testing::Test {
protected:
    testbench::PrivateBuses buses_;
};

TEST_F(NetworkClientTest, CallsAndReadsReachTheNetworkDaemon) {
    NeighbourOptions options;
    options.withBluetooth = options.withSettings = false;
    // The network neighbour starts in Host mode with SSID "Office" and address 10.0.0.5.
    options.network = {{"mode", "Host"}, {"ssid", "Office"}, {"ip", "10.0.0.5"}};
    Neighbours n(options);

    std::string mode, ssid, address;
    int32_t result = -1;
    EXPECT_GE(NetworkUtils::GetMode(mode, result), 0);
    EXPECT_GE(result, 0);
    EXPECT_GE(NetworkUtils::GetSSID(ssid, result), 0);
    // GetIPAddress is pinned to return exactly 1 here, not just a value of at least 0.
    EXPECT_EQ(NetworkUtils::GetIPAddress(address), 1);
    // Starts at 9, so reading 0 proves the value came from the daemon.
    uint32_t clients = 9;
    EXPECT_GE(NetworkUtils::GetWiFiConnectedClients(clients), 0);
    EXPECT_EQ(mode, "Host");
    EXPECT_EQ(ssid, "Office");
    EXPECT_EQ(address, "10.0.0.5");
    EXPECT_EQ(clients, 0u);

    EXPECT_GE(NetworkUtils::ChangeMode("Client"), 0);
    // The password with a blank in it must arrive as one unchanged second argument.
    EXPECT_GE(NetworkUtils::Connect("Cam-1", "s3cret pass", result), 0);
    EXPECT_GE(result, 0);
    EXPECT_EQ(n.Arguments(n.Network(), fiorin_test::kNetworkPath, "ChangeMode"),
              (std::vector<std::vector<std::string>>{{"Client"}}));
    EXPECT_EQ(n.Arguments(n.Network(), fiorin_test::kNetworkPath, "Connect"),
              (std::vector<std::vector<std::string>>{{"Cam-1", "s3cret pass"}}));
}

TEST_F(NetworkClientTest, ARefusedOrMistypedAnswerIsNegativeAndKeepsTheOutputs) {
    NeighbourOptions options;
    options.withBluetooth = options.withSettings = false;
    // "fail" makes the neighbour refuse Connect and ChangeMode; "set" gives Mode an "i" value and
    // IPAddress a "u" value instead of strings.
    options.network = {{"fail", {"Connect", "ChangeMode"}},
                       {"set", {{"Mode", {"i", 1}}, {"IPAddress", {"u", 7}}}}};
    Neighbours n(options);
    std::string mode = "kept", address = "kept";
    int32_t result = 0;
    base::LogCapture log;
    EXPECT_LT(NetworkUtils::GetMode(mode, result), 0);
    EXPECT_LT(result, 0);
    EXPECT_TRUE(log.Contains(": sd_bus_get_property failed"));
    EXPECT_LT(NetworkUtils::GetIPAddress(address), 0);
    EXPECT_TRUE(log.Contains("Failed to call getProperty: GetIPAddress"));
    EXPECT_EQ(mode, "kept");
    EXPECT_EQ(address, "kept");
    EXPECT_LT(NetworkUtils::ChangeMode("Client"), 0);
    // Reset so that a negative result must come from the refused Connect itself.
    result = 0;
    EXPECT_LT(NetworkUtils::Connect("Cam-1", "pw", result), 0);
    EXPECT_LT(result, 0);
}

// Even with no daemon, GetMode and GetSSID write a negative value into result while leaving the
// string outputs untouched.
TEST_F(NetworkClientTest, WithoutTheDaemonTheReadsFailAndStoreTheirResult) {
    std::string mode = "kept", ssid = "kept", address = "kept";
    int32_t result = 0;
    EXPECT_LT(NetworkUtils::GetMode(mode, result), 0);
    EXPECT_LT(result, 0);
    result = 0;
    EXPECT_LT(NetworkUtils::GetSSID(ssid, result), 0);
    EXPECT_LT(result, 0);
    EXPECT_LT(NetworkUtils::GetIPAddress(address), 0);
    EXPECT_EQ(mode, "kept");
    EXPECT_EQ(ssid, "kept");
    EXPECT_EQ(address, "kept");
}

struct IpCase {
    const char* name;
    const char* address;
    bool valid;
};

class IsValidIpTest : public ::testing::TestWithParam<IpCase> {};

TEST_P(IsValidIpTest, AcceptsDottedIpv4OtherThanTheZeroAddress) {
    EXPECT_EQ(NetworkUtils::IsValidIp(GetParam().address), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Addresses, IsValidIpTest,
                         ::testing::Values(IpCase{"camera", "192.168.1.1", true},
                                           IpCase{"broadcast", "255.255.255.255", true},
                                           IpCase{"zero", "0.0.0.0", false}, IpCase{"empty", "", false},
                                           IpCase{"partAbove255", "192.168.1.256", false},
                                           IpCase{"threeParts", "192.168.1", false},
                                           IpCase{"ipv6", "::1", false},
                                           IpCase{"trailingBlank", "192.168.1.1 ", false},
                                           IpCase{"hostName", "camera.local", false}));

struct LinksCase {
    const char* name;
    const char* output;
    std::map<std::string, std::string> links;
};

class ParseLinksTest : public ::testing::TestWithParam<LinksCase> {};

// Maps each line's first field (index) to its second (name); a repeated index keeps the later
// name, and lines with fewer than two fields are skipped.
TEST_P(ParseLinksTest, TakesIndexAndNameOfEveryLineWithTwoFields) {
    EXPECT_EQ(NetworkUtils::ParseLinks(GetParam().output), GetParam().links);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ParseLinksTest,
    ::testing::Values(
        LinksCase{"networkctl",
                  "  1 lo    loopback carrier  unmanaged\n  3 wlan0 wlan     routable configured\n",
                  {{"1", "lo"}, {"3", "wlan0"}}},
        LinksCase{"leadingBlanksAndRuns", "  3 wlan0     wlan   routable    configured", {{"3", "wlan0"}}},
        LinksCase{"laterIndexWins", "2 eth0 ether\n2 eth1 ether\n", {{"2", "eth1"}}},
        LinksCase{"shortAndEmptyLines", "\n   \n7\n8 usb0\n", {{"8", "usb0"}}},
        LinksCase{"nothing", "", {}}));

// Puts the temporary directory first on PATH for each test and restores the saved PATH afterwards.
class ListLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = getenv("PATH");
        setenv("PATH", (dir_.Path() + ":" + path_).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", path_.c_str(), 1); }

    // Writes a shell script named networkctl into the directory and makes it executable with mode
    // 0755.
    void Fake(const std::string& body) {
        const std::string script = dir_ / "networkctl";
        testbench::WriteFile(script, "#!/bin/sh\n" + body);
        chmod(script.c_str(), 0755);
    }

    testbench::TempDir dir_{"fiorin-networkctl"};
    std::string path_;
};

TEST_F(ListLinksTest, RunsNetworkctlWithItsArgumentsAndParsesTheList) {
    // The script writes its own arguments, one per line, to an args file beside it before printing
    // two links.
    Fake(
        "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
        "echo '  1 lo    loopback carrier  unmanaged'\necho '  3 wlan0 wlan     routable configured'\n");
    EXPECT_EQ(NetworkUtils::ListLinks(), (std::map<std::string, std::string>{{"1", "lo"}, {"3", "wlan0"}}));
    // ListLinks must run networkctl with exactly these three arguments in this order.
    EXPECT_EQ(testbench::ReadFile(dir_ / "args"), "list\n--no-pager\n--no-legend\n");
}

TEST_F(ListLinksTest, AToolThatCannotRunOrHangsGivesNoLinks) {
    // PATH holds only the empty directory, so networkctl cannot be found at all.
    setenv("PATH", dir_.Path().c_str(), 1);  // no networkctl anywhere
    EXPECT_TRUE(NetworkUtils::ListLinks().empty());
    setenv("PATH", (dir_.Path() + ":" + path_).c_str(), 1);
    // The script prints one link and then sleeps for 60 s; the line printed before the hang must
    // not be returned.
    Fake("echo '3 wlan0 wlan routable'\nexec /bin/sleep 60\n");
    EXPECT_TRUE(NetworkUtils::ListLinks().empty());
}

}  // namespace
