/*
 * Tests BluetoothController against three fakes: a radio that records each write as text, a
 * scanner whose results and purges the test scripts, and an advertiser that completes at once.
 * Each test gets private buses where nothing answers, a temporary root exported as VELMORA_ROOT,
 * and a SleepRecorder, so the controller's pauses are logged but take no time. Make builds and
 * initialises the controller, then Settle runs the event loop until no sequence is busy. Tests
 * drive the controller by calling AutoScanTask and the settings handlers directly. Worker threads
 * take RadioMutex to show what the controller does when the radio is held elsewhere.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <any>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "BluetoothController.h"
#include "BluezFake.h"
#include "ScanResponseUtils.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Map = sdbus_utils::TypedPropertyMap;
using testbench::cases::operator<<;
using ScanResponse::Utils::ThisDevice;

// Probes from a new thread because try_lock on a std::mutex the calling thread already owns is
// undefined. From another thread, a lock held by the test thread or by the controller reads the
// same: held.
bool RadioHeldElsewhere() {
    return std::async(std::launch::async,
                      [] {
                          if (!RadioMutex().try_lock()) return true;
                          // The probe took the lock, so it gives it straight back and leaves the
                          // mutex as it found it.
                          RadioMutex().unlock();
                          return false;
                      })
        .get();
}

struct FakeRadio : Backend::RadioInterface {
    // `ok` belongs to the interface; InitFailsWithoutABluetoothManager sets it false to make Init
    // refuse this radio.
    FakeRadio() { ok = true; }
    bool SetPowered(bool on) override {
        calls.push_back(on ? "powered on" : "powered off");
        return true;
    }
    bool SetPairable(bool on) override {
        calls.push_back(on ? "pairable on" : "pairable off");
        return true;
    }
    bool SetDiscoverable(bool on) override {
        calls.push_back(on ? "discoverable on" : "discoverable off");
        return true;
    }
    // Pairing, trusting and connecting always fail. The getters report a radio that is powered and
    // pairable but not discoverable.
    bool PairDevice(const std::string&, bool) override { return false; }
    bool TrustDevice(const std::string&, bool) override { return false; }
    bool ConnectDevice(const std::string&, bool) override { return false; }
    bool GetPowered() override { return true; }
    bool GetPairable() override { return true; }
    bool GetDiscoverable() override { return false; }
    // Every SetPowered, SetPairable and SetDiscoverable call in order, as "powered on",
    // "discoverable off" and so on; tests clear it after Make to drop the writes made by Init.
    std::vector<std::string> calls;
};

struct FakeScanner : Backend::ScannerInterface {
    FakeScanner() { ok = true; }
    // A test sets `result` to -1 to make every scan fail.
    int Scan() override {
        ++scans;
        return result;
    }
    int PurgeDevices() override {
        ++purges;
        // Whole purges overwrite the flag; sliced purges start from this value and PurgeSome can
        // only clear it.
        heldDuringPurge = RadioHeldElsewhere();
        return 0;
    }
    // A purge of `purgeSlices` slices, each noting the loop's iteration it ran in.
    int BeginPurge() override {
        // Arms the slices, then goes through PurgeDevices so the purge is counted and the radio
        // probed once before any slice runs.
        slicesLeft = purgeSlices;
        return PurgeDevices();
    }
    // Returns whether more slices remain after this one. With purgeSlices 5 it answers true four
    // times and then false, so five slices run; with 0 it answers false at once and records
    // nothing.
    bool PurgeSome() override {
        if (slicesLeft == 0) return false;
        --slicesLeft;
        uint64_t iteration = 0;
        // Without an event loop every slice records iteration 0.
        if (event) sd_event_get_iteration(event, &iteration);
        sliceIterations.push_back(iteration);
        // ANDed, so a single slice that runs while nobody holds the radio leaves the flag false
        // for the whole purge.
        heldDuringPurge = heldDuringPurge && RadioHeldElsewhere();
        return slicesLeft > 0;
    }
    int result = 0;
    int scans = 0;
    int purges = 0;
    bool heldDuringPurge = false;
    int purgeSlices = 0;
    int slicesLeft = 0;
    sd_event* event = nullptr;
    std::vector<uint64_t> sliceIterations;
};

struct FakeAdvertiser : Backend::AdvertiserInterface {
    // Completes synchronously with status 0, so a start or stop never leaves a sequence waiting.
    void Start(Done done) override {
        ++starts;
        advertising = true;
        done(0);
    }
    void Stop(Done done) override {
        ++stops;
        advertising = false;
        done(0);
    }
    void RefreshScanResponse() override { ++refreshes; }
    void SetSystemCallDebug(bool debug) override { this->debug = debug; }
    bool GetSystemCallDebug() const override { return debug; }
    int starts = 0, stops = 0, refreshes = 0;
    bool debug = false;
};

// A controller without neighbours (nothing answers on the private buses), over fake back ends.
class ControllerTest : public ::testing::Test {
protected:
    // The purge tests build var/lib/bluetooth under this temporary root and expect the controller
    // to act on it there.
    void SetUp() override {
        setenv("VELMORA_ROOT", root_.Path().c_str(), 1);
        ASSERT_GE(sd_event_new(event_.out()), 0);
    }
    void TearDown() override { unsetenv("VELMORA_ROOT"); }

    // Settle first lets the sequences started by Init finish, so every test begins idle.
    void Make() {
        controller_ = std::make_unique<BluetoothController>(event_.get());
        ASSERT_TRUE(controller_->Init({radio_, scanner_, advertiser_}));
        Settle();
        // One pass, so the loop's time stands still for the controller and the test alike.
        sd_event_run(event_.get(), 0);
    }
    // Runs the loop until the controller's sequences have ended (their pauses last no time
    // under the sleep recorder).
    void Settle() {
        // Each pass waits at most 100 ms (100000 µs) for an event. With 1000 passes, a controller
        // that never goes idle fails the expectation after about 100 s instead of hanging.
        for (int i = 0; i < 1000 && controller_->Busy(); ++i) sd_event_run(event_.get(), 100000);
        EXPECT_FALSE(controller_->Busy());
    }
    void Tick() {
        // Calls the task directly instead of waiting for its timer, so one Tick is exactly one
        // auto-scan round.
        controller_->AutoScanTask();
        Settle();
    }
    uint64_t Now() {
        uint64_t now = 0;
        // Returns the loop's cached timestamp in microseconds, not a fresh clock read, so it
        // matches what the controller saw during the same iteration.
        sd_event_now(event_.get(), CLOCK_MONOTONIC, &now);
        return now;
    }

    // Declaration order sets lifetimes: the buses, root and sleep recorder exist before the
    // controller and are destroyed after it. controller_, declared last, is destroyed first, while
    // the fakes and the event loop it uses still exist.
    testbench::PrivateBuses buses_;
    testbench::TempDir root_{"pellan-controller"};
    pellan_test::SleepRecorder sleeps_;
    base::Event event_;
    std::shared_ptr<FakeRadio> radio_ = std::make_shared<FakeRadio>();
    std::shared_ptr<FakeScanner> scanner_ = std::make_shared<FakeScanner>();
    std::shared_ptr<FakeAdvertiser> advertiser_ = std::make_shared<FakeAdvertiser>();
    std::unique_ptr<BluetoothController> controller_;
};

TEST_F(ControllerTest, WithoutSettingsEveryKeyTakesItsDefaultWithTwoLines) {
    base::LogCapture log;
    // Built without Init, so only the settings lookups run.
    BluetoothController controller(event_.get());
    EXPECT_EQ(controller.GetAdvertSchema(), 3u);
    EXPECT_EQ(controller.GetAutoScanRateSecs(), 10);
    EXPECT_TRUE(controller.GetPowered());
    EXPECT_FALSE(controller.GetDiscoverable());
    EXPECT_TRUE(controller.GetPairable());
    EXPECT_TRUE(controller.GetAdvertising());
    EXPECT_TRUE(controller.GetAutoScan());
    EXPECT_FALSE(controller.GetSystemCallDebug());
    for (const char* key : {"advertSchema", "autoScanRateSecs", "powered", "discoverable", "pairable",
                            "advertisingEnabled", "autoScanEnabled", "systemCallDebug"}) {
        // Each of the eight keys logs exactly two lines as it falls back to its default: one from
        // GetBluetoothSetting and one from GetProperty.
        EXPECT_EQ(log.Count(std::string("GetBluetoothSetting: Cannot get setting '") + key + "'"), 1u) << key;
        EXPECT_EQ(log.Count(std::string("GetProperty ") + key + " failed"), 1u) << key;
    }
    EXPECT_FALSE(controller.AutoScanArmed());
    EXPECT_TRUE(log.Contains("Failed to GetAllNetworkProperties from NetworkDaemon"));
}

TEST_F(ControllerTest, InitFailsWithoutABluetoothManager) {
    BluetoothController controller(event_.get());
    // Init must stop before its first radio write, so the call list stays empty.
    radio_->ok = false;
    EXPECT_FALSE(controller.Init({radio_, scanner_, advertiser_}));
    EXPECT_FALSE(controller.IsInitialised());
    EXPECT_TRUE(radio_->calls.empty());
}

TEST_F(ControllerTest, InitPowersTheRadioAdvertisesAndArmsAutoScan) {
    Make();
    EXPECT_TRUE(controller_->IsInitialised());
    // Init writes power first, then discoverable, then pairable, using the defaults the first test
    // shows.
    EXPECT_EQ(radio_->calls, (std::vector<std::string>{"powered on", "discoverable off", "pairable on"}));
    EXPECT_EQ(advertiser_->starts, 1);
    ASSERT_TRUE(advertiser_->scanResponse);
    EXPECT_EQ(advertiser_->scanResponse->version, 3);
    EXPECT_TRUE(controller_->AutoScanArmed());
}

TEST_F(ControllerTest, AnUnknownSchemaFallsBackToThree) {
    Make();
    base::LogCapture log;
    // 5 is refused: the stored schema stays 3 and the advertised response keeps version 3. A later
    // 4 is accepted.
    controller_->MakeScanResponse(5);
    EXPECT_TRUE(log.Contains("Could not create scan response for version 5, falling back to 3"));
    EXPECT_EQ(controller_->GetAdvertSchema(), 3u);
    EXPECT_EQ(advertiser_->scanResponse->version, 3);
    controller_->MakeScanResponse(4);
    EXPECT_EQ(controller_->GetAdvertSchema(), 4u);
}

TEST_F(ControllerTest, ThreeFailedScansPowerCycleThriceAndAutoScanStaysArmed) {
    Make();
    scanner_->result = -1;
    radio_->calls.clear();
    const int starts = advertiser_->starts;
    base::LogCapture log;
    // Drops the sleeps Make recorded, leaving only those of this task.
    sleeps_.Clear();
    // The task returns 0 even though every scan fails, and the retries run as a sequence that
    // Settle drains. Three scans each end in an off/on power cycle.
    EXPECT_EQ(controller_->AutoScanTask(), 0);
    Settle();
    EXPECT_EQ(scanner_->scans, 3);
    EXPECT_EQ(log.Count("Error when scanning for devices... rebooting radio"), 3u);
    EXPECT_EQ(radio_->calls, (std::vector<std::string>{"powered off", "powered on", "powered off",
                                                       "powered on", "powered off", "powered on"}));
    // The advertiser's pause after noleadv, then the radio's off time of each power cycle.
    EXPECT_EQ(sleeps_.Sleeps(), (std::vector<std::chrono::milliseconds>{500ms, 2s, 2s, 2s}));
    EXPECT_EQ(advertiser_->refreshes, 1);
    EXPECT_EQ(advertiser_->starts, starts + 1);
    EXPECT_TRUE(controller_->AutoScanArmed());
}

// The ticks (counted from 1) on which a purge happened; `held` are the ticks during which a
// worker holds the radio.
std::vector<int> PurgedTicks(BluetoothController& controller, FakeScanner& scanner, int ticks,
                             const std::vector<int>& held, const std::function<void()>& runTick) {
    std::vector<int> purged;
    int signals = 0;
    // Purges are counted through the controller's signal rather than the scanner, so a tick counts
    // only if the controller announced it.
    controller.RemoteCamerasPurgedSignal.connect([&] { ++signals; });
    for (int tick = 1; tick <= ticks; ++tick) {
        const int before = signals;
        const bool hold = std::find(held.begin(), held.end(), tick) != held.end();
        std::promise<void> release;
        std::promise<void> taken;
        std::thread worker;
        if (hold) {
            worker = std::thread([&] {
                std::lock_guard<std::mutex> lock(RadioMutex());
                taken.set_value();
                release.get_future().wait();
            });
            taken.get_future().wait();
        }
        const int scans = scanner.scans;
        runTick();
        if (hold) {
            EXPECT_EQ(scanner.scans, scans) << "tick " << tick << " scanned while a worker held the radio";
            release.set_value();
            worker.join();
        }
        // Any signal raised during this tick marks the tick as purged, however many arrived.
        if (signals > before) purged.push_back(tick);
    }
    return purged;
}

struct PurgeCase {
    std::string name;
    int ticks;
    std::vector<int> held;
    std::vector<int> purged;
};

class ControllerPurgeTest : public ControllerTest, public ::testing::WithParamInterface<PurgeCase> {};

TEST_P(ControllerPurgeTest, EveryFourthTickHoldingTheRadioPurgesBeforeReleasingIt) {
    const PurgeCase& c = GetParam();
    Make();
    // A BlueZ cache for one adapter under the root. After the purges the whole var/lib/bluetooth
    // tree must be gone.
    testbench::MakeDirs(root_ / "var/lib/bluetooth/00:1A:7D:DA:71:01/cache");
    EXPECT_EQ(PurgedTicks(*controller_, *scanner_, c.ticks, c.held, [this] { Tick(); }), c.purged);
    EXPECT_EQ(scanner_->purges, static_cast<int>(c.purged.size()));
    // Stays true only if the radio mutex was held at every purge the scanner saw.
    EXPECT_TRUE(scanner_->heldDuringPurge);
    EXPECT_FALSE(std::filesystem::exists(root_ / "var/lib/bluetooth"));
}

// Without workers, every fourth tick purges: 4, 8, 12. When tick 4 is held, the purge moves to
// tick 5 and the count restarts there, so the next purge comes four ticks later, on 9.
INSTANTIATE_TEST_SUITE_P(Controller, ControllerPurgeTest,
                         ::testing::Values(PurgeCase{"NoWorkers", 12, {}, {4, 8, 12}},
                                           PurgeCase{"DeferredPastAHeldRadio", 9, {4}, {5, 9}}));

// BlueZ's devices are removed a slice an event, so the loop serves its callers between them; the
// radio stays held until the last slice, and the tick ends after it.
TEST_F(ControllerTest, APurgeInSlicesRunsOneSliceAnEventHoldingTheRadio) {
    Make();
    scanner_->event = event_.get();
    // Five slices within the four ticks; the purge falls on tick 4, as in the case without
    // workers.
    scanner_->purgeSlices = 5;
    EXPECT_EQ(PurgedTicks(*controller_, *scanner_, 4, {}, [this] { Tick(); }), std::vector<int>{4});
    ASSERT_EQ(scanner_->sliceIterations.size(), 5u);
    // Strictly rising iterations show that each slice ran in a later pass of the loop than the one
    // before.
    for (size_t i = 1; i < scanner_->sliceIterations.size(); ++i)
        EXPECT_GT(scanner_->sliceIterations[i], scanner_->sliceIterations[i - 1]) << "slice " << i;
    EXPECT_TRUE(scanner_->heldDuringPurge);
    // The radio is free again once the last slice has run, and the purge count restarts at 0.
    EXPECT_FALSE(RadioHeldElsewhere());
    EXPECT_EQ(controller_->TicksSincePurge(), 0);
    EXPECT_TRUE(controller_->AutoScanArmed());
}

TEST_F(ControllerTest, ThePurgeFollowsNoLinkOutOfTheFolder) {
    Make();
    testbench::WriteFile(root_ / "keep/file", "x");
    testbench::MakeDirs(root_ / "var/lib");
    // var/lib/bluetooth is a link to a folder outside it. The purge may remove the link but must
    // leave keep/file in place.
    std::filesystem::create_symlink(root_ / "keep", root_ / "var/lib/bluetooth");
    PurgedTicks(*controller_, *scanner_, 4, {}, [this] { Tick(); });
    EXPECT_TRUE(std::filesystem::exists(root_ / "keep/file"));
}

uint64_t MonotonicUsec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Reads the clock behind sd_event's CLOCK_MONOTONIC, in microseconds, so it can be compared
    // with AutoScanDue.
    return static_cast<uint64_t>(now.tv_sec) * 1000000ULL + static_cast<uint64_t>(now.tv_nsec) / 1000ULL;
}

struct PeriodCase {
    std::string name;
    int32_t secs;
    uint64_t usec;
};

class ControllerPeriodTest : public ControllerTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(ControllerPeriodTest, IsTheRateInSixtyFourBitsAndNeverNegative) {
    const PeriodCase& c = GetParam();
    Make();
    controller_->SetAutoScanRateSecs(c.secs);
    controller_->StartAutoScanTask();
    // Right after the start, the distance from the loop's time is exactly the rate in
    // microseconds: 0 for zero and for negative rates. For 4000 s it is 4,000,000,000, which is
    // above the 2,147,483,647 a signed 32-bit product could hold.
    EXPECT_EQ(controller_->AutoScanDue() - Now(), c.usec);
    // The tick's end, not the loop's time when it began, is where the next period starts.
    std::this_thread::sleep_for(20ms);
    const uint64_t before = MonotonicUsec();
    Tick();
    const uint64_t after = MonotonicUsec();
    EXPECT_GE(controller_->AutoScanDue(), before + c.usec);
    EXPECT_LE(controller_->AutoScanDue(), after + c.usec);
}

INSTANTIATE_TEST_SUITE_P(Controller, ControllerPeriodTest,
                         ::testing::Values(PeriodCase{"Zero", 0, 0}, PeriodCase{"Negative", -5, 0},
                                           PeriodCase{"PastThirtyTwoBits", 4000, 4000000000ULL}));

Map Typed(std::initializer_list<std::pair<const std::string, std::pair<std::string, std::any>>> entries) {
    // Each entry maps a key to its D-Bus signature and value, so a test can hand over values of
    // the wrong type on purpose.
    return Map(entries);
}

TEST_F(ControllerTest, ASettingsChangeIsAppliedWholeAndMistypedValuesAreSkipped) {
    Make();
    radio_->calls.clear();
    // The rate is sent with signature "i", and the check below expects it to stay 10, so that
    // entry is skipped. Powered and the schema still apply, and the unknown key is ignored.
    Map changed = Typed({{"powered", {"b", false}},
                         {"autoScanRateSecs", {"i", int32_t(99)}},
                         {"advertSchema", {"u", uint32_t(4)}},
                         {"unrelated", {"s", std::string("x")}}});
    controller_->SettingsChanged(changed);
    Settle();
    EXPECT_FALSE(controller_->GetPowered());
    EXPECT_EQ(controller_->GetAutoScanRateSecs(), 10);
    EXPECT_EQ(controller_->GetAdvertSchema(), 4u);
    // The schema is stored as 4, but the scan response keeps version 3 until the radio is powered
    // again.
    EXPECT_EQ(advertiser_->scanResponse->version, 3) << "no scan response is built while powered off";
    EXPECT_EQ(radio_->calls, (std::vector<std::string>{"powered off"}));
    EXPECT_EQ(advertiser_->stops, 1);
    EXPECT_FALSE(controller_->AutoScanArmed());

    Map on = Typed({{"powered", {"b", true}}});
    controller_->SettingsChanged(on);
    Settle();
    // Powering on builds the response for the stored schema and arms auto-scan again.
    EXPECT_EQ(advertiser_->scanResponse->version, 4);
    EXPECT_TRUE(controller_->AutoScanArmed());
}

// A burst of changes while one is being applied is applied once more, whole, not once each.
TEST_F(ControllerTest, SettingsChangesThatMeetInTheQueueAreAppliedOnce) {
    Make();
    radio_->calls.clear();
    const int stops = advertiser_->stops;
    // Alternating values, with i = 0 setting discoverable on and the last one, i = 99, setting it
    // off.
    for (int i = 0; i < 100; ++i) {
        Map changed = Typed({{"discoverable", {"b", i % 2 == 0}}});
        controller_->SettingsChanged(changed);
    }
    Settle();
    // Two applications: the first for i = 0, and one more for the 99 merged changes that ended
    // off. Each one writes power, discoverable and pairable in full and stops the advertiser once.
    EXPECT_EQ(advertiser_->stops, stops + 2);
    EXPECT_EQ(radio_->calls, (std::vector<std::string>{"powered on", "discoverable on", "pairable on",
                                                       "powered on", "discoverable off", "pairable on"}));
}

// What the callers of held calls were told, in order.
struct Outcomes {
    std::vector<std::string> seen;
    // The first function tells whether the caller is still waiting. The second records the outcome
    // as "<name> done" or "<name> failed".
    BluetoothController::Caller Caller(const std::string& name, bool waiting = true) {
        return {[waiting] { return waiting; },
                [this, name](bool outcome) { seen.push_back(name + (outcome ? " done" : " failed")); }};
    }
};

// Writes and Scans that come while a sequence runs wait behind it; each write is its own, in
// order, and one whose caller gave up is not made. Scans waiting together share one pass.
TEST_F(ControllerTest, HeldWritesAndScansRunInTheirTurn) {
    Make();
    radio_->calls.clear();
    const int scans = scanner_->scans;
    Outcomes outcomes;
    // Off the air: a sequence with the advertiser's pause, which everything below waits behind.
    controller_->SetAdvertising(false);
    // Everything queued from here waits behind the sequence that SetAdvertising(false) started, so
    // no write is made until Settle.
    controller_->SwitchRadio(BluetoothController::Switch::Powered, false, outcomes.Caller("off"));
    controller_->ScanNow(outcomes.Caller("scan 1"));
    // This caller has stopped waiting: its write is never made and it is never answered, so
    // neither the calls nor `seen` mention it.
    controller_->SwitchRadio(BluetoothController::Switch::Powered, true, outcomes.Caller("gave up", false));
    controller_->ScanNow(outcomes.Caller("scan 2"));
    controller_->SwitchRadio(BluetoothController::Switch::Powered, true, outcomes.Caller("on"));
    EXPECT_TRUE(radio_->calls.empty()) << "made before the pause ended";
    EXPECT_TRUE(outcomes.seen.empty());
    Settle();
    EXPECT_EQ(radio_->calls, (std::vector<std::string>{"powered off", "powered on"}));
    EXPECT_EQ(outcomes.seen, (std::vector<std::string>{"off done", "scan 1 done", "scan 2 done", "on done"}));
    // Scans 1 and 2 were waiting together, so one pass served both.
    EXPECT_EQ(scanner_->scans, scans + 1);
    EXPECT_TRUE(controller_->AutoScanArmed()) << "auto-scan is on again after the pass";

    // A GATT worker that took the radio meanwhile: no pass, the list as it is.
    std::promise<void> release, taken;
    std::thread worker([&] {
        std::lock_guard<std::mutex> lock(RadioMutex());
        taken.set_value();
        release.get_future().wait();
    });
    taken.get_future().wait();
    EXPECT_TRUE(controller_->WorkerHoldsRadio());
    controller_->ScanNow(outcomes.Caller("scan 3"));
    Settle();
    release.set_value();
    worker.join();
    // The worker holds the radio, so the scan is refused without a pass and the scan count does
    // not change.
    EXPECT_EQ(outcomes.seen.back(), "scan 3 failed");
    EXPECT_EQ(scanner_->scans, scans + 1);
    EXPECT_FALSE(controller_->WorkerHoldsRadio());
}

TEST_F(ControllerTest, ATickWithoutBluezSkipsScansAndPowerCyclesAndSaysSoOncePerChange) {
    Make();
    scanner_->result = -1;
    radio_->calls.clear();
    const int starts = advertiser_->starts;
    base::LogCapture log;
    // Scans still fail, so only the absence of BlueZ explains why no scans or power cycles happen.
    // The advertiser is restarted on each of the two ticks.
    controller_->SetBluezPresent(false);
    Tick();
    Tick();
    EXPECT_EQ(scanner_->scans, 0);
    EXPECT_TRUE(radio_->calls.empty());
    EXPECT_EQ(advertiser_->starts, starts + 2) << "the unit stays on the air";
    EXPECT_TRUE(controller_->AutoScanArmed());
    // Two ticks without BlueZ log a single line, and the return is logged once as well.
    EXPECT_EQ(log.Count("AutoScanTask: BlueZ is not on the bus, no scans until it is back"), 1u);
    scanner_->result = 0;
    controller_->SetBluezPresent(true);
    Tick();
    Tick();
    EXPECT_EQ(scanner_->scans, 2);
    EXPECT_EQ(log.Count("AutoScanTask: BlueZ is on the bus again, scanning"), 1u);
}

TEST_F(ControllerTest, PowerAndNetworkChangesWriteTheAdvertisedStateOnly) {
    Make();
    const int starts = advertiser_->starts;
    Map power = Typed({{"ActivePowerSource", {"i", int32_t(2)}},
                       {"BatteryChargePercentages", {"ai", std::vector<int32_t>{70}}},
                       {"BatteryVoltages", {"ai", std::vector<int32_t>{17000, 16000, 1}}},
                       {"BatteryTypes", {"ai", std::vector<int32_t>{1, 1}}}});
    controller_->PowerPropertiesChanged(power);
    EXPECT_EQ(ThisDevice::activePowerSource, 2);
    EXPECT_EQ(ThisDevice::batteryChargePercentages[0], 70);
    // Only one percentage was sent, so the second slot reads 0.
    EXPECT_EQ(ThisDevice::batteryChargePercentages[1], 0);
    EXPECT_EQ(ThisDevice::batteryVoltages[1], 16000);
    // Sent with signature "ai" instead of "au", so the types keep 0.
    EXPECT_EQ(ThisDevice::batteryTypes[0], 0) << "BatteryTypes is au";

    Map network =
        Typed({{"IPAddress", {"s", std::string("192.168.42.1")}}, {"SSID", {"s", std::string("unit")}}});
    controller_->NetworkPropertiesChanged(network);
    // An empty SSID and an IPAddress with the wrong signature are both skipped, so the first
    // message's values remain.
    Map empty = Typed({{"SSID", {"s", std::string("")}}, {"IPAddress", {"u", uint32_t(1)}}});
    controller_->NetworkPropertiesChanged(empty);
    EXPECT_EQ(ThisDevice::ssid, "unit");
    EXPECT_EQ(ThisDevice::ipAddress, ScanResponse::Utils::StringToIp("192.168.42.1"));
    EXPECT_EQ(advertiser_->starts, starts) << "reaches the air at the next tick";
}

TEST_F(ControllerTest, OneReadAllRunsAndOneWaits) {
    Make();
    // The test thread holds the radio, so the started workers wait inside their bodies and stay
    // counted.
    std::unique_lock<std::mutex> hold(RadioMutex());
    EXPECT_TRUE(controller_->StartReadAllZephBle());
    EXPECT_TRUE(controller_->StartReadAllZephBle());
    // A third is refused while two exist: one running and one waiting.
    EXPECT_FALSE(controller_->StartReadAllZephBle());
    EXPECT_EQ(controller_->ReadAllWorkers(), 2);
    hold.unlock();
    // Both end once they had the radio; the controller must outlive them.
    for (int i = 0; i < 250 && controller_->ReadAllWorkers() > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(controller_->ReadAllWorkers(), 0);
    EXPECT_TRUE(controller_->StartReadAllZephBle());
    for (int i = 0; i < 250 && controller_->ReadAllWorkers() > 0; ++i) std::this_thread::sleep_for(20ms);
}

TEST_F(ControllerTest, AFailedConfigurationIsPostedToTheLoop) {
    Make();
    auto camera = std::make_shared<ScannedDevice::RemoteCamera>();
    camera->name = "zeph";
    camera->mac = "AA:BB:CC:00:00:01";
    camera->SetDeviceType(7);
    std::vector<std::pair<bool, std::string>> results;
    // The worker's result reaches the test only through this signal, which is delivered when the
    // loop runs below.
    controller_->ConfiguredZephBleSignal.connect(
        [&](bool ok, std::string document) { results.emplace_back(ok, document); });
    base::LogCapture log;
    controller_->StartConfigZephBle(camera);
    for (int i = 0; i < 100 && results.empty(); ++i) sd_event_run(event_.get(), 50000);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].first);
    // The document passed with the failure carries the camera's name as JSON.
    EXPECT_NE(results[0].second.find("\"name\":\"zeph\""), std::string::npos);
    EXPECT_TRUE(log.Contains("Failed to configure zeph over BLE:"));
}

}  // namespace

namespace {

std::shared_ptr<ScannedDevice::RemoteCamera> Zeph(int number) {
    auto camera = std::make_shared<ScannedDevice::RemoteCamera>();
    camera->name = "zeph";
    // Single-digit numbers give a distinct MAC per camera, such as AA:BB:CC:00:00:09 for 9.
    camera->mac = "AA:BB:CC:00:00:0" + std::to_string(number);
    camera->SetDeviceType(7);
    return camera;
}

void WaitWorkersDone(BluetoothController& controller, sd_event* event) {
    // Runs the loop instead of sleeping, so anything the workers post to it is delivered while
    // waiting. The wait is bounded at about 250 × 20 ms.
    for (int i = 0; i < 250 && (controller.ConfigWorkers() > 0 || controller.ReadAllWorkers() > 0); ++i)
        sd_event_run(event, 20000);
}

TEST_F(ControllerTest, OneConfigurationPerCameraAndAFewInAll) {
    Make();
    using Start = BluetoothController::ConfigStart;
    // The held radio keeps every started configuration alive, so the counts below stay fixed.
    std::unique_lock<std::mutex> hold(RadioMutex());
    EXPECT_EQ(controller_->StartConfigZephBle(Zeph(1)), Start::Started);
    EXPECT_EQ(controller_->StartConfigZephBle(Zeph(1)), Start::AlreadyRunning);
    for (int camera = 2; camera <= static_cast<int>(BluetoothController::kMaxConfigurations); ++camera)
        EXPECT_EQ(controller_->StartConfigZephBle(Zeph(camera)), Start::Started);
    // The limit is reached, so a further camera is refused with TooMany instead of being queued.
    EXPECT_EQ(controller_->StartConfigZephBle(Zeph(9)), Start::TooMany);
    EXPECT_EQ(controller_->ConfigWorkers(), BluetoothController::kMaxConfigurations);
    hold.unlock();
    WaitWorkersDone(*controller_, event_.get());
    EXPECT_EQ(controller_->ConfigWorkers(), 0u);
    // Once its earlier worker has finished, the same camera can be configured again.
    EXPECT_EQ(controller_->StartConfigZephBle(Zeph(1)), Start::Started);
    WaitWorkersDone(*controller_, event_.get());
}

TEST_F(ControllerTest, AWorkerThatCannotStartChangesNothing) {
    Make();
    // A starter that throws, as std::thread does when the system has no thread to give.
    controller_->SetThreadStarter([](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    // Repeated failures leave both counters at zero, so a failed start does not use up a slot.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(controller_->StartReadAllZephBle());
        EXPECT_EQ(controller_->StartConfigZephBle(Zeph(1)), BluetoothController::ConfigStart::NoThread);
    }
    EXPECT_EQ(controller_->ReadAllWorkers(), 0);
    EXPECT_EQ(controller_->ConfigWorkers(), 0u);
    // A plain detached thread again; both kinds of start succeed right away.
    controller_->SetThreadStarter([](std::function<void()> body) { std::thread(std::move(body)).detach(); });
    EXPECT_TRUE(controller_->StartReadAllZephBle());
    EXPECT_EQ(controller_->StartConfigZephBle(Zeph(1)), BluetoothController::ConfigStart::Started);
    WaitWorkersDone(*controller_, event_.get());
}

}  // namespace
