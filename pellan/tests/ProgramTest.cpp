#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BluezFake.h"
#include "MakerIdentity.h"
#include "StartUp.h"
#include "base/FloodLog.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "clients/BluetoothContract.h"
#include "testing/CaseNames.h"
#include "testing/DaemonRunner.h"
#include "testing/DbusMock.h"
#include "testing/FakeProgram.h"
#include "testing/FakeSettings.h"
#include "testing/Introspection.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"
#include "testing/SuspendedProcess.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"
#include "testing/WireValue.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using testbench::cases::operator<<;
namespace contract = Bluetoothd::contract;

constexpr const char* kZeph = "AA:BB:CC:00:00:07";
constexpr const char* kTesk = "AA:BB:CC:00:00:02";
constexpr const char* kOther = "AA:BB:CC:00:00:99";

std::string Devices() {
    const std::string camera = ", \"camera\": {\"uuid16\": " + std::to_string(Maker::kServiceUuid) +
                               ", \"company\": " + std::to_string(Maker::kCompanyIdentifier);
    const std::string company = std::to_string(Maker::kCompanyIdentifier);
    return std::string("[{\"address\": \"") + kZeph + "\", \"name\": \"zeph\"" + camera + "}}, " +
           "{\"address\": \"" + kTesk + "\", \"name\": \"tesk\", \"manufacturer\": {\"" + company +
           "\": [2, 0, 3, 4, 10, 0, 0, 1, 84, 101, 115, 107]}}, " + "{\"address\": \"" + kOther +
           "\", \"name\": \"phone\"}]";
}

testbench::DbusMockOptions Units(const std::string& parameters) {
    return testbench::BenchStandIn("systemd_units", parameters);
}

