#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "CameraFake.h"
#include "Neighbours.h"
#include "clients/RemoteCamMonitorContract.h"
#include "testing/DaemonRunner.h"
#include "testing/DbusMock.h"
#include "testing/FakeProgram.h"
#include "testing/ForgedSignal.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"
#include "testing/WireValue.h"

namespace {

namespace contract = RemoteCamMonitord::contract;
using testbench::TypedValue;

constexpr const char* kNetworkd = "org.freedesktop.network1";
constexpr const char* kLink1 = "/org/freedesktop/network1/link/_31";

// A link's change addressed to fiorin's connections on the system bus by a plain client is not
// systemd-networkd's: Connected ignores it, while networkd's own changes still move it.
TEST(FiorinForgedSignalTest, OnlySystemdNetworkdMovesTheLinks) {
    testbench::PrivateBuses buses;
    testbench::TempDir tools("fiorin-tools");
    testbench::FakeProgram networkctl(tools / "networkctl");
    // Link 1 (routable at first) and 12 (off) are the unit's.
    networkctl.Prints("  1 wlan0 wlan routable configured\n 12 eth0  ether off      unmanaged\n");
    fiorin_test::CameraFake camera;
    fiorin_test::Neighbours neighbours;
    testbench::DbusMock networkd(testbench::BenchStandIn("networkd"));
    testbench::DaemonOptions options;
    options.binary = std::string(VELMORA_BINARY_DIR) + "/fiorin/fiorin";
    const char* path = std::getenv("PATH");
    options.environment.set["PATH"] = tools.Path() + ":" + (path ? path : "");
    options.environment.set["VELMORA_CAMERA_ADDRESS"] = "127.0.0.1:" + camera.Port();
    testbench::DaemonRunner fiorin(options);
    ASSERT_TRUE(fiorin.WaitReady()) << fiorin.Output();

    testbench::SignalForger forger(buses.SystemAddress());
    testbench::SignalForger plain(buses.UserAddress());  // a plain client that reads the service
    sd_bus* client = plain.Bus();
    auto connected = [&](const std::string& wanted) {
        return testbench::WaitUntil(testbench::Bound(10000), [&] {
            auto value = testbench::GetWireProperty(client, contract::kServiceName, contract::kPath,
                                                    contract::kInterface, contract::Connected.Name());
            return value && value->text == wanted;
        });
    };
    auto set = [&](const char* index, const char* state) {
        ASSERT_GE(sd_bus_call_method(networkd.Bus(), kNetworkd, "/org/freedesktop/network1",
                                     "org.freedesktop.DBus.Mock", "SetLinkState", nullptr, nullptr, "ss",
                                     index, state),
                  0);
    };
    set("1", "off");
    ASSERT_TRUE(connected("false")) << fiorin.Output();

    EXPECT_GE(forger.PropertiesChangedToEach(fiorin.Pid(), kLink1, "org.freedesktop.network1.Link",
                                             {{"OperationalState", TypedValue::String("routable")}}),
              1u);
    // Link 12 comes and goes after the forged change: were link 1 taken as routable, Connected
    // would stay true.
    set("12", "routable");
    EXPECT_TRUE(connected("true")) << fiorin.Output();
    set("12", "off");
    EXPECT_TRUE(connected("false")) << fiorin.Output();

    set("1", "routable");
    EXPECT_TRUE(connected("true")) << fiorin.Output();
}

}  // namespace
