// The hestor program's time and zone members over private buses: systemd-timedated's stand-in on
// the system bus, the video and sync daemons' on the user bus, zone files made with zic under the
// program's root and its TZ set to one of them. What it asks of the time-and-date service, what
// it answers, and the signals it sends from its service's name.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramSupport.h"
#include "base/Handles.h"
#include "testing/CaseNames.h"
#include "testing/FakeNeighbours.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"
#include "testing/SuspendedProcess.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"
#include "testing/WireValue.h"
#include "testing/ZoneFiles.h"

namespace {

using testbench::cases::operator<<;
using Texts = std::vector<std::string>;

// The prefix Call and Property put before a Failed error's message. Refusal texts are compared as
// this prefix plus the program's message.
const std::string kFailed = "error org.freedesktop.DBus.Error.Failed: ";

// The expected text of the PropertiesChanged signal sent on a zone change. GetDst appears as 1 or
// 0 and GetTimezone as the bare city, with an empty list of invalidated properties.
std::string ZoneProperties(bool dst, const std::string& city) {
    return "PropertiesChanged(com.velmora.common.Controller1.Control,[GetDst=" +
           std::string(dst ? "1" : "0") + ",GetTimezone=" + city + "],[])";
}

// Serves as the stopping point of recorder.Until, since TimeChanged comes last among the signals
// of each change the tests expect.
bool IsTimeChanged(const testbench::RecordedSignal& s) {
    return s.member == "TimeChanged";
}

// The time settings of the fixture: Paris without daylight saving, the zone the stand-in starts
// with, so that start-up changes nothing unless a test says otherwise.
testbench::SettingsOverrides ParisSettings() {
    testbench::SettingsOverrides settings;
    settings.Set("time", "zone", testbench::TypedValue::String("Paris"));
    settings.Set("time", "dst", testbench::TypedValue::Bool(false));
    return settings;
}

// The defaults give a start that changes nothing. Each test overrides only the fields it is about.
struct Neighbours {
    std::string zone = "ZUD/Paris";  // empty: no time-and-date service
    testbench::SettingsOverrides settings = ParisSettings();
    std::string tzCity = "Paris";  // the zone file hestor's TZ names
    // Passed to ZoneTz together with tzCity to choose the zone file that hestor's TZ names.
    bool tzDst = false;
    bool captureAndSync = true;  // the video and sync daemons are there
};

class TimeService : public ::testing::Test {
protected:
    // Builds the whole neighbourhood before the daemon, waits for the daemon to be ready, and only
    // then opens the test's own user-bus connection. The zone files carry each city's offset in
    // seconds, for example Kolkata 19800 = 5 h 30 min and Adelaide 34200 = 9 h 30 min.
    void Start(const Neighbours& n = {}) {
        testbench::MakeZoneFiles(root_.Path(), {{"Paris", 3600},
                                                {"Berlin", 3600},
                                                {"Kolkata", 19800},
                                                {"Azores", -3600},
                                                {"Adelaide", 34200},
                                                {"Buenos_Aires", -10800},
                                                {"Guam", 36000},
                                                {"UTC", 0},
                                                {"Atlantis", 0}});
        if (!n.zone.empty()) timedated_ = std::make_unique<testbench::FakeTimedated>(n.zone);
        settings_ = std::make_unique<testbench::FakeSettings>(n.settings);
        if (n.captureAndSync) {
            video_ = std::make_unique<testbench::FakeVideo>();
            sync_ = std::make_unique<testbench::FakeSync>();
        }
        testbench::DaemonOptions options = hestortest::Hestor();
        options.root = root_.Path();
        options.environment.set["TZ"] = testbench::ZoneTz(root_.Path(), n.tzCity, n.tzDst);
        // A key no gpsd uses: the program meets no export, whatever runs on this machine.
        options.environment.set["GPSD_SHM_KEY"] = "0x7e1d0a11";
        hestor_ = std::make_unique<testbench::DaemonRunner>(options);
        // Prints the daemon's output when it never reports ready.
        ASSERT_TRUE(hestor_->WaitReady()) << hestor_->Output();
        bus_ = testbench::OpenBusAt(buses_.UserAddress());
    }

