// What pellan finds at start-up on the unit, for murrel's start-up runner: hci0's sysfs folder and
// the unit's identity in the board's tree; BlueZ with its adapter, a phone and two cameras, and
// the service manager on the system bus; the board daemon (its power object) and the network
// daemon on the user bus; hcitool and hciconfig as the recording stand-ins, which pellan runs
// when it starts advertising.
#include <memory>
#include <string>

#include "testing/DaemonRunner.h"
#include "testing/DbusMock.h"
#include "testing/FakeProgram.h"
#include "testing/TempDir.h"

namespace {

const char* const kDevices =
    R"([{"address": "AA:BB:CC:00:00:01", "name": "phone"},
        {"address": "AA:BB:CC:00:00:02", "name": "tesk-cam",
         "manufacturer": {"65535": [2, 0, 3, 4, 192, 168, 42, 1, 84, 101, 115, 107]}},
        {"address": "AA:BB:CC:00:00:07", "name": "zeph-cam",
         "camera": {"uuid16": 65520, "company": 65535, "ssid": "ZephAP"}}])";

struct PellanNeighbours {
    explicit PellanNeighbours(const std::string& root)
        : bluez(testbench::BluezStandIn(std::string(R"({"devices": )") + kDevices + "}")),
          units(testbench::BenchStandIn("systemd_units")),
          board(testbench::BenchStandIn("vuzaze")),
          network(testbench::BenchStandIn("network", R"({"ssid": "ccu-ap", "ip": "192.168.42.1"})")),
          hcitool(root + "/usr/bin/hcitool"),
          hciconfig(tools / "hciconfig") {}

    testbench::DbusMock bluez, units, board, network;
    testbench::TempDir tools{"pellan-startup-tools"};
    testbench::FakeProgram hcitool, hciconfig;
};

}  // namespace

void PrepareSubjectRoot(const std::string& root) {
    testbench::MakeDirs(root + "/sys/class/bluetooth/hci0");
    testbench::WriteFile(root + "/etc/velmora/identity", "serial_number=161-000001\nmodel=TESK\n");
}

std::shared_ptr<void> StartSubjectNeighbours(testbench::DaemonOptions& subject) {
    auto neighbours = std::make_shared<PellanNeighbours>(subject.root);
    subject.environment.set["PATH"] = neighbours->tools.Path() + ":/usr/bin:/bin";
    return neighbours;
}
