#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/Log.h"
#include "clients/SettingsBindings.h"
#include "testing/CaseNames.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"

namespace {

using testbench::cases::operator<<;
using testbench::SettingsOverrides;
using testbench::TypedValue;

// A consumer of the reel section: what each path did with the values, in order.
struct Consumer {
    std::vector<std::string> done;

    Settingsd::SettingBinding Row(bool failureName, bool startup, bool logReadFailure = true) {
        auto row = Settingsd::Bind<bool>(
            "atex", [this](const bool& v) { done.push_back("change " + std::to_string(v)); }, logReadFailure);
        if (failureName) row = std::move(row).FailureName("atex_state");
        if (startup)
            row = std::move(row).AtStartup(
                [this](const bool& v) { done.push_back("startup " + std::to_string(v)); });
        return row;
    }
};

struct StartupCase {
    std::string name;
    SettingsOverrides settings;
    bool failureName, startup, logReadFailure;
    std::vector<std::string> done;
    std::string logged;  // the binding's own line; "" when it logs none
};

class SettingsBindingStartup : public ::testing::TestWithParam<StartupCase> {
protected:
    testbench::PrivateBuses buses_;
};

TEST_P(SettingsBindingStartup, AppliesWhatItReadsAndNamesWhatItCouldNot) {
    const StartupCase& c = GetParam();
    testbench::FakeSettings settings(c.settings);
    Consumer consumer;
    const Settingsd::SettingsBindings reel("reel",
                                           {consumer.Row(c.failureName, c.startup, c.logReadFailure)});
    base::LogCapture log;
    reel.ReadAll("caller");
    EXPECT_EQ(consumer.done, c.done);
    if (c.logged.empty()) {
        EXPECT_EQ(log.Count("caller: Failed to get"), 0u);
    } else {
        EXPECT_EQ(log.Count(c.logged), 1u) << c.logged;
        EXPECT_EQ(log.Count("caller: Failed to get"), 1u);
    }
}

const SettingsOverrides kAtexOn = SettingsOverrides().Set("reel", "atex", TypedValue::Bool(true));
const SettingsOverrides kNoAtex = SettingsOverrides().Remove("reel", "atex");
const SettingsOverrides kAtexText = SettingsOverrides().Set("reel", "atex", TypedValue::String("on"));

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsBindingStartup,
    ::testing::ValuesIn(std::vector<StartupCase>{
        {"ChangesApplyWithoutAStartupApply", kAtexOn, false, false, true, {"change 1"}, ""},
        {"StartupApplyTakesTheStartupValue", kAtexOn, true, true, true, {"startup 1"}, ""},
        {"MissingKeyNamesTheKey", kNoAtex, false, true, true, {}, "caller: Failed to get atex setting"},
        {"MissingKeyNamesTheFailureName",
         kNoAtex,
         true,
         true,
         true,
         {},
         "caller: Failed to get atex_state setting"},
        {"WrongTypeIsAFailedRead",
         kAtexText,
         true,
         false,
         true,
         {},
         "caller: Failed to get atex_state setting"},
        {"QuietRowLogsNothingOfItsOwn", kNoAtex, true, true, false, {}, ""},
    }),
    [](const ::testing::TestParamInfo<StartupCase>& info) { return info.param.name; });

// The start-up apply is for the start-up read only; a change goes to the change's apply.
TEST(SettingsBindingChange, AChangeNeverTakesTheStartupApply) {
    Consumer consumer;
    const Settingsd::SettingsBindings reel("reel", {consumer.Row(true, true)});
    reel.Apply({{"atex", {"b", std::any(true)}}, {"other", {"u", std::any(uint32_t{3})}}});
    reel.Apply({{"atex", {"s", std::any(std::string("on"))}}});
    EXPECT_EQ(consumer.done, std::vector<std::string>{"change 1"});
}

// A neighbour that sends values of the wrong type without end gets one line in full and then one
// count a window, each with its texts cut; the values of the right type still apply.
TEST(SettingsBindingChange, AFloodOfIgnoredValuesIsLoggedOnceAWindowWithItsTextsCut) {
    Consumer consumer;
    const Settingsd::SettingsBindings reel("reel", {consumer.Row(false, false)});
    base::LogCapture capture;
    const std::string longType(4096, 'a');
    for (int i = 0; i < 1000; ++i) reel.Apply({{"atex", {longType, std::any()}}});
    reel.Apply({{"atex", {"b", std::any(true)}}});
    EXPECT_EQ(consumer.done, std::vector<std::string>{"change 1"});
    // At most one line in full a window, however slow the machine: far fewer than the flood.
    const size_t full = capture.Count("Setting atex ignored: type");
    EXPECT_GE(full, 1u);
    EXPECT_LT(full, 100u);
    for (const auto& line : capture.Lines()) EXPECT_LT(line.text.size(), 512u) << line.text.substr(0, 80);
}

}  // namespace