    // Calls a Control member, with the arguments given as texts typed by signature. The answer is
    // the reply's text, or 'error name: message', as the comparisons with kFailed show.
    std::string Call(const std::string& member, const std::string& signature = "",
                     const Texts& arguments = {}) {
        return hestortest::CallControl(bus_.get(), member, signature, arguments, true);
    }
    // Reads one Control property through the properties interface and returns its text, or 'error
    // ' followed by the error text.
    std::string Property(const std::string& name) {
        std::string error;
        auto value = testbench::GetWireProperty(bus_.get(), hestortest::kService, hestortest::kPath,
                                                hestortest::kControl, name, &error);
        return value ? value->text : "error " + error;
    }
    // Sets the stand-in's zone as another client would, and forgets its calls.
    void SetZone(const std::string& zone) {
        ASSERT_GE(sd_bus_call_method(timedated_->Mock().Bus(), testbench::FakeTimedated::kBusName,
                                     testbench::FakeTimedated::kPath, testbench::FakeTimedated::kInterface,
                                     "SetTimezone", nullptr, nullptr, "sb", zone.c_str(), 0),
                  0);
        timedated_->ClearCalls();
    }
    // Searches all of the daemon's output so far, so a line logged at any earlier point counts.
    bool Logged(const std::string& line) const { return hestor_->Output().find(line) != std::string::npos; }

