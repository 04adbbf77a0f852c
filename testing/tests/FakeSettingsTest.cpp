#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdio>
#include <map>
#include <memory>

#include "base/Handles.h"
#include "testing/CaseNames.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"

namespace {

using testbench::cases::operator<<;

using testbench::FakeSettings;
using testbench::SettingsOverrides;
using testbench::TypedValue;
using testbench::WireValue;

// What `busctl --user get-property` prints: the daemons' own reads go through sd-bus, and busctl
// reads the types independently of the bench's value reader.
std::string Busctl(const std::string& section, const std::string& key) {
    // busctl reaches the user bus named by the session address, and stderr is merged in so an
    // error text is returned as output. In TwoSetsOfBuses it reaches the inner set while that set
    // lives and the outer one afterwards.
    std::string command = "busctl --user get-property " + std::string(FakeSettings::kBusName) + " " +
                          FakeSettings::SectionPath(section) + " " + FakeSettings::kInterface + " " + key +
                          " 2>&1";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buffer[512];
    while (p && fgets(buffer, sizeof buffer, p)) out += buffer;
    if (p) pclose(p);
    // Removes busctl's final newline so results compare directly with forms like "b false".
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// One case: the section and key, the text busctl must print, and the WireValue the bench reader
// must return.
struct TypedRead {
    const char* section;
    const char* key;
    const char* busctl;
    WireValue wire;
};
// Gives gtest a short name such as "reel.atex" in messages, in place of the struct's raw bytes.
void PrintTo(const TypedRead& c, std::ostream* os) {
    *os << c.section << "." << c.key;
}

// The default table with one key in the wrong type and a key of a type no section has by default.
SettingsOverrides ReadOverrides() {
    // keyBeep.duration is stored as int32, which the cases expect to read as "i 50".
    // development.fanSteps is stored as an array of uint32.
    return SettingsOverrides()
        .Set("keyBeep", "duration", TypedValue::Int32(50))
        .Set("development", "fanSteps", TypedValue::UInt32Array({10, 20, 30}));
}

class SettingsTypedRead : public ::testing::TestWithParam<TypedRead> {
protected:
    static void SetUpTestSuite() {
        buses_ = std::make_unique<testbench::PrivateBuses>();
        settings_ = std::make_unique<FakeSettings>(ReadOverrides());
    }
    static void TearDownTestSuite() {
        settings_.reset();
        buses_.reset();
    }
    static std::unique_ptr<testbench::PrivateBuses> buses_;
    static std::unique_ptr<FakeSettings> settings_;
};
std::unique_ptr<testbench::PrivateBuses> SettingsTypedRead::buses_;
std::unique_ptr<FakeSettings> SettingsTypedRead::settings_;

TEST_P(SettingsTypedRead, ServesTheExactType) {
    const auto& c = GetParam();
    // Both readers must agree: busctl's text form and the bench's WireValue.
    EXPECT_EQ(Busctl(c.section, c.key), c.busctl);
    auto value = settings_->Read(c.section, c.key);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, c.wire);
}

// busctl prints arrays as type, element count, then the elements, as in "au 3 10 20 30". Case
// names join section and key, e.g. keyBeep_duration.
INSTANTIATE_TEST_SUITE_P(
    DefaultsAndOverrides, SettingsTypedRead,
    ::testing::Values(TypedRead{"reel", "atex", "b false", {"b", "false"}},
                      TypedRead{"gps", "enabled", "b true", {"b", "true"}},
                      TypedRead{"audio", "speakerVolume", "i 70", {"i", "70"}},
                      TypedRead{"cooling", "fanCtrlRangeMinTempC", "i 30", {"i", "30"}},
                      TypedRead{"cooling", "manualFanSpeed", "u 50", {"u", "50"}},
                      TypedRead{"bluetooth", "autoScanRateSecs", "u 10", {"u", "10"}},
                      TypedRead{"cooling", "fanCtrlMode", "s \"automatic\"", {"s", "automatic"}},
                      TypedRead{"time", "zone", "s \"Berlin\"", {"s", "Berlin"}},
                      TypedRead{"remoteDevices",
                                "associatedCameras",
                                "as 1 \"A4:C1:38:5E:21:07\"",
                                {"as", "[\"A4:C1:38:5E:21:07\"]"}},
                      TypedRead{"keyBeep", "period", "u 100", {"u", "100"}},
                      // The override is served with its wrong type, as a broken settings daemon would.
                      TypedRead{"keyBeep", "duration", "i 50", {"i", "50"}},
                      TypedRead{"development", "fanSteps", "au 3 10 20 30", {"au", "[10, 20, 30]"}}),
    [](const auto& info) { return std::string(info.param.section) + "_" + info.param.key; });

// `name` labels the case, and `error` is a piece of text expected inside the bus error.
struct MissingSetting {
    const char* name;
    SettingsOverrides overrides;
    const char* section;
    const char* key;
    const char* error;
};

class SettingsMissing : public ::testing::TestWithParam<MissingSetting> {};

TEST_P(SettingsMissing, ReadFailsWithTheBusError) {
    const auto& c = GetParam();
    testbench::PrivateBuses buses;
    FakeSettings settings(c.overrides);
    std::string error;
    auto value = testbench::GetWireProperty(settings.Mock().Bus(), FakeSettings::kBusName,
                                            FakeSettings::SectionPath(c.section), FakeSettings::kInterface,
                                            c.key, &error);
    EXPECT_FALSE(value.has_value());
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // The other sections are still served.
    EXPECT_TRUE(settings.Read("reel", "atex").has_value());
}

// A dropped section is expected to fail with an UnknownMethod error, and one removed key with
// UnknownProperty.
INSTANTIATE_TEST_SUITE_P(DroppedAndRemoved, SettingsMissing,
                         ::testing::Values(MissingSetting{"DroppedSection", SettingsOverrides().Drop("gps"),
                                                          "gps", "enabled", "UnknownMethod"},
                                           MissingSetting{"RemovedKey",
                                                          SettingsOverrides().Remove("keyBeep", "period"),
                                                          "keyBeep", "period", "UnknownProperty"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Watches PropertiesChanged of one section object, as the daemons' settings listeners do (with the
// settings daemon's name as the sender).
class SectionWatch {
public:
    // Opens its own connection at the current session address and matches PropertiesChanged from
    // the settings name on the section's path. The slot keeps the match alive, and `this` is the
    // callback's data, so the watch must not move.
    SectionWatch(const std::string& section) {
        bus_ = testbench::OpenBusAt(getenv("DBUS_SESSION_BUS_ADDRESS"));
        int r = sd_bus_match_signal(bus_.get(), slot_.out(), FakeSettings::kBusName,
                                    FakeSettings::SectionPath(section).c_str(),
                                    "org.freedesktop.DBus.Properties", "PropertiesChanged", OnSignal, this);
        if (r < 0) throw std::runtime_error("cannot subscribe");
    }

    struct Change {
        std::string interface;
        std::map<std::string, WireValue> values;
    };

    // The next change, waiting at most `tries` times 50 ms.
    std::optional<Change> Next(int tries = 100) {
        // Each round drains every queued message, then waits 50000 µs = 50 ms if no change has
        // arrived. With the default 100 tries that is about 5 s.
        for (int i = 0; i < tries && changes_.empty(); ++i) {
            while (sd_bus_process(bus_.get(), nullptr) > 0) {
            }
            if (changes_.empty()) sd_bus_wait(bus_.get(), 50000);
        }
        // Returns changes oldest first; erasing the front keeps the rest for later calls.
        if (changes_.empty()) return std::nullopt;
        Change c = changes_.front();
        changes_.erase(changes_.begin());
        return c;
    }

private:
    // Reads the interface and then the a{sv} of changed values into a map. A malformed start
    // returns 0 and records nothing, and the invalidated list that follows is never read.
    static int OnSignal(sd_bus_message* m, void* self, sd_bus_error*) {
        Change change;
        const char* interface = nullptr;
        if (sd_bus_message_read(m, "s", &interface) < 0) return 0;
        change.interface = interface;
        if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            WireValue value;
            sd_bus_message_read(m, "s", &key);
            testbench::ReadWireValue(m, value);
            // If a key appears twice in one signal, its last value wins.
            change.values[key] = value;
            sd_bus_message_exit_container(m);
        }
        static_cast<SectionWatch*>(self)->changes_.push_back(change);
        return 0;
    }

    base::Bus bus_;
    base::Slot slot_;
    std::vector<Change> changes_;
};

class SettingsChange : public ::testing::Test {
protected:
    testbench::PrivateBuses buses_;
    FakeSettings settings_;
};

TEST_F(SettingsChange, OneSignalCarriesEveryChangedKeyWithItsType) {
    SectionWatch watch("cooling");
    settings_.Change("cooling", {{"fanCtrlMode", TypedValue::String("manual")},
                                 {"manualFanSpeed", TypedValue::UInt32(80)},
                                 // A change in the wrong type goes out in that type.
                                 {"cpuTempAvgPeriod", TypedValue::Int32(4)}});
    auto change = watch.Next();
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->interface, FakeSettings::kInterface);
    std::map<std::string, WireValue> expected = {
        {"fanCtrlMode", {"s", "manual"}}, {"manualFanSpeed", {"u", "80"}}, {"cpuTempAvgPeriod", {"i", "4"}}};
    EXPECT_EQ(change->values, expected);
    EXPECT_EQ(*settings_.Read("cooling", "manualFanSpeed"), (WireValue{"u", "80"}));
    // A short wait of 4 tries, about 200 ms, must find no second signal: all three keys arrived in
    // one.
    EXPECT_FALSE(watch.Next(4).has_value()) << "one change, one signal";
}

TEST_F(SettingsChange, ClientWriteIsStoredAndAnnounced) {
    SectionWatch watch("device");
    base::Error error;
    int r = sd_bus_set_property(settings_.Mock().Bus(), FakeSettings::kBusName,
                                FakeSettings::SectionPath("device").c_str(), FakeSettings::kInterface,
                                "deviceName", error.get(), "s", "BRELLON-000002");
    ASSERT_GE(r, 0);
    auto change = watch.Next();
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->values["deviceName"], (WireValue{"s", "BRELLON-000002"}));
    EXPECT_EQ(*settings_.Read("device", "deviceName"), (WireValue{"s", "BRELLON-000002"}));
}

TEST_F(SettingsChange, ResetSectionIsRecordedAndRestoresTheStartValues) {
    // The change is made before the watch exists, so its own signal is not seen; the first change
    // the watch sees comes from the reset.
    settings_.Change("cooling", {{"manualFanSpeed", TypedValue::UInt32(80)}});
    SectionWatch watch("cooling");
    base::Error error;
    int r =
        sd_bus_call_method(settings_.Mock().Bus(), FakeSettings::kBusName, FakeSettings::kRootPath,
                           FakeSettings::kInterface, "ResetSection", error.get(), nullptr, "s", "cooling");
    ASSERT_GE(r, 0);
    auto change = watch.Next();
    ASSERT_TRUE(change.has_value());
    // The reset brings manualFanSpeed from 80 back to its starting value of 50.
    EXPECT_EQ(change->values["manualFanSpeed"], (WireValue{"u", "50"}));

    // ResetSection is also recorded as a call on the root path, with the section name as its
    // argument.
    auto calls = settings_.Mock().MethodCalls(FakeSettings::kRootPath, "ResetSection");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<WireValue>{{"s", "cooling"}}));
}

TEST(SettingsBuses, TwoSetsOfBusesServeTheirOwnSettings) {
    testbench::PrivateBuses first;
    FakeSettings firstSettings;
    {
        testbench::PrivateBuses second;
        FakeSettings secondSettings(SettingsOverrides().Set("reel", "atex", TypedValue::Bool(true)));
        EXPECT_EQ(Busctl("reel", "atex"), "b true");
        EXPECT_EQ(*firstSettings.Read("reel", "atex"), (WireValue{"b", "false"}));
        EXPECT_NE(firstSettings.Mock().Address(), secondSettings.Mock().Address());
    }
    EXPECT_EQ(Busctl("reel", "atex"), "b false");
}

}  // namespace
