/*
 * Exercises the cooling D-Bus object against a board directory, fake fan-device I/O and a private
 * bus, with each update tick driven by hand. The fixture builds the object lazily on first use. A
 * test can therefore install fake settings or failing device opens first, and the constructor then
 * sees them. Each tick writes a millidegree reading into the thermal file, or deletes it, and
 * calls UpdateCoolingState. Tests then compare the accessors, bus properties, recorded
 * PropertiesChanged signals, log lines and ioctls. Parameterised suites cover the fan curve, the
 * averaging filter, read failures, range limits, start-up settings and the routing of each
 * settings key.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DBusEventsHandler.h"
#include "DBusObjectCooling.h"
#include "FakeDeviceIo.h"
#include "TestSupport.h"
#include "base/Log.h"
#include "clients/SettingsDaemonDbusHandler.h"
#include "testing/CaseNames.h"
#include "testing/FakeSettings.h"
#include "testing/ObjectBus.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"
#include "testing/TempDir.h"

namespace {

using testbench::cases::operator<<;

using IoctlCall = murreltest::FakeDeviceIo::IoctlCall;
using Vuzazed::DBusObjectCooling;

// Always resolved through board.UnitPath in the helpers below, so ticks write the board's copy of
// this path.
constexpr const char* kThermal = "/sys/class/thermal/thermal_zone0/temp";
// The fan device; every expected ioctl names it.
constexpr const char* kSensors = "/dev/arm-sensors";

// Builds the text the signal recorder gives for one PropertiesChanged on the cooling interface.
// values is the comma-joined Name=value list, and the invalidated list is left empty.
std::string Changed(const std::string& values) {
    return "PropertiesChanged(com.velmora.common.Vuzaze1.cooling,[" + values + "],[])";
}

// The cooling object on a bus of the test, without a loop: the test runs the ticks itself. No
// settings daemon answers, so the object starts from its defaults.
class CoolingTest : public ::testing::Test {
protected:
    // Created on the first call rather than in the fixture's constructor, so a test can set up
    // FakeSettings or failing device opens before the object reads them.
    DBusObjectCooling& Cooling() {
        if (!cooling) cooling = std::make_unique<DBusObjectCooling>(bus.Server(), nullptr);
        return *cooling;
    }
    void ThermalReads(const std::string& text) { testbench::WriteFile(board.UnitPath(kThermal), text); }
    // One tick with the CPU at `millidegrees`.
    void Tick(int millidegrees) {
        // The reading is written in millidegrees with a trailing newline, as a sysfs temperature
        // file reads; Tick(40500) writes "40500\n", which the object takes as 40.5 °C.
        ThermalReads(std::to_string(millidegrees) + "\n");
        Cooling().UpdateCoolingState();
    }
    void FailedTick() {
        // Without the file the next read fails; the bad-reading suite shows this is counted and
        // logged like unparsable text.
        std::remove(board.UnitPath(kThermal).c_str());
        Cooling().UpdateCoolingState();
    }
    std::string Get(const char* property) {
        // Yields the property's text, or the error text when the Get fails, so a failed Get shows
        // up in the comparison.
        return bus.Get(DBusObjectCooling::kPath, DBusObjectCooling::kInterface, property).TextOrError();
    }
    template <typename T>
    std::string Set(const char* property, const char* type, T value) {
        // Yields an empty string on success, which is what each ASSERT_EQ against "" checks.
        return bus.Set(DBusObjectCooling::kPath, DBusObjectCooling::kInterface, property, type, value);
    }

    testbench::PrivateBuses buses;
    murreltest::Board board;
    murreltest::FakeDeviceIo devices;
    // Declared after devices so it is built after the fake it refers to and dropped before it;
    // while it lives, the object's device opens and ioctls reach devices.
    Vuzazed::ScopedDeviceIo seam{devices};
    testbench::ObjectBus bus;
    base::LogCapture log;
    // Declared last so the object is destroyed first, while the bus, the device seam and the log
    // capture still exist.
    std::unique_ptr<DBusObjectCooling> cooling;
};

// Ranges are in °C, the reading in millidegrees, and speed is the expected percent.
struct FanCase {
    const char* name;
    const char* mode;
    uint8_t manualSpeed;
    int16_t low, high;
    int millidegrees;
    uint8_t speed;
};

class CoolingFanSpeedTest : public CoolingTest, public ::testing::WithParamInterface<FanCase> {};

TEST_P(CoolingFanSpeedTest, FollowsTheTemperatureInTheRangeOrTheManualSpeed) {
    const auto& c = GetParam();
    Cooling().SetFanCtrlRangeMinTemp(c.low);
    Cooling().SetFanCtrlRangeMaxTemp(c.high);
    Cooling().SetManualFanSpeed(c.manualSpeed);
    Cooling().SetFanCtrlMode(c.mode);
    // One tick is enough, because the first good reading replaces the filter's start value. In
    // automatic mode the cases give (t - low) * 100 / (high - low), truncated and clamped to
    // 0..100: 40.5 °C in 30..70 gives 10.5 * 100 / 40 = 26.25, so 26; 75 °C gives 112.5, so 100.
    Tick(c.millidegrees);
    EXPECT_EQ(Cooling().FanSpeed(), c.speed);
    EXPECT_EQ(Get("FanSpeed"), std::to_string(c.speed));
}

// The manual cases show the reading plays no part: 90 °C still gives the manual speed, 0 included.
INSTANTIATE_TEST_SUITE_P(Temperatures, CoolingFanSpeedTest,
                         ::testing::ValuesIn(std::vector<FanCase>{
                             {"MiddleOfRange", "automatic", 20, 30, 70, 50000, 50},
                             {"BelowRange", "automatic", 20, 30, 70, 29000, 0},
                             {"AtLowEnd", "automatic", 20, 30, 70, 30000, 0},
                             {"AboveRange", "automatic", 20, 30, 70, 75000, 100},
                             {"Truncated", "automatic", 20, 30, 70, 40500, 26},
                             {"JustBelowHighEnd", "automatic", 20, 30, 70, 69900, 99},
                             {"RangeBelowZero", "automatic", 20, -20, 20, 0, 50},
                             {"NarrowRange", "automatic", 20, 40, 41, 40500, 50},
                             {"ManualIgnoresTemperature", "manual", 20, 30, 70, 90000, 20},
                             {"ManualStandstill", "manual", 0, 30, 70, 90000, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// periodRead is what the object reports after period is set; filtered holds the expected CpuTemp
// in °C.
struct FilterCase {
    const char* name;
    uint8_t period;
    uint8_t periodRead;
    std::vector<int> millidegrees;
    std::vector<double> filtered;  // after each reading
};

class CoolingFilterTest : public CoolingTest, public ::testing::WithParamInterface<FilterCase> {};

// The first good reading replaces the start value; later ones are averaged with weight 1/period.
TEST_P(CoolingFilterTest, AveragesOverThePeriod) {
    const auto& c = GetParam();
    Cooling().SetCPUtempAveragingPeriod(c.period);
    // A period of 0 reads back as 1, as the ZeroCountsAsOne case shows.
    EXPECT_EQ(Cooling().AveragingPeriod(), c.periodRead);
    EXPECT_EQ(Get("CpuTempAvgPeriod"), std::to_string(c.periodRead));
    for (size_t i = 0; i < c.millidegrees.size(); ++i) {
        // With period 4 the readings 40, 48, 48 give 40 (taken as is), then 40 + (48 - 40) / 4 =
        // 42, then 42 + (48 - 42) / 4 = 43.5.
        Tick(c.millidegrees[i]);
        EXPECT_DOUBLE_EQ(Cooling().CpuTemp(), c.filtered[i]) << "after reading " << i;
    }
    // The first-reading path logs once per object, however many readings follow.
    EXPECT_EQ(log.Count(": Initial pass"), 1u);
}

// In BelowZero, -5 then 5 with period 2 gives -5 + (5 - -5) / 2 = 0, so negative readings average
// the same way.
INSTANTIATE_TEST_SUITE_P(Periods, CoolingFilterTest,
                         ::testing::ValuesIn(std::vector<FilterCase>{
                             {"Eight", 8, 8, {40000, 48000}, {40.0, 41.0}},
                             {"Four", 4, 4, {40000, 48000, 48000}, {40.0, 42.0, 43.5}},
                             {"One", 1, 1, {40000, 48000, 20000}, {40.0, 48.0, 20.0}},
                             {"ZeroCountsAsOne", 0, 1, {40000, 48000}, {40.0, 48.0}},
                             {"BelowZero", 2, 2, {-5000, 5000}, {-5.0, 0.0}},
                             // 1 / (1 / 93) is a hair below 93 in double precision.
                             {"ReadsBackAsSet", 93, 93, {40000}, {40.0}},
                             {"Longest", 255, 255, {40000}, {40.0}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoolingTest, FullSpeedAfterElevenFailedReadsUntilOneSucceeds) {
    Tick(40000);
    // 40 °C in the default 30..70 range gives 10 * 100 / 40 = 25.
    ASSERT_EQ(Cooling().FanSpeed(), 25);
    // Up to ten consecutive failures keep the last speed; the eleventh forces 100%.
    for (int i = 0; i < 10; ++i) FailedTick();
    EXPECT_EQ(Cooling().FanSpeed(), 25) << "ten failures are still tolerated";
    EXPECT_TRUE(log.Contains("Failed to read CPU temp.  Consecutive read failures 10"));
    FailedTick();
    EXPECT_EQ(Cooling().FanSpeed(), 100);
    // Further failures keep full speed. The logged count stays at 11, so that line appears six
    // times, for the eleventh through sixteenth failures, and the full-speed line appears once.
    for (int i = 0; i < 5; ++i) FailedTick();
    EXPECT_EQ(Cooling().FanSpeed(), 100);
    EXPECT_EQ(log.Count("Successive CPU temp read failures beyond limit (10) - Set fan to full."), 1u);
    EXPECT_EQ(log.Count("Consecutive read failures 11"), 6u);
    EXPECT_FALSE(log.Contains("Consecutive read failures 12"));
    // One good reading ends the failure run. Failed reads left the filter at 40, so the speed
    // returns to 25.
    Tick(40000);
    EXPECT_EQ(Cooling().FanSpeed(), 25);
}

// nullptr: the file is missing.
class CoolingBadReadingTest : public CoolingTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CoolingBadReadingTest, CountsAsAFailedRead) {
    // Starts from a good 60 °C and then makes eleven unusable reads. The fan goes to full while
    // CpuTemp keeps the last good value, and every read, a missing file included, logs one parse
    // failure.
    Tick(60000);
    for (int i = 0; i < 11; ++i) {
        if (GetParam() == nullptr) {
            FailedTick();
        } else {
            ThermalReads(GetParam());
            Cooling().UpdateCoolingState();
        }
    }
    EXPECT_EQ(Cooling().FanSpeed(), 100);
    EXPECT_DOUBLE_EQ(Cooling().CpuTemp(), 60.0);
    EXPECT_EQ(log.Count("Unable to interpret value as int"), 11u);
}

// An empty text, a word, a number after a leading newline and a number too large for an int are
// all rejected.
INSTANTIATE_TEST_SUITE_P(Texts, CoolingBadReadingTest,
                         ::testing::Values(static_cast<const char*>(nullptr), "", "hot\n", "\n45000\n",
                                           "99999999999\n"));

TEST_F(CoolingTest, TemperatureChangesAreAnnouncedWithHysteresis) {
    Cooling().SetFanCtrlMode("manual");  // keeps the fan out of it
    // Period 1 makes each filtered value equal its reading.
    Cooling().SetCPUtempAveragingPeriod(1);
    testbench::SignalRecorder recorder(bus.Server());
    recorder.Collect();
    struct Step {
        int millidegrees;
        std::vector<std::string> announced;
    };
    // A change of the rounded value alone is not enough: 40.4 rounds differently from the 41 last
    // announced but lies only 0.2 from the 40.6 behind it, while 40.6, 0.6 from 40.0, and 39.4,
    // 1.2 from 40.6, are announced.
    const std::vector<Step> steps = {
        {40000, {Changed("CpuTemp=40")}},
        {40300, {}},                       // rounds the same
        {40600, {Changed("CpuTemp=41")}},  // rounds differently, 0.6 from the last announced
        {40400, {}},                       // rounds differently, but only 0.2 from the last announced
        {39900, {}},
        {39400, {Changed("CpuTemp=39")}},
    };
    for (const auto& step : steps) {
        Tick(step.millidegrees);
        EXPECT_EQ(recorder.Collect(), step.announced) << step.millidegrees;
    }
}

// Keeps only signals whose changed list starts with FanSpeed, dropping those for other properties
// that the same ticks and setters send.
std::vector<std::string> FanSpeedChanges(const std::vector<std::string>& signals) {
    std::vector<std::string> out;
    for (const auto& s : signals)
        if (s.find("[FanSpeed=") != std::string::npos) out.push_back(s);
    return out;
}

TEST_F(CoolingTest, FanSpeedStepsOfOneAreAnnouncedOnlyInManualMode) {
    Cooling().SetFanCtrlRangeMinTemp(0);
    Cooling().SetFanCtrlRangeMaxTemp(100);  // the speed is the temperature
    // With range 0..100 and period 1, 40 °C gives 40%.
    Cooling().SetCPUtempAveragingPeriod(1);
    testbench::SignalRecorder recorder(bus.Server());
    struct Step {
        int millidegrees;
        std::vector<std::string> announced;
    };
    // In automatic mode a speed one away from the last announced speed is not announced, and one
    // two away is: 43 is one from 42, 44 is two from 42.
    const std::vector<Step> steps = {
        {40000, {Changed("FanSpeed=40")}},
        {41000, {}},  // one step from the last announced
        {42000, {Changed("FanSpeed=42")}},
        {41000, {}},
        {43000, {}},  // a step of two, but only one from the last announced
        {44000, {Changed("FanSpeed=44")}},
    };
    for (const auto& step : steps) {
        Tick(step.millidegrees);
        EXPECT_EQ(FanSpeedChanges(recorder.Collect()), step.announced) << step.millidegrees;
    }
    Cooling().SetManualFanSpeed(38);
    Cooling().SetFanCtrlMode("manual");
    // Drains the signals of the switch to manual at 38, so only the next setter's signal remains.
    recorder.Collect();
    Cooling().SetManualFanSpeed(39);
    // In manual mode a step of one, 38 to 39, is announced.
    EXPECT_EQ(FanSpeedChanges(recorder.Collect()), std::vector<std::string>{Changed("FanSpeed=39")});
}

TEST_F(CoolingTest, WithoutStatusChangesOnlySettersAnnounce) {
    testbench::SignalRecorder recorder(bus.Server());
    Cooling().SetCPUtempAveragingPeriod(1);
    recorder.Collect();
    // The bool is sent as 0 over the bus and reads back as "0".
    ASSERT_EQ(Set("EmitStatusChanges", "b", 0), "");
    EXPECT_EQ(Get("EmitStatusChanges"), "0");
    // 60 °C then 20 °C moves the fan from 30 * 100 / 40 = 75% to 0%, yet nothing is announced.
    Tick(60000);
    Tick(20000);
    EXPECT_EQ(Cooling().FanSpeed(), 0);
    EXPECT_EQ(recorder.Collect(), std::vector<std::string>{});
    Cooling().SetManualFanSpeed(60);
    Cooling().SetFanCtrlMode("manual");
    EXPECT_EQ(Cooling().FanSpeed(), 60);
    // The setters still announce their own property, but the fan speed they move to 60 is not
    // announced.
    EXPECT_EQ(recorder.Collect(),
              (std::vector<std::string>{Changed("ManualFanSpeed=60"), Changed("FanCtrlMode=manual")}));
}

// value is sent over the bus as int16 ("n"); low and high are the ends expected afterwards.
struct RangeCase {
    const char* name;
    const char* property;
    int16_t value;
    int16_t low, high;
    std::vector<std::string> announced;
    const char* logged;  // nullptr: no error line
};

class CoolingRangeTest : public CoolingTest, public ::testing::WithParamInterface<RangeCase> {};

// The range always keeps its low end below its high end, also at the ends of the 16-bit range.
TEST_P(CoolingRangeTest, KeepsTheLowEndBelowTheHighEnd) {
    const auto& c = GetParam();
    Cooling().SetEmitStatusChanges(false);  // leaves the fan's own announcements out
    testbench::SignalRecorder recorder(bus.Server());
    // The setter moves the other end instead of rejecting the value. Setting the low end to 70
    // while the high end is 70 moves the high end to 71, and both ends go out in one signal.
    ASSERT_EQ(Set(c.property, "n", c.value), "");
    EXPECT_EQ(Cooling().RangeMinTemp(), c.low);
    EXPECT_EQ(Cooling().RangeMaxTemp(), c.high);
    EXPECT_EQ(Get("FanCtrlRangeMinTemp"), std::to_string(c.low));
    EXPECT_EQ(Get("FanCtrlRangeMaxTemp"), std::to_string(c.high));
    EXPECT_EQ(recorder.Collect(), c.announced);
    if (c.logged) {
        EXPECT_TRUE(log.Contains(c.logged));
    } else {
        // "fanCtrlRange m" matches both adjustment messages.
        EXPECT_FALSE(log.Contains("fanCtrlRange m"));
    }
}

// At 32767 there is no room above, so the low end becomes 32766; at -32768 the high end becomes
// -32767. Setting an end to the value it already holds sends nothing.
INSTANTIATE_TEST_SUITE_P(Ends, CoolingRangeTest,
                         ::testing::ValuesIn(std::vector<RangeCase>{
                             {"LowEndBelowHighEnd",
                              "FanCtrlRangeMinTemp",
                              40,
                              40,
                              70,
                              {Changed("FanCtrlRangeMinTemp=40")},
                              nullptr},
                             {"LowEndMeetsHighEnd",
                              "FanCtrlRangeMinTemp",
                              70,
                              70,
                              71,
                              {Changed("FanCtrlRangeMinTemp=70,FanCtrlRangeMaxTemp=71")},
                              "fanCtrlRange minTemp >= maxTemp.  Updating maxTemp to: 71"},
                             {"HighEndAboveLowEnd",
                              "FanCtrlRangeMaxTemp",
                              80,
                              30,
                              80,
                              {Changed("FanCtrlRangeMaxTemp=80")},
                              nullptr},
                             {"HighEndMeetsLowEnd",
                              "FanCtrlRangeMaxTemp",
                              30,
                              29,
                              30,
                              {Changed("FanCtrlRangeMinTemp=29,FanCtrlRangeMaxTemp=30")},
                              "fanCtrlRange maxTemp <= minTemp.  Updating minTemp to: 29"},
                             {"LowEndAtTopOfRange",
                              "FanCtrlRangeMinTemp",
                              32767,
                              32766,
                              32767,
                              {Changed("FanCtrlRangeMinTemp=32766,FanCtrlRangeMaxTemp=32767")},
                              "Updating maxTemp to: 32767"},
                             {"HighEndAtBottomOfRange",
                              "FanCtrlRangeMaxTemp",
                              -32768,
                              -32768,
                              -32767,
                              {Changed("FanCtrlRangeMinTemp=-32768,FanCtrlRangeMaxTemp=-32767")},
                              "fanCtrlRange maxTemp <= minTemp"},
                             {"UnchangedLowEnd", "FanCtrlRangeMinTemp", 30, 30, 70, {}, nullptr}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoolingTest, PropertiesKeepWhatTheSettersMadeOfTheValues) {
    Cooling();
    // The object exposes these eight properties, in this order.
    EXPECT_EQ(bus.GetAllNames(DBusObjectCooling::kPath, DBusObjectCooling::kInterface).TextOrError(),
              "FanCtrlMode,ManualFanSpeed,FanCtrlRangeMinTemp,FanCtrlRangeMaxTemp,CpuTempAvgPeriod,"
              "EmitStatusChanges,CpuTemp,FanSpeed");
    EXPECT_EQ(Get("FanCtrlMode"), "automatic");
    EXPECT_EQ(Get("CpuTemp"), "30");
    // Without settings the fan starts at 50%, not at the 0 the curve gives for the 30 °C start
    // value.
    EXPECT_EQ(Get("FanSpeed"), "50");

    ASSERT_EQ(Set("FanCtrlMode", "s", "manual"), "");
    ASSERT_EQ(Set("ManualFanSpeed", "y", 40), "");
    // In manual mode FanSpeed follows ManualFanSpeed at once, without a tick.
    EXPECT_EQ(Get("FanSpeed"), "40");
    // 150 is accepted without error and clamped to 100.
    ASSERT_EQ(Set("ManualFanSpeed", "y", 150), "");
    EXPECT_EQ(Get("ManualFanSpeed"), "100");
    EXPECT_EQ(Get("FanSpeed"), "100");

    // An unknown mode is accepted without error and stored as automatic.
    ASSERT_EQ(Set("FanCtrlMode", "s", "turbo"), "");
    EXPECT_EQ(Get("FanCtrlMode"), "automatic");

    Cooling().SetCPUtempAveragingPeriod(1);
    // 41.6 + 0.5 = 42.1, truncated to 42.
    Tick(41600);
    EXPECT_EQ(Get("CpuTemp"), "42");
    Tick(-2400);
    EXPECT_EQ(Get("CpuTemp"), "-1");  // -2.4 + 0.5, truncated
}

TEST_F(CoolingTest, StartsTheFanThenSendsEachNewSpeed) {
    Cooling();
    // Building the object opens the fan device twice, read-write, and sends the init request, then
    // the start speed of 50 and its apply request.
    EXPECT_EQ(devices.Opens(), (std::vector<std::string>{"/dev/arm-sensors rw", "/dev/arm-sensors rw"}));
    EXPECT_EQ(devices.ioctls,
              (std::vector<IoctlCall>{{kSensors, DBusObjectCooling::kFanInitIoctl, 0},
                                      {kSensors, DBusObjectCooling::kFanSpeedIoctl, 50},
                                      {kSensors, DBusObjectCooling::kFanSpeedApplyIoctl, 50}}));
    devices.Clear();
    Cooling().SetFanSpeed(80);
    // A repeated speed is not sent again: two calls with 80 give one speed-and-apply pair.
    Cooling().SetFanSpeed(80);
    EXPECT_EQ(devices.ioctls,
              (std::vector<IoctlCall>{{kSensors, DBusObjectCooling::kFanSpeedIoctl, 80},
                                      {kSensors, DBusObjectCooling::kFanSpeedApplyIoctl, 80}}));
    // Every descriptor the object opened has been closed.
    EXPECT_EQ(devices.OpenDescriptors(), 0u);
}

TEST_F(CoolingTest, RunsWithoutTheFanDevice) {
    // The first eight opens of the fan device fail, covering the constructor's two opens and those
    // of the later speed updates.
    for (int i = 0; i < 8; ++i) devices.At(kSensors).failOpens.insert(i);
    Cooling().SetFanSpeed(80);
    Tick(70000);
    // The speed is still computed (70 °C is the high end, so 100%) although it never reaches the
    // device.
    EXPECT_EQ(Cooling().FanSpeed(), 100);
    EXPECT_TRUE(devices.ioctls.empty());
}

// mode is the numeric FanCtrlMode (1 automatic, 0 manual in these cases); failures lists the keys
// whose read must log a "Failed to get ... setting" line.
struct SettingsCase {
    const char* name;
    std::function<void(testbench::SettingsOverrides&)> overrides;
    int mode;
    uint8_t manualSpeed, fanSpeed;
    int16_t low, high;
    uint8_t period;
    bool emit;
    std::vector<std::string> failures;  // keys whose read failed
};

class CoolingSettingsTest : public CoolingTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(CoolingSettingsTest, StartsFromTheCoolingSection) {
    const auto& c = GetParam();
    testbench::SettingsOverrides overrides;
    c.overrides(overrides);
    // FakeSettings must exist before the first Cooling() call, since the object reads the cooling
    // section while it is built.
    testbench::FakeSettings settings(overrides);
    EXPECT_EQ(Cooling().FanCtrlMode(), c.mode);
    EXPECT_EQ(Cooling().ManualFanSpeed(), c.manualSpeed);
    EXPECT_EQ(Cooling().FanSpeed(), c.fanSpeed);
    EXPECT_EQ(Cooling().RangeMinTemp(), c.low);
    EXPECT_EQ(Cooling().RangeMaxTemp(), c.high);
    EXPECT_EQ(Cooling().AveragingPeriod(), c.period);
    EXPECT_EQ(Cooling().EmitStatusChanges(), c.emit);
    EXPECT_EQ(log.Count("Failed to get "), c.failures.size());
    for (const auto& key : c.failures) EXPECT_TRUE(log.Contains("Failed to get " + key + " setting")) << key;
    // The start-up speed is the last value sent to the device.
    EXPECT_EQ(devices.ioctls.back(),
              (IoctlCall{kSensors, DBusObjectCooling::kFanSpeedApplyIoctl, c.fanSpeed}));
}

using testbench::TypedValue;

// An int32 where a uint32 is expected counts as a failed read. That leaves the built-in manual
// speed of 100 instead of the factory 50. Without the section, five keys log a failure, and the
// automatic start speed stays 50.
INSTANTIATE_TEST_SUITE_P(Sections, CoolingSettingsTest,
                         ::testing::ValuesIn(std::vector<SettingsCase>{
                             {"FactoryValues", [](auto&) {}, 1, 50, 50, 30, 70, 8, true, {}},
                             {"ManualSpeedCutToEightBits",
                              [](auto& o) {
                                  // 300 does not fit in a byte and comes out as 300 mod 256 = 44,
                                  // which manual mode also uses as the start speed.
                                  o.Set("cooling", "fanCtrlMode", TypedValue::String("manual"))
                                      .Set("cooling", "manualFanSpeed", TypedValue::UInt32(300))
                                      .Set("cooling", "emitStatusChanges", TypedValue::Bool(false));
                              },
                              0,
                              44,
                              44,
                              30,
                              70,
                              8,
                              false,
                              {}},
                             {"WrongTypeKeepsTheDefault",
                              [](auto& o) { o.Set("cooling", "manualFanSpeed", TypedValue::Int32(50)); },
                              1,
                              100,
                              50,
                              30,
                              70,
                              8,
                              true,
                              {"manualFanSpeed"}},
                             {"PeriodZero",
                              [](auto& o) { o.Set("cooling", "cpuTempAvgPeriod", TypedValue::UInt32(0)); },
                              1,
                              50,
                              50,
                              30,
                              70,
                              1,
                              true,
                              {}},
                             {"NoSection",
                              [](auto& o) { o.Drop("cooling"); },
                              1,
                              100,
                              50,
                              30,
                              70,
                              8,
                              true,
                              {"fanCtrlMode", "manualFanSpeed", "fanCtrlRangeMinTempC",
                               "fanCtrlRangeMaxTempC", "cpuTempAvgPeriod"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Each key of the cooling section reaches its own setter, both when the object reads the section
// at start-up and when the settings daemon announces a change to the bus handler's slot.

struct KeyRouteCase {
    const char* name;
    const char* key;
    TypedValue value;
    const char* property;  // the one property the key changes
    std::string shown;     // what it reads afterwards
};

// The bus handler's cooling slot, with the test's cooling object as its child.
class CoolingSlot : public Vuzazed::DBusEventsHandler {
public:
    explicit CoolingSlot(DBusObjectCooling& object) {
        // Aliasing constructor with an empty owner: the handler gets a pointer to the fixture's
        // object without owning it, so dropping the handler does not delete it.
        cooling = std::shared_ptr<DBusObjectCooling>(std::shared_ptr<void>(), &object);
    }
};

class CoolingKeyRouteTest : public CoolingTest, public ::testing::WithParamInterface<KeyRouteCase> {
protected:
    using Properties = std::map<std::string, std::string>;

    // Every property a setting sets; the object is made, from the settings, on the first call.
    Properties Settable() {
        // Builds the object now, while the test's FakeSettings is live, so the start-up read sees
        // the case's value.
        Cooling();
        Properties shown;
        for (const char* property : {"FanCtrlMode", "ManualFanSpeed", "FanCtrlRangeMinTemp",
                                     "FanCtrlRangeMaxTemp", "CpuTempAvgPeriod", "EmitStatusChanges"}) {
            shown[property] = Get(property);
        }
        return shown;
    }
    // What the factory settings make of them.
    static Properties Factory() {
        return {{"FanCtrlMode", "automatic"},  {"ManualFanSpeed", "50"},  {"FanCtrlRangeMinTemp", "30"},
                {"FanCtrlRangeMaxTemp", "70"}, {"CpuTempAvgPeriod", "8"}, {"EmitStatusChanges", "1"}};
    }
    // The factory state with the case's one property changed.
    static Properties Routed(const KeyRouteCase& c) {
        Properties expected = Factory();
        expected[c.property] = c.shown;
        return expected;
    }
};

TEST_P(CoolingKeyRouteTest, StartUpReadSetsOnlyItsProperty) {
    const auto& c = GetParam();
    // Only the case's key is overridden; every other key keeps its factory value.
    testbench::FakeSettings settings(testbench::SettingsOverrides().Set("cooling", c.key, c.value));
    EXPECT_EQ(Settable(), Routed(c));
}

TEST_P(CoolingKeyRouteTest, AnnouncedChangeSetsOnlyItsProperty) {
    const auto& c = GetParam();
    testbench::FakeSettings settings;
    // The object must start in the factory state, so any difference afterwards comes from the
    // announced change.
    ASSERT_EQ(Settable(), Factory());
    CoolingSlot handler(Cooling());
    Settingsd::SettingsDaemonDbusHandler client(bus.Event());
    // A negative result from Listen fails the test before any change is sent.
    ASSERT_GE(client.Listen(), 0);
    // Settings announcements reach the slot through this connection, as they would in the bus
    // handler.
    client.coolingSettingsChanged.connect(
        sigc::mem_fun(handler, &Vuzazed::DBusEventsHandler::CoolingSettingsChanged));

    // The slot names each key it gets; the changes arrive in order, so once the marker is named
    // the change before it has been applied.
    settings.Change("cooling", {{c.key, c.value}});
    settings.Change("cooling", {{"marker", TypedValue::Bool(true)}});
    // Fails the test if the marker's name is never logged while the bus runs.
    ASSERT_TRUE(bus.RunUntil([&] { return log.Contains("name: marker"); }));
    EXPECT_TRUE(log.Contains(std::string("name: ") + c.key));
    // The announced key must change its own property and nothing else.
    EXPECT_EQ(Settable(), Routed(c));
}

// Each key gets a value different from its factory one, so a change shows up in the properties.
INSTANTIATE_TEST_SUITE_P(
    Keys, CoolingKeyRouteTest,
    ::testing::ValuesIn(std::vector<KeyRouteCase>{
        {"Mode", "fanCtrlMode", TypedValue::String("manual"), "FanCtrlMode", "manual"},
        {"ManualSpeed", "manualFanSpeed", TypedValue::UInt32(61), "ManualFanSpeed", "61"},
        {"RangeLowEnd", "fanCtrlRangeMinTempC", TypedValue::Int32(35), "FanCtrlRangeMinTemp", "35"},
        {"RangeHighEnd", "fanCtrlRangeMaxTempC", TypedValue::Int32(65), "FanCtrlRangeMaxTemp", "65"},
        {"AveragingPeriod", "cpuTempAvgPeriod", TypedValue::UInt32(4), "CpuTempAvgPeriod", "4"},
        {"StatusChanges", "emitStatusChanges", TypedValue::Bool(false), "EmitStatusChanges", "0"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