    testbench::PrivateBuses buses_;
    testbench::TempDir root_;
    std::unique_ptr<testbench::FakeTimedated> timedated_;
    std::unique_ptr<testbench::FakeSettings> settings_;
    std::unique_ptr<testbench::FakeVideo> video_;
    std::unique_ptr<testbench::FakeSync> sync_;
    std::unique_ptr<testbench::DaemonRunner> hestor_;
    base::Bus bus_;
};

struct StartCase {
    const char* name;
    testbench::SettingsOverrides settings;
    Texts setTimezone;  // what start-up asks of timedated
    // False where the program is expected to log that it could not get the default time settings.
    bool settingsRead;
};

// Takes the settings by value and returns the changed copy, so each case starts from its own
// ParisSettings().
testbench::SettingsOverrides With(testbench::SettingsOverrides s, const char* key,
                                  const testbench::TypedValue& v) {
    s.Set("time", key, v);
    return s;
}

class StartUp : public TimeService, public ::testing::WithParamInterface<StartCase> {};

// Automatic synchronisation is off after every start, also when the settings cannot be read; the
// settings' zone is applied only when both keys are there and it is not in force already.
TEST_P(StartUp, SwitchesNtpOffAndAppliesTheSettingsZone) {
    const StartCase& c = GetParam();
    Neighbours n;
    n.settings = c.settings;
    Start(n);
    // Exactly one SetNTP call, with both arguments false, whatever the settings hold.
    EXPECT_EQ(timedated_->Calls("SetNTP"), Texts{"false,false"});
    EXPECT_EQ(timedated_->Calls("SetTimezone"), c.setTimezone);
    EXPECT_EQ(Logged("Failed to get default time settings"), !c.settingsRead) << hestor_->Output();
    EXPECT_TRUE(hestor_->Running());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StartUp,
    ::testing::Values(StartCase{"zoneInForce", ParisSettings(), {}, true},
                      StartCase{"otherZone",
                                With(ParisSettings(), "zone", testbench::TypedValue::String("Berlin")),
                                {"ZUD/Berlin,false"},
                                true},
                      StartCase{"daylightSaving",
                                With(ParisSettings(), "dst", testbench::TypedValue::Bool(true)),
                                {"ZUD/DST/Paris,false"},
                                true},
                      StartCase{"noTimeSection", testbench::SettingsOverrides().Drop("time"), {}, false},
                      StartCase{"noDstKey", testbench::SettingsOverrides().Remove("time", "dst"), {}, false},
                      StartCase{"dstAsText",
                                With(ParisSettings(), "dst", testbench::TypedValue::String("yes")),
                                {},
                                false}));

TEST_F(TimeService, PropertiesFollowTheServicesZone) {
    Start();
    EXPECT_EQ(Property("GetTimezone"), "Paris");
    EXPECT_EQ(Property("GetDst"), "false");
    // Reads 1 because no capture or sync is running.
    EXPECT_EQ(Property("GetTimeSourceAvailable"), "1");
    // Files of the folder that are cities of the table; not UTC, not Atlantis, not the DST folder.
    EXPECT_EQ(
        Property("GetTimezoneList"),
        "[\"Adelaide, Australia\", \"Azores, Portugal\", \"Berlin, Germany\", \"Buenos_Aires, Argentina\", "
        "\"Guam\", \"Kolkata, India\", \"Paris, France\"]");
    // Changes the zone behind the program's back. Both properties follow without any call to the
    // program, and the DST folder reads as GetDst true.
    SetZone("ZUD/DST/Berlin");
    EXPECT_EQ(Property("GetTimezone"), "Berlin");
    EXPECT_EQ(Property("GetDst"), "true");
}

TEST_F(TimeService, SetTimeSecsSetsTheInstantOrTheLocalWallClock) {
    Start();
    testbench::SignalRecorder recorder(hestortest::kService);
    // 2023-11-14 22:13:20 UTC; 23:13:20 in Paris.
    EXPECT_EQ(Call("SetTimeSecs", "ib", {"1700000000", "true"}), "");
    EXPECT_EQ(recorder.Until(IsTimeChanged), Texts{"TimeChanged(2023,11,14,23,13,20,0)"});
    // The same digits as Paris's wall clock: an hour earlier.
    EXPECT_EQ(Call("SetTimeSecs", "ib", {"1700000000", "false"}), "");
    EXPECT_EQ(recorder.Until(IsTimeChanged), Texts{"TimeChanged(2023,11,14,22,13,20,0)"});
    EXPECT_EQ(Call("SetTimeSecs", "ib", {"-1", "true"}),
              kFailed + "Failed to set time via systemd-datetimed");
    EXPECT_EQ(Call("SetTimeSecs", "ib", {"-2147483648", "false"}),
              kFailed + "Failed to set time via systemd-datetimed");
    // 1699996400000000 is (1700000000 - 3600) seconds in microseconds: reading the fields as
    // Paris's wall clock subtracts Paris's 3600 s offset.
    EXPECT_EQ(timedated_->Calls("SetTime"),
              (Texts{"1700000000000000,false,false", "1699996400000000,false,false"}));
}

// The wall clock of a daylight-saving zone is read with its saving.
TEST_F(TimeService, SetTimeSecsReadsADaylightSavingWallClockWithItsHour) {
    Neighbours n;
    n.zone = "ZUD/DST/Paris";
    n.settings = With(ParisSettings(), "dst", testbench::TypedValue::Bool(true));
    n.tzDst = true;
    Start(n);
    EXPECT_EQ(Call("SetTimeSecs", "ib", {"1700000000", "false"}), "");
    // 1699992800 = 1700000000 - 7200. With saving, Paris's wall clock is two hours ahead of UTC,
    // one hour more than the plain zone.
    EXPECT_EQ(timedated_->Calls("SetTime"), Texts{"1699992800000000,false,false"});
}

TEST_F(TimeService, SetTimeSwitchesTheZonesVariantBeforeTheClock) {
    Neighbours n;
    n.tzDst = true;  // the C library reads the zone the service will switch to
    Start(n);
    testbench::SignalRecorder recorder(hestortest::kService);
    // 12:00 in Paris with daylight saving is 10:00 UTC.
    EXPECT_EQ(Call("SetTime", "iiiiiibb", {"2024", "6", "1", "12", "0", "0", "true", "true"}), "");
    // The zone switch's two signals come before TimeChanged, and TimeChanged's last field, 1, is
    // the DST flag of the new zone.
    EXPECT_EQ(recorder.Until(IsTimeChanged),
              (Texts{"TimezoneChanged(ZUD/DST/Paris)", ZoneProperties(true, "Paris"),
                     "TimeChanged(2024,6,1,12,0,0,1)"}));
    EXPECT_EQ(timedated_->Calls("SetTimezone"), Texts{"ZUD/DST/Paris,false"});
    // 1717236000 is 12:00 UTC of that day minus the 7200 s of Paris with saving.
    EXPECT_EQ(timedated_->Calls("SetTime"), Texts{"1717236000000000,false,false"});
    EXPECT_EQ(timedated_->Zone(), "ZUD/DST/Paris");

    // UTC fields, back to the variant without.
    timedated_->ClearCalls();
    // With local false the fields are already UTC, so 12:00 gives 1717243200, exactly 7200 more
    // than before. The variant is switched back first.
    EXPECT_EQ(Call("SetTime", "iiiiiibb", {"2024", "6", "1", "12", "0", "0", "false", "false"}), "");
    EXPECT_EQ(timedated_->Calls("SetTimezone"), Texts{"ZUD/Paris,false"});
    EXPECT_EQ(timedated_->Calls("SetTime"), Texts{"1717243200000000,false,false"});
}

TEST_F(TimeService, SetTimeRefusesARecordThatGivesNoTimeBeforeTouchingAnything) {
    Start();
    const std::string refused = kFailed + "Failed to set time via systemd-datetimed";
    const std::string min = std::to_string(std::numeric_limits<int32_t>::min());
    const std::string max = std::to_string(std::numeric_limits<int32_t>::max());
    // Each set gives a time before the epoch or uses an end of int32's range. Every set is tried
    // with all four combinations of dst and local, 20 calls in all, and each call must be refused.
    for (const Texts& fields :
         {Texts{min, "1", "1", "0", "0", "0"}, Texts{"2024", min, "1", "0", "0", "0"},
          Texts{"1969", "12", "31", "23", "59", "59"}, Texts{max, "12", "31", "23", "59", "59"},
          Texts{"1900", "1", "1", "0", "0", "0"}}) {
        for (const char* dst : {"true", "false"}) {
            for (const char* local : {"true", "false"}) {
                Texts arguments = fields;
                arguments.insert(arguments.end(), {dst, local});
                EXPECT_EQ(Call("SetTime", "iiiiiibb", arguments), refused)
                    << fields[0] << " " << dst << local;
            }
        }
    }
    // Not even the switch to the DST variant that dst true would need was asked for, so the
    // refusal comes before any change.
    EXPECT_TRUE(timedated_->Calls("SetTimezone").empty());
    EXPECT_TRUE(timedated_->Calls("SetTime").empty());
    // Fields past their range roll over as the C library has them: month 13 of 2023 is January.
    EXPECT_EQ(Call("SetTime", "iiiiiibb", {"2023", "13", "1", "0", "0", "0", "false", "false"}), "");
    // 1704067200 is the first second, in UTC, of the year after 2023, which is what month 13 of
    // 2023 becomes.
    EXPECT_EQ(timedated_->Calls("SetTime"), Texts{"1704067200000000,false,false"});
}

TEST_F(TimeService, SetDstSwitchesOnlyWhenTheVariantDiffers) {
    Neighbours n;
    n.zone = "ZUD/DST/Paris";
    n.settings = With(ParisSettings(), "dst", testbench::TypedValue::Bool(true));
    Start(n);
    testbench::SignalRecorder recorder(hestortest::kService);
    // The zone is already in the DST variant, so true asks timedated for nothing.
    EXPECT_EQ(Call("SetDst", "b", {"true"}), "");
    EXPECT_TRUE(timedated_->Calls("SetTimezone").empty());
    EXPECT_EQ(Call("SetDst", "b", {"false"}), "");
    EXPECT_EQ(timedated_->Calls("SetTimezone"), Texts{"ZUD/Paris,false"});
    // The first signal is the second call's.
    const Texts signals = recorder.Until(IsTimeChanged);
    ASSERT_EQ(signals.size(), 3u) << testing::PrintToString(signals);
    EXPECT_EQ(signals[0], "TimezoneChanged(ZUD/Paris)");
    EXPECT_EQ(signals[1], ZoneProperties(false, "Paris"));
    // TimeChanged's last field is the DST flag, 0 after leaving the DST folder.
    EXPECT_EQ(signals[2].substr(signals[2].size() - 3), ",0)");
}

struct NameCase {
    const char* name;
    const char* given;
    const char* asked;  // of timedated; empty: refused
};

TEST_F(TimeService, SetTimezoneTakesOnlyInstalledNames) {
    Start();
    // A bare city goes to the folder of the current zone, the DST one here, while a full name is
    // passed on as given. UTC is accepted although GetTimezoneList leaves it out. Other spellings,
    // prefixes, folders, path climbing and format specifiers are refused, with the name echoed
    // back.
    const NameCase cases[] = {
        {"city", "Paris", "ZUD/DST/Paris,false"},
        {"fullName", "ZUD/Paris", "ZUD/Paris,false"},
        {"utc", "UTC", "ZUD/DST/UTC,false"},
        {"unknown", "Atlantis", ""},
        {"empty", "", ""},
        {"letter", "a", ""},
        {"partOfACity", "Par", ""},
        {"lowerCase", "paris", ""},
        {"otherFolder", "Europe/Paris", ""},
        {"climbsOut", "ZUD/../../etc/ZUD/Paris", ""},
        {"format", "%s%n%x", ""},
    };
    for (const NameCase& c : cases) {
        // Each case starts from the DST variant with the calls forgotten, so one case's
        // SetTimezone cannot show up in the next.
        SetZone("ZUD/DST/Berlin");
        const std::string answer = Call("SetTimezone", "s", {c.given});
        if (*c.asked) {
            EXPECT_EQ(answer, "") << c.name;
            EXPECT_EQ(timedated_->Calls("SetTimezone"), Texts{c.asked}) << c.name;
        } else {
            EXPECT_EQ(answer, kFailed + c.given + " is not installed in the list of ZUD timezones") << c.name;
            EXPECT_TRUE(timedated_->Calls("SetTimezone").empty()) << c.name;
        }
    }
    // A 20000-character name is refused with the whole name echoed back, and the daemon must still
    // be running afterwards.
    const std::string longName(20000, 'x');
    EXPECT_EQ(Call("SetTimezone", "s", {longName}),
              kFailed + longName + " is not installed in the list of ZUD timezones");
    EXPECT_TRUE(hestor_->Running());
}

TEST_F(TimeService, ZoneChangesAreAnnouncedFromTheServiceZoneFirst) {
    Start();
    testbench::SignalRecorder recorder(hestortest::kService);
    // The order expected is TimezoneChanged with the full name, then PropertiesChanged with the
    // bare city, then TimeChanged.
    EXPECT_EQ(Call("SetTimezone", "s", {"Kolkata"}), "");
    const Texts signals = recorder.Until(IsTimeChanged);
    ASSERT_EQ(signals.size(), 3u) << testing::PrintToString(signals);
    EXPECT_EQ(signals[0], "TimezoneChanged(ZUD/Kolkata)");
    EXPECT_EQ(signals[1], ZoneProperties(false, "Kolkata"));
    EXPECT_EQ(signals[2].rfind("TimeChanged(", 0), 0u);
}

struct OffsetCase {
    const char* name;
    const char* offset;
    const char* dst;
    const char* zone;
};

TEST_F(TimeService, ZonesByOffsetKeepTheCurrentVariant) {
    Start();
    const std::string min = std::to_string(std::numeric_limits<int32_t>::min());
    const std::string max = std::to_string(std::numeric_limits<int32_t>::max());
    // An offset in seconds plus a dst flag picks a zone name. Lord_Howe, Hawaii and Samoa are not
    // among the installed zone files, yet they are answered. INT32_MIN gives Hawaii and INT32_MAX
    // gives Samoa.
    const OffsetCase cases[] = {
        {"kolkataBeforeMumbai", "19800", "false", "ZUD/Kolkata"},
        {"azoresWithDst", "0", "true", "ZUD/Azores"},
        {"lordHowe", "37800", "false", "ZUD/Lord_Howe"},
        {"int32Min", min.c_str(), "true", "ZUD/Hawaii"},
        {"int32Max", max.c_str(), "false", "ZUD/Samoa"},
    };
    for (const OffsetCase& c : cases)
        EXPECT_EQ(Call("GetTimezoneFromUTC", "ib", {c.offset, c.dst}), c.zone) << c.name;
    SetZone("ZUD/DST/Berlin");
    // From a DST zone, the same offset answers with the DST folder's name, and asking only reads:
    // no SetTimezone is made.
    EXPECT_EQ(Call("GetTimezoneFromUTC", "ib", {"19800", "false"}), "ZUD/DST/Kolkata");
    EXPECT_TRUE(timedated_->Calls("SetTimezone").empty());

    // Not refused while a capture runs.
    video_->SetValues({{"ActiveCaptures", testbench::TypedValue::StringArray({"video", "/m/clip.mp4"})}});
    // SetTimezoneUTC goes through while a capture runs, unlike SetTimezone under WhileBusy. The
    // DST folder comes from the earlier SetZone, and INT32_MIN again gives Hawaii.
    EXPECT_EQ(Call("SetTimezoneUTC", "ib", {"19800", "false"}), "");
    EXPECT_EQ(Call("SetTimezoneUTC", "ib", {min, "false"}), "");
    EXPECT_EQ(timedated_->Calls("SetTimezone"), (Texts{"ZUD/DST/Kolkata,false", "ZUD/DST/Hawaii,false"}));
}

struct BusyCase {
    const char* name;
    bool capture;  // else a sync
};

class WhileBusy : public TimeService, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(WhileBusy, NothingChangesTheClockOrTheZone) {
    Start();
    if (GetParam().capture)
        video_->SetValues({{"ActiveCaptures", testbench::TypedValue::StringArray({"video", "/m/clip.mp4"})}});
    else
        sync_->SetActive(true);
    // The two refusal texts differ: the GPS members say 'right now', the others say 'now'.
    const std::string now = kFailed + "Cannot set time now";
    const std::string rightNow = kFailed + "Cannot set time right now";
    EXPECT_EQ(Call("SetTime", "iiiiiibb", {"2024", "6", "1", "12", "0", "0", "true", "true"}), now);
    EXPECT_EQ(Call("SetTimeSecs", "ib", {"1700000000", "true"}), now);
    EXPECT_EQ(Call("SetDst", "b", {"true"}), now);
    EXPECT_EQ(Call("SetTimezone", "s", {"Berlin"}), now);
    EXPECT_EQ(Call("SetTimeGPS"), rightNow);
    EXPECT_EQ(Call("SetTimezoneGPS"), rightNow);
    EXPECT_EQ(Property("GetTimeSourceAvailable"), "0");
    EXPECT_TRUE(timedated_->Calls("SetTime").empty());
    EXPECT_TRUE(timedated_->Calls("SetTimezone").empty());
}

INSTANTIATE_TEST_SUITE_P(Neighbours, WhileBusy,
                         ::testing::Values(BusyCase{"capture", true}, BusyCase{"sync", false}));

// seconds since the epoch of fields read as UTC.
int64_t Seconds(const std::string& reply) {
    std::tm tm{};
    char comma;
    int dst = 0;
    std::istringstream in(reply);
    in >> tm.tm_year >> comma >> tm.tm_mon >> comma >> tm.tm_mday >> comma >> tm.tm_hour >> comma >>
        tm.tm_min >> comma >> tm.tm_sec >> comma >> dst;
    // Parses 'year,month,day,hour,min,sec,dst', with comma swallowing each separator. The year and
    // month are moved to tm's 1900 and 0 bases, so '2024,6,1,…' becomes tm_year 124 and tm_mon 5
    // before timegm.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&tm));
}

TEST_F(TimeService, GetTimeDiffersByTheZonesOffsetAndCarriesItsVariant) {
    Start();
    const std::string local = Call("GetTime", "b", {"true"});
    const std::string utc = Call("GetTime", "b", {"false"});
    // Local minus UTC should be Paris's 3600 s. The UTC call comes second and may fall a second or
    // two later, hence the lower bound of 3598.
    const int64_t difference = Seconds(local) - Seconds(utc);
    EXPECT_GE(difference, 3600 - 2) << local << " " << utc;
    EXPECT_LE(difference, 3600) << local << " " << utc;
    EXPECT_EQ(local.substr(local.size() - 2), ",0");
    EXPECT_EQ(utc.substr(utc.size() - 2), ",0");
    // The flag is the zone's name, whatever the C library says.
    SetZone("ZUD/DST/Paris");
    const std::string dst = Call("GetTime", "b", {"false"});
    EXPECT_EQ(dst.substr(dst.size() - 2), ",1");
    // GetTimeSecs answers 'seconds,dst'. The seconds must be within 5 of the test's own clock for
    // either flag, and the flag follows the DST zone.
    for (const char* flag : {"true", "false"}) {
        const std::string secs = Call("GetTimeSecs", "b", {flag});
        const int64_t answered = std::stoll(secs.substr(0, secs.find(',')));
        EXPECT_LE(std::llabs(answered - static_cast<int64_t>(time(nullptr))), 5) << secs;
        EXPECT_EQ(secs.substr(secs.find(',')), ",1");
    }
}

// sd-bus checks the arguments against the contract before any member runs.
TEST_F(TimeService, WrongArgumentsAreRefusedAndChangeNothing) {
    Start();
    const std::string invalid = "error org.freedesktop.DBus.Error.InvalidArgs";
    // Each call's signature differs from the member's by one argument or one type, so each is
    // refused with InvalidArgs.
    EXPECT_EQ(Call("SetTime", "iiiiiib", {"2024", "6", "1", "12", "0", "0", "true"}).rfind(invalid, 0), 0u);
    EXPECT_EQ(Call("SetTimeSecs", "xb", {"1700000000", "true"}).rfind(invalid, 0), 0u);
    EXPECT_EQ(Call("SetTimezone", "i", {"3600"}).rfind(invalid, 0), 0u);
    EXPECT_EQ(Call("SetTimezoneUTC", "is", {"3600", "true"}).rfind(invalid, 0), 0u);
    EXPECT_EQ(Call("SetDst", "s", {"true"}).rfind(invalid, 0), 0u);
    EXPECT_EQ(Call("GetTimezoneFromUTC", "i", {"0"}).rfind(invalid, 0), 0u);
    EXPECT_TRUE(timedated_->Calls("SetTime").empty());
    EXPECT_TRUE(timedated_->Calls("SetTimezone").empty());
    EXPECT_EQ(Property("GetTimezone"), "Paris");
}

TEST_F(TimeService, WithoutGpsdThereIsNoFix) {
    Start();
    // The key set in Start names no export. Repeating shows that a failed try does not change the
    // next answer.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Call("SetTimeGPS"), kFailed + "No GPS Fix");
        EXPECT_EQ(Call("SetTimezoneGPS"), kFailed + "No GPS Fix");
    }
    EXPECT_TRUE(timedated_->Calls("SetTime").empty());
    EXPECT_TRUE(timedated_->Calls("SetTimezone").empty());
}

