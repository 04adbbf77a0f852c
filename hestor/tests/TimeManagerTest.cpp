// The time manager in the test's process, over a fake gpsd export and the time-and-date service's
// stand-in on a private system bus: which gpsd samples count as a fix, what the GPS members ask
// of the service, that every opened export is closed, and where the signals leave.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TimeManager.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "testing/CaseNames.h"
#include "testing/FakeNeighbours.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"
#include "testing/TypedValue.h"
#include "testing/WireValue.h"

namespace {

using testbench::cases::operator<<;
using ControllerDaemon::GpsSample;

// What the fake export holds and how often it was opened and closed.
struct GpsState {
    // When false, FakeGps::Open returns null, standing for a gpsd export that cannot be opened,
    // and nothing is counted.
    bool opens = true;
    // Returned by each FakeSession::Read. Only a positive value copies sample out, so 0 (nothing
    // new) and negative values leave the caller's sample as it was.
    int readResult = 1;
    GpsSample sample;
    // Raised by FakeSession's constructor and destructor. After a call, closed equal to opened
    // shows that each session handed out was destroyed.
    int opened = 0;
    int closed = 0;
};

// Holds the state by reference, so the state must outlive the session. gps_ is declared before
// manager_, so it outlives the manager and whatever the manager holds.
class FakeSession : public ControllerDaemon::GpsSession {
public:
    explicit FakeSession(GpsState& s) : s_(s) { ++s_.opened; }
    ~FakeSession() override { ++s_.closed; }
    int Read(GpsSample& sample) override {
        if (s_.readResult > 0) sample = s_.sample;
        return s_.readResult;
    }

private:
    GpsState& s_;
};

// Shares one GpsState with its sessions. Each successful Open makes a new counted FakeSession, so
// the counts tell how often the manager opened the export.
class FakeGps : public ControllerDaemon::GpsSource {
public:
    explicit FakeGps(GpsState& s) : s_(s) {}
    std::unique_ptr<ControllerDaemon::GpsSession> Open() override {
        if (!s_.opens) return nullptr;
        return std::make_unique<FakeSession>(s_);
    }

private:
    GpsState& s_;
};

GpsSample Sample(int status, int mode, int64_t seconds, int64_t nanoseconds, double latitude,
                 double longitude) {
    GpsSample s;
    s.status = status;
    s.mode = mode;
    s.seconds = seconds;
    s.nanoseconds = nanoseconds;
    s.latitude = latitude;
    s.longitude = longitude;
    return s;
}

// The whole second of the fixes below. SetTime is expected to receive it in microseconds:
// 1700000000 * 1000000 = 1700000000000000.
constexpr int64_t kFixSecond = 1700000000;
// At Adelaide's position.
const GpsSample kGoodFix = Sample(1, 3, kFixSecond, 900000000, -34.935, 138.6);

// Flattens a member's return and error into one text to compare. The text is empty for a return of
// 0 or more, otherwise 'name: message', with '?' as the name when the error was never set.
std::string Answer(int r, const base::Error& error) {
    if (r >= 0) return "";
    return std::string(error.IsSet() ? error.Name() : "?") + ": " + error.Message();
}

// The stand-ins live for the whole suite (each start of dbusmock takes a while); every test
// starts from ZUD/Paris with no recorded calls, nothing capturing and nothing syncing.
class TimeManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        buses_ = new testbench::PrivateBuses;
        timedated_ = new testbench::FakeTimedated("ZUD/Paris");
        video_ = new testbench::FakeVideo;
        sync_ = new testbench::FakeSync;
    }
    static void TearDownTestSuite() {
        delete sync_;
        delete video_;
        delete timedated_;
        delete buses_;
    }
    void SetUp() override {
        SetZone("ZUD/Paris");
        video_->SetValues({{"ActiveCaptures", testbench::TypedValue::StringArray({})}});
        sync_->SetActive(false);
        manager_ = std::make_unique<ControllerDaemon::TimeManager>(nullptr, std::make_shared<FakeGps>(gps_));
        timedated_->ClearCalls();
    }
    void TearDown() override { manager_.reset(); }

    static void SetZone(const std::string& zone) {
        ASSERT_GE(sd_bus_call_method(timedated_->Mock().Bus(), testbench::FakeTimedated::kBusName,
                                     testbench::FakeTimedated::kPath, testbench::FakeTimedated::kInterface,
                                     "SetTimezone", nullptr, nullptr, "sb", zone.c_str(), 0),
                  0);
    }

    static inline testbench::PrivateBuses* buses_ = nullptr;
    static inline testbench::FakeTimedated* timedated_ = nullptr;
    static inline testbench::FakeVideo* video_ = nullptr;
    static inline testbench::FakeSync* sync_ = nullptr;
    // gtest builds a new fixture object for each test, so the counts start at zero and opens
    // starts at true each time.
    GpsState gps_;
    std::unique_ptr<ControllerDaemon::TimeManager> manager_;
};

