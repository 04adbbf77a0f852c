#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <string>

#include "TestRoot.h"
#include "testing/DaemonRunner.h"
#include "testing/FakeSettings.h"
#include "testing/ForgedSignal.h"
#include "testing/PrivateBus.h"
#include "testing/Wait.h"
#include "testing/WireValue.h"

namespace {

using testbench::TypedValue;

// A device-name change addressed to wendal's connections by a plain client is not the settings
// daemon's: the Information interface keeps its name, while the daemon's own change still sets it.
TEST(WendalForgedSignalTest, OnlyTheSettingsDaemonNamesTheDevice) {
    testbench::PrivateBuses buses;
    wendaltest::TestRoot root;
    root.Identity("161-000001", "TESK");
    root.KeyConfig();
    testbench::WriteFile(root / "sys/arm0/keypad_config", "");
    testbench::FakeSettings settings;
    testbench::DaemonRunner wendal({std::string(VELMORA_BINARY_DIR) + "/wendal/wendal", {}, root.Path(), {}});
    ASSERT_TRUE(wendal.WaitReady()) << wendal.Output();
    testbench::SignalForger forger(buses.UserAddress());
    sd_bus* bus = forger.Bus();
    auto name = [&] {
        auto value =
            testbench::GetWireProperty(bus, "com.velmora.common.System1", "/com/velmora/common/System1",
                                       "com.velmora.common.System1.Information", "DeviceName");
        return value ? value->text : std::string("unreadable");
    };

    EXPECT_GE(forger.PropertiesChangedToEach(wendal.Pid(), testbench::FakeSettings::SectionPath("device"),
                                             testbench::FakeSettings::kInterface,
                                             {{"deviceName", TypedValue::String("FORGED-1")}}),
              1u);
    // The daemon's change comes after the forged one: once wendal shows it, the forged one was
    // handled too, and it never showed.
    bool forgedShown = false;
    settings.Change("device", {{"deviceName", TypedValue::String("TESK-000009")}});
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] {
        const std::string now = name();
        forgedShown = forgedShown || now == "FORGED-1";
        return now == "TESK-000009";
    })) << wendal.Output();
    EXPECT_FALSE(forgedShown);
    EXPECT_EQ(wendal.Output().find("Device name changed to: FORGED-1"), std::string::npos);
    EXPECT_TRUE(wendal.Stop().ExitedWith(0)) << wendal.Output();
}

}  // namespace