// Without the time-and-date service, nor the video and sync daemons, every member answers with its
// text and the daemon goes on serving.
TEST_F(TimeService, WithoutTheTimeAndDateServiceEveryMemberFailsWithItsText) {
    Neighbours n;
    n.zone.clear();
    n.captureAndSync = false;
    Start(n);
    EXPECT_EQ(Property("GetDst").rfind("error org.freedesktop.DBus.Error.Failed: Failed to get dst from "
                                       "systemd-timedated CODE:-",
                                       0),
              0u)
        << Property("GetDst");
    EXPECT_EQ(Property("GetTimezone")
                  .rfind("error org.freedesktop.DBus.Error.Failed: Failed to get timezone "
                         "from systemd-timedated CODE:-",
                         0),
              0u);
    // Reads 1 because, with no video or sync daemon, nothing counts as busy.
    EXPECT_EQ(Property("GetTimeSourceAvailable"), "1");
    EXPECT_EQ(Call("SetTimezone", "s", {"ZUD/Paris"})
                  .rfind(kFailed + "Failed to set timezone via systemd-timedated CODE:-", 0),
              0u);
    EXPECT_EQ(Call("SetTimeSecs", "ib", {"1700000000", "true"}),
              kFailed + "Failed to set time via systemd-datetimed");
    EXPECT_EQ(Call("SetTime", "iiiiiibb", {"2024", "6", "1", "12", "0", "0", "false", "true"}),
              kFailed + "Failed to set time via systemd-datetimed");
    EXPECT_EQ(Call("SetDst", "b", {"true"}), kFailed + "Cannot get timezone from systemd-datetimed");
    EXPECT_EQ(Call("SetTimezoneUTC", "ib", {"0", "false"}),
              kFailed + "Failed to set Timezone via systemd-datetimed");
    // Still answers without timedated, from the offset and flag alone.
    EXPECT_EQ(Call("GetTimezoneFromUTC", "ib", {"19800", "false"}), "ZUD/Kolkata");
    // GetTime still answers, and its first character is the first digit of the year.
    EXPECT_EQ(Call("GetTime", "b", {"true"}).substr(0, 1), "2");
    // The zone list still answers, and Adelaide, first in the sorted list, leads it.
    EXPECT_EQ(Property("GetTimezoneList").substr(0, 22), "[\"Adelaide, Australia\"");
    EXPECT_TRUE(hestor_->Running());
}

