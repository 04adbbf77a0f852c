/*
 * Checks two layers of the datalink loop test: DatalinkResults, which sorts the script's output
 * into kept text, progress lines of the form "#index:failures" and banner lines starting "** ",
 * and the DBusObjectReelDatalinkTests object, which starts a script when Enabled is set and
 * reports through its properties. Output cases feed reads to Add and compare text, counts,
 * returned changes and the log. Run cases put the fake script into the board's tree, steer it with
 * files beside it, start it over a LoopBus and check signals, arguments and the FIFO. Start cases
 * first plant a leftover or remove something a start needs.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DBusObjectReelDatalinkTests.h"
#include "ReelLoopBus.h"
#include "TestSupport.h"
#include "base/Log.h"
#include "base/SystemPaths.h"
#include "testing/CaseNames.h"
#include "testing/TempDir.h"

namespace {

using testbench::cases::operator<<;

using testbench::TypedValue;
using Vuzazed::DatalinkResults;
using Vuzazed::DBusObjectReelDatalinkTests;
using Change = DatalinkResults::Change;

// ---- What the script's output turns into ------------------------------------------------------

struct OutputCase {
    // Also used as the instantiated test's name.
    std::string name;
    std::vector<std::string> reads;  // one entry per read of the FIFO
    // Expected Text(): progress lines are left out, every other line is kept with its newline.
    std::string results;
    // Expected NumberOfTests and Failures after all reads.
    int32_t tests, failures;
    std::vector<Change> changes;  // over all reads, in order
    std::string log;              // "" for none
};

class DatalinkOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(DatalinkOutputTest, SortsLines) {
    const OutputCase& c = GetParam();
    base::LogCapture log;
    DatalinkResults results;
    std::vector<Change> changes;
    // Changes from every read are joined in order, so the expected list spans all reads.
    for (const std::string& read : c.reads)
        for (Change change : results.Add(read)) changes.push_back(change);
    EXPECT_EQ(c.results, results.Text());
    EXPECT_EQ(c.tests, results.NumberOfTests());
    EXPECT_EQ(c.failures, results.Failures());
    EXPECT_EQ(c.changes, changes);
    // An empty expected log skips the log check.
    EXPECT_TRUE(c.log.empty() || log.Contains(c.log)) << c.log;
}

// Each byte the results cannot hold becomes one copy of this sequence in the expected text, so a
// two-byte run yields two copies and a NUL yields one.
const char* const kFffd = "\xEF\xBF\xBD";

// A literal with its NULs.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
    // N counts the literal's closing NUL, so N - 1 drops only that one and keeps every inner NUL;
    // a std::string built from the bare pointer would stop at the first NUL.
    return std::string(literal, N - 1);
}

// TextProgressAndBanner shows the count rule: "#9:2" gives 10 tests, the index plus one, and 2
// failures, and the banner stays as text. "#1:0" then "#4:1" give 5 and 1, the last line counting
// without its newline. A line cut between reads is kept as two lines. The index 2147483647 fits
// int32_t but its plus one does not, so it is logged as out of range like an index that never
// fits.
const std::vector<OutputCase> kOutputCases = {
    {"TextProgressAndBanner",
     {"loop test 1 ok\n#9:2\n** 10 tests, 2 failures\n"},
     "loop test 1 ok\n** 10 tests, 2 failures\n",
     10,
     2,
     {Change::Progress, Change::Banner},
     "[DBusObjectReelDatalinkTests]: Tests/failures:10/2"},
    {"LastProgressLineCounts", {"#1:0\n#4:1"}, "", 5, 1, {Change::Progress, Change::Progress}, ""},
    {"NearMissesAreText",
     {"#9:2x\nx#9:2\n#:2\n#9:\n#9\nstars ** later\n\n"},
     "#9:2x\nx#9:2\n#:2\n#9:\n#9\nstars ** later\n\n",
     0,
     0,
     {},
     ""},
    {"LineSplitAcrossReadsIsTwoLines", {"#9", ":2\n"}, "#9\n:2\n", 0, 0, {}, ""},
    {"NumberBeyondRangeIsSkipped",
     {"#99999999999:1\n"},
     "",
     0,
     0,
     {},
     "[DBusObjectReelDatalinkTests]: Failed to farse tests/failures (std::out_of_range)"},
    {"LastIndexWithoutACountIsSkipped",
     {"#2147483647:0\n"},
     "",
     0,
     0,
     {},
     "Failed to farse tests/failures (std::out_of_range)"},
    {"BytesADbusStringCannotHoldAreReplaced",
     {Bytes("caf\xE9 ok\n\xC0\xAF|\xED\xA0\x80|\xEF\xBF\xBF|a\0b|\xF4\x90\x80\x80\n"),
      "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xF0\x9F\x98\x80\n"},
     std::string("caf") + kFffd + " ok\n" + kFffd + kFffd + "|" + kFffd + kFffd + kFffd + "|" + kFffd +
         kFffd + kFffd + "|a" + kFffd + "b|" + kFffd + kFffd + kFffd + kFffd +
         "\nGr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xF0\x9F\x98\x80\n",
     0,
     0,
     {},
     ""},
};

// Floods 100 banner lines of 1003 bytes each; only whole lines up to kKeptBytes are kept, and each
// kept one is a Banner change.
TEST(DatalinkResults, KeepsABoundAndADroppedBannerChangesNothing) {
    base::LogCapture log;
    DatalinkResults results;
    const std::string line = "** " + std::string(1000, 'x') + "\n";
    std::string flood;
    for (int i = 0; i < 100; ++i) flood += line;
    const std::vector<Change> changes = results.Add(flood);
    // Integer division: the line that would cross the bound is dropped whole, never cut.
    const size_t keptLines = DatalinkResults::kKeptBytes / line.size();
    EXPECT_EQ(keptLines, changes.size());
    EXPECT_EQ(keptLines * line.size(), results.Text().size());
    // Once the text is full, further banners are dropped and report no change.
    EXPECT_TRUE(results.Add("** later\n").empty());
    // Progress lines still count once the text is full.
    EXPECT_EQ(std::vector<Change>{Change::Progress}, results.Add("#4:1\n"));
    EXPECT_EQ(5, results.NumberOfTests());
    // Reaching the bound is logged once, not once per dropped line.
    EXPECT_EQ(1u, log.Count("[DBusObjectReelDatalinkTests]: Results hold "));
    results.Clear();
    // Clear empties the text, so banners are kept and announced again.
    EXPECT_EQ(std::vector<Change>{Change::Banner}, results.Add("** again\n"));
}

TEST(DatalinkResults, AReadAnnouncesABoundedNumberOfChanges) {
    struct Case {
        std::vector<Change> changes, announced;
    };
    // Announcements caps how many changes one read reports.
    const size_t max = DatalinkResults::kMaxAnnouncements;
    const std::vector<Change> banners(max, Change::Banner);
    auto with = [&](std::vector<Change> v, std::vector<Change> more) {
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    // Up to kMaxAnnouncements changes and one more pass through unchanged; past that the cases
    // expect the rest collapsed into a single entry, Progress when any of them is Progress and
    // Banner otherwise, so 1000 extra banners still add only one.
    const std::vector<Case> cases = {
        {{}, {}},
        {{Change::Progress, Change::Banner}, {Change::Progress, Change::Banner}},
        {banners, banners},
        {with(banners, {Change::Banner}), with(banners, {Change::Banner})},
        {with(banners, std::vector<Change>(1000, Change::Banner)), with(banners, {Change::Banner})},
        {with(banners, {Change::Banner, Change::Progress, Change::Banner}),
         with(banners, {Change::Progress})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.announced, DatalinkResults::Announcements(c.changes)) << c.changes.size();
}

// The name lambda gives each instance its case's name.
INSTANTIATE_TEST_SUITE_P(Output, DatalinkOutputTest, ::testing::ValuesIn(kOutputCases),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

// ---- Runs of the script -----------------------------------------------------------------------

constexpr const char* kPath = DBusObjectReelDatalinkTests::kPath;
// Signal texts as LoopBus records them: the kind, the object path and the changed properties in
// order; kAllChanged is what a successful start sends.
const std::string kAllChanged =
    std::string("PropertiesChanged ") + kPath + " Enabled,Results,NumberOfTests,Failures";
const std::string kProgressChanged =
    std::string("PropertiesChanged ") + kPath + " Results,NumberOfTests,Failures";
const std::string kResultsChanged = std::string("PropertiesChanged ") + kPath + " Results";
const std::string kEnabledChanged = std::string("PropertiesChanged ") + kPath + " Enabled";
// What a refused Set of Enabled returns.
const std::string kSetRefused = "org.freedesktop.DBus.Error.Failed: Failed to set property";

// Paths in the board's tree, as SystemPath maps them.
std::string Script() {
    return base::SystemPath("/usr/bin/norvek.sh");
}
std::string Fifo() {
    return base::SystemPath("/run/murrel/dl-tests-fifo");
}
// The fake's pid, then its arguments, one a line; "" when it did not run.
std::string ScriptArguments() {
    return testbench::ReadFile(Script() + ".args");
}
// atoi stops at the first newline, so only the pid line is read; the "" of a script that never ran
// gives 0.
pid_t ScriptPid() {
    return static_cast<pid_t>(std::atoi(ScriptArguments().c_str()));
}

// The fake script in place at /usr/bin/norvek.sh of the board's tree, murrel's runtime directory,
// and the object on the loop.
class DatalinkRunTest : public murreltest::BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        // Removes what earlier tests left in /run and /usr, so each test starts with an empty
        // runtime directory and a fresh copy of the script.
        testbench::RemoveTree(base::SystemPath("/run"));
        testbench::RemoveTree(base::SystemPath("/usr"));
        testbench::MakeDirs(base::SystemPath("/run/murrel"));
        // The runtime directory is kept to its owner alone.
        chmod(base::SystemPath("/run/murrel").c_str(), 0700);
        testbench::WriteFile(Script(),
                             testbench::ReadFile(VELMORA_SOURCE_DIR "/murrel/tests/fakes/norvek.sh"));
        chmod(Script().c_str(), 0755);
        // Built only once the script and runtime directory exist.
        tests = std::make_unique<DBusObjectReelDatalinkTests>(bus.Server(), bus.Event());
        // Drops the signals sent while the object was built, so each test sees only its own.
        bus.TakeSignals();
    }
    void TearDown() override {
        // The script holds the test's output streams, so one left running would hold up the run.
        if (tests && Text("Enabled") == "true") {
            bus.Set(kPath, "Enabled", TypedValue::Bool(false));
            const pid_t pid = ScriptPid();  // 0 when it was killed before it wrote it down
            // kill with signal 0 fails once the process is gone, so this runs the loop until
            // murrel has reaped the script.
            if (pid > 0) bus.RunUntil([pid] { return kill(pid, 0) != 0; });
        }
        tests.reset();
    }

    // A property's value as LoopBus formats it, such as "true" or "10".
    std::string Text(const std::string& name) { return bus.Get(kPath, name).value.text; }

    reeltest::LoopBus bus;
    std::unique_ptr<DBusObjectReelDatalinkTests> tests;
};

struct RunCase {
    std::string name;
    std::string lines;  // what the script writes
    // False writes the .noopen file, which makes the fake never open the FIFO.
    bool opensFifo;
    std::string results;
    // Expected as property text, such as "10".
    std::string numberOfTests, failures;
    // Every signal from the set of Enabled to the run's end, in order.
    std::vector<std::string> signals;
};

class DatalinkScriptRunTest : public DatalinkRunTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(DatalinkScriptRunTest, ReportsUntilTheScriptEnds) {
    const RunCase& c = GetParam();
    // .lines holds what the fake writes to the FIFO.
    testbench::WriteFile(Script() + ".lines", c.lines);
    if (!c.opensFifo) testbench::WriteFile(Script() + ".noopen", "");

    ASSERT_EQ("", bus.Set(kPath, "Enabled", TypedValue::Bool(true)));
    // The run is over when Enabled changes back, its last signal.
    ASSERT_TRUE(bus.RunUntil([&] { return bus.HasSignal(kEnabledChanged); }));
    EXPECT_EQ(c.signals, bus.TakeSignals());
    EXPECT_EQ("false", Text("Enabled"));
    EXPECT_EQ(c.results, Text("Results"));
    EXPECT_EQ(c.numberOfTests, Text("NumberOfTests"));
    EXPECT_EQ(c.failures, Text("Failures"));

    // Started without a shell, with the FIFO in murrel's own directory as its last argument.
    EXPECT_EQ(std::to_string(ScriptPid()) + "\n10\n10\nrand\n" + Fifo() + "\n", ScriptArguments());
    struct stat st {};
    // lstat, so a link at that path would not pass as the FIFO.
    ASSERT_EQ(0, lstat(Fifo().c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Only the owner may read and write the FIFO.
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

// In EndsAtTheHangUp the progress line updates the counts but stays out of the text, the stray
// byte is replaced, and the four signals come in the listed order. With the FIFO never opened only
// the start and end are signalled and the counts stay 0.
const std::vector<RunCase> kRunCases = {
    {"EndsAtTheHangUp",
     "DataLink loop test\n#9:2\nstray \377 byte\n** 10 tests, 2 failures\n",
     true,
     "DataLink loop test\nstray \xEF\xBF\xBD byte\n** 10 tests, 2 failures\n",
     "10",
     "2",
     {kAllChanged, kProgressChanged, kResultsChanged, kEnabledChanged}},
    // No hang-up ever comes; the script's end stops the test.
    {"EndsWithAScriptThatNeverOpensTheFifo", "", false, "", "0", "0", {kAllChanged, kEnabledChanged}},
};

INSTANTIATE_TEST_SUITE_P(Runs, DatalinkScriptRunTest, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

TEST_F(DatalinkRunTest, DisablingKillsTheRunningScript) {
    testbench::WriteFile(Script() + ".lines", "#0:0\n");
    // The .hold file keeps the fake running, so the run ends only when Enabled is cleared.
    testbench::WriteFile(Script() + ".hold", "");
    ASSERT_EQ("", bus.Set(kPath, "Enabled", TypedValue::Bool(true)));
    // Waiting for the progress signal means the script has run and its .args file holds the pid.
    ASSERT_TRUE(bus.RunUntil([&] { return bus.HasSignal(kProgressChanged); }));
    const pid_t pid = ScriptPid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ("true", Text("Enabled"));

    ASSERT_EQ("", bus.Set(kPath, "Enabled", TypedValue::Bool(false)));
    // Enabled reads false at once, before the process is reaped.
    EXPECT_EQ("false", Text("Enabled"));
    // Gone once the loop has reaped it.
    EXPECT_TRUE(bus.RunUntil([pid] { return kill(pid, 0) != 0; }));
    // No Results change: the only line written was a progress line.
    EXPECT_EQ((std::vector<std::string>{kAllChanged, kProgressChanged, kEnabledChanged}), bus.TakeSignals());
}

TEST_F(DatalinkRunTest, AScriptThatPrintsBannersWithoutEndIsKeptToABound) {
    // .endless makes the fake print banners without end.
    testbench::WriteFile(Script() + ".endless", "");
    base::LogCapture log;
    ASSERT_EQ("", bus.Set(kPath, "Enabled", TypedValue::Bool(true)));
    // The bound's log line shows the kept text is full.
    ASSERT_TRUE(bus.RunUntil([&] { return log.Contains("[DBusObjectReelDatalinkTests]: Results hold "); }));
    // The object still answers, with no more than the bound, while the script goes on.
    EXPECT_EQ("true", Text("Enabled"));
    const std::string results = Text("Results");
    EXPECT_LE(results.size(), DatalinkResults::kKeptBytes);
    // Only whole banner lines are kept, so the length is a multiple of one line's.
    EXPECT_EQ(0u, results.size() % std::string("** banner\n").size());
    const pid_t pid = ScriptPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ("", bus.Set(kPath, "Enabled", TypedValue::Bool(false)));
    EXPECT_TRUE(bus.RunUntil([pid] { return kill(pid, 0) != 0; }));
    // Logged once however long the script ran past the bound.
    EXPECT_EQ(1u, log.Count("[DBusObjectReelDatalinkTests]: Results hold "));
}

TEST_F(DatalinkRunTest, GoingAwayStopsTheTestButLeavesTheScript) {
    testbench::WriteFile(Script() + ".lines", "** running\n");
    testbench::WriteFile(Script() + ".hold", "");
    ASSERT_EQ("", bus.Set(kPath, "Enabled", TypedValue::Bool(true)));
    ASSERT_TRUE(bus.RunUntil([&] { return bus.HasSignal(kResultsChanged); }));
    // Destroying the object ends the test: Enabled changes and the object leaves the bus.
    tests.reset();
    EXPECT_EQ((std::vector<std::string>{kAllChanged, kResultsChanged, kEnabledChanged,
                                        "InterfacesRemoved " + std::string(kPath)}),
              bus.TakeSignals());
    const pid_t pid = ScriptPid();
    ASSERT_GT(pid, 0);
    // The script is still alive; the test kills and reaps it so it does not outlive the run.
    EXPECT_EQ(0, kill(pid, 0));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// At the loop's end sd-bus closes the connection before the objects go.
TEST_F(DatalinkRunTest, GoingAwayAfterTheConnectionClosedSaysNothing) {
    testbench::WriteFile(Script() + ".lines", "** running\n");
    testbench::WriteFile(Script() + ".hold", "");
    ASSERT_EQ("", bus.Set(kPath, "Enabled", TypedValue::Bool(true)));
    ASSERT_TRUE(bus.RunUntil([&] { return bus.HasSignal(kResultsChanged); }));
    base::LogCapture log;
    // Closes the server connection first, as the loop's end does, so the object's teardown has
    // nowhere to emit.
    sd_bus_close(bus.Server());
    tests.reset();
    // Signals that cannot go out are passed over without logging the emit failure.
    EXPECT_FALSE(log.Contains("[DBusObjectReelDatalinkTests]: Failed to emit"));
    const pid_t pid = ScriptPid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// ---- Starts that fail or find leftovers -------------------------------------------------------

struct StartCase {
    std::string name;
    // Runs after .hold is written and before Enabled is set, to plant a leftover or remove what a
    // start needs.
    void (*prepare)();
    // Whether the set succeeds; a refused one leaves Enabled false and sends no signal.
    bool starts;
    // A line the log must contain.
    std::string log;
};

class DatalinkStartTest : public DatalinkRunTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(DatalinkStartTest, StartsOrSaysWhy) {
    const StartCase& c = GetParam();
    base::LogCapture log;
    testbench::WriteFile(Script() + ".hold", "");
    c.prepare();
    const std::string error = bus.Set(kPath, "Enabled", TypedValue::Bool(true));
    EXPECT_EQ(c.starts ? "" : kSetRefused, error);
    EXPECT_EQ(c.starts ? "true" : "false", Text("Enabled"));
    EXPECT_TRUE(log.Contains(c.log)) << c.log;
    EXPECT_EQ(c.starts ? std::vector<std::string>{kAllChanged} : std::vector<std::string>{},
              bus.TakeSignals());
}

// A leftover at the FIFO path, a regular file or a link, is removed and the start goes on; without
// /run the FIFO cannot be made and without the script nothing can start, so both are refused.
const std::vector<StartCase> kStartCases = {
    {"StaleFileIsReplaced", [] { testbench::WriteFile(Fifo(), "old"); }, true,
     "[DBusObjectReelDatalinkTests]: PIPE exists, remove it"},
    {"LinkIsRemovedNotFollowed",
     [] {
         testbench::WriteFile(base::SystemPath("/elsewhere/target"), "keep");
         // The link at the FIFO path points at a file outside the runtime directory.
         symlink(base::SystemPath("/elsewhere/target").c_str(), Fifo().c_str());
     },
     true, "[DBusObjectReelDatalinkTests]: PIPE exists, remove it"},
    {"NoRuntimeDirectory", [] { testbench::RemoveTree(base::SystemPath("/run")); }, false,
     "[DBusObjectReelDatalinkTests]: Failed to create a FIFO pipe for test results, cannot start test"},
    {"NoScript", [] { unlink(Script().c_str()); }, false,
     "[DBusObjectReelDatalinkTests]: Failed to start the test script, cannot start test"},
};

INSTANTIATE_TEST_SUITE_P(Starts, DatalinkStartTest, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

TEST_F(DatalinkRunTest, StartWhileRunningIsRefused) {
    base::LogCapture log;
    testbench::WriteFile(Script() + ".hold", "");
    ASSERT_EQ("", bus.Set(kPath, "Enabled", TypedValue::Bool(true)));
    // A second start while one runs is refused and logged, and the running one stays enabled;
    // TearDown then stops it.
    EXPECT_EQ(kSetRefused, bus.Set(kPath, "Enabled", TypedValue::Bool(true)));
    EXPECT_TRUE(
        log.Contains("[DBusObjectReelDatalinkTests]: Test is already running, stop it before re-starting"));
    EXPECT_EQ("true", Text("Enabled"));
}

}  // namespace