struct GpsCase {
    const char* name;
    bool opens;
    int readResult;
    GpsSample sample;
    bool fix;
};

class GpsFix : public TimeManagerTest, public ::testing::WithParamInterface<GpsCase> {};

TEST_P(GpsFix, CountsOnlyANewSampleWithAFixAPositionAndATime) {
    const GpsCase& c = GetParam();
    gps_.opens = c.opens;
    gps_.readResult = c.readResult;
    gps_.sample = c.sample;
    // Setting each field to -7 lets a test see that a refused sample leaves the output untouched.
    ControllerDaemon::GpsFix fix{-7, -7, -7};
    EXPECT_EQ(manager_->ReadGpsFix(fix), c.fix);
    if (c.fix) {
        EXPECT_EQ(fix.seconds, c.sample.seconds);
        EXPECT_EQ(fix.latitude, c.sample.latitude);
        EXPECT_EQ(fix.longitude, c.sample.longitude);
    } else {
        EXPECT_EQ(fix.seconds, -7);
    }
    // Expects one open per ReadGpsFix when the export opens and none when it does not, with each
    // opened session closed by the time the call returns.
    EXPECT_EQ(gps_.opened, c.opens ? 1 : 0);
    EXPECT_EQ(gps_.closed, gps_.opened);
}

// A fix needs status 1 to 3, mode 2 or 3, finite coordinates and a time that is not all zero.
// onlyNanoseconds counts with seconds 0 and nanoseconds 5, while noTime, with both 0, is refused.
INSTANTIATE_TEST_SUITE_P(
    Samples, GpsFix,
    ::testing::Values(GpsCase{"fix3d", true, 1, kGoodFix, true},
                      GpsCase{"fix2d", true, 1, Sample(1, 2, kFixSecond, 0, 48.85, 2.35), true},
                      GpsCase{"dgps", true, 1, Sample(2, 3, kFixSecond, 0, 48.85, 2.35), true},
                      GpsCase{"rtk", true, 1, Sample(3, 2, kFixSecond, 0, 48.85, 2.35), true},
                      GpsCase{"onlyNanoseconds", true, 1, Sample(1, 3, 0, 5, 48.85, 2.35), true},
                      GpsCase{"noGpsd", false, 1, kGoodFix, false},
                      GpsCase{"nothingNewSinceTheOpen", true, 0, kGoodFix, false},
                      GpsCase{"readFails", true, -1, kGoodFix, false},
                      GpsCase{"noFix", true, 1, Sample(0, 3, kFixSecond, 0, 48.85, 2.35), false},
                      GpsCase{"modeNotSeen", true, 1, Sample(1, 0, kFixSecond, 0, 48.85, 2.35), false},
                      GpsCase{"modeNoFix", true, 1, Sample(1, 1, kFixSecond, 0, 48.85, 2.35), false},
                      GpsCase{"latitudeNaN", true, 1, Sample(1, 3, kFixSecond, 0, NAN, 2.35), false},
                      GpsCase{"longitudeNaN", true, 1, Sample(1, 3, kFixSecond, 0, 48.85, NAN), false},
                      GpsCase{"longitudeInfinite", true, 1, Sample(1, 3, kFixSecond, 0, 48.85, INFINITY),
                              false},
                      GpsCase{"noTime", true, 1, Sample(1, 3, 0, 0, 48.85, 2.35), false}));