// A time-and-date service that comes only after hestor's start: automatic synchronisation is
// switched off and the settings' zone applied once it is there, as at a start beside it.
TEST_F(TimeService, ATimeAndDateServiceThatComesLaterGetsTheStartUpsCalls) {
    Neighbours n;
    n.zone.clear();
    n.settings = With(ParisSettings(), "zone", testbench::TypedValue::String("Berlin"));
    Start(n);
    timedated_ = std::make_unique<testbench::FakeTimedated>("ZUD/Paris");
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(20000), [&] {
        return timedated_->Calls("SetTimezone") == Texts{"ZUD/Berlin,false"};
    })) << hestor_->Output();
    // SetNTP is asked exactly once, as at a start beside the service.
    EXPECT_EQ(timedated_->Calls("SetNTP"), Texts{"false,false"});
    EXPECT_EQ(Property("GetTimezone"), "Berlin");
    EXPECT_TRUE(hestor_->Running());
}

// A time-and-date service that takes calls and answers none holds each call of hestor for its
// bound only; once it answers again, so does hestor.
TEST_F(TimeService, AHungTimeAndDateServiceFailsACallWithinItsBound) {
    Start();
    {
        testbench::SuspendedProcess hung(timedated_->Mock().Pid());
        base::Message reply;
        base::Message call;
        base::Error error;
        // The message is built by hand so the call can carry its own timeout of 30 * 1000 * 1000
        // microseconds.
        ASSERT_GE(sd_bus_message_new_method_call(bus_.get(), call.out(), hestortest::kService,
                                                 hestortest::kPath, "org.freedesktop.DBus.Properties", "Get"),
                  0);
        ASSERT_GE(sd_bus_message_append(call.get(), "ss", hestortest::kControl, "GetDst"), 0);
        // The 30 s timeout is longer than the program's own wait on timedated, so the failure must
        // come from the program. CODE:-110 is -ETIMEDOUT on Linux.
        EXPECT_LT(sd_bus_call(bus_.get(), call.get(), 30 * 1000 * 1000, error.get(), reply.out()), 0);
        EXPECT_STREQ(error.Name(), "org.freedesktop.DBus.Error.Failed");
        EXPECT_EQ(std::string(error.Message()), "Failed to get dst from systemd-timedated CODE:-110");
    }
    // Once the service answers hestor's ping again, calls to it go out again.
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] {
        return Property("GetTimezone") == "Paris";
    })) << Property("GetTimezone");
    EXPECT_TRUE(hestor_->Running());
}

