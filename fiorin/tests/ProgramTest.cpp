// The fiorin program on private buses with its neighbours' stand-ins: how it starts and ends, the
// service's answers to wrong and right arguments, a join that ends on the remote camera, the
// links' Connected state, its own client, and neighbours that are gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CameraFake.h"
#include "Neighbours.h"
#include "RemoteCamMonitorClient.h"
#include "base/Handles.h"
#include "clients/RemoteCamMonitorContract.h"
#include "testing/CaseNames.h"
#include "testing/DaemonRunner.h"
#include "testing/DbusMock.h"
#include "testing/FakeProgram.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"
#include "testing/SuspendedProcess.h"
#include "testing/TempDir.h"
#include "testing/UnreadSystemLog.h"
#include "testing/WireValue.h"

namespace {

using nlohmann::json;
using testbench::Bound;
using testbench::cases::operator<<;
namespace contract = RemoteCamMonitord::contract;

constexpr int kExitFailed = 1;
constexpr const char* kVideoPath = "/com/velmora/common/Video1";
constexpr const char* kCamdPath = "/com/velmora/common/Camd1";

// networkctl's list of the unit's links: 1 (object label _31) routable, 12 (_312) off.
constexpr const char* kLinks =
    "  1 wlan0 wlan routable configured\n"
    " 12 eth0  ether off      unmanaged\n";

bool Logged(const std::string& output, const std::string& line) {
    return output.find(line) != std::string::npos;
}

using Append = std::function<int(sd_bus_message*)>;

Append Text(const char* text) {
    return [=](sd_bus_message* m) { return sd_bus_message_append(m, "s", text); };
}
Append LongText(size_t size) {
    return [=](sd_bus_message* m) { return sd_bus_message_append(m, "s", std::string(size, 'a').c_str()); };
}
Append Number(int32_t value) {
    return [=](sd_bus_message* m) { return sd_bus_message_append(m, "i", value); };
}
Append Plain(bool remove, const char* ssid) {
    return [=](sd_bus_message* m) { return sd_bus_message_append(m, "bs", remove, ssid); };
}
Append Struct(bool remove, const char* ssid) {
    return [=](sd_bus_message* m) { return sd_bus_message_append(m, "(bs)", remove, ssid); };
}

// A call of the service: its reply as FormatArguments writes it, or "error <name>: <text>".
std::string Call(sd_bus* bus, const char* member, const std::vector<Append>& arguments) {
    base::Message call;
    base::Message reply;
    base::Error error;
    int r = sd_bus_message_new_method_call(bus, call.out(), contract::kServiceName, contract::kPath,
                                           contract::kInterface, member);
    for (const Append& append : arguments)
        if (r >= 0) r = append(call.get());
    if (r >= 0) r = sd_bus_call(bus, call.get(), 0, error.get(), reply.out());
    std::string text =
        r < 0 ? std::string("error ") + (error.IsSet() ? error.Name() : strerror(-r)) + ": " + error.Message()
              : testbench::FormatArguments(reply.get());
    return text;
}

std::string Property(sd_bus* bus, const char* name) {
    std::string error;
    auto value = testbench::GetWireProperty(bus, contract::kServiceName, contract::kPath,
                                            contract::kInterface, name, &error);
    return value ? value->text : "error " + error;
}

const json kCameraRoutes(const std::string& session) {
    return {{"GET /api/v1/marninfo", {{"status", 200}, {"body", "{\"model\":\"m\"}"}}},
            {"POST /api/v6/System.GetDBusSession",
             {{"status", 200}, {"body", json({{"socket", session}}).dump()}}}};
}

// `depth` arrays, one inside the other: 100 KB for 50 000, far below every size bound.
std::string Nested(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

struct World {
    json network = {{"mode", "Client"}, {"connect_ip", "10.0.0.2"}};
    json cameras = json::array();
    std::string camerasText;  // RemoteCameras as this text instead of the cameras' documents
    bool withNetwork = true;
};

class Fiorin : public ::testing::Test {
public:
    void SetUp() override {
        networkctl_.Prints(kLinks);
        client_ = testbench::OpenBusAt(buses_.UserAddress());
    }

    // The neighbours as on the unit: network, Bluetooth and settings daemons, camera and video
    // daemons, systemd-networkd and the camera's HTTP API with its D-Bus session.
    void StartNeighbours(const World& setup = {}) {
        fiorin_test::NeighbourOptions options;
        options.network = setup.network;
        options.bluetooth = {{"cameras", setup.cameras}};
        if (!setup.camerasText.empty()) options.bluetooth["remote_cameras_text"] = setup.camerasText;
        options.withNetwork = setup.withNetwork;
        neighbours_ = std::make_unique<fiorin_test::Neighbours>(options);
        camd_ = std::make_unique<testbench::DbusMock>(testbench::BenchStandIn("camd"));
        video_ = std::make_unique<testbench::DbusMock>(testbench::BenchStandIn("video"));
        networkd_ = std::make_unique<testbench::DbusMock>(testbench::BenchStandIn("networkd"));
        camera_.SetRoutes(kCameraRoutes(session_.Address()));
    }

    testbench::DaemonOptions Options() const {
        testbench::DaemonOptions options;
        options.binary = std::string(VELMORA_BINARY_DIR) + "/fiorin/fiorin";
        const char* path = std::getenv("PATH");
        options.environment.set["PATH"] = tools_.Path() + ":" + (path ? path : "");
        options.environment.set["VELMORA_CAMERA_ADDRESS"] = "127.0.0.1:" + camera_.Port();
        return options;
    }
    std::unique_ptr<testbench::DaemonRunner> StartReady() {
        auto fiorin = std::make_unique<testbench::DaemonRunner>(Options());
        EXPECT_TRUE(fiorin->WaitReady()) << fiorin->Output();
        return fiorin;
    }
    void SetLinkState(const char* index, const char* state) {
        base::Error error;
        ASSERT_GE(sd_bus_call_method(networkd_->Bus(), "org.freedesktop.network1",
                                     "/org/freedesktop/network1", "org.freedesktop.DBus.Mock", "SetLinkState",
                                     error.get(), nullptr, "ss", index, state),
                  0)
            << error.Message();
    }
    // A signal of the network daemon's stand-in, as the daemon sends it.
    void EmitNetwork(const char* member, const std::string& text) {
        base::Error error;
        ASSERT_GE(sd_bus_call_method(neighbours_->Network().Bus(), "com.velmora.Network1",
                                     fiorin_test::kNetworkPath, "org.freedesktop.DBus.Mock", "EmitSignal",
                                     error.get(), nullptr, "sssav", "com.velmora.Network1.WiFi", member, "s",
                                     1, "s", text.c_str()),
                  0)
            << error.Message();
    }
    void EmitScanner(const char* member, const std::string& document) {
        base::Error error;
        ASSERT_GE(sd_bus_call_method(neighbours_->Bluetooth().Bus(), "com.velmora.common.Bluetooth1",
                                     fiorin_test::kBluetoothPath, "org.freedesktop.DBus.Mock", "EmitScanner",
                                     error.get(), nullptr, "ss", member, document.c_str()),
                  0)
            << error.Message();
    }
    bool WaitProperty(const char* name, const std::string& value) {
        return testbench::WaitUntil(Bound(10000), [&] { return Property(client_.get(), name) == value; });
    }

    testbench::PrivateBuses buses_;
    testbench::TempDir tools_{"fiorin-tools"};
    testbench::FakeProgram networkctl_{tools_ / "networkctl"};
    fiorin_test::CameraFake camera_;
    testbench::DbusDaemon session_{"tcp:host=127.0.0.1,port=0"};
    std::unique_ptr<fiorin_test::Neighbours> neighbours_;
    std::unique_ptr<testbench::DbusMock> camd_, video_, networkd_;
    base::Bus client_;
};

// ---- start and end -----------------------------------------------------------------------------

struct StartCase {
    std::string name;
    std::function<void(Fiorin&, testbench::DaemonOptions&, sd_bus* client)> prepare;
    bool ready;
    std::string log;
};

class Startup : public Fiorin, public ::testing::WithParamInterface<StartCase> {};

TEST_P(Startup, ReadyOnlyWhenItsInitialisationWorked) {
    const StartCase& c = GetParam();
    testbench::DaemonOptions options = Options();
    c.prepare(*this, options, client_.get());
    testbench::DaemonRunner fiorin(options);
    if (c.ready) {
        ASSERT_TRUE(fiorin.WaitReady()) << fiorin.Output();
        EXPECT_TRUE(fiorin.Running());
        EXPECT_TRUE(Logged(fiorin.Output(), "Notify SystemD and Enter event loop"));
    } else {
        EXPECT_FALSE(fiorin.WaitReady());
        auto status = fiorin.WaitExit();
        ASSERT_TRUE(status.has_value()) << fiorin.Output();
        EXPECT_TRUE(status->ExitedWith(kExitFailed)) << status->Describe() << "\n" << fiorin.Output();
        EXPECT_FALSE(Logged(fiorin.Output(), "Notify SystemD")) << fiorin.Output();
    }
    EXPECT_TRUE(Logged(fiorin.Output(), c.log)) << fiorin.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Fiorin, Startup,
    // Without the network daemon's mode it serves, and reads the mode once the daemon gives it
    // (a restart loop under the service manager would meet the same daemon).
    ::testing::Values(StartCase{"NoNetworkDaemon",
                                [](Fiorin& f, auto&, sd_bus*) {
                                    World none;
                                    none.withNetwork = false;
                                    f.StartNeighbours(none);
                                },
                                true, "it is read once the network daemon gives it"},
                      StartCase{"ModeOfAnotherType",
                                [](Fiorin& f, auto&, sd_bus*) {
                                    World setup;
                                    setup.network = json::parse(R"({"set": {"Mode": ["i", 3]}})");
                                    f.StartNeighbours(setup);
                                },
                                true, "it is read once the network daemon gives it"},
                      StartCase{"NoSystemBus",
                                [](Fiorin& f, testbench::DaemonOptions& o, sd_bus*) {
                                    f.StartNeighbours();
                                    o.environment.set["DBUS_SYSTEM_BUS_ADDRESS"] =
                                        "unix:path=/nonexistent/bus";
                                },
                                false, "Failed to Connect dbus systemd networkd listener, exiting .."},
                      StartCase{"NoUserBus",
                                [](Fiorin&, testbench::DaemonOptions& o, sd_bus*) {
                                    o.environment.set["DBUS_SESSION_BUS_ADDRESS"] =
                                        "unix:path=/nonexistent/bus";
                                },
                                false, "Failed to Connect dbus velmora network daemon listener, exiting .."},
                      // Its first rebuild wrote every element of such a list back for a log line, and
                      // systemd restarted it into the same crash.
                      StartCase{"CameraListNestedFiftyThousandDeep",
                                [](Fiorin& f, auto&, sd_bus*) {
                                    World setup;
                                    setup.camerasText = Nested(50000);
                                    f.StartNeighbours(setup);
                                },
                                true, "Failed to parse camera list from bluetooth daemon"},
                      // Another instance holds the name: this one runs on without its service.
                      StartCase{"NameTaken",
                                [](Fiorin& f, auto&, sd_bus* client) {
                                    f.StartNeighbours();
                                    ASSERT_GE(sd_bus_request_name(client, contract::kServiceName, 0), 0);
                                },
                                true, "Failed to request service name"}),
    [](const auto& info) { return info.param.name; });

// A network daemon that is on the bus but hangs from before the start: one bound, then fiorin
// serves, and reads the mode once the daemon answers again (a restart would meet the same daemon).
TEST_F(Fiorin, ServesBesideANetworkDaemonThatHangsFromBeforeItsStart) {
    StartNeighbours();
    auto hung = std::make_unique<testbench::SuspendedProcess>(neighbours_->Network().Pid());
    auto fiorin = StartReady();
    EXPECT_TRUE(Logged(fiorin->Output(), "The network daemon does not answer")) << fiorin->Output();
    EXPECT_EQ(Property(client_.get(), contract::Camera.Name()), "local");
    hung->Resume();
    EXPECT_TRUE(testbench::WaitUntil(Bound(20000), [&] {
        return Logged(fiorin->Output(), "The network daemon answers again");
    })) << fiorin->Output();
    EXPECT_TRUE(fiorin->Running());
}

// A network daemon that comes after fiorin: fiorin serves all along and takes the mode once it
// is there.
TEST_F(Fiorin, PicksUpANetworkDaemonThatComesLater) {
    World none;
    none.withNetwork = false;
    StartNeighbours(none);
    auto fiorin = StartReady();
    EXPECT_EQ(Property(client_.get(), contract::Camera.Name()), "local");
    neighbours_->StartNetwork();
    EXPECT_TRUE(testbench::WaitUntil(Bound(20000), [&] {
        return Logged(fiorin->Output(), "The network daemon answers again");
    })) << fiorin->Output();
    EXPECT_TRUE(fiorin->Running());
}

// Neighbours that answer each read in 2.9 s, one at a time and all at once: what fiorin reads at
// start shares one bound, so it is ready within that bound and one call's, has read no property
// twice by then, serves, and reads what it left unread once the neighbours answer at once again.
struct SlowCase {
    std::string name;
    std::vector<fiorin_test::Reader> slow;
    bool modeLeftUnread;
};

class SlowNeighbours : public Fiorin, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowNeighbours, ReadyWithinTheStartBoundAndTheRestReadLater) {
    const SlowCase& c = GetParam();
    World setup;
    setup.cameras = json::array({fiorin_test::CameraDocument("AA:BB:CC:00:00:02", "cam-1", "Tesk")});
    StartNeighbours(setup);
    for (fiorin_test::Reader slow : c.slow) neighbours_->SetReadDelay(slow, std::chrono::milliseconds(2900));
    testbench::DaemonRunner fiorin(Options());
    // The start's bound (5 s) and one call's (3 s), with room for a loaded machine.
    ASSERT_TRUE(fiorin.WaitReady(Bound(12000))) << fiorin.Output();
    for (fiorin_test::Reader slow : c.slow) {
        const auto reads =
            neighbours_->Arguments(neighbours_->MockOf(slow), fiorin_test::Neighbours::ReadPath(slow), "Get");
        const std::set<std::vector<std::string>> distinct(reads.begin(), reads.end());
        EXPECT_EQ(distinct.size(), reads.size()) << ::testing::PrintToString(reads);
    }
    EXPECT_EQ(Property(client_.get(), contract::Camera.Name()), "local");