// The 900000000 nanoseconds of kGoodFix are dropped. The call is expected to carry 1700000000
// seconds as 1700000000000000 microseconds, with relative and interactive both false.
TEST_F(TimeManagerTest, SetTimeGpsSetsTheFixsWholeSecond) {
    gps_.sample = kGoodFix;
    base::Error error;
    EXPECT_EQ(Answer(manager_->SetTimeGPS(error.get()), error), "");
    EXPECT_EQ(timedated_->Calls("SetTime"), std::vector<std::string>{"1700000000000000,false,false"});
}

TEST_F(TimeManagerTest, SetTimeGpsRefusesWhatGivesNoTime) {
    struct Case {
        const char* name;
        bool opens;
        GpsSample sample;
        const char* answer;
    };
    // max / 1000000 + 1 is the first whole second whose count of microseconds no longer fits
    // int64_t. That second and a negative one get the set-time text rather than the no-fix text.
    const Case cases[] = {
        {"noGpsd", false, kGoodFix, "org.freedesktop.DBus.Error.Failed: No GPS Fix"},
        {"noFix", true, Sample(0, 3, kFixSecond, 0, 1, 1), "org.freedesktop.DBus.Error.Failed: No GPS Fix"},
        {"beforeTheEpoch", true, Sample(1, 3, -5, 0, 1, 1),
         "org.freedesktop.DBus.Error.Failed: Failed to set time via systemd-datetimed"},
        {"pastWhatMicrosecondsHold", true,
         Sample(1, 3, std::numeric_limits<int64_t>::max() / 1000000 + 1, 0, 1, 1),
         "org.freedesktop.DBus.Error.Failed: Failed to set time via systemd-datetimed"},
    };
    for (const Case& c : cases) {
        gps_.opens = c.opens;
        gps_.sample = c.sample;
        base::Error error;
        EXPECT_EQ(Answer(manager_->SetTimeGPS(error.get()), error), c.answer) << c.name;
    }
    // Checked once after the loop: no case may reach SetTime, and each session opened by any case
    // must be closed.
    EXPECT_TRUE(timedated_->Calls("SetTime").empty());
    EXPECT_EQ(gps_.closed, gps_.opened);
}

TEST_F(TimeManagerTest, SetTimezoneGpsTakesTheNearestCityInTheCurrentVariant) {
    gps_.sample = kGoodFix;
    // The city nearest kGoodFix is Adelaide, and the folder of the current zone is kept: the plain
    // folder when starting from Paris, the DST folder when starting from Berlin's DST zone.
    for (const auto& [current, wanted] : std::vector<std::pair<std::string, std::string>>{
             {"ZUD/Paris", "ZUD/Adelaide,false"}, {"ZUD/DST/Berlin", "ZUD/DST/Adelaide,false"}}) {
        SetZone(current);
        timedated_->ClearCalls();
        base::Error error;
        EXPECT_EQ(Answer(manager_->SetTimezoneGPS(error.get()), error), "");
        EXPECT_EQ(timedated_->Calls("SetTimezone"), std::vector<std::string>{wanted}) << current;
    }
    gps_.opens = false;
    base::Error error;
    EXPECT_EQ(Answer(manager_->SetTimezoneGPS(error.get()), error),
              "org.freedesktop.DBus.Error.Failed: No GPS Fix");
}

