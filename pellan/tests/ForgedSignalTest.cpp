#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <memory>
#include <string>

#include "BluezFake.h"
#include "clients/BluetoothContract.h"
#include "testing/DaemonRunner.h"
#include "testing/DbusMock.h"
#include "testing/FakeProgram.h"
#include "testing/FakeSettings.h"
#include "testing/ForgedSignal.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"
#include "testing/WireValue.h"

namespace {

namespace contract = Bluetoothd::contract;
using testbench::TypedValue;

// A Bluetooth-settings change addressed to pellan's connections by a plain client is not the
// settings daemon's: the radio stays hidden, while the daemon's own change still shows it.
TEST(PellanForgedSignalTest, OnlyTheSettingsDaemonMakesTheRadioDiscoverable) {
    testbench::PrivateBuses buses;
    testbench::TempDir root("pellan-forged");
    testbench::TempDir bin("pellan-forged-bin");
    // hcitool is reached under the unit's root, while hciconfig is found through the PATH set
    // below.
    testbench::FakeProgram hcitool(root / "usr/bin/hcitool");
    testbench::FakeProgram hciconfig(bin / "hciconfig");
    testbench::MakeDirs(root / "sys/class/bluetooth/hci0");
    testbench::MakeDirs(root / "etc/velmora");
    testbench::WriteFile(root / "etc/velmora/identity", "serial_number=ABC1234567\nmodel=TESK\n");
    pellan_test::BluezFake bluez;
    testbench::DbusMock units(testbench::BenchStandIn("systemd_units"));
    testbench::FakeSettings settings;
    testbench::DaemonOptions options;
    options.binary = std::string(VELMORA_BINARY_DIR) + "/pellan/pellan";
    options.root = root.Path();
    options.environment.set["PATH"] = bin.Path() + ":/usr/bin:/bin";
    testbench::DaemonRunner pellan(options);
    // Properties are read only once pellan owns its service name.
    ASSERT_TRUE(pellan.WaitBusName(contract::kServiceName)) << pellan.Output();

    testbench::SignalForger forger(buses.UserAddress());
    sd_bus* client = forger.Bus();
    // Polls for up to ten seconds; a read that fails counts as not yet.
    auto shows = [&](const char* interface, const char* property, const std::string& wanted) {
        return testbench::WaitUntil(testbench::Bound(10000), [&] {
            auto value = testbench::GetWireProperty(client, contract::kServiceName, contract::kPath,
                                                    interface, property);
            return value && value->text == wanted;
        });
    };
    // The radio must be hidden before the forgery, or the later false reading would prove nothing.
    ASSERT_TRUE(shows(contract::radio::kInterface, contract::radio::Discoverable.Name(), "false"))
        << pellan.Output();

    // The returned count is the number of connections the forged signal was sent to; at least one
    // must have received it.
    EXPECT_GE(forger.PropertiesChangedToEach(pellan.Pid(), testbench::FakeSettings::SectionPath("bluetooth"),
                                             testbench::FakeSettings::kInterface,
                                             {{"discoverable", TypedValue::Bool(true)}}),
              1u);
    // The daemon's change comes after the forged one: once pellan shows it, it has handled the
    // forged one too, and applied both settings had it taken the forged one.
    settings.Change("bluetooth", {{"advertSchema", TypedValue::UInt32(4)}});
    EXPECT_TRUE(shows(contract::advert::kInterface, contract::advert::AdvertSchema.Name(), "4"))
        << pellan.Output();
    EXPECT_TRUE(shows(contract::radio::kInterface, contract::radio::Discoverable.Name(), "false"))
        << pellan.Output();

    // The same setting from the real daemon must take effect, so the earlier false reading comes
    // from the sender and not from the setting.
    settings.Change("bluetooth", {{"discoverable", TypedValue::Bool(true)}});
    EXPECT_TRUE(shows(contract::radio::kInterface, contract::radio::Discoverable.Name(), "true"))
        << pellan.Output();
}

}  // namespace