    for (fiorin_test::Reader slow : c.slow) neighbours_->SetReadDelay(slow, std::chrono::milliseconds(0));
    if (c.modeLeftUnread) {
        EXPECT_TRUE(testbench::WaitUntil(Bound(20000), [&] {
            return Logged(fiorin.Output(), "The network daemon answers again; wifi mode client");
        })) << fiorin.Output();
    }
    // The list is rebuilt without a client asking for it: the rebuild's last step asks the
    // Bluetooth daemon for its wireless-edition cameras.
    EXPECT_TRUE(testbench::WaitUntil(Bound(20000), [&] {
        return !neighbours_->Bluetooth().MethodCalls(fiorin_test::kBluetoothPath, "ReadZephBle").empty();
    })) << fiorin.Output();
    // The list changes once that answer is in, which the mock records before it is sent.
    EXPECT_TRUE(testbench::WaitUntil(Bound(5000), [&] {
        return Property(client_.get(), contract::FoundRemoteCameras.Name()).find("cam-1") !=
               std::string::npos;
    })) << fiorin.Output();
    EXPECT_TRUE(fiorin.Running());
}

INSTANTIATE_TEST_SUITE_P(
    Fiorin, SlowNeighbours,
    // The list's rebuild reads the network daemon's SSID and Mode first: a slow network daemon
    // leaves the mode (and all after it) to be read later; the others fit into the bound.
    ::testing::Values(SlowCase{"Network", {fiorin_test::Reader::Network}, true},
                      SlowCase{"Bluetooth", {fiorin_test::Reader::Bluetooth}, false},
                      SlowCase{"Settings", {fiorin_test::Reader::Settings}, false},
                      SlowCase{"AllAtOnce",
                               {fiorin_test::Reader::Network, fiorin_test::Reader::Bluetooth,
                                fiorin_test::Reader::Settings},
                               true}),
    [](const auto& info) { return info.param.name; });

// A neighbour of the camera list that comes after fiorin: while it is not on the bus nobody asks
// it (fiorin writes nothing), and once it is there the list is read without a client asking.
class ListNeighbourComesLater : public Fiorin, public ::testing::WithParamInterface<fiorin_test::Reader> {};

TEST_P(ListNeighbourComesLater, TheListIsReadOnceItIsThere) {
    World setup;
    setup.cameras = json::array({fiorin_test::CameraDocument("AA:BB:CC:00:00:02", "cam-1", "Tesk")});
    StartNeighbours(setup);
    neighbours_->Stop(GetParam());
    auto fiorin = StartReady();
    const std::string ready = fiorin->Output();
    // Three looks without the neighbour.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(fiorin->Output(), ready);
    neighbours_->Start(GetParam());
    // The line comes after the last read's answer, which the mock records first.
    EXPECT_TRUE(testbench::WaitUntil(Bound(20000), [&] {
        return Logged(fiorin->Output(), "The camera list is read from the neighbours");
    })) << fiorin->Output();
    EXPECT_FALSE(neighbours_->Bluetooth().MethodCalls(fiorin_test::kBluetoothPath, "ReadZephBle").empty());
    // The rebuild at start had read the mode before it failed.
    EXPECT_FALSE(Logged(fiorin->Output(), "wifi mode")) << fiorin->Output();
}

INSTANTIATE_TEST_SUITE_P(Fiorin, ListNeighbourComesLater,
                         ::testing::Values(fiorin_test::Reader::Bluetooth, fiorin_test::Reader::Settings),
                         [](const auto& info) {
                             return info.param == fiorin_test::Reader::Bluetooth ? "Bluetooth" : "Settings";
                         });

// A neighbour that hangs while fiorin runs: a member that needs none answers, and the list, which
// reads the Bluetooth daemon, answers with its code within one bound (the bench's client gives up
// after 5 s), the second time too.
struct HungCase {
    std::string name;
    std::function<pid_t(fiorin_test::Neighbours&)> pid;
};

class HungWhileRunning : public Fiorin, public ::testing::WithParamInterface<HungCase> {};

TEST_P(HungWhileRunning, EveryMemberAnswersWithinOneBound) {
    StartNeighbours();
    auto fiorin = StartReady();
    testbench::SuspendedProcess hung(GetParam().pid(*neighbours_));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Property(client_.get(), contract::Camera.Name()), "local");
        const std::string found = Property(client_.get(), contract::FoundRemoteCameras.Name());
        EXPECT_EQ(found.rfind("error", 0), std::string::npos) << found;
    }
    EXPECT_TRUE(fiorin->Running());
}