TEST_F(TimeManagerTest, RepeatedGpsCallsLeaveNothingOpen) {
    gps_.sample = Sample(1, 3, kFixSecond, 0, 48.85, 2.35);
    // readResult is 0 when i is a multiple of 3, and status follows i's parity. Even i calls
    // SetTimezoneGPS with status 0 (no fix); odd i calls SetTimeGPS with status 1, reading nothing
    // new at 3, 9 and 15. Each of the 20 calls must open and close one session, whatever its
    // outcome.
    for (int i = 0; i < 20; ++i) {
        gps_.readResult = i % 3 == 0 ? 0 : 1;
        gps_.sample.status = i % 2;
        base::Error error;
        (i % 2 ? manager_->SetTimeGPS(error.get()) : manager_->SetTimezoneGPS(error.get()));
    }
    EXPECT_EQ(gps_.opened, 20);
    EXPECT_EQ(gps_.closed, 20);
}

TEST_F(TimeManagerTest, GpsIsNotReadWhileACaptureOrASyncRuns) {
    gps_.sample = kGoodFix;
    // Round 0 runs a capture and round 1 a sync. In each round both GPS members must refuse, and
    // GetTimeSourceAvailable must read 0.
    for (int which = 0; which < 2; ++which) {
        if (which == 0)
            video_->SetValues(
                {{"ActiveCaptures", testbench::TypedValue::StringArray({"video", "/m/clip.mp4"})}});
        else
            sync_->SetActive(true);
        for (auto member :
             {&ControllerDaemon::TimeManager::SetTimeGPS, &ControllerDaemon::TimeManager::SetTimezoneGPS}) {
            base::Error error;
            EXPECT_EQ(Answer(((*manager_).*member)(error.get()), error),
                      "org.freedesktop.DBus.Error.Failed: Cannot set time right now");
        }
        EXPECT_EQ(manager_->GetTimeSourceAvailable(), 0);
        // Both neighbours are cleared after each round, so round 1 tests a sync on its own.
        video_->SetValues({{"ActiveCaptures", testbench::TypedValue::StringArray({})}});
        sync_->SetActive(false);
    }
    // The refusal comes before the export is opened: no open happens in either round, and nothing
    // is asked of timedated.
    EXPECT_EQ(gps_.opened, 0);
    EXPECT_EQ(manager_->GetTimeSourceAvailable(), 1);
    EXPECT_TRUE(timedated_->Calls("SetTime").empty());
    EXPECT_TRUE(timedated_->Calls("SetTimezone").empty());
}

// The signals leave from the connection the controller hands over; before that they are dropped.
TEST_F(TimeManagerTest, SignalsLeaveFromTheGivenConnectionOnly) {
    gps_.sample = kGoodFix;
    // Before SetBus the manager has no connection. The zone call still succeeds, and the log shows
    // both signals were dropped.
    base::LogCapture log;
    base::Error dropped;
    EXPECT_EQ(Answer(manager_->SetTimezoneGPS(dropped.get()), dropped), "");
    EXPECT_TRUE(log.Contains("TimezoneChanged dropped"));
    EXPECT_TRUE(log.Contains("TimeChanged dropped"));

    const base::Bus service(testbench::OpenBusAt(buses_->UserAddress()));
    manager_->SetBus(service.get());
    // The recorder watches the same connection the manager was given, filtered to the Control
    // interface.
    testbench::SignalRecorder recorder(service.get(), [](const testbench::RecordedSignal& s) {
        return s.interface == "com.velmora.common.Controller1.Control";
    });
    SetZone("ZUD/Paris");
    base::Error sent;
    EXPECT_EQ(Answer(manager_->SetTimezoneGPS(sent.get()), sent), "");
    const std::vector<std::string> signals = recorder.Collect();
    ASSERT_EQ(signals.size(), 2u) << testing::PrintToString(signals);
    EXPECT_EQ(signals[0], "TimezoneChanged(ZUD/Adelaide)");
    // TimeChanged's fields hold the current time, so only its start and its last field, 0, are
    // checked.
    EXPECT_EQ(signals[1].rfind("TimeChanged(", 0), 0u) << signals[1];
    EXPECT_EQ(signals[1].substr(signals[1].size() - 3), ",0)") << signals[1];
    // Detached before service is destroyed at the test's end, so the manager keeps no pointer to a
    // closed connection.
    manager_->SetBus(nullptr);
}

}  // namespace