Lines UnitCalls(testbench::DbusMock& units) {
    base::Message reply;
    base::Error error;
    Lines calls;
    if (sd_bus_call_method(units.Bus(), "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                           "org.freedesktop.DBus.Mock", "UnitCalls", error.get(), reply.out(), "") < 0)
        return {"UnitCalls failed: " + error.Text(-EIO)};
    sd_bus_message_enter_container(reply.get(), 'a', "s");
    const char* call = nullptr;
    while (sd_bus_message_read_basic(reply.get(), 's', &call) > 0) calls.push_back(call);
    return calls;
}

const Lines kBothRestarts{"LoadUnit variscite-bt.service", "Restart variscite-bt.service replace",
                          "LoadUnit bluetooth.service", "Restart bluetooth.service replace"};

// The unit's tree (hci0's sysfs folder unless a test removes it), the HCI tools, BlueZ with a
// wireless-edition camera, a Tesk and a phone, and the service manager, on private buses.
class PellanProgram : public ::testing::Test {
protected:
    std::string HciDir() const { return root_ / "sys/class/bluetooth/hci0"; }

    void Start(bool hci = true, const std::string& units = "{}", const std::string& bluez = "") {
        StartBluez(bluez);
        StartDaemon(hci, units);
    }
    void StartBluez(const std::string& bluez = "") {
        bluez_ = std::make_unique<pellan_test::BluezFake>(bluez.empty() ? "{\"devices\": " + Devices() + "}"
                                                                        : bluez);
    }
    void StartDaemon(bool hci = true, const std::string& units = "{}", const std::string& userBus = "") {
        if (hci) testbench::MakeDirs(HciDir());
        testbench::MakeDirs(root_ / "etc/velmora");
        testbench::WriteFile(root_ / "etc/velmora/identity", "serial_number=ABC1234567\nmodel=TESK\n");
        units_ = std::make_unique<testbench::DbusMock>(Units(units));
        testbench::DaemonOptions options;
        options.binary = std::string(VELMORA_BINARY_DIR) + "/pellan/pellan";
        options.root = root_.Path();
        options.environment.set["PATH"] = bin_.Path() + ":/usr/bin:/bin";
        if (!userBus.empty()) options.environment.set["DBUS_SESSION_BUS_ADDRESS"] = userBus;
        daemon_ = std::make_unique<testbench::DaemonRunner>(options);
    }
    sd_bus* User() {
        if (!user_) {
            EXPECT_GE(sd_bus_open_user(user_.out()), 0);
        }
        return user_.get();
    }
    // A text property of the service, or "error <text>".
    std::string Get(const char* interface, const char* name) {
        base::Error error;
        char* text = nullptr;
        int r = sd_bus_get_property_string(User(), contract::kServiceName, contract::kPath, interface, name,
                                           error.get(), &text);
        if (r < 0) return "error " + error.Text(r);
        std::string value = text;
        free(text);
        return value;
    }
    bool Ping() {
        base::Error error;
        base::Message reply;
        return sd_bus_call_method(User(), contract::kServiceName, contract::kPath,
                                  "org.freedesktop.DBus.Peer", "Ping", error.get(), reply.out(), "") >= 0;
    }
    // A write of one of the service's boolean properties: "" or "error <name>: <message>".
    std::string SetBool(const char* interface, const char* name, bool value) {
        base::Error error;
        const int r = sd_bus_set_property(User(), contract::kServiceName, contract::kPath, interface, name,
                                          error.get(), "b", static_cast<int>(value));
        if (r < 0)
            return std::string("error ") + (error.get()->name ? error.get()->name : "") + ": " +
                   (error.get()->message ? error.get()->message : "");
        return "";
    }
    size_t Discoveries() const { return bluez_->CallCount(pellan_test::kAdapterPath, "StartDiscovery"); }
    // Scans until the reply names `mac`: the radio is up.
    bool WaitScanFinds(const std::string& mac) {
        for (int i = 0; i < 100; ++i) {
            if (Call(contract::scanner::kInterface, contract::scanner::Scan.Name()).find(mac) !=
                std::string::npos)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // A boolean or int32 property as its decimal text.
    std::string GetTrivial(const char* interface, const char* name, char type) {
        base::Error error;
        int32_t value = 0;
        int r = sd_bus_get_property_trivial(User(), contract::kServiceName, contract::kPath, interface, name,
                                            error.get(), type, &value);
        if (r < 0) return "error " + error.Text(r);
        return std::to_string(value);
    }
    // The reply's arguments, or "error <name>: <message>".
    std::string Call(const char* interface, const char* member, const char* signature = "",
                     const char* text = nullptr, int32_t number = 0) {
        base::Message reply;
        base::Error error;
        int r = 0;
        if (std::string(signature) == "s")
            r = sd_bus_call_method(User(), contract::kServiceName, contract::kPath, interface, member,
                                   error.get(), reply.out(), "s", text);
        else if (std::string(signature) == "i")
            r = sd_bus_call_method(User(), contract::kServiceName, contract::kPath, interface, member,
                                   error.get(), reply.out(), "i", number);
        else
            r = sd_bus_call_method(User(), contract::kServiceName, contract::kPath, interface, member,
                                   error.get(), reply.out(), "");
        if (r < 0)
            return std::string("error ") + (error.get()->name ? error.get()->name : "") + ": " +
                   (error.get()->message ? error.get()->message : "");
        return testbench::FormatArguments(reply.get());
    }

    testbench::PrivateBuses buses_;
    testbench::TempDir root_{"pellan-program"};
    testbench::TempDir bin_{"pellan-program-bin"};
    testbench::FakeProgram hcitool_{root_ / "usr/bin/hcitool"};
    testbench::FakeProgram hciconfig_{bin_ / "hciconfig"};
    std::unique_ptr<pellan_test::BluezFake> bluez_;
    std::unique_ptr<testbench::DbusMock> units_;
    std::unique_ptr<testbench::DaemonRunner> daemon_;
    base::Bus user_;
};

TEST_F(PellanProgram, WithHci0ThereNothingIsRestartedAndTheServiceAnswers) {
    Start();
    ASSERT_TRUE(daemon_->WaitReady(testbench::Bound(20000))) << daemon_->Output();
    ASSERT_TRUE(daemon_->WaitBusName(contract::kServiceName)) << daemon_->Output();
    EXPECT_EQ(Get(contract::scanner::kInterface, contract::scanner::ScannedDevices.Name()), "null");
    EXPECT_EQ(Get(contract::scanner::kInterface, contract::scanner::RemoteCameras.Name()), "null");
    EXPECT_EQ(GetTrivial(contract::advert::kInterface, contract::advert::AdvertSchema.Name(), 'i'), "3");
    EXPECT_EQ(GetTrivial(contract::radio::kInterface, contract::radio::Powered.Name(), 'b'), "1");
    // Advertising from the start: parameters, leadv, data and the scan response.
    ASSERT_TRUE(hcitool_.WaitCalls(3));
    EXPECT_EQ(hciconfig_.Calls()[0], (Lines{"hci0", "leadv"}));
    EXPECT_TRUE(UnitCalls(*units_).empty());
    EXPECT_NE(daemon_->Output().find("HCI0 okay, no need to restart services!"), std::string::npos);
    EXPECT_TRUE(daemon_->Running());
}

// The object's introspection, each line without its indentation.
std::string Introspect(sd_bus* bus) {
    const testbench::Introspection introspection =
        testbench::Introspect(bus, contract::kServiceName, contract::kPath);
    if (!introspection.error.empty()) return "error " + introspection.error;
    std::istringstream lines(introspection.xml);
    std::string line, text;
    while (std::getline(lines, line))
        text += line.substr(std::min(line.find_first_not_of(' '), line.size())) + "\n";
    return text;
}

// One interface of the service as introspection shows it: members, types and access in the
// order they are declared.
struct InterfaceCase {
    std::string name;
    const char* interface;
    std::string members;
};

const InterfaceCase kInterfaces[] = {
    {"Radio", contract::radio::kInterface,
     R"xml(<property name="Powered" type="b" access="readwrite">
</property>
<property name="Pairable" type="b" access="readwrite">
</property>
<property name="Discoverable" type="b" access="readwrite">
</property>
<method name="ConfigZephBle">
<arg type="s" direction="in"/>
</method>
<signal name="ConfiguredZephBle">
<arg type="(bs)"/>
</signal>
)xml"},
    {"Advert", contract::advert::kInterface,
     R"xml(<property name="Advertising" type="b" access="readwrite">
</property>
<property name="AdvertSchema" type="i" access="readwrite">
</property>
)xml"},
    {"Scanner", contract::scanner::kInterface,
     R"xml(<property name="AutoScan" type="b" access="readwrite">
</property>
<property name="AutoScanRateSecs" type="i" access="readwrite">
</property>
<property name="ScannedDevices" type="s" access="read">
</property>
<property name="RemoteCameras" type="s" access="read">
</property>
<method name="Scan">
<arg type="s" direction="out"/>
</method>
<method name="ReadZephBle">
</method>
<signal name="DiscoveredRemoteCamera">
<arg type="s"/>
</signal>
<signal name="NewZephBleData">
<arg type="s"/>
</signal>
)xml"},
};

TEST_F(PellanProgram, IntrospectionShowsTheThreeInterfacesAndTheObjectManager) {
    Start();
    ASSERT_TRUE(daemon_->WaitBusName(contract::kServiceName)) << daemon_->Output();
    const std::string xml = Introspect(User());
    EXPECT_NE(xml.find("<interface name=\"org.freedesktop.DBus.ObjectManager\">"), std::string::npos) << xml;
    for (const InterfaceCase& c : kInterfaces) {
        const std::string open = "<interface name=\"" + std::string(c.interface) + "\">\n";
        const size_t at = xml.find(open);
        ASSERT_NE(at, std::string::npos) << c.name << "\n" << xml;
        const size_t from = at + open.size();
        EXPECT_EQ(xml.substr(from, xml.find("</interface>", from) - from), c.members) << c.name;
    }
}

TEST_F(PellanProgram, ScanPausesAdvertisingAndGivesEveryDevice) {
    Start();
    ASSERT_TRUE(daemon_->WaitBusName(contract::kServiceName)) << daemon_->Output();
    // Once one Scan has found the camera, the start-up's sequence is over and the next one's pass
    // follows at once.
    ASSERT_TRUE(WaitScanFinds(kZeph)) << daemon_->Output();
    const size_t before = hciconfig_.Calls().size();
    const std::string devices = Call(contract::scanner::kInterface, contract::scanner::Scan.Name());
    for (const char* mac : {kZeph, kTesk, kOther}) EXPECT_NE(devices.find(mac), std::string::npos) << devices;
    const auto calls = hciconfig_.Calls();
    ASSERT_GE(calls.size(), before + 2);
    EXPECT_EQ(calls[before], (Lines{"hci0", "noleadv"}));
    EXPECT_EQ(calls[before + 1], (Lines{"hci0", "leadv"}));
    const std::string cameras = Get(contract::scanner::kInterface, contract::scanner::RemoteCameras.Name());
    EXPECT_EQ(cameras.find(kOther), std::string::npos);
    EXPECT_NE(cameras.find(kZeph), std::string::npos);
}

TEST_F(PellanProgram, WritesAreAnsweredAsTheControllerTakesThem) {
    Start();
    ASSERT_TRUE(daemon_->WaitBusName(contract::kServiceName)) << daemon_->Output();
    base::Error error;
    ASSERT_GE(
        sd_bus_set_property(User(), contract::kServiceName, contract::kPath, contract::advert::kInterface,
                            contract::advert::AdvertSchema.Name(), error.get(), "i", 7),
        0)
        << error.Text(-EIO);
    EXPECT_EQ(GetTrivial(contract::advert::kInterface, contract::advert::AdvertSchema.Name(), 'i'), "3");
    base::Error wrong;
    EXPECT_LT(
        sd_bus_set_property(User(), contract::kServiceName, contract::kPath, contract::advert::kInterface,
                            contract::advert::AdvertSchema.Name(), wrong.get(), "s", "four"),
        0);
    ASSERT_GE(
        sd_bus_set_property(User(), contract::kServiceName, contract::kPath, contract::scanner::kInterface,
                            contract::scanner::AutoScanRateSecs.Name(), error.get(), "i", 4000),
        0);
    EXPECT_EQ(GetTrivial(contract::scanner::kInterface, contract::scanner::AutoScanRateSecs.Name(), 'i'),
              "4000");
}

struct ConfigCase {
    std::string name;
    std::string signature;
    std::string mac;
    std::string reply;
};

class PellanConfigTest : public PellanProgram, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(PellanConfigTest, ConfigZephBleAnswersAtOnce) {
    const ConfigCase& c = GetParam();
    Start();
    ASSERT_TRUE(daemon_->WaitBusName(contract::kServiceName)) << daemon_->Output();
    testbench::SignalRecorder signals(contract::kServiceName);
    // The name comes before the radio: once a pass finds the camera, it is in the list.
    ASSERT_TRUE(WaitScanFinds(kZeph)) << daemon_->Output();
    const std::string reply = Call(contract::radio::kInterface, contract::radio::ConfigZephBle.Name(),
                                   c.signature.c_str(), c.mac.c_str(), 7);
    EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply);
    if (c.reply.empty()) {
        EXPECT_EQ(reply, "");
    }
    if (c.mac != kZeph) return;
    // The outcome comes later, after the camera's BLE information.
    Lines seen;
    for (int i = 0; i < 300; ++i) {
        for (const auto& signal : signals.Take())
            seen.push_back(signal.member + "(" + signal.arguments.substr(0, 8));
        if (!seen.empty() && seen.back().rfind("ConfiguredZephBle", 0) == 0) break;
        std::this_thread::sleep_for(100ms);
    }
    Lines zeph;
    for (const auto& line : seen)
        if (line.rfind("ConfiguredZephBle", 0) == 0 || line.rfind("NewZephBleData", 0) == 0)
            zeph.push_back(line);
    ASSERT_EQ(zeph.size(), 2u) << daemon_->Output();
    EXPECT_EQ(zeph[0].substr(0, 15), "NewZephBleData(");
    EXPECT_EQ(zeph[1].substr(0, 22), "ConfiguredZephBle((1,{");
}

INSTANTIATE_TEST_SUITE_P(
    Pellan, PellanConfigTest,
    ::testing::Values(
        ConfigCase{"WrongType", "i", "",
                   "error org.freedesktop.DBus.Error.Failed: sd_bus_message_read ret: -6"},
        ConfigCase{"NoMac", "", "", "error org.freedesktop.DBus.Error.Failed: sd_bus_message_read ret: -6"},
        ConfigCase{"UnknownMac", "s", "00:00:00:00:00:00",
                   "error org.freedesktop.DBus.Error.Failed: Could not find device: 00:00:00:00:00:00"},
        ConfigCase{"Tesk", "s", kTesk,
                   std::string("error org.freedesktop.DBus.Error.Failed: Device ") + kTesk + " is a Tesk"},
        ConfigCase{"WirelessEdition", "s", kZeph, ""}));

// A camera's configuration takes seconds (its pauses alone); a second one meanwhile is refused.
TEST_F(PellanProgram, ASecondConfigurationOfOneCameraIsRefusedWhileTheFirstRuns) {
    Start();
    ASSERT_TRUE(daemon_->WaitBusName(contract::kServiceName)) << daemon_->Output();
    ASSERT_TRUE(WaitScanFinds(kZeph)) << daemon_->Output();
    EXPECT_EQ(Call(contract::radio::kInterface, contract::radio::ConfigZephBle.Name(), "s", kZeph), "");
    EXPECT_EQ(Call(contract::radio::kInterface, contract::radio::ConfigZephBle.Name(), "s", kZeph),
              std::string("error org.freedesktop.DBus.Error.Failed: Device ") + kZeph +
                  " is being configured already");
    EXPECT_TRUE(daemon_->Running());
}

TEST_F(PellanProgram, Hci0MadeByTheFirstRestartIsWaitedForWhileServing) {
    Start(false, "{\"hci_dir\": \"" + HciDir() + "\", \"hci_after\": 2}");
    ASSERT_TRUE(daemon_->WaitReady(testbench::Bound(20000))) << daemon_->Output();
    EXPECT_TRUE(daemon_->WaitBusName(contract::kServiceName));
    EXPECT_TRUE(Ping());
    for (int i = 0; i < 100 && daemon_->Output().find("HCI0 has been brought up!") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(daemon_->Output().find("HCI0 has been brought up!"), std::string::npos);
    EXPECT_EQ(UnitCalls(*units_), kBothRestarts);
}

// A service that cannot start serves nothing: pellan ends with status 6 and no READY=1, so the
// service manager's start fails and it starts the daemon again.
struct ServicelessCase {
    const char* name;
    const char* userBus;  // empty: the test's own
    bool rival;           // another connection holds the name
};

class PellanServiceless : public PellanProgram, public ::testing::WithParamInterface<ServicelessCase> {};

TEST_P(PellanServiceless, ExitsWithoutReady) {
    const ServicelessCase& c = GetParam();
    if (c.rival) {
        ASSERT_GE(sd_bus_request_name(User(), contract::kServiceName, 0), 0);
    }
    StartBluez();
    StartDaemon(true, "{}", c.userBus);
    EXPECT_FALSE(daemon_->WaitReady(testbench::Bound(20000))) << daemon_->Output();
    const auto status = daemon_->WaitExit();
    ASSERT_TRUE(status.has_value()) << daemon_->Output();
    EXPECT_TRUE(status->ExitedWith(6)) << status->Describe() << "\n" << daemon_->Output();
    for (const char* line : {"Run: Failed to start dbus server",
                             "Bluetooth daemon does not serve com.velmora.common.Bluetooth1, exiting"})
        EXPECT_NE(daemon_->Output().find(line), std::string::npos) << line << "\n" << daemon_->Output();
    // The radio is not brought up for a daemon that goes.
    EXPECT_TRUE(hciconfig_.Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Program, PellanServiceless,
    ::testing::Values(ServicelessCase{"WithoutAUserBus", "unix:path=/nonexistent/velmora-no-bus", false},
                      ServicelessCase{"WithTheNameTaken", "", true}),
    [](const ::testing::TestParamInfo<ServicelessCase>& info) { return std::string(info.param.name); });

TEST_F(PellanProgram, WithoutHci0ItServesWithoutARadio) {
    // The units never bring the controller up, so BlueZ has no adapter either.
    Start(false, "{}", "{\"adapter\": false}");
    ASSERT_TRUE(daemon_->WaitReady(testbench::Bound(20000))) << daemon_->Output();
    ASSERT_TRUE(daemon_->WaitBusName(contract::kServiceName)) << daemon_->Output();
    EXPECT_TRUE(Ping());
    EXPECT_EQ(Get(contract::scanner::kInterface, contract::scanner::ScannedDevices.Name()), "null");
    // Five attempts of a second's waits, answering all along.
    for (int i = 0; i < 600 && UnitCalls(*units_).size() < 4u * 5u; ++i) {
        ASSERT_TRUE(Ping());
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(UnitCalls(*units_).size(), 4u * 5u);
    EXPECT_NE(daemon_->Output().find(
                  "Bluetooth Controller failed to initialise, waiting for BlueZ and its adapter"),
              std::string::npos);
    EXPECT_TRUE(daemon_->Running());
}

// BlueZ away at start, then there without its adapter, then with it: the service answers all
// along, and the radio comes up once both are there.
TEST_F(PellanProgram, BluezAbsentAtStartIsFollowedUntilItsAdapterAppears) {
    StartDaemon();
    ASSERT_TRUE(daemon_->WaitReady(testbench::Bound(20000))) << daemon_->Output();
    ASSERT_TRUE(daemon_->WaitBusName(contract::kServiceName)) << daemon_->Output();
    EXPECT_TRUE(Ping());
    EXPECT_EQ(GetTrivial(contract::radio::kInterface, contract::radio::Powered.Name(), 'b'), "1");
    EXPECT_EQ(GetTrivial(contract::advert::kInterface, contract::advert::AdvertSchema.Name(), 'i'), "3");
    EXPECT_EQ(Call(contract::scanner::kInterface, contract::scanner::Scan.Name()).find(kZeph),
              std::string::npos);

    StartBluez("{\"adapter\": false, \"devices\": " + Devices() + "}");
    const std::string waiting =
        "Bluetooth Controller failed to initialise, waiting for BlueZ and its adapter";
    for (int i = 0; i < 100 && daemon_->Output().find(waiting) == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(daemon_->Output().find(waiting), std::string::npos);
    EXPECT_TRUE(Ping());
    EXPECT_EQ(Call(contract::scanner::kInterface, contract::scanner::Scan.Name()).find(kZeph),
              std::string::npos);
    bluez_->AddAdapter();
    EXPECT_TRUE(WaitScanFinds(kZeph)) << daemon_->Output();
    EXPECT_NE(daemon_->Output().find("Bluetooth Controller initialised"), std::string::npos);
    EXPECT_TRUE(daemon_->Running());
}

// A BlueZ that hangs (stopped) at start: ready and serving; the radio comes up once it answers.
TEST_F(PellanProgram, BluezHangingAtStartDoesNotKeepTheServiceAway) {
    StartBluez();
    auto hung = std::make_unique<testbench::SuspendedProcess>(bluez_->Mock().Pid());
    StartDaemon();
    ASSERT_TRUE(daemon_->WaitReady(testbench::Bound(20000))) << daemon_->Output();
    ASSERT_TRUE(daemon_->WaitBusName(contract::kServiceName)) << daemon_->Output();
    EXPECT_TRUE(Ping());
    EXPECT_EQ(GetTrivial(contract::advert::kInterface, contract::advert::AdvertSchema.Name(), 'i'), "3");
    hung.reset();
    EXPECT_TRUE(WaitScanFinds(kZeph)) << daemon_->Output();
}

// BlueZ hangs while pellan runs: what needs no BlueZ answers at once, what needs it answers
// within its bound, and the daemon goes on.
TEST_F(PellanProgram, BluezHangingWhileRunningLeavesTheServiceAnswering) {
    Start();
    ASSERT_TRUE(daemon_->WaitBusName(contract::kServiceName)) << daemon_->Output();
    ASSERT_TRUE(WaitScanFinds(kZeph));
    testbench::SuspendedProcess hung(bluez_->Mock().Pid());
    EXPECT_TRUE(Ping());
    EXPECT_EQ(GetTrivial(contract::advert::kInterface, contract::advert::AdvertSchema.Name(), 'i'), "3");
    // The pass fails; the reply is the list as it was.
    EXPECT_NE(Call(contract::scanner::kInterface, contract::scanner::Scan.Name()).find(kZeph),
              std::string::npos);
    // The live read fails: the value last read.
    EXPECT_EQ(GetTrivial(contract::radio::kInterface, contract::radio::Powered.Name(), 'b'), "1");
    EXPECT_TRUE(Ping());
    hung.Resume();
    EXPECT_TRUE(WaitScanFinds(kZeph));
    EXPECT_TRUE(daemon_->Running());
}

// BlueZ restarted, or its adapter gone and back, brings the adapter up as BlueZ keeps it: the
// settings are applied to it again, as at start.
class PellanBluezBack : public PellanProgram, public ::testing::WithParamInterface<std::string> {};

TEST_P(PellanBluezBack, TheSettingsAreAppliedAgain) {
    testbench::FakeSettings settings(
        testbench::SettingsOverrides().Set("bluetooth", "discoverable", testbench::TypedValue::Bool(true)));
    Start();
    ASSERT_TRUE(daemon_->WaitBusName(contract::kServiceName)) << daemon_->Output();
    ASSERT_TRUE(WaitScanFinds(kZeph)) << daemon_->Output();
    auto written = [this] {
        const Lines writes = bluez_->AdapterWrites();
        return std::find(writes.begin(), writes.end(), "Discoverable true") != writes.end();
    };
    ASSERT_TRUE(written());
    if (GetParam() == "Restarted") {
        bluez_->Mock().Stop();
        StartBluez();
    } else {
        bluez_->RemoveAdapter();
        bluez_->AddAdapter();
    }
    for (int i = 0; i < 400 && !written(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(written()) << daemon_->Output();
    EXPECT_EQ(GetTrivial(contract::radio::kInterface, contract::radio::Discoverable.Name(), 'b'), "1");
    EXPECT_NE(daemon_->Output().find("BlueZ or its adapter is back: applying the settings"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Pellan, PellanBluezBack, ::testing::Values("Restarted", "AdapterGoneAndBack"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The process's user and system CPU time so far, in clock ticks.
long CpuTicks(pid_t pid) {
    const std::string stat = testbench::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Fields 3 to 13 come before utime and stime (14 and 15).
    for (int i = 3; i <= 13; ++i) fields >> field;
    fields >> utime >> stime;
    return utime + stime;
}

TEST_F(PellanProgram, BluezLostFailsScansAndTheServiceGoesOnUntilItIsBack) {
    Start();
    ASSERT_TRUE(daemon_->WaitBusName(contract::kServiceName)) << daemon_->Output();
    ASSERT_TRUE(WaitScanFinds(kZeph)) << daemon_->Output();
    const std::string known = Call(contract::scanner::kInterface, contract::scanner::Scan.Name());
    ASSERT_NE(known.find(kZeph), std::string::npos) << known;
    bluez_->Mock().Stop();

    // The pass fails at its start; the reply is the list as it was.
    EXPECT_EQ(Call(contract::scanner::kInterface, contract::scanner::Scan.Name()), known);
    EXPECT_NE(daemon_->Output().find("StartDiscovery on /org/bluez/hci0 failed"), std::string::npos);
    EXPECT_EQ(GetTrivial(contract::radio::kInterface, contract::radio::Powered.Name(), 'b'), "1");

    // Nothing to do until the next tick: no log lines and next to no CPU time, whatever the bus
    // daemon says about the lost name.
    const size_t logged = daemon_->Output().size();
    const long ticks = CpuTicks(daemon_->Pid());
    std::this_thread::sleep_for(2s);
    EXPECT_LT(CpuTicks(daemon_->Pid()) - ticks, sysconf(_SC_CLK_TCK) / 5);
    EXPECT_EQ(daemon_->Output().substr(logged), "");

    // A configuration finds no camera: an empty reply at once, the failure after the manager's wait.
    testbench::SignalRecorder signals(contract::kServiceName, [](const testbench::RecordedSignal& signal) {
        return signal.member == contract::radio::ConfiguredZephBle.Name();
    });
    EXPECT_EQ(Call(contract::radio::kInterface, contract::radio::ConfigZephBle.Name(), "s", kZeph), "");
    const Lines configured = signals.Until(
        [](const testbench::RecordedSignal& signal) {
            return signal.member == contract::radio::ConfiguredZephBle.Name();
        },
        testbench::Bound(20000));
    ASSERT_EQ(configured.size(), 1u) << daemon_->Output();
    EXPECT_EQ(configured[0].rfind("ConfiguredZephBle((0,", 0), 0u) << configured[0];

    // BlueZ back (systemd restarts it), with a device it did not know before.
    const std::string newcomer = "AA:BB:CC:00:00:42";
    bluez_ = std::make_unique<pellan_test::BluezFake>(R"({"devices": [{"address": ")" + newcomer +
                                                      R"(", "name": "newcomer"}]})");
    // A Scan before pellan has heard that BlueZ is back answers the list as it was.
    EXPECT_TRUE(WaitScanFinds(newcomer)) << daemon_->Output();
    EXPECT_TRUE(daemon_->Running());
}

// A write of a radio switch made while the advertiser's pause runs is answered once the adapter
// has it: it reads back at once, and BlueZ got it before the reply.
struct SwitchCase {
    std::string name;
    const char* property;
    bool value;
};

class PellanSwitchTest : public PellanProgram, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(PellanSwitchTest, AWriteIsAnsweredOnceTheAdapterHasIt) {
    const SwitchCase& c = GetParam();
    Start();
    ASSERT_TRUE(daemon_->WaitBusName(contract::kServiceName)) << daemon_->Output();
    ASSERT_TRUE(WaitScanFinds(kZeph)) << daemon_->Output();
    const size_t writes = bluez_->AdapterWrites().size();
    // Off the air: noleadv, then the advertiser's pause, which the write waits behind.
    ASSERT_EQ(SetBool(contract::advert::kInterface, contract::advert::Advertising.Name(), false), "");
    ASSERT_EQ(SetBool(contract::radio::kInterface, c.property, c.value), "") << daemon_->Output();
    const Lines after = bluez_->AdapterWrites();
    ASSERT_EQ(after.size(), writes + 1);
    EXPECT_EQ(after.back(), std::string(c.property) + (c.value ? " true" : " false"));
    EXPECT_EQ(GetTrivial(contract::radio::kInterface, c.property, 'b'), c.value ? "1" : "0");
}

INSTANTIATE_TEST_SUITE_P(Pellan, PellanSwitchTest,
                         ::testing::Values(SwitchCase{"Powered", contract::radio::Powered.Name(), false},
                                           SwitchCase{"Pairable", contract::radio::Pairable.Name(), false},
                                           SwitchCase{"Discoverable", contract::radio::Discoverable.Name(),
                                                      true}));

// Writes sent together are made one after the other, each answered after its own.
struct Answers {
    std::vector<std::string> replies;
};

int OnSetReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* answers = static_cast<Answers*>(userdata);
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    answers->replies.push_back(
        error ? std::string("error ") + error->name + ": " + (error->message ? error->message : "") : "ok");
    return 0;
}

// Runs `bus` until `answers` holds `count` replies (bounded).
bool WaitAnswers(sd_bus* bus, const Answers& answers, size_t count) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (answers.replies.size() < count && std::chrono::steady_clock::now() < until) {
        if (sd_bus_process(bus, nullptr) > 0) continue;
        sd_bus_wait(bus, 100000);
    }
    return answers.replies.size() >= count;
}

TEST_F(PellanProgram, TwoWritesOfOneSwitchAreTwoWritesInOrder) {
    Start();
    ASSERT_TRUE(daemon_->WaitBusName(contract::kServiceName)) << daemon_->Output();
    ASSERT_TRUE(WaitScanFinds(kZeph)) << daemon_->Output();
    const size_t writes = bluez_->AdapterWrites().size();
    ASSERT_EQ(SetBool(contract::advert::kInterface, contract::advert::Advertising.Name(), false), "");
    Answers off, on;
    for (auto [answers, value] : {std::pair<Answers*, int>{&off, 0}, {&on, 1}})
        ASSERT_GE(sd_bus_call_method_async(User(), nullptr, contract::kServiceName, contract::kPath,
                                           "org.freedesktop.DBus.Properties", "Set", OnSetReply, answers,
                                           "ssv", contract::radio::kInterface,
                                           contract::radio::Powered.Name(), "b", value),
                  0);
    ASSERT_TRUE(WaitAnswers(User(), off, 1));
    // The first is answered once its write is made; the second's may follow at once.
    Lines made = bluez_->AdapterWrites();
    ASSERT_GT(made.size(), writes);
    EXPECT_EQ(made[writes], "Powered false");
    ASSERT_TRUE(WaitAnswers(User(), on, 1));
    made = bluez_->AdapterWrites();
    EXPECT_EQ(Lines(made.begin() + static_cast<long>(writes), made.end()),
              (Lines{"Powered false", "Powered true"}));
    EXPECT_EQ(off.replies, (Lines{"ok"}));
    EXPECT_EQ(on.replies, (Lines{"ok"}));
    EXPECT_EQ(GetTrivial(contract::radio::kInterface, contract::radio::Powered.Name(), 'b'), "1");
}

TEST_F(PellanProgram, AWriteTheAdapterDoesNotTakeFailsAfterItsPolls) {
    Start();
    ASSERT_TRUE(daemon_->WaitBusName(contract::kServiceName)) << daemon_->Output();
    ASSERT_TRUE(WaitScanFinds(kZeph)) << daemon_->Output();
    bluez_->IgnoreWrites(true);
    EXPECT_EQ(SetBool(contract::radio::kInterface, contract::radio::Discoverable.Name(), true),
              "error org.freedesktop.DBus.Error.Failed: Could not set Discoverable to true");
    EXPECT_EQ(GetTrivial(contract::radio::kInterface, contract::radio::Discoverable.Name(), 'b'), "0");
    base::Error wrong;
    EXPECT_LT(
        sd_bus_set_property(User(), contract::kServiceName, contract::kPath, contract::radio::kInterface,
                            contract::radio::Powered.Name(), wrong.get(), "s", "on"),
        0);
    EXPECT_TRUE(daemon_->Running());
}

// While a GATT exchange holds the radio, a Scan makes no pass and answers the list at once.
TEST_F(PellanProgram, AScanWhileAZephExchangeHoldsTheRadioAnswersTheList) {
    Start();
    ASSERT_TRUE(daemon_->WaitBusName(contract::kServiceName)) << daemon_->Output();
    ASSERT_TRUE(WaitScanFinds(kZeph)) << daemon_->Output();
    bluez_->SetCamera(kZeph, R"({"silent": true})");
    ASSERT_EQ(Call(contract::radio::kInterface, contract::radio::ConfigZephBle.Name(), "s", kZeph), "");
    // The worker has the radio once it writes its first request.
    for (int i = 0; i < 200 && bluez_->CameraRequests(kZeph).empty(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(bluez_->CameraRequests(kZeph).empty()) << daemon_->Output();
    const size_t passes = Discoveries();
    const std::string devices = Call(contract::scanner::kInterface, contract::scanner::Scan.Name());
    EXPECT_NE(devices.find(kZeph), std::string::npos) << devices;
    EXPECT_EQ(Discoveries(), passes);
}

std::string HexOf(const std::string& text) {
    std::string hex;
    char byte[4];
    for (unsigned char c : text) {
        std::snprintf(byte, sizeof byte, "%02x", c);
        hex += std::string(hex.empty() ? "" : " ") + byte;
    }
    return hex;
}

// The scan-response commands hcitool got, each as its parameter bytes joined by blanks.
Lines ScanResponses(const testbench::FakeProgram& hcitool) {
    Lines lines;
    for (const auto& call : hcitool.Calls()) {
        if (call.size() < 5 || call[4] != "0009") continue;
        std::string line;
        for (size_t i = 5; i < call.size(); ++i) line += (line.empty() ? "" : " ") + call[i];
        lines.push_back(line);
    }
    return lines;
}

// A tick runs up to six programs and pauses half a second: a loaded machine needs a generous bound.
bool WaitScanResponseWith(const testbench::FakeProgram& hcitool, const std::string& hex) {
    for (int i = 0; i < 800; ++i) {
        for (const auto& line : ScanResponses(hcitool))
            if (line.find(hex) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// With the settings daemon (a one-second period) and the network daemon beside it.
class PellanNeighbours : public PellanProgram {
protected:
    void SetUp() override {
        settings_ = std::make_unique<testbench::FakeSettings>(testbench::SettingsOverrides().Set(
            "bluetooth", "autoScanRateSecs", testbench::TypedValue::UInt32(1)));
        network_ = std::make_unique<testbench::DbusMock>(
            testbench::BenchStandIn("network", R"({"ssid": "first", "ip": "192.168.42.1"})"));
        board_ = std::make_unique<testbench::DbusMock>(testbench::BenchStandIn("vuzaze"));
        Start();
        ASSERT_TRUE(daemon_->WaitBusName(contract::kServiceName)) << daemon_->Output();
    }
    void ChangeSsid(const std::string& ssid) {
        base::Message reply;
        base::Error error;
        base::Message request;
        int r =
            sd_bus_message_new_method_call(network_->Bus(), request.out(), "com.velmora.Network1",
                                           "/com/velmora/Network1", "com.velmora.Network1.Mock", "Change");
        if (r >= 0) r = sd_bus_message_append(request.get(), "a{sv}", 1, "SSID", "s", ssid.c_str());
        if (r >= 0) r = sd_bus_call(network_->Bus(), request.get(), 0, error.get(), reply.out());
        ASSERT_GE(r, 0) << error.Text(r);
    }
    // The board daemon's power object changes as the stand-in's SetValues says, in one signal.
    void ChangePower(const std::string& values) {
        base::Error error;
        base::Message reply;
        const int r =
            sd_bus_call_method(board_->Bus(), "com.velmora.common.Vuzaze1", "/com/velmora/common/Vuzaze1",
                               "org.freedesktop.DBus.Mock", "SetValues", error.get(), reply.out(), "ss",
                               "/com/velmora/common/Vuzaze1/power", values.c_str());
        ASSERT_GE(r, 0) << error.Text(r);
    }
    std::unique_ptr<testbench::FakeSettings> settings_;
    std::unique_ptr<testbench::DbusMock> network_;
    std::unique_ptr<testbench::DbusMock> board_;
};

TEST_F(PellanNeighbours, ANetworkChangeReachesTheAirAtTheNextTick) {
    ASSERT_TRUE(WaitScanResponseWith(hcitool_, HexOf("first"))) << daemon_->Output();
    ChangeSsid("second");
    EXPECT_TRUE(WaitScanResponseWith(hcitool_, HexOf("second"))) << daemon_->Output();
}

// The scan response's version, battery status and address, as hcitool gets them.
TEST_F(PellanNeighbours, APowerChangeReachesTheAirAtTheNextTickAndAMistypedValueIsSkipped) {
    // Two batteries at 17.8 and 17.6 V: each counted as 43 %, status 3.
    ASSERT_TRUE(WaitScanResponseWith(hcitool_, "03 03 c0 a8 2a 01")) << daemon_->Output();
    // Both at 16 V count 3 %, status 0; a power source of the wrong type is not taken (the mains,
    // 0, would give status 4).
    ChangePower(R"({"ActivePowerSource": ["u", 0], "BatteryVoltages": ["ai", [16000, 16000]]})");
    EXPECT_TRUE(WaitScanResponseWith(hcitool_, "03 00 c0 a8 2a 01")) << daemon_->Output();
    ChangePower(R"({"ActivePowerSource": ["i", 0]})");
    EXPECT_TRUE(WaitScanResponseWith(hcitool_, "03 04 c0 a8 2a 01")) << daemon_->Output();
}

TEST_F(PellanNeighbours, ASettingsChangeIsAppliedAndAMistypedOneSkipped) {
    settings_->Change("bluetooth", {{"advertSchema", testbench::TypedValue::Int32(4)}});
    settings_->Change("bluetooth", {{"discoverable", testbench::TypedValue::Bool(true)}});
    for (int i = 0;
         i < 100 && GetTrivial(contract::radio::kInterface, contract::radio::Discoverable.Name(), 'b') != "1";
         ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(GetTrivial(contract::radio::kInterface, contract::radio::Discoverable.Name(), 'b'), "1");
    EXPECT_EQ(GetTrivial(contract::advert::kInterface, contract::advert::AdvertSchema.Name(), 'i'), "3");
    settings_->Change("bluetooth", {{"advertSchema", testbench::TypedValue::UInt32(4)}});
    // Version 4 carries the serial number.
    EXPECT_TRUE(WaitScanResponseWith(hcitool_, HexOf("ABC1234567"))) << daemon_->Output();
    EXPECT_EQ(GetTrivial(contract::advert::kInterface, contract::advert::AdvertSchema.Name(), 'i'), "4");
}

// hciconfig's next run with `what` from its `from`-th call on; the number of its calls then, 0
// when none came.
size_t WaitHciconfig(const testbench::FakeProgram& hciconfig, const std::string& what, size_t from) {
    for (int i = 0; i < 6000; ++i) {
        const auto calls = hciconfig.Calls();
        for (size_t at = from; at < calls.size(); ++at)
            if (calls[at] == Lines{"hci0", what}) return at + 1;
        std::this_thread::sleep_for(5ms);
    }
    return 0;
}

// A Scan that comes while a sequence pauses the radio (a tick's stop, an Advertising change) waits
// for it and makes its own pass: it answers what BlueZ lists now.
struct BusyScanCase {
    std::string name;
    bool afterTick;
    size_t passes;  // at least, from the Scan's call to its answer
};

class PellanBusyScanTest : public PellanNeighbours, public ::testing::WithParamInterface<BusyScanCase> {};

TEST_P(PellanBusyScanTest, MakesItsOwnPass) {
    const BusyScanCase& c = GetParam();
    ASSERT_TRUE(WaitScanFinds(kZeph)) << daemon_->Output();
    const std::string newcomer = "AA:BB:CC:00:00:42";
    size_t seen = 0;
    if (c.afterTick) {
        // Between two ticks, so no pass finds the newcomer before the next tick's stop.
        seen = WaitHciconfig(hciconfig_, "noleadv", hciconfig_.Calls().size());
        ASSERT_GT(seen, 0u);
        seen = WaitHciconfig(hciconfig_, "leadv", seen);
        ASSERT_GT(seen, 0u);
    }
    bluez_->SetDevices("[{\"address\": \"" + newcomer + "\", \"name\": \"newcomer\"}, " +
                       Devices().substr(1));
    if (c.afterTick)
        ASSERT_GT(WaitHciconfig(hciconfig_, "noleadv", seen), 0u);
    else
        ASSERT_EQ(SetBool(contract::advert::kInterface, contract::advert::Advertising.Name(), false), "");
    const size_t passes = Discoveries();
    const std::string devices = Call(contract::scanner::kInterface, contract::scanner::Scan.Name());
    EXPECT_NE(devices.find(newcomer), std::string::npos) << devices;
    EXPECT_GE(Discoveries(), passes + c.passes);
}

INSTANTIATE_TEST_SUITE_P(Pellan, PellanBusyScanTest,
                         ::testing::Values(BusyScanCase{"AfterATicksStop", true, 2},
                                           BusyScanCase{"AfterAnAdvertisingChange", false, 1}));

// A flood of writes and Scans while ticks run: every call is answered, the writes that were taken
// are made in the order they came, and the daemon goes on. One caller writes (its calls arrive in
// the order it sent them), the others scan; the bus keeps each caller to 128 calls waiting. Each
// caller sends more than the daemon holds at once, so some are answered busy or with the list as
// it is.
TEST_F(PellanNeighbours, AFloodOfWritesAndScansIsAnsweredWhole) {
    ASSERT_TRUE(WaitScanFinds(kZeph)) << daemon_->Output();
    constexpr int kCallers = 3, kCallsEach = 70;
    base::Event loop;
    ASSERT_GE(sd_event_new(loop.out()), 0);
    std::vector<base::Bus> callers(kCallers);
    for (base::Bus& caller : callers) {
        ASSERT_GE(sd_bus_open_user(caller.out()), 0);
        ASSERT_GE(sd_bus_attach_event(caller.get(), loop.get(), 0), 0);
        // How long the answers take is the benchmark's to say: here a caller waits for the whole
        // flood, within the test's own time limit.
        ASSERT_GE(sd_bus_set_method_call_timeout(caller.get(), 90ULL * 1000 * 1000), 0);
    }
    std::vector<Answers> writes(kCallsEach), scans((kCallers - 1) * kCallsEach);
    const size_t before = bluez_->AdapterWrites().size();
    for (int i = 0; i < kCallsEach; ++i) {
        ASSERT_GE(sd_bus_call_method_async(callers[0].get(), nullptr, contract::kServiceName, contract::kPath,
                                           "org.freedesktop.DBus.Properties", "Set", OnSetReply, &writes[i],
                                           "ssv", contract::radio::kInterface,
                                           contract::radio::Discoverable.Name(), "b", i % 2 == 0),
                  0);
        for (int caller = 1; caller < kCallers; ++caller)
            ASSERT_GE(sd_bus_call_method_async(callers[caller].get(), nullptr, contract::kServiceName,
                                               contract::kPath, contract::scanner::kInterface,
                                               contract::scanner::Scan.Name(), OnSetReply,
                                               &scans[(caller - 1) * kCallsEach + i], ""),
                      0);
    }
    auto answered = [](const std::vector<Answers>& calls) {
        return std::all_of(calls.begin(), calls.end(), [](const Answers& a) { return !a.replies.empty(); });
    };
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (!(answered(writes) && answered(scans)) && std::chrono::steady_clock::now() < until)
        sd_event_run(loop.get(), 100000);
    for (base::Bus& caller : callers) sd_bus_detach_event(caller.get());
    auto unanswered = [](const std::vector<Answers>& calls) {
        return std::count_if(calls.begin(), calls.end(), [](const Answers& a) { return a.replies.empty(); });
    };
    ASSERT_TRUE(answered(writes) && answered(scans))
        << unanswered(writes) << " writes and " << unanswered(scans) << " scans unanswered\n"
        << daemon_->Output();
    for (const Answers& scan : scans) EXPECT_EQ(scan.replies, (Lines{"ok"}));
    // Each write was taken or refused; a taken one of the value the switch has already is no write.
    Lines changes;
    for (int i = 0; i < kCallsEach; ++i) {
        ASSERT_EQ(writes[i].replies.size(), 1u) << i;
        const std::string value = i % 2 == 0 ? "true" : "false";
        const std::string& reply = writes[i].replies[0];
        if (reply != "ok") {
            EXPECT_EQ(reply, "error org.freedesktop.DBus.Error.Failed: Could not set Discoverable to " +
                                 value + ": the radio is busy")
                << i;
            continue;
        }
        if (value != (changes.empty() ? std::string("false") : changes.back().substr(13)))
            changes.push_back("Discoverable " + value);
    }
    EXPECT_FALSE(changes.empty());
    Lines made = bluez_->AdapterWrites();
    made.erase(made.begin(), made.begin() + static_cast<long>(before));
    EXPECT_EQ(made, changes);
    EXPECT_TRUE(Ping());
    EXPECT_TRUE(daemon_->Running());
}

// BlueZ knows more devices than the list remembers and than many slices remove: the passes log a
// few of the new ones in full, and the purge removes them all a slice an event, with the service
// answering between the slices. (The benchmark takes 10 000: the stand-in needs about a minute for
// them, too long for a test.)
TEST_F(PellanNeighbours, ThousandsOfDevicesArePurgedInSlicesWhileTheServiceAnswers) {
    std::vector<std::string> devices;
    char mac[32];
    for (int i = 0; i < 2000; ++i) {
        std::snprintf(mac, sizeof mac, "0A:00:00:00:%02X:%02X", i / 256, i % 256);
        devices.push_back(std::string("{\"address\": \"") + mac + "\", \"name\": \"\"}");
    }
    std::string list = "[";
    for (size_t i = 0; i < devices.size(); ++i) list += (i ? ", " : "") + devices[i];
    list += "]";
    {
        // The fake takes its time over so many objects: a bound of the test's own.
        base::Bus system;
        ASSERT_GE(sd_bus_open_system(system.out()), 0);
        base::Message request;
        base::Error error;
        int r = sd_bus_message_new_method_call(system.get(), request.out(), "org.bluez", "/",
                                               "org.bluez.Mock", "SetDevices");
        if (r >= 0) r = sd_bus_message_append(request.get(), "s", list.c_str());
        if (r >= 0) r = sd_bus_call(system.get(), request.get(), 300ULL * 1000 * 1000, error.get(), nullptr);
        ASSERT_GE(r, 0) << error.Text(r);
    }
    ASSERT_TRUE(testbench::WaitUntil(testbench::Bound(120000), [&] {
        return daemon_->Output().find("[TIMER TASK] removing cache and purging found devices") !=
               std::string::npos;
    })) << daemon_->Output();
    // Pings with a bound of their own while the removals go on.
    size_t pings = 0;
    size_t answered = 0;
    const auto until = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < until) {
        if (pings % 20 == 0 && bluez_->CallCount(pellan_test::kAdapterPath, "RemoveDevice") >= devices.size())
            break;
        base::Message call;
        base::Message reply;
        base::Error error;
        int r = sd_bus_message_new_method_call(User(), call.out(), contract::kServiceName, contract::kPath,
                                               "org.freedesktop.DBus.Peer", "Ping");
        if (r >= 0) r = sd_bus_call(User(), call.get(), 5 * 1000 * 1000, error.get(), reply.out());
        ++pings;
        if (r >= 0) ++answered;
    }
    EXPECT_GE(bluez_->CallCount(pellan_test::kAdapterPath, "RemoveDevice"), devices.size());
    EXPECT_GT(pings, 1u);
    EXPECT_EQ(answered, pings) << "the service did not answer while it purged";
    const std::string output = daemon_->Output();
    size_t announced = 0;
    for (auto at = output.find("**NEW** Device Discovered"); at != std::string::npos;
         at = output.find("**NEW** Device Discovered", at + 1))
        ++announced;
    EXPECT_LT(announced, devices.size() / 2) << "the new devices' lines are not on the throttle";
    EXPECT_TRUE(daemon_->Running());
}

// The board daemon and the network daemon announce changes as often as they like: each signal's
// lines are logged in full for the first few of a second, then counted.
TEST_F(PellanNeighbours, AFloodOfNeighbourSignalsKeepsTheLogSmall) {
    constexpr int kSignals = 150;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSignals; ++i) {
        ChangePower(R"({"ActivePowerSource": ["i", )" + std::to_string(i % 2) + "]}");
        ChangeSsid("ssid-" + std::to_string(i));
    }
    ASSERT_TRUE(testbench::WaitUntil(testbench::Bound(20000), [&] {
        return daemon_->Output().find("more lines like") != std::string::npos;
    })) << daemon_->Output();
    const std::string output = daemon_->Output();
    size_t ssidLines = 0;
    for (auto at = output.find("SSID: ssid-"); at != std::string::npos;
         at = output.find("SSID: ssid-", at + 1))
        ++ssidLines;
    // At most a burst of each second the flood lasted (and the one after it).
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LE(ssidLines, base::FloodLog::kBurst * static_cast<size_t>(seconds.count() + 2)) << output;
    EXPECT_LT(ssidLines, static_cast<size_t>(kSignals)) << output;
    EXPECT_TRUE(Ping());
}

// The network daemon's SSID of a megabyte: its log line carries the first 256 bytes and the length.
TEST_F(PellanNeighbours, AHugeSsidIsCutInTheLog) {
    ChangeSsid(std::string(1 << 20, 's'));
    const std::string line = "SSID: " + std::string(256, 's') + "... (1048576 bytes)";
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] {
        return daemon_->Output().find(line) != std::string::npos;
    })) << "no cut SSID line";
    EXPECT_TRUE(Ping());
    std::istringstream lines(daemon_->Output());
    size_t longest = 0;
    for (std::string logged; std::getline(lines, logged);) longest = std::max(longest, logged.size());
    EXPECT_LT(longest, 4096u);
}

// In-process, with the sleep seam: the units restarted and the waits made.
class EnsureHciTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELMORA_ROOT", root_.Path().c_str(), 1);
        ASSERT_GE(sd_event_new(event_.out()), 0);
        steps_ = std::make_unique<Pellan::Sequencer>(event_.get());
    }
    void TearDown() override { unsetenv("VELMORA_ROOT"); }
    // The sequence to its end (its waits last no time under the sleep recorder); what it said.
    bool EnsureHci() {
        int result = -1;
        Utils::EnsureHci(*steps_, 0, [&](bool restarted) { result = restarted; });
        for (int i = 0; i < 1000 && result < 0; ++i) sd_event_run(event_.get(), 100000);
        EXPECT_GE(result, 0) << "the sequence did not end";
        return result == 1;
    }
    testbench::PrivateBuses buses_;
    testbench::TempDir root_{"pellan-hci"};
    pellan_test::SleepRecorder sleeps_;
    base::Event event_;
    std::unique_ptr<Pellan::Sequencer> steps_;
};

TEST_F(EnsureHciTest, NeverAppearingMakesTenRestartsAndTwentyFiveWaits) {
    testbench::DbusMock units(Units("{}"));
    base::LogCapture log;
    EXPECT_TRUE(EnsureHci());
    Lines expected;
    for (int attempt = 0; attempt < 5; ++attempt)
        expected.insert(expected.end(), kBothRestarts.begin(), kBothRestarts.end());
    EXPECT_EQ(UnitCalls(units), expected);
    EXPECT_EQ(sleeps_.Sleeps(), std::vector<std::chrono::milliseconds>(25, 1s));
    EXPECT_EQ(log.Count("HCI0 does not exist, relaunching BT related services..."), 5u);
}

TEST_F(EnsureHciTest, PresentRestartsNothing) {
    testbench::DbusMock units(Units("{}"));
    testbench::MakeDirs(root_ / "sys/class/bluetooth/hci0");
    EXPECT_FALSE(EnsureHci());
    EXPECT_TRUE(UnitCalls(units).empty());
    EXPECT_TRUE(sleeps_.Sleeps().empty());
}

TEST_F(EnsureHciTest, ARefusedUnitIsLoggedAndTheOtherStillRestarted) {
    testbench::DbusMock units(Units("{\"refuse\": [\"variscite-bt.service\"], \"hci_dir\": \"" +
                                    root_.Path() + "/sys/class/bluetooth/hci0\", \"hci_after\": 1}"));
    base::LogCapture log;
    EXPECT_TRUE(EnsureHci());
    EXPECT_EQ(UnitCalls(units), (Lines{"LoadUnit variscite-bt.service", "LoadUnit bluetooth.service",
                                       "Restart bluetooth.service replace"}));
    EXPECT_TRUE(log.Contains("[Utils] Failed to load unit name of 'variscite-bt.service' service."));
}

}  // namespace

namespace {

// The settings, board and network daemons, each stopped (hanging) before pellan starts.
class PellanHangingNeighbour : public PellanProgram, public ::testing::WithParamInterface<std::string> {};

TEST_P(PellanHangingNeighbour, StartsReadyAndServing) {
    testbench::FakeSettings settings;
    testbench::DbusMock network(
        testbench::BenchStandIn("network", R"({"ssid": "first", "ip": "192.168.42.1"})"));
    testbench::DbusMock board(testbench::BenchStandIn("vuzaze"));
    const pid_t pid = GetParam() == "Settings" ? settings.Mock().Pid()
                      : GetParam() == "Board"  ? board.Pid()
                                               : network.Pid();
    testbench::SuspendedProcess hung(pid);
    Start();
    ASSERT_TRUE(daemon_->WaitReady(testbench::Bound(20000))) << daemon_->Output();
    ASSERT_TRUE(daemon_->WaitBusName(contract::kServiceName)) << daemon_->Output();
    EXPECT_TRUE(Ping());
    EXPECT_TRUE(WaitScanFinds(kZeph)) << daemon_->Output();
    EXPECT_TRUE(daemon_->Running());
    // The hung one's bound leaves time for the settings.
    if (GetParam() != "Settings") {
        EXPECT_EQ(daemon_->Output().find("Cannot get setting"), std::string::npos) << daemon_->Output();
    }
}

INSTANTIATE_TEST_SUITE_P(Pellan, PellanHangingNeighbour, ::testing::Values("Settings", "Board", "Network"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