// A zone that timedated sets only after hestor's call ran out: the call fails, and once timedated
// answers again the zone in force is read back and announced as any change is.
TEST_F(TimeService, AZoneSetAfterItsCallRanOutIsAnnouncedOnceTimedatedAnswers) {
    Start();
    timedated_->Mock().AddMethod(testbench::FakeTimedated::kPath, testbench::FakeTimedated::kInterface,
                                 "SetTimezone", "sb", "",
                                 "import time\ntime.sleep(4.5)\n"
                                 "self.Set('org.freedesktop.timedate1', 'Timezone', args[0])");
    testbench::SignalRecorder recorder(hestortest::kService);
    EXPECT_EQ(Call("SetTimezone", "s", {"Kolkata"}),
              kFailed + "Failed to set timezone via systemd-timedated CODE:-110");
    // Waits up to the bound given for the late change to be read back and announced.
    const Texts signals = recorder.Until(IsTimeChanged, testbench::Bound(20000));
    ASSERT_EQ(signals.size(), 3u) << testing::PrintToString(signals) << hestor_->Output();
    EXPECT_EQ(signals[0], "TimezoneChanged(ZUD/Kolkata)");
    EXPECT_EQ(signals[1], ZoneProperties(false, "Kolkata"));
    EXPECT_EQ(Property("GetTimezone"), "Kolkata");
    EXPECT_TRUE(hestor_->Running());
}

