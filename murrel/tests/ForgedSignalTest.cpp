#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <string>

#include "DBusObjectCooling.h"
#include "ProgramSupport.h"
#include "testing/ForgedSignal.h"
#include "testing/WireValue.h"

namespace {

using testbench::TypedValue;
using Vuzazed::DBusObjectCooling;

class MurrelForgedSignalTest : public murreltest::MurrelSuite<::testing::Test> {};

// A settings change addressed to murrel's connections by a plain client is not the settings
// daemon's: murrel's cooling keeps its mode, while the daemon's own change still moves it.
TEST_F(MurrelForgedSignalTest, OnlyTheSettingsDaemonChangesTheCooling) {
    testbench::SignalForger forger(buses_->UserAddress());
    auto read = [&](const char* property) {
        auto value = testbench::GetWireProperty(bus_.get(), murreltest::kService, DBusObjectCooling::kPath,
                                                DBusObjectCooling::kInterface, property);
        return value ? value->text : std::string("unreadable");
    };
    auto shows = [&](const char* property, const std::string& wanted) {
        return testbench::WaitUntil(testbench::Bound(10000), [&] { return read(property) == wanted; });
    };
    ASSERT_EQ(read("FanCtrlMode"), "automatic");

    const std::string cooling = testbench::FakeSettings::SectionPath("cooling");
    EXPECT_GE(forger.PropertiesChangedToEach(murrel_->Pid(), cooling, testbench::FakeSettings::kInterface,
                                             {{"fanCtrlMode", TypedValue::String("manual")}}),
              1u);
    // The daemon's change comes after the forged one: once murrel shows it, the forged one was
    // handled too.
    settings_->Change("cooling", {{"manualFanSpeed", TypedValue::UInt32(20)}});
    EXPECT_TRUE(shows("ManualFanSpeed", "20")) << murrel_->Output();
    EXPECT_EQ(read("FanCtrlMode"), "automatic");

    settings_->Change("cooling", {{"fanCtrlMode", TypedValue::String("manual")}});
    EXPECT_TRUE(shows("FanCtrlMode", "manual")) << murrel_->Output();
}

}  // namespace
