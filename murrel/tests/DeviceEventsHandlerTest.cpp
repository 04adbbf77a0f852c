/*
 * Drives DeviceEventsHandler::ParseEvents with byte buffers built by the arm test helpers and
 * checks what each read produces: the D-Bus signals seen by a SignalRecorder on a private bus, the
 * hooks reached on a RecordingBusHandler, log lines, LED writes and the return value. EventCases
 * holds one case per behaviour. Each case may seed the board's state attribute before the handler
 * is built, then feeds its reads in order with the handler's clock set to each read's time.
 * Further tests cover a handler with no bus, null arguments, and how logs for malformed reads are
 * limited, both between reads and from the event loop once reads stop.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DBusEventsHandler.h"
#include "DeviceEventsHandler.h"
#include "DeviceEventsSource.h"
#include "TestSupport.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"

namespace {

using testbench::cases::operator<<;

namespace arm = testbench::arm;
using arm::Bytes;
using Vuzazed::DeviceEventsHandler;

// Records what reaches the child objects' hooks.
class RecordingBusHandler : public Vuzazed::DBusEventsHandler {
public:
    // Hook calls as text in arrival order, so a case compares them as one vector.
    std::vector<std::string> calls;

    void UpdateBatteryStateSamples(const Vuzazed::BatteryPair& v, const Vuzazed::BatteryPair& p) override {
        // Prints the first pair, then the second; in BatteryOf160Bytes element 0 is the right
        // side, so right 18200 and left 16400 at 80 and 8 percent give Battery(18200,16400;80,8).
        calls.push_back("Battery(" + std::to_string(v[0]) + "," + std::to_string(v[1]) + ";" +
                        std::to_string(p[0]) + "," + std::to_string(p[1]) + ")");
    }
    void UpdateReelStatus(bool connected) override {
        calls.push_back(connected ? "ReelStatus(1)" : "ReelStatus(0)");
    }
    void ReelDataChanged() override { calls.push_back("ReelData"); }
    void ReelCountChanged() override { calls.push_back("ReelCount"); }
    void ZeroDatalinkDistance() override { calls.push_back("ZeroDatalink"); }
    void ReelCoeffChanged() override { calls.push_back("ReelCoeff"); }
};

// The root object announces VideoStatus with the value its getter reads from the board's state
// attribute, which these tests leave as it was at start.
using murreltest::VideoStatusChange;

// Only the fault word varies between cases; the first argument of StateText is 0 throughout.
std::string State(uint32_t faultWord) {
    return murreltest::StateText(0, faultWord);
}

// One buffer handed to ParseEvents, with the clock value in milliseconds the handler sees while it
// parses that buffer.
struct Read {
    uint64_t clockMs;
    Bytes bytes;
};

// Signals and calls must match exactly and in order; logs are substrings, each expected somewhere
// in the captured log, so other lines may appear too.
struct EventCase {
    std::string name;
    std::optional<std::string> state;  // /sys/arm0/state at start: the initial fault word
    std::vector<Read> reads;
    std::vector<std::string> signals;
    std::vector<std::string> calls;
    std::vector<std::string> logs;
    // Left unset, LED writes go unchecked; an empty vector asserts that nothing was written.
    std::optional<std::vector<std::string>> leds;  // what was written to /sys/arm0/leds
    int result;                                    // of every parse
};

Bytes Key(uint32_t key, uint32_t time, uint32_t state) {
    return arm::KeyMessage({{key, time, state}});
}
// Type 3 carries the fault word; records hold int32_t values, so the word is cast and keeps its
// bits.
Bytes Fault(uint32_t word) {
    return arm::GeneralMessage({{3, static_cast<int32_t>(word)}});
}
// As many general records of `type` as one read holds, with the values 0, 1, 2, ...
Bytes FullRead(uint32_t type) {
    // Burst cases check that records of one kind in a read are folded: in
    // FaultBurstAnnouncesWhereItEnds the words 0x200, 0x400, 0x200, 0x008, 0x010 end at 0x010, so
    // one FaultEvent(16) and one VideoStatusChanged(1) go out, while the reel, which left and came
    // back, is announced both ways; in ReelThatGoesAwayInTheBurstStaysAway the burst ends
    // disconnected and only ReelStatusChanged(0) goes out.
    std::vector<arm::GeneralRecord> records;
    // Distinct values 0 to 126 make every record differ, so an announcement per record would show
    // up as more than one call.
    for (int32_t i = 0; i < 127; ++i) records.push_back({type, i});
    return arm::GeneralMessage(records);
}

// Single-word fault cases trace rising bits against the start state: from 0 the word 0x208 (520)
// raises 0x008 and 0x200, which the logs name as video loss and reel connection, so both are
// announced; from 0x208 the same word raises nothing and only FaultEvent goes out; from 0x618 a
// word of 0 only clears bits, and cleared bits announce nothing. With no state attribute the
// handler starts from 0.
std::vector<EventCase> EventCases() {
    // Two battery records make the 160-byte message; the zero left side of the second must pass
    // through as 0.
    arm::BatteryRecord first, second;
    first.right.voltageSense = 18200, first.left.voltageSense = 16400;
    first.right.chargePercent = 80, first.left.chargePercent = 8;
    second.right.voltageSense = 17000, second.left.voltageSense = 0;
    second.right.chargePercent = 60, second.left.chargePercent = 0;
    // A bare key record for frames whose length word disagrees with their payload: with length 13
    // the one spare byte after the record is passed over and the key still arrives, while a length
    // word of 0xFFFFFFF8 must yield no key event and still return 0.
    const Bytes keyRecord = arm::Encode(arm::KeyRecord{5, 9, 1});

    // Key durations come from the handler's clock, not the board's time field: press at 1000 and
    // release at 1300 give 300; a second press at 1100 restarts timing, so a release at 1250 gives
    // 150; across the 32-bit boundary 0x100000100 minus 0xFFFFFF00 is 0x200, or 512. Press and
    // release in one read share a clock value and give 0, as does key 20, which is not timed.
    return {
        {"KeyPressThenRelease",
         {},
         {{1000, Key(5, 100, 1)}, {1300, Key(5, 400, 0)}},
         {"KeyPressEvent(5,100,1,0)", "KeyPressEvent(5,400,0,300)"},
         {},
         {},
         {},
         0},
        {"ReleaseWithoutPress", {}, {{1000, Key(5, 100, 0)}}, {"KeyPressEvent(5,100,0,0)"}, {}, {}, {}, 0},
        {"PressAndReleaseInOneRead",
         {},
         {{1000, arm::KeyMessage({{5, 1, 1}, {5, 2, 0}})}},
         {"KeyPressEvent(5,1,1,0)", "KeyPressEvent(5,2,0,0)"},
         {},
         {},
         {},
         0},
        {"AnyStateButOneReleases",
         {},
         {{1000, Key(7, 1, 1)}, {1050, Key(7, 2, 2)}},
         {"KeyPressEvent(7,1,1,0)", "KeyPressEvent(7,2,2,50)"},
         {},
         {},
         {},
         0},
        {"SecondPressRestarts",
         {},
         {{1000, Key(3, 1, 1)}, {1100, Key(3, 2, 1)}, {1250, Key(3, 3, 0)}},
         {"KeyPressEvent(3,1,1,0)", "KeyPressEvent(3,2,1,0)", "KeyPressEvent(3,3,0,150)"},
         {},
         {},
         {},
         0},
        {"KeyBeyondTheSlots",
         {},
         {{1000, Key(20, 1, 1)}, {1500, Key(20, 2, 0)}},
         {"KeyPressEvent(20,1,1,0)", "KeyPressEvent(20,2,0,0)"},
         {},
         {},
         {},
         0},
        {"DurationAcrossTheLow32Bits",
         {},
         {{0xFFFFFF00ull, Key(4, 1, 1)}, {0x100000100ull, Key(4, 2, 0)}},
         {"KeyPressEvent(4,1,1,0)", "KeyPressEvent(4,2,0,512)"},
         {},
         {},
         {},
         0},
        {"KeyLengthThirteen",
         {},
         {{1000, arm::FrameWithLength(arm::kEventKeys, 13, arm::Concat({keyRecord, {0xEE}}))}},
         {"KeyPressEvent(5,9,1,0)"},
         {},
         {},
         {},
         0},
        {"EightByteRead",
         {},
         {{1000, arm::FrameWithLength(arm::kEventKeys, 12, {})}},
         {},
         {},
         {"Device handler: Invalid event buffer size"},
         {},
         -1},
        {"FaultWordRaisesVideoLossAndReel",
         State(0),
         {{1000, Fault(0x208)}},
         {"VideoStatusChanged(0)", VideoStatusChange(1), "ReelStatusChanged(1)", "FaultEvent(520)"},
         {"ReelStatus(1)"},
         {"[Device Handler]: FLT_VideoLoss set", "[Device Handler]: FLT_ReelConn set",
          "Received ARM_GEN_FAULT_CODE, value:0x208"},
         {},
         0},
        {"SameFaultWordAgain",
         State(0x208),
         {{1000, Fault(0x208)}},
         {"FaultEvent(520)"},
         {},
         {"Initial ARM fault value - 520"},
         {},
         0},
        {"OnlyTheDisconnectionRises",
         State(0x200),
         {{1000, Fault(0x600)}},
         {"ReelStatusChanged(0)", "FaultEvent(1536)"},
         {"ReelStatus(0)"},
         {"FLT_ReelDisconn set"},
         {},
         0},
        {"VideoRecovers",
         State(0x008),
         {{1000, Fault(0x018)}},
         {"VideoStatusChanged(1)", VideoStatusChange(0), "FaultEvent(24)"},
         {},
         {"FLT_VideoRecover set"},
         {},
         0},
        {"ClearingBitsAnnouncesNothing", State(0x618), {{1000, Fault(0)}}, {"FaultEvent(0)"}, {}, {}, {}, 0},
        {"UnreadableStateStartsFromZero",
         {},
         {{1000, Fault(0x008)}},
         {"VideoStatusChanged(0)", VideoStatusChange(-1), "FaultEvent(8)"},
         {},
         {},
         {},
         0},
        {"TwoCountRecordsOneUpdate",
         {},
         {{1000, arm::GeneralMessage({{2, 10}, {2, 11}})}},
         {},
         {"ReelCount"},
         {},
         {},
         0},
        {"MagneticSensor",
         {},
         {{1000, arm::GeneralMessage({{1, 1}})}},
         {"MagnometerEvent(1)"},
         {},
         {},
         {},
         0},
        {"ReelAndCoefficientsChanged",
         {},
         {{1000, arm::GeneralMessage({{5, 1}, {6, 2}})}},
         {},
         {"ReelData", "ReelCoeff"},
         {"Received ARM_GEN_REEL_CHANGED, value:1", "Received ARM_GEN_REEL_COEFF_CHANGED, value:2"},
         {},
         0},
        {"OtherGeneralTypesIgnored", {}, {{1000, arm::GeneralMessage({{4, 9}, {99, 1}})}}, {}, {}, {}, {}, 0},
        {"BatteryOf160Bytes",
         {},
         {{1000, arm::BatteryMessage({first, second})}},
         {},
         {"Battery(18200,16400;80,8)", "Battery(17000,0;60,0)"},
         {},
         {},
         0},
        {"DatalinkSetsLedThree",
         {},
         {{1000, arm::DlsMessage({{3, 7}})}},
         {"DatalinkEvent(3,7)"},
         {},
         {},
         {{"31\n"}},
         0},
        {"DatalinkClearsLedThree",
         {},
         {{1000, arm::DlsMessage({{3, 0}})}},
         {"DatalinkEvent(3,0)"},
         {},
         {},
         {{"30\n"}},
         0},
        {"DatalinkZeroesTheDistance",
         {},
         {{1000, arm::DlsMessage({{4, 1}})}},
         {"DatalinkEvent(4,1)"},
         {"ZeroDatalink"},
         {},
         std::vector<std::string>{},  // nothing written to the LEDs
         0},
        {"UnknownMessageTypeSkipped",
         {},
         {{1000, arm::Concat({arm::Frame(0xFEEDBE09, Bytes(8, 1)), Key(5, 9, 1)})}},
         {"KeyPressEvent(5,9,1,0)"},
         {},
         {"Device Handler: Invalid event header"},
         {},
         0},
        {"MessageRunningPastTheRead",
         {},
         {{1000, arm::Concat({Key(5, 9, 1), arm::FrameWithLength(arm::kEventGeneral, 64,
                                                                 arm::Encode(arm::GeneralRecord{3, 8}))})}},
         {"KeyPressEvent(5,9,1,0)"},
         {},
         {"runs past the 36 bytes read"},
         {},
         0},
        {"HugeLengthWord",
         {},
         {{1000, arm::FrameWithLength(arm::kEventKeys, 0xFFFFFFF8, keyRecord)}},
         {},
         {},
         {},
         {},
         0},
        // A burst of records of one kind in a read is done once, with what its last record said.
        {"CoefficientBurstOneAnnouncement", {}, {{1000, FullRead(6)}}, {}, {"ReelCoeff"}, {}, {}, 0},
        {"ReelChangedBurstOneAnnouncement", {}, {{1000, FullRead(5)}}, {}, {"ReelData"}, {}, {}, 0},
        {"CountBurstOneUpdate", {}, {{1000, FullRead(2)}}, {}, {"ReelCount"}, {}, {}, 0},
        {"MagneticBurstGivesTheLastValue",
         {},
         {{1000, arm::GeneralMessage({{1, 1}, {1, 0}, {1, 1}, {1, 0}})}},
         {"MagnometerEvent(0)"},
         {},
         {},
         {},
         0},
        {"FaultBurstAnnouncesWhereItEnds",
         State(0),
         {{1000, arm::GeneralMessage({{3, 0x200}, {3, 0x400}, {3, 0x200}, {3, 0x008}, {3, 0x010}})}},
         {"VideoStatusChanged(1)", VideoStatusChange(1), "ReelStatusChanged(0)", "ReelStatusChanged(1)",
          "FaultEvent(16)"},
         {"ReelStatus(0)", "ReelStatus(1)"},
         {"Received ARM_GEN_FAULT_CODE, value:0x400", "FLT_ReelDisconn set", "FLT_VideoRecover set"},
         {},
         0},
        {"ReelThatGoesAwayInTheBurstStaysAway",
         State(0),
         {{1000, arm::GeneralMessage({{3, 0x200}, {3, 0x400}, {3, 0x400}})}},
         {"ReelStatusChanged(0)", "FaultEvent(1024)"},
         {"ReelStatus(0)"},
         {},
         {},
         0},
        {"DatalinkBurstOneLedWriteAndOneEventPerId",
         {},
         {{1000, arm::DlsMessage({{3, 1}, {9, 5}, {3, 0}, {4, 1}, {9, 6}, {4, 2}})}},
         {"DatalinkEvent(3,0)", "DatalinkEvent(9,6)", "DatalinkEvent(4,2)"},
         {"ZeroDatalink"},
         {},
         {{"30\n"}},
         0},
        // A zeroed distance and a count are done in the order of their last records.
        {"ZeroThenCountKeepTheirOrder",
         {},
         {{1000, arm::Concat({arm::GeneralMessage({{2, 5}}), arm::DlsMessage({{4, 1}}),
                              arm::GeneralMessage({{2, 6}})})}},
         {"DatalinkEvent(4,1)"},
         {"ZeroDatalink", "ReelCount"},
         {},
         {},
         0},
        {"CountThenZeroKeepTheirOrder",
         {},
         {{1000, arm::Concat({arm::GeneralMessage({{2, 5}}), arm::DlsMessage({{4, 1}})})}},
         {"DatalinkEvent(4,1)"},
         {"ReelCount", "ZeroDatalink"},
         {},
         {},
         0},
        {"ReelConnectedBeforeItsDataChanged",
         State(0),
         {{1000, arm::GeneralMessage({{5, 1}, {3, 0x200}, {5, 2}, {6, 3}})}},
         {"ReelStatusChanged(1)", "FaultEvent(512)"},
         {"ReelStatus(1)", "ReelData", "ReelCoeff"},
         {},
         {},
         0},
        {"MixedRead",
         State(0),
         {{1000, arm::Concat({Key(1, 5, 1), Fault(0x200), arm::DlsMessage({{9, 2}})})}},
         {"KeyPressEvent(1,5,1,0)", "ReelStatusChanged(1)", "FaultEvent(512)", "DatalinkEvent(9,2)"},
         {"ReelStatus(1)"},
         {},
         {},
         0},
    };
}

// Each case gets its own private bus, board and event loop; the handler itself is built in the
// test body.
class DeviceEventsTest : public ::testing::TestWithParam<EventCase> {
protected:
    // The bus handler is connected to the loop here so GetBus is ready for the test body; leds is
    // emptied so LED writes are judged from a known value.
    void SetUp() override {
        ASSERT_GE(sd_event_new(loop_.out()), 0);
        ASSERT_EQ(busHandler_.Connect(loop_.get()), 0);
        board_.SetAttribute("leds", "");
    }

    // Declared first, so the private buses are constructed before and destroyed after every other
    // member.
    testbench::PrivateBuses buses_;
    murreltest::Board board_;
    RecordingBusHandler busHandler_;
    base::Event loop_;
    // Read by the clock lambda given to the handler; each read sets it before parsing.
    uint64_t now_ = 0;
};

TEST_P(DeviceEventsTest, TurnsBoardMessagesIntoSignalsAndCalls) {
    const EventCase& c = GetParam();
    // Seeded before the handler is constructed, because the handler takes its start fault word
    // then, as the Initial ARM fault value line in SameFaultWordAgain shows.
    if (c.state) board_.SetAttribute("state", *c.state);
    // Capture begins before construction so lines the constructor logs are seen.
    base::LogCapture log;
    DeviceEventsHandler device(busHandler_.GetBus(), &busHandler_, [this] { return now_; });
    testbench::SignalRecorder recorder(busHandler_.GetBus());

    for (const Read& read : c.reads) {
        now_ = read.clockMs;
        // Every read of a case must give the same result; only EightByteRead expects -1.
        EXPECT_EQ(DeviceEventsHandler::ParseEvents(&device, read.bytes.data(), read.bytes.size()), c.result);
    }
    EXPECT_EQ(recorder.Collect(), c.signals);
    // Folded announcements keep the order of their kinds' last records: count 5, zero, count 6
    // give ZeroDatalink then ReelCount.
    EXPECT_EQ(busHandler_.calls, c.calls);
    for (const std::string& line : c.logs) {
        EXPECT_TRUE(log.Contains(line)) << line;
    }
    // LED id 3 writes 31 for a nonzero value and 30 for zero, once per read with the last value
    // for that id; the attribute itself must still read empty afterwards.
    if (c.leds) {
        EXPECT_EQ(board_.WritesTo("leds"), *c.leds);
        EXPECT_EQ(board_.Attribute("leds"), "");
    }
}

// The case name becomes the test name, so names must be unique and valid gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Messages, DeviceEventsTest, ::testing::ValuesIn(EventCases()),
                         [](const ::testing::TestParamInfo<EventCase>& info) { return info.param.name; });

// With a null bus the fault word is still taken in and kept, each announcement is logged as a
// failure instead of sent, and no hook is reached, not even ReelStatus.
TEST(DeviceEventsWithoutBusTest, LogsAndSkipsTheAnnouncements) {
    murreltest::Board board;
    RecordingBusHandler busHandler;
    base::LogCapture log;
    DeviceEventsHandler device(nullptr, &busHandler);
    const Bytes read = arm::GeneralMessage({{3, 0x208}});
    // Returns 0 even though every announcement failed.
    EXPECT_EQ(DeviceEventsHandler::ParseEvents(&device, read.data(), read.size()), 0);
    EXPECT_TRUE(log.Contains("Emit VideoStatus failure, dbus is null"));
    EXPECT_TRUE(log.Contains("Emit ReelStatus failure, dbus is null"));
    EXPECT_TRUE(log.Contains("Device Handler: Failed to emit FAULT_EVENT signal"));
    EXPECT_TRUE(busHandler.calls.empty());
    EXPECT_EQ(device.FaultWord(), 0x208u);

    // A null handler or a null buffer is refused with -1.
    EXPECT_EQ(DeviceEventsHandler::ParseEvents(nullptr, read.data(), read.size()), -1);
    EXPECT_EQ(DeviceEventsHandler::ParseEvents(&device, nullptr, read.size()), -1);
}

// ---------------------------------------------------------------------------------------------
// A board that sends garbage: each kind of bad read is logged once, then counted, and every count
// reaches the log.

// The counts of the summary lines that contain `summary`, in order.
std::vector<unsigned> SummaryCounts(const base::LogCapture& log, const std::string& summary) {
    // Lines holding the summary but not in the Device handler: %u more form are skipped, because
    // sscanf then returns 0.
    std::vector<unsigned> counts;
    for (const auto& line : log.Lines()) {
        unsigned held = 0;
        if (line.text.find(summary) != std::string::npos &&
            std::sscanf(line.text.c_str(), "Device handler: %u more", &held) == 1) {
            counts.push_back(held);
        }
    }
    return counts;
}

struct BadReadKind {
    const char* line;     // logged in full for the first of a burst
    const char* summary;  // the count of the others
    Bytes read;
    int result;
    unsigned perRead;  // bad messages in one read
};

std::vector<BadReadKind> BadReadKinds() {
    // As many messages of an unknown type, with one record byte each, as one read can hold.
    Bytes unknownTypes;
    unsigned messages = 0;
    const Bytes unknown = arm::Frame(0xFEEDBE09, Bytes{0x01});
    // Frames are appended while the next still fits within kReadSize, so the buffer is as full as
    // one device read can be; messages counts the frames.
    while (unknownTypes.size() + unknown.size() <= Vuzazed::DeviceEventsSource::kReadSize) {
        unknownTypes = arm::Concat({unknownTypes, unknown});
        ++messages;
    }
    // An invalid buffer size fails the whole parse with -1; the other two kinds parse to 0 after
    // the bad message is skipped or dropped.
    return {
        {"Device handler: Invalid event buffer size", "more event buffers of invalid size in the last second",
         arm::FrameWithLength(arm::kEventKeys, 12, {}), -1, 1},
        {"Device Handler: Invalid event header", "more messages of unknown type in the last second",
         unknownTypes, 0, messages},
        {"runs past the 16 bytes read",
         "more messages running past the bytes read were dropped in the last second",
         arm::FrameWithLength(arm::kEventGeneral, 64, arm::Encode(arm::GeneralRecord{3, 8})), 0, 1},
    };
}

TEST(DeviceEventsFloodTest, LogsEachKindOnceThenItsCountAtMostOnceASecond) {
    murreltest::Board board;
    RecordingBusHandler busHandler;
    base::LogCapture log;
    const std::vector<BadReadKind> kinds = BadReadKinds();
    // The unknown-type kind must put many bad messages in one read, so counting within a read is
    // exercised, not only across reads.
    ASSERT_GT(kinds[1].perRead, 100u);
    // 3.5 s of one read of each kind every 10 ms; the handler has no loop, so the counts go out
    // with later reads and, for the last second, when the handler goes.
    const unsigned reads = 350;
    // Reads run at 1000, 1010, ... 4490: counts fall due once after 2000, 3000 and 4000, and the
    // handler's destructor flushes the last part, giving four summaries per kind.
    uint64_t now = 1000;
    {
        // Scoped so the destructor's final summaries are logged before the checks below.
        DeviceEventsHandler device(nullptr, &busHandler, [&now] { return now; });
        for (unsigned i = 0; i < reads; ++i, now += 10) {
            for (const BadReadKind& kind : kinds) {
                ASSERT_EQ(DeviceEventsHandler::ParseEvents(&device, kind.read.data(), kind.read.size()),
                          kind.result);
            }
        }
    }
    for (const BadReadKind& kind : kinds) {
        EXPECT_EQ(log.Count(kind.line), 1u) << kind.line;
        const std::vector<unsigned> counts = SummaryCounts(log, kind.summary);
        unsigned counted = 0;
        for (unsigned held : counts) counted += held;
        // Every bad message but the first is counted: 350 times perRead, minus the one logged in
        // full.
        EXPECT_EQ(counted, reads * kind.perRead - 1) << kind.summary;
        // One a second while the flood lasts, and the rest of the last second at the end.
        EXPECT_EQ(counts.size(), 4u) << kind.summary;
    }
    // Five lines per kind and nothing else: the full line and four summaries.
    EXPECT_EQ(log.Lines().size(), kinds.size() * 5);
    EXPECT_TRUE(busHandler.calls.empty());
}

// No read follows the flood here, so only the handler's work on the loop can report its count.
TEST(DeviceEventsFloodTest, TheLoopReportsTheCountWhenTheBoardFallsSilent) {
    testbench::PrivateBuses buses;
    murreltest::Board board;
    RecordingBusHandler busHandler;
    base::Event loop;
    ASSERT_GE(sd_event_new(loop.out()), 0);
    ASSERT_EQ(busHandler.Connect(loop.get()), 0);
    base::LogCapture log;
    const BadReadKind unknown = BadReadKinds()[1];
    uint64_t now = 1000;
    {
        DeviceEventsHandler device(busHandler.GetBus(), &busHandler, [&now] { return now; });
        const Bytes first = arm::Frame(0xFEEDBE09, Bytes{0x01});
        // The first bad message is logged in full at 1000 and opens the one-second window.
        ASSERT_EQ(DeviceEventsHandler::ParseEvents(&device, first.data(), first.size()), 0);
        // The flood comes just before the end of the window (so the loop does not wait long), and
        // nothing follows it.
        now += 999;
        // Every message of this flood falls in the open window, so all are counted and none
        // logged.
        ASSERT_EQ(DeviceEventsHandler::ParseEvents(&device, unknown.read.data(), unknown.read.size()), 0);
        // At 2000 the window has closed, and the count must now come from the loop.
        now += 1;
        // Runs the loop for at most 100 ms per step, up to 100 steps, until the summary appears.
        for (int i = 0; i < 100 && SummaryCounts(log, unknown.summary).empty(); ++i) {
            ASSERT_GE(sd_event_run(loop.get(), 100000), 0);
        }
        // The count is the whole flood, since the window's first message was already logged in
        // full.
        EXPECT_EQ(SummaryCounts(log, unknown.summary), std::vector<unsigned>{unknown.perRead});
    }
    // Destroying the handler after the loop reported must not log the same count again.
    EXPECT_EQ(log.Count(unknown.summary), 1u) << "counted twice";
    EXPECT_EQ(log.Count(unknown.line), 1u);
}

}  // namespace