INSTANTIATE_TEST_SUITE_P(
    Fiorin, HungWhileRunning,
    ::testing::Values(HungCase{"Network", [](fiorin_test::Neighbours& n) { return n.Network().Pid(); }},
                      HungCase{"Bluetooth", [](fiorin_test::Neighbours& n) { return n.Bluetooth().Pid(); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(Fiorin, TheNameIsOwnedWhenReadyIsSent) {
    StartNeighbours();
    auto fiorin = StartReady();
    EXPECT_TRUE(testbench::NameHasOwner(client_.get(), contract::kServiceName));
    EXPECT_EQ(Property(client_.get(), contract::Camera.Name()), "local");
}

struct EndCase {
    std::string name;
    std::function<void(testbench::PrivateBuses&, pid_t)> end;
    bool exited;  // else ended by its signal
    int code;
};

class Ending : public Fiorin, public ::testing::WithParamInterface<EndCase> {};

TEST_P(Ending, ALostBusEndsItWithStatusOne) {
    const EndCase& c = GetParam();
    StartNeighbours();
    auto fiorin = StartReady();
    c.end(buses_, fiorin->Pid());
    auto status = fiorin->WaitExit();
    ASSERT_TRUE(status.has_value()) << fiorin->Output();
    if (c.exited)
        EXPECT_TRUE(status->ExitedWith(c.code)) << status->Describe() << "\n" << fiorin->Output();
    else
        EXPECT_EQ(status->signal, c.code) << status->Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Fiorin, Ending,
    ::testing::Values(EndCase{"Terminate", [](auto&, pid_t pid) { kill(pid, SIGTERM); }, false, SIGTERM},
                      EndCase{"UserBusGoes", [](testbench::PrivateBuses& b, pid_t) { b.User().Stop(); }, true,
                              kExitFailed},
                      EndCase{"SystemBusGoes", [](testbench::PrivateBuses& b, pid_t) { b.System().Stop(); },
                              true, kExitFailed}),
    [](const auto& info) { return info.param.name; });

// ---- the service's answers ---------------------------------------------------------------------

struct CallCase {
    std::string name;
    const char* member;
    std::vector<Append> arguments;
    std::string reply;
};

class Answers : public Fiorin, public ::testing::WithParamInterface<CallCase> {};

TEST_P(Answers, EveryCallGetsItsAnswerAndTheServiceServesOn) {
    const CallCase& c = GetParam();
    World setup;
    setup.cameras = json::array({fiorin_test::CameraDocument("AA:BB:CC:00:00:02", "cam-1", "Tesk")});
    StartNeighbours(setup);
    auto fiorin = StartReady();
    EXPECT_EQ(Call(client_.get(), c.member, c.arguments), c.reply) << fiorin->Output();
    EXPECT_EQ(Call(client_.get(), contract::Echo.Name(), {Text("still here")}), "still here");
    // What a client sends is never copied into the log at any length.
    EXPECT_EQ(fiorin->Output().find(std::string(100, 'a')), std::string::npos);
}

const std::string kNotACamera = "-106,Requested SSID does not belong to a remote camera";

INSTANTIATE_TEST_SUITE_P(
    Fiorin, Answers,
    ::testing::Values(
        CallCase{"Echo", contract::Echo.Name(), {Text("hello")}, "hello"},
        CallCase{"EchoOfANumber",
                 contract::Echo.Name(),
                 {Number(5)},
                 "error org.freedesktop.DBus.Error.InvalidArgs: "
                 "Invalid arguments 'i' to call "
                 "com.velmora.common.RemoteCamMonitor1.Properties."
                 "Echo(), expecting 's'."},
        CallCase{"AssociatePlainArguments",
                 contract::AssociateRemoteCamera.Name(),
                 {Plain(false, "cam-1")},
                 "-108"},
        CallCase{"AssociateNoArguments", contract::AssociateRemoteCamera.Name(), {}, "-108"},
        CallCase{
            "AssociateUnknownSsid", contract::AssociateRemoteCamera.Name(), {Struct(false, "other")}, "-106"},
        CallCase{
            "AssociateListedCamera", contract::AssociateRemoteCamera.Name(), {Struct(false, "cam-1")}, "0"},
        CallCase{"ConnectWithOneText",
                 contract::ConnectToRemoteCamera.Name(),
                 {Text("cam-1")},
                 "error org.freedesktop.DBus.Error.Failed: Failed to read Password"},
        CallCase{"ConnectWithANumber",
                 contract::ConnectToRemoteCamera.Name(),
                 {Number(1), Text("x")},
                 "error org.freedesktop.DBus.Error.Failed: Failed to read SSID"},
        CallCase{"ConnectWithThreeTexts",
                 contract::ConnectToRemoteCamera.Name(),
                 {Text("a"), Text("b"), Text("c")},
                 "error org.freedesktop.DBus.Error.InvalidArgs: Invalid arguments 'sss' to call "
                 "com.velmora.common.RemoteCamMonitor1.Properties.ConnectToRemoteCamera(), expecting 'ss'."},
        CallCase{"ConnectToAnUnknownSsid",
                 contract::ConnectToRemoteCamera.Name(),
                 {Text("other"), Text("pw")},
                 "(" + kNotACamera + ")"},
        CallCase{"ConnectToAMegabyteSsid",
                 contract::ConnectToRemoteCamera.Name(),
                 {LongText(1 << 20), Text("pw")},
                 "(" + kNotACamera + ")"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Fiorin, PropertiesReadTheListAndTheLocalCamera) {
    World setup;
    setup.cameras = json::array({fiorin_test::CameraDocument("AA:BB:CC:00:00:02", "cam-1", "Tesk")});
    StartNeighbours(setup);
    auto fiorin = StartReady();
    EXPECT_EQ(Property(client_.get(), contract::Camera.Name()), "local");
    // networkctl lists link 1 as routable: Connected is right from the start.
    EXPECT_EQ(Property(client_.get(), contract::Connected.Name()), "true");
    auto found = testbench::GetWireProperty(client_.get(), contract::kServiceName, contract::kPath,
                                            contract::kInterface, contract::FoundRemoteCameras.Name());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->signature, "(is)");
    EXPECT_NE(found->text.find("cam-1"), std::string::npos) << found->text;

    neighbours_->StopBluetooth();
    EXPECT_EQ(Property(client_.get(), contract::FoundRemoteCameras.Name()),
              "(-101, \"Failed to get camera list from bluetooth daemon\")");
}

// The Bluetooth daemon announces a camera before its own list holds it: the announcement and
// NewCameraAdded both carry that camera, not a list rebuilt without it.
TEST_F(Fiorin, ADiscoveredCameraIsAnnouncedAsItWasAdded) {
    World setup;
    setup.cameras = json::array({fiorin_test::CameraDocument("AA:BB:CC:00:00:02", "cam-1", "Tesk")});
    StartNeighbours(setup);
    auto fiorin = StartReady();
    testbench::SignalRecorder recorder(contract::kServiceName, [](const testbench::RecordedSignal& s) {
        return s.member == contract::NewCameraAdded.Name() || s.member == "PropertiesChanged";
    });
    EmitScanner("DiscoveredRemoteCamera",
                fiorin_test::CameraDocument("AA:BB:CC:00:00:03", "cam-2", "Tesk").dump());
    const std::vector<std::string> seen = recorder.Until(
        [](const testbench::RecordedSignal& s) { return s.member == contract::NewCameraAdded.Name(); });
    ASSERT_EQ(seen.size(), 2u) << fiorin->Output();
    EXPECT_EQ(seen[0].rfind("PropertiesChanged", 0), 0u) << seen[0];
    EXPECT_NE(seen[0].find("cam-1"), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find("cam-2"), std::string::npos) << seen[0];
    const std::string& named = seen[1];
    EXPECT_NE(named.find("\"name\":\"cam-2\""), std::string::npos) << named;
}

// ---- a join ------------------------------------------------------------------------------------

struct JoinCase {
    std::string name;
    std::string mode;
    std::vector<int> codes;
    json network = json::object();  // more of the network daemon's parameters
};

class Join : public Fiorin, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(Join, EndsOnTheRemoteCamera) {
    const JoinCase& c = GetParam();
    World setup;
    setup.network.update(c.network);
    setup.network["mode"] = c.mode;
    setup.cameras = json::array({fiorin_test::CameraDocument("AA:BB:CC:00:00:02", "cam-1", "Tesk")});
    StartNeighbours(setup);
    auto fiorin = StartReady();
    testbench::SignalRecorder recorder(contract::kServiceName, [](const testbench::RecordedSignal& s) {
        return s.member == contract::ConnectionStatus.Name() || s.member == "PropertiesChanged";
    });

    int32_t code = 1;
    std::string text;
    ASSERT_GE(RemoteCamMonitorClient::ConnectToRemoteCamera("cam-1", "secret-pw", code, text), 0);
    EXPECT_EQ(code, 0);
    EXPECT_NE(text.find("\"connecting\":true"), std::string::npos) << text;

    // The video follows the address the network daemon reports once the access point is joined,
    // which may come before the last steps of the connection are out, or after them.
    auto has = [](const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    };
    std::vector<std::string> seen = recorder.Until(
        [&](const testbench::RecordedSignal& s) {
            return s.member == contract::ConnectionStatus.Name() && has(s.arguments, "\"code\":100");
        },
        Bound(20000));
    bool remote = false;
    for (const std::string& s : seen) remote = remote || has(s, "Camera=remote");
    if (!remote) {
        for (const std::string& s : recorder.Until([&](const testbench::RecordedSignal& s) {
                 return s.member == "PropertiesChanged" && has(s.arguments, "Camera=remote");
             })) {
            seen.push_back(s);
            remote = remote || has(s, "Camera=remote");
        }
    }
    std::vector<int> codes;
    for (const std::string& s : seen) {
        if (s.rfind(contract::ConnectionStatus.Name(), 0) != 0) continue;
        const json status = json::parse(s.substr(s.find('(') + 1, s.size() - s.find('(') - 2));
        codes.push_back(status["code"].get<int>());
        EXPECT_FALSE(status["error"].get<bool>()) << s;
    }
    EXPECT_EQ(codes, c.codes);
    EXPECT_TRUE(remote);
    EXPECT_EQ(Property(client_.get(), contract::Camera.Name()), "remote");
    std::vector<std::string> inputs;
    for (const auto& call : video_->MethodCalls(kVideoPath, "StartCapture"))
        inputs.push_back(call.args.at(0).text);
    EXPECT_EQ(inputs, std::vector<std::string>{"1"});
    auto joins = neighbours_->Arguments(*camd_, kCamdPath, "ConnectRemoteBus");
    EXPECT_EQ(joins, (std::vector<std::vector<std::string>>{{"127.0.0.1", session_.Address()}}));
    EXPECT_FALSE(Logged(fiorin->Output(), "secret-pw"));
}

INSTANTIATE_TEST_SUITE_P(
    Fiorin, Join,
    ::testing::Values(JoinCase{"InClientMode", "Client", {101, 104, 105, 100}},
                      JoinCase{"FromHostMode", "Host", {102, 101, 104, 105, 100}},
                      // A join that takes longer than a call's bound is no
                      // failure published while the video follows it.
                      JoinCase{
                          "AnsweredLate", "Client", {101, 104, 105, 100}, {{"delay", {{"Connect", 4.5}}}}}),
    [](const auto& info) { return info.param.name; });

// ---- a camera that says nothing ----------------------------------------------------------------

// Calls sent without waiting on a connection of their own; each reply is kept as "<tag> <reply>"
// in the order the replies came.
class AsyncCalls {
public:
    explicit AsyncCalls(const std::string& address) : bus_(testbench::OpenBusAt(address)) {}

    void Send(const std::string& tag, const char* member, const char* text = nullptr) {
        auto pending = std::make_unique<Pending>(Pending{this, tag, {}});
        const int r = text ? sd_bus_call_method_async(bus_.get(), pending->slot.out(), contract::kServiceName,
                                                      contract::kPath, contract::kInterface, member, OnReply,
                                                      pending.get(), "s", text)
                           : sd_bus_call_method_async(bus_.get(), pending->slot.out(), contract::kServiceName,
                                                      contract::kPath, contract::kInterface, member, OnReply,
                                                      pending.get(), "");
        ASSERT_GE(r, 0);
        pending_.push_back(std::move(pending));
    }
    // Processes the connection until `done`, within a generous bound.
    bool Until(const std::function<bool()>& done) {
        return testbench::WaitUntil(Bound(30000), [&] {
            while (sd_bus_process(bus_.get(), nullptr) > 0) {
            }
            if (done()) return true;
            sd_bus_wait(bus_.get(), 100 * 1000);
            return false;
        });
    }
    size_t Count(const std::string& tag) const {
        size_t n = 0;
        for (const std::string& reply : replies) n += reply.rfind(tag + " ", 0) == 0;
        return n;
    }
    std::vector<std::string> replies;

private:
    struct Pending {
        AsyncCalls* self;
        std::string tag;
        base::Slot slot;
    };
    static int OnReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* pending = static_cast<Pending*>(userdata);
        const sd_bus_error* error = sd_bus_message_get_error(m);
        pending->self->replies.push_back(
            pending->tag + " " +
            (error ? std::string("error ") + error->name : testbench::FormatArguments(m)));
        return 0;
    }
    base::Bus bus_;
    std::vector<std::unique_ptr<Pending>> pending_;
};

// A camera that accepts and says nothing, asked by 8 callers at once: fiorin answers others
// meanwhile, the 8 share one request's bound (one request goes out, the second info request not
// at all) and all get -1. Once the camera answers again, the first call after the pause finds it,
// and its reply comes after the switch it reports.
TEST_F(Fiorin, ASilentCameraCostsABurstOfCallersOneBound) {
    StartNeighbours();
    camera_.SetRoutes({{"GET /api/v1/marninfo", {{"silent", true}}}});
    auto fiorin = StartReady();
    AsyncCalls calls(buses_.UserAddress());
    for (int i = 0; i < 8; ++i) calls.Send("select", contract::SelectRemoteCamera.Name());
    calls.Send("echo", contract::Echo.Name(), "first");
    ASSERT_TRUE(calls.Until([&] { return calls.Count("echo") == 1; }));
    ASSERT_TRUE(testbench::WaitUntil(Bound(10000), [&] { return camera_.Requests().size() == 1; }));
    // The request is out and unanswered: the service still serves.
    calls.Send("echo", contract::Echo.Name(), "second");
    EXPECT_EQ(Property(client_.get(), contract::Camera.Name()), "local");
    ASSERT_TRUE(calls.Until([&] { return calls.Count("select") == 8; })) << fiorin->Output();
    std::vector<std::string> expected = {"echo first", "echo second"};
    for (int i = 0; i < 8; ++i) expected.push_back("select -1");
    EXPECT_EQ(calls.replies, expected);
    EXPECT_EQ(camera_.Requests().size(), 1u);
    EXPECT_TRUE(Logged(fiorin->Output(), "does not answer; its requests fail at once until it does"));
    EXPECT_TRUE(video_->MethodCalls(kVideoPath, "StartCapture").empty());

    camera_.SetRoutes(kCameraRoutes(session_.Address()));
    std::string answer;
    ASSERT_TRUE(testbench::WaitUntil(Bound(20000), [&] {
        answer = Call(client_.get(), contract::SelectRemoteCamera.Name(), {});
        EXPECT_TRUE(answer == "-1" || answer == "0") << answer;
        return answer == "0";
    })) << fiorin->Output();
    EXPECT_EQ(Property(client_.get(), contract::Camera.Name()), "remote");
    std::vector<std::string> inputs;
    for (const auto& call : video_->MethodCalls(kVideoPath, "StartCapture"))
        inputs.push_back(call.args.at(0).text);
    EXPECT_EQ(inputs, std::vector<std::string>{"1"});
    EXPECT_TRUE(Logged(fiorin->Output(), "answers again"));
    EXPECT_TRUE(fiorin->Running());
}

// A join of another camera completes while a wireless-edition camera configures itself, and the
// wait for that camera ends with -109 once the Bluetooth daemon leaves the bus.
TEST_F(Fiorin, AJoinCompletesWhileAZephWaitsAndTheWaitEndsWithTheBluetoothDaemon) {
    World setup;
    setup.cameras = json::array({fiorin_test::CameraDocument("11:22:33:44:55:77", "Zeph-1", "Orvo Zeph"),
                                 fiorin_test::CameraDocument("AA:BB:CC:00:00:02", "cam-1", "Tesk")});
    StartNeighbours(setup);
    auto fiorin = StartReady();
    testbench::SignalRecorder recorder(contract::kServiceName, [](const testbench::RecordedSignal& s) {
        return s.member == contract::ConnectionStatus.Name();
    });
    auto code = [](const std::string& s) {
        return json::parse(s.substr(s.find('(') + 1, s.size() - s.find('(') - 2))["code"].get<int>();
    };
    int32_t result = 1;
    std::string text;
    ASSERT_GE(RemoteCamMonitorClient::ConnectToRemoteCamera("Zeph-1", "zeph-pw", result, text), 0);
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(testbench::WaitUntil(Bound(20000), [&] {
        return !neighbours_->Bluetooth().MethodCalls(fiorin_test::kBluetoothPath, "ConfigZephBle").empty();
    })) << fiorin->Output();
    ASSERT_GE(RemoteCamMonitorClient::ConnectToRemoteCamera("cam-1", "cam-pw", result, text), 0);
    ASSERT_EQ(result, 0);
    std::vector<int> codes;
    for (const std::string& s : recorder.Until([&](const testbench::RecordedSignal& s) {
             return s.arguments.find("\"code\":100") != std::string::npos;
         }))
        codes.push_back(code(s));
    EXPECT_EQ(codes, (std::vector<int>{101, 101, 104, 105, 100}));

    neighbours_->StopBluetooth();
    codes.clear();
    for (const std::string& s : recorder.Until([&](const testbench::RecordedSignal& s) {
             return s.arguments.find("\"code\":-109") != std::string::npos;
         }))
        codes.push_back(code(s));
    EXPECT_EQ(codes, std::vector<int>{-109}) << fiorin->Output();
    EXPECT_TRUE(Logged(fiorin->Output(), "the Bluetooth daemon left before Zeph-1 was configured"));
    EXPECT_EQ(Call(client_.get(), contract::Echo.Name(), {Text("x")}), "x");
    EXPECT_EQ(neighbours_->Arguments(neighbours_->Network(), fiorin_test::kNetworkPath, "Connect"),
              (std::vector<std::vector<std::string>>{{"cam-1", "cam-pw"}}));
}

// ---- links -------------------------------------------------------------------------------------

// Connected follows systemd-networkd's listed links: routable while any of them is.
TEST_F(Fiorin, ConnectedFollowsTheListedLinks) {
    StartNeighbours();
    auto fiorin = StartReady();
    EXPECT_EQ(Property(client_.get(), contract::Connected.Name()), "true");
    SetLinkState("12", "routable");
    SetLinkState("1", "off");
    SetLinkState("1", "degraded");  // not raised
    EXPECT_EQ(Call(client_.get(), contract::Echo.Name(), {Text("x")}), "x");
    EXPECT_EQ(Property(client_.get(), contract::Connected.Name()), "true");
    SetLinkState("12", "no-carrier");
    EXPECT_TRUE(WaitProperty(contract::Connected.Name(), "false")) << fiorin->Output();
    SetLinkState("7", "routable");  // not listed by networkctl
    SetLinkState("1", "routable");
    EXPECT_TRUE(WaitProperty(contract::Connected.Name(), "true")) << fiorin->Output();
    EXPECT_TRUE(Logged(fiorin->Output(), "Network disconnect routable -> no-carrier"));
}

// A networkctl that hangs holds no loop: a burst of link signals waits for one list in the
// background while the service answers, networkctl is not run for every later signal while it does
// not answer, and the links count again once it answers.
TEST_F(Fiorin, AHungNetworkctlHoldsNoLoopAndCountsAgainOnceItAnswers) {
    networkctl_.Sleeps(Bound(600000));
    networkctl_.Sleeps(Bound(0), 1);  // the list at the start
    StartNeighbours();
    auto fiorin = StartReady();
    EXPECT_EQ(Property(client_.get(), contract::Connected.Name()), "true");
    for (int i = 0; i < 10; ++i) SetLinkState("1", i % 2 == 0 ? "off" : "routable");
    EXPECT_EQ(Call(client_.get(), contract::Echo.Name(), {Text("x")}), "x");
    EXPECT_EQ(Property(client_.get(), contract::Connected.Name()), "true");
    ASSERT_TRUE(testbench::WaitUntil(Bound(20000), [&] {
        return Logged(fiorin->Output(), "networkctl does not answer; it is not run again until it does");
    })) << fiorin->Output();
    EXPECT_TRUE(testbench::WaitUntil(
        Bound(10000), [&] { return Logged(fiorin->Output(), "ListLinks: networkctl does not answer"); }));
    SetLinkState("1", "off");
    EXPECT_EQ(Call(client_.get(), contract::Echo.Name(), {Text("y")}), "y");
    // The start's list, the burst's, and the runs that look whether it answers again.
    EXPECT_LE(networkctl_.Calls().size(), 4u);
    EXPECT_EQ(Property(client_.get(), contract::Connected.Name()), "true");

    networkctl_.Sleeps(Bound(0));
    ASSERT_TRUE(testbench::WaitUntil(Bound(20000), [&] {
        return Logged(fiorin->Output(), "networkctl answers again");
    })) << fiorin->Output();
    SetLinkState("1", "off");
    EXPECT_TRUE(WaitProperty(contract::Connected.Name(), "false")) << fiorin->Output();
}

// A system log that reads nothing holds no loop either: lines that cannot go are counted.
TEST_F(Fiorin, ServesWhileNobodyReadsTheSystemLog) {
    testbench::TempDir root{"fiorin-root"};
    testbench::UnreadSystemLog systemLog(root.Path());
    StartNeighbours();
    testbench::DaemonOptions options = Options();
    options.root = root.Path();
    testbench::DaemonRunner fiorin(options);
    ASSERT_TRUE(fiorin.WaitReady()) << fiorin.Output();
    for (int i = 0; i < 30; ++i) SetLinkState("1", i % 2 == 0 ? "off" : "routable");
    EXPECT_TRUE(testbench::WaitUntil(Bound(10000), [&] {
        const std::string out = fiorin.Output();
        size_t lines = 0;
        for (size_t at = out.find("Network "); at != std::string::npos; at = out.find("Network ", at + 1))
            ++lines;
        return lines >= 2;
    })) << fiorin.Output();
    EXPECT_EQ(Call(client_.get(), contract::Echo.Name(), {Text("x")}), "x");
    // The last of the burst's signals may still wait for its link list.
    EXPECT_TRUE(WaitProperty(contract::Connected.Name(), "true")) << fiorin.Output();
    // What the socket holds is what it took; the rest was counted, not waited for.
    EXPECT_FALSE(systemLog.Take().empty());
}

// ---- the service's own client ------------------------------------------------------------------

TEST_F(Fiorin, TheClientReadsAndCallsTheService) {
    World setup;
    setup.cameras = json::array({fiorin_test::CameraDocument("AA:BB:CC:00:00:02", "cam-1", "Tesk")});
    StartNeighbours(setup);
    {
        // Without the daemon every call fails, the association with its code.
        EXPECT_EQ(RemoteCamMonitorClient::AssociateRemoteCamera("cam-1", false), -108);
        bool connected = true;
        EXPECT_LT(RemoteCamMonitorClient::GetConnected(connected), 0);
        EXPECT_TRUE(connected);
        EXPECT_LT(RemoteCamMonitorClient::SelectCamera(false), 0);
    }
    auto fiorin = StartReady();
    std::string camera;
    EXPECT_GE(RemoteCamMonitorClient::GetCamera(camera), 0);
    EXPECT_EQ(camera, "local");
    bool connected = false;
    EXPECT_GE(RemoteCamMonitorClient::GetConnected(connected), 0);
    EXPECT_TRUE(connected);
    int32_t code = 1;
    std::string text;
    EXPECT_GE(RemoteCamMonitorClient::GetFoundRemoteCameras(code, text), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(json::parse(text).at(0).at("name"), "cam-1");
    EXPECT_EQ(RemoteCamMonitorClient::AssociateRemoteCamera("other", false), -106);
    EXPECT_EQ(RemoteCamMonitorClient::AssociateRemoteCamera("cam-1", false), 0);
    // Added to the setting's list of the unit's cameras.
    EXPECT_NE(neighbours_->Settings()
                  .Read("remoteDevices", "associatedCameras")
                  ->text.find("\"AA:BB:CC:00:00:02\""),
              std::string::npos);
    EXPECT_GE(RemoteCamMonitorClient::SelectCamera(false), 0);
    EXPECT_GE(RemoteCamMonitorClient::ConnectToRemoteCamera("other", "pw", code, text), 0);
    EXPECT_EQ(code, -106);
    EXPECT_EQ(text, "Requested SSID does not belong to a remote camera");
}

// ---- neighbours gone, and a flood ----------------------------------------------------------------

TEST_F(Fiorin, WithoutItsNeighboursItAnswersWithFailuresAndServesOn) {
    StartNeighbours();
    auto fiorin = StartReady();
    neighbours_->StopBluetooth();
    camd_.reset();
    video_.reset();
    EXPECT_EQ(Call(client_.get(), contract::SelectLocalCamera.Name(), {}), "-1");
    EXPECT_EQ(Call(client_.get(), contract::SelectRemoteCamera.Name(), {}),
              "-1");  // the camera answers, the daemons not
    camera_.SetRoutes(json::object());
    EXPECT_EQ(Call(client_.get(), contract::SelectRemoteCamera.Name(), {}), "-1");
    neighbours_.reset();
    EXPECT_LT(std::stoi(Call(client_.get(), contract::SelectRemoteCamera.Name(), {})), 0);
    EXPECT_EQ(Property(client_.get(), contract::FoundRemoteCameras.Name()),
              "(-103, \"Failed to get network mode/SSID\")");
    EXPECT_EQ(Call(client_.get(), contract::Echo.Name(), {Text("x")}), "x");
    EXPECT_TRUE(fiorin->Running());
}

// A camera answer nested 60 000 deep (120 KB) is a malformed answer, for a client's
// SelectRemoteCamera and for the switch fiorin makes itself on the network daemon's IPAddressChanged.
TEST_F(Fiorin, ACameraAnswerNestedTooDeepIsMalformed) {
    StartNeighbours();
    const json deep = {{"status", 200}, {"body", Nested(60000)}};
    camera_.SetRoutes({{"GET /api/v1/marninfo", deep}, {"POST /api/v6/System.GetDBusSession", deep}});
    auto fiorin = StartReady();
    EXPECT_EQ(Call(client_.get(), contract::SelectRemoteCamera.Name(), {}), "-1") << fiorin->Output();
    EmitNetwork("IPAddressChanged", "10.0.0.2");
    EXPECT_TRUE(testbench::WaitUntil(Bound(10000), [&] { return camera_.Requests().size() >= 4; }))
        << fiorin->Output();
    EXPECT_EQ(Call(client_.get(), contract::Echo.Name(), {Text("still here")}), "still here");
    EXPECT_TRUE(fiorin->Running());
    EXPECT_EQ(Property(client_.get(), contract::Camera.Name()), "local");
    EXPECT_TRUE(Logged(fiorin->Output(), "Failed to parse JSON: nested deeper than 32 levels"));
    EXPECT_TRUE(video_->MethodCalls(kVideoPath, "StartCapture").empty());
}

// Started by the bench without a camera of the test's own, fiorin asks a closed port on loopback,
// never the camera's built-in address on the machine's real network: for a client's
// SelectRemoteCamera and on the network daemon's IPAddressChanged.
TEST_F(Fiorin, WithoutACameraOfTheTestItsRequestsStayOnLoopback) {
    StartNeighbours();
    testbench::DaemonOptions options = Options();
    options.environment.set.erase("VELMORA_CAMERA_ADDRESS");
    testbench::DaemonRunner fiorin(options);
    ASSERT_TRUE(fiorin.WaitReady()) << fiorin.Output();
    EXPECT_EQ(Call(client_.get(), contract::SelectRemoteCamera.Name(), {}), "-1");
    EmitNetwork("IPAddressChanged", "10.0.0.2");
    // The loop handles the signal whole before it takes the next call.
    ASSERT_TRUE(
        testbench::WaitUntil(Bound(10000), [&] { return Logged(fiorin.Output(), "Network IP changed:"); }));
    EXPECT_EQ(Call(client_.get(), contract::SelectRemoteCamera.Name(), {}), "-1");
    auto requests = [&] {
        std::vector<std::string> urls;
        const std::string output = fiorin.Output();
        for (size_t at = output.find(" http://"); at != std::string::npos;
             at = output.find(" http://", at + 1))
            urls.push_back(output.substr(at + 1, output.find(':', at + 8) - at));
        return urls;
    };
    ASSERT_FALSE(requests().empty()) << fiorin.Output();
    for (const std::string& url : requests()) EXPECT_EQ(url, "http://127.0.0.1:") << fiorin.Output();
    EXPECT_TRUE(Logged(fiorin.Output(), "/api/v1/marninfo: Request failed")) << fiorin.Output();
    EXPECT_TRUE(camera_.Requests().empty());
}

// ---- floods of long texts ------------------------------------------------------------------------

struct FloodCase {
    std::string name;
    int count;
    std::function<void(Fiorin&, int)> send;  // the i-th message of the flood
    std::string site;                        // the format of the log site the flood reaches
    std::string line;                        // how that site's lines start
};

// How often a site logged: its full lines and the counts of its summary lines.
int Occurrences(const std::string& output, const FloodCase& c) {
    int seen = 0;
    std::istringstream lines(output);
    const std::string summary = " more lines like \"" + c.site + "\"";
    for (std::string line; std::getline(lines, line);) {
        const size_t text = line.find('>') + 1;
        if (line.compare(text, c.line.size(), c.line) == 0) ++seen;
        const size_t at = line.find(summary);
        if (at != std::string::npos) seen += std::stoi(line.substr(text, at - text));
    }
    return seen;
}

class Flood : public Fiorin, public ::testing::WithParamInterface<FloodCase> {};

// Every occurrence is counted and the log grows by a few kilobytes, not by the flood's texts.
TEST_P(Flood, LogsTheFirstLineOfEachKindAndCountsTheRest) {
    const FloodCase& c = GetParam();
    StartNeighbours();
    auto fiorin = StartReady();
    const size_t before = fiorin->Output().size();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < c.count; ++i) c.send(*this, i);
    EXPECT_TRUE(testbench::WaitUntil(Bound(30000), [&] {
        return Occurrences(fiorin->Output(), c) >= c.count;
    })) << Occurrences(fiorin->Output(), c);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t logged = fiorin->Output().size() - before;
    EXPECT_EQ(Occurrences(fiorin->Output(), c), c.count);
    EXPECT_LT(logged, 16u * 1024u) << fiorin->Output().substr(before, 4096);
    EXPECT_EQ(Call(client_.get(), contract::Echo.Name(), {Text("after")}), "after");
    // For bench/README.md: what this flood gave, not a bound.
    std::printf("%s: %d messages in %.1f s, %zu bytes of log (%.1f KB/s)\n", c.name.c_str(), c.count, seconds,
                logged, logged / 1024.0 / seconds);
}

std::string Long(char fill, int i) {
    return std::to_string(i) + std::string(1024, fill);
}

INSTANTIATE_TEST_SUITE_P(
    Fiorin, Flood,
    ::testing::Values(
        FloodCase{"LongSsids", 1000, [](Fiorin& f, int i) { f.EmitNetwork("SSIDChanged", Long('s', i)); },
                  "Network ssid changed:%s", "Network ssid changed:"},
        FloodCase{"LongAddresses", 1000,
                  [](Fiorin& f, int i) { f.EmitNetwork("IPAddressChanged", Long('9', i)); },
                  "Network IP changed:%s", "Network IP changed:"},
        FloodCase{"LongModes", 300, [](Fiorin& f, int i) { f.EmitNetwork("ModeChanged", Long('m', i)); },
                  "Network state changed:%s", "Network state changed:"},
        FloodCase{"DocumentsThatAreNotJson", 500,
                  [](Fiorin& f, int i) {
                      f.EmitScanner("DiscoveredRemoteCamera",
                                    "{" + std::string(16 * 1024, 'x') + std::to_string(i));
                  },
                  "%s: Could not parse json string: %s", "Add: Could not parse json string:"},
        FloodCase{"DocumentsOfNoCamera", 500,
                  [](Fiorin& f, int i) {
                      f.EmitScanner("DiscoveredRemoteCamera",
                                    json({{"mac", std::string(16 * 1024, 'x')}, {"i", i}}).dump());
                  },
                  "Unknown JSON schema sent to %s, JSON string: %s", "Unknown JSON schema sent to"},
        FloodCase{"ClientsConnectingToLongSsids", 1000,
                  [](Fiorin& f, int i) {
                      const std::string ssid = Long('c', i);
                      EXPECT_EQ(Call(f.client_.get(), contract::ConnectToRemoteCamera.Name(),
                                     {Text(ssid.c_str()), Text("pw")}),
                                "(" + kNotACamera + ")");
                  },
                  "%s: connection to remote camera %s requested", "OnConnectToRemoteCamera: connection to"},
        FloodCase{"ClientsReadingTheListWithoutTheBluetoothDaemon", 1000,
                  [](Fiorin& f, int i) {
                      if (i == 0) f.neighbours_->StopBluetooth();
                      EXPECT_EQ(Property(f.client_.get(), contract::FoundRemoteCameras.Name()),
                                "(-101, \"Failed to get camera list from bluetooth daemon\")");
                  },
                  "%s: %d", "Failed to get camera list from bluetooth daemon:"}),
    [](const auto& info) { return info.param.name; });

// Thousands of calls with wrong arguments at once are each answered; the daemon serves on.
TEST_F(Fiorin, AFloodOfWrongCallsIsAnswered) {
    StartNeighbours();
    auto fiorin = StartReady();
    struct Pending {
        int replies = 0;
    } pending;
    auto count = [](sd_bus_message*, void* userdata, sd_bus_error*) {
        ++static_cast<Pending*>(userdata)->replies;
        return 0;
    };
    const std::vector<std::pair<const char*, Append>> calls = {
        {contract::AssociateRemoteCamera.Name(), Plain(true, "x")},
        {contract::ConnectToRemoteCamera.Name(), Number(3)},
        {contract::Echo.Name(), Number(4)},
        {contract::AssociateRemoteCamera.Name(), Struct(true, "x")},
    };
    constexpr int kRounds = 500;
    for (int i = 0; i < kRounds; ++i) {
        for (const auto& [member, append] : calls) {
            base::Message call;
            ASSERT_GE(sd_bus_message_new_method_call(client_.get(), call.out(), contract::kServiceName,
                                                     contract::kPath, contract::kInterface, member),
                      0);
            ASSERT_GE(append(call.get()), 0);
            ASSERT_GE(sd_bus_call_async(client_.get(), nullptr, call.get(), count, &pending, 0), 0);
        }
    }
    const int wanted = kRounds * static_cast<int>(calls.size());
    ASSERT_TRUE(testbench::WaitUntil(Bound(60000), [&] {
        while (sd_bus_process(client_.get(), nullptr) > 0) {
        }
        if (pending.replies < wanted) sd_bus_wait(client_.get(), 100000);
        return pending.replies >= wanted;
    })) << pending.replies;
    EXPECT_EQ(Call(client_.get(), contract::Echo.Name(), {Text("after")}), "after");
    EXPECT_TRUE(fiorin->Running());
}

}  // namespace