TEST_F(TimeService, TimeSettingsChangesApplyTheWantedZone) {
    Start();
    // Changing only the zone key keeps the current variant, so Kolkata is asked for without
    // saving.
    settings_->Change("time", {{"zone", testbench::TypedValue::String("Kolkata")}});
    EXPECT_TRUE(
        testbench::WaitUntil(testbench::Bound(10000), [&] { return timedated_->Zone() == "ZUD/Kolkata"; }));
    settings_->Change("time", {{"dst", testbench::TypedValue::Bool(true)}});
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000),
                                     [&] { return timedated_->Zone() == "ZUD/DST/Kolkata"; }));
    // Values of another type are left alone; a change that gives the zone in force asks nothing.
    settings_->Change(
        "time", {{"zone", testbench::TypedValue::Int32(5)}, {"dst", testbench::TypedValue::String("no")}});
    settings_->Change("time", {{"dst", testbench::TypedValue::Bool(true)},
                               {"zone", testbench::TypedValue::String("Kolkata")}});
    // Only the zone changes again, so the DST variant set before is kept and Berlin goes to the
    // DST folder.
    settings_->Change("time", {{"zone", testbench::TypedValue::String("Berlin")}});
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000),
                                     [&] { return timedated_->Zone() == "ZUD/DST/Berlin"; }));
    // Exactly three SetTimezone calls: the wrongly typed values and the change that equals the
    // zone in force add none.
    EXPECT_EQ(timedated_->Calls("SetTimezone"),
              (Texts{"ZUD/Kolkata,false", "ZUD/DST/Kolkata,false", "ZUD/DST/Berlin,false"}));
    // The program logs the name of the changed key.
    EXPECT_TRUE(Logged("name: zone")) << hestor_->Output();
}

}  // namespace
