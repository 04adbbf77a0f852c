#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProgramSupport.h"
#include "testing/FakeNeighbours.h"
#include "testing/FakeSettings.h"
#include "testing/ForgedSignal.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"
#include "testing/ZoneFiles.h"

namespace {

using testbench::TypedValue;

// A time-settings change addressed to hestor's connections by a plain client is not the settings
// daemon's: hestor asks the time-and-date service for no zone, while the daemon's own change
// still switches it.
TEST(HestorForgedSignalTest, OnlyTheSettingsDaemonMovesTheZone) {
    testbench::PrivateBuses buses;
    testbench::TempDir root;
    testbench::MakeZoneFiles(root.Path(), {{"Paris", 3600}, {"Kolkata", 19800}});
    testbench::FakeTimedated timedated("ZUD/Paris");
    testbench::FakeSettings settings(testbench::SettingsOverrides()
                                         .Set("time", "zone", TypedValue::String("Paris"))
                                         .Set("time", "dst", TypedValue::Bool(false)));
    testbench::DaemonOptions options = hestortest::Hestor();
    options.root = root.Path();
    options.environment.set["TZ"] = testbench::ZoneTz(root.Path(), "Paris");
    options.environment.set["GPSD_SHM_KEY"] = "0x7e1d0a12";
    testbench::DaemonRunner hestor(options);
    ASSERT_TRUE(hestor.WaitReady()) << hestor.Output();

    testbench::SignalForger forger(buses.UserAddress());
    EXPECT_GE(forger.PropertiesChangedToEach(hestor.Pid(), testbench::FakeSettings::SectionPath("time"),
                                             testbench::FakeSettings::kInterface,
                                             {{"zone", TypedValue::String("Kolkata")}}),
              1u);
    // The daemon's change comes after the forged one: once hestor applied it, it had handled the
    // forged one too.
    settings.Change("time", {{"dst", TypedValue::Bool(true)}});
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] {
        return timedated.Zone() == "ZUD/DST/Paris";
    })) << hestor.Output();
    settings.Change("time", {{"zone", TypedValue::String("Kolkata")}});
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] {
        return timedated.Zone() == "ZUD/DST/Kolkata";
    })) << hestor.Output();
    EXPECT_EQ(timedated.Calls("SetTimezone"),
              (std::vector<std::string>{"ZUD/DST/Paris,false", "ZUD/DST/Kolkata,false"}));
    EXPECT_TRUE(hestor.Running()) << hestor.Output();
}

}  // namespace
