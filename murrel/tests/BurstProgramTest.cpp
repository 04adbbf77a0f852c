// The murrel program on the simulated board under bursts and floods of valid board events: a read
// full of records of one kind is done once, and the loop goes on answering its clients while the
// board floods it, with a log that stays small.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "ProgramSupport.h"
#include "base/Handles.h"
#include "testing/ArmFrames.h"
#include "testing/CaseNames.h"

namespace {

using testbench::cases::operator<<;

namespace arm = testbench::arm;
using arm::Bytes;

constexpr const char* kTsPath = "/com/velmora/common/Vuzaze1/reel/ts";
constexpr size_t kReadSize = 1024;  // what murrel reads at once
constexpr uint64_t kAnswerBoundUsec = 3 * 1000 * 1000;

// A read of `records` general records of `type`, values 0, 1, 2, ...
Bytes GeneralRecords(uint32_t type, int32_t records) {
    std::vector<arm::GeneralRecord> all;
    for (int32_t i = 0; i < records; ++i) all.push_back({type, i});
    return arm::GeneralMessage(all);
}

// One full read of a flood: `message` topped up with ignored general records to the read size,
// so that every read murrel makes starts at a message.
Bytes FullRead(const Bytes& message) {
    const size_t left = kReadSize - message.size();
    if (left == 0) return message;
    return arm::Concat({message, arm::GeneralMessage(std::vector<arm::GeneralRecord>(
                                     (left - 8) / 8, arm::GeneralRecord{4, 0}))});
}

// 0 when murrel answered a Ping within the bound, else the call's error.
int Ping(sd_bus* bus) {
    base::Error error;
    base::Message reply;
    return sd_bus_call_method(bus, murreltest::kService, murreltest::kRoot, "org.freedesktop.DBus.Peer",
                              "Ping", error.get(), reply.out(), "");
}

base::Bus ClientBus(const testbench::PrivateBuses& buses) {
    base::Bus bus = testbench::OpenBusAt(buses.UserAddress());
    sd_bus_set_method_call_timeout(bus.get(), kAnswerBoundUsec);
    return bus;
}

// murrel started on a board of its own, with a client connection whose calls wait one bound.
struct MurrelOnBoard {
    MurrelOnBoard() { EXPECT_TRUE(murrel.WaitReady()) << murrel.Output(); }

    testbench::PrivateBuses buses;
    testbench::FakeSettings settings;
    testbench::SimBoard board;
    testbench::DaemonRunner murrel{murreltest::MurrelOn(board)};
    base::Bus client = ClientBus(buses);
};

bool IsTsAnnouncement(const testbench::RecordedSignal& s) {
    return s.member == "PropertiesChanged" && s.path == kTsPath;
}

TEST(BurstProgramTest, OneReadOfCoefficientChangesIsAnnouncedOnce) {
    MurrelOnBoard unit;
    testbench::DaemonRunner& murrel = unit.murrel;
    testbench::SimBoard& board = unit.board;
    testbench::SignalRecorder recorder(murreltest::kService, [](const testbench::RecordedSignal& s) {
        return IsTsAnnouncement(s) || s.member == "MagnometerEvent";
    });

    const Bytes read = GeneralRecords(6, 127);
    ASSERT_EQ(read.size(), kReadSize);
    board.Events().Write(read);
    EXPECT_GE(Ping(unit.client.get()), 0) << murrel.Output();
    EXPECT_EQ(recorder.Until(IsTsAnnouncement).size(), 1u) << murrel.Output();

    // Well past the announcement's delay, a marker event: nothing else came before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    board.Events().Write(arm::GeneralMessage({{1, 7}}));
    EXPECT_EQ(recorder.Until("MagnometerEvent(7)"), std::vector<std::string>{"MagnometerEvent(7)"});
    EXPECT_TRUE(murrel.Stop().ExitedWith(0)) << murrel.Output();
}

struct FloodCase {
    std::string name;
    Bytes read;  // one read's worth, written again and again
};

std::vector<FloodCase> FloodCases() {
    std::vector<arm::KeyRecord> keys;
    for (uint32_t i = 0; i < 84; ++i) keys.push_back({i % 20, i, i % 2});
    std::vector<arm::GeneralRecord> faults;
    for (int i = 0; i < 127; ++i) faults.push_back({3, i % 2 == 0 ? 0x208 : 0x410});
    std::vector<arm::DlsRecord> datalink;
    for (uint32_t i = 0; i < 127; ++i) datalink.push_back({static_cast<uint8_t>(3 + i % 3), i});
    return {
        {"KeyPresses", FullRead(arm::KeyMessage(keys))},
        {"MagneticSensor", GeneralRecords(1, 127)},
        {"CountChanges", GeneralRecords(2, 127)},
        // The reel and the video come and go with every record.
        {"FaultWords", arm::GeneralMessage(faults)},
        {"ReelChanges", GeneralRecords(5, 127)},
        {"CoefficientChanges", GeneralRecords(6, 127)},
        {"BatterySamples", FullRead(arm::BatteryMessage(std::vector<arm::BatteryRecord>(12)))},
        {"DatalinkEvents", arm::DlsMessage(datalink)},
    };
}

class BoardFlood : public ::testing::TestWithParam<FloodCase> {};

// The board writes as fast as murrel reads for ten seconds; a client's Ping is answered within
// the bound all along, and the log grows by a few KB a second at most.
TEST_P(BoardFlood, MurrelAnswersThroughoutAndItsLogStaysSmall) {
    const FloodCase& c = GetParam();
    ASSERT_EQ(c.read.size(), kReadSize);
    MurrelOnBoard unit;
    testbench::DaemonRunner& murrel = unit.murrel;
    testbench::SimBoard& board = unit.board;
    ASSERT_GE(Ping(unit.client.get()), 0);

    const size_t logBefore = murrel.Output().size();
    const auto floodFor = std::chrono::seconds(10);
    std::atomic<bool> stop{false};
    std::atomic<unsigned> written{0};
    std::string writeFailure;
    std::thread board_writer([&] {
        try {
            while (!stop) {
                board.Events().Write(c.read);
                ++written;
            }
        } catch (const std::exception& e) {
            writeFailure = e.what();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    unsigned pings = 0;
    std::vector<int> failedPings;
    while (std::chrono::steady_clock::now() - start < floodFor) {
        const int r = Ping(unit.client.get());
        ++pings;
        if (r < 0) failedPings.push_back(r);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    board_writer.join();
    const size_t logged = murrel.Output().size() - logBefore;

    EXPECT_EQ(writeFailure, "") << "murrel stopped reading the board";
    // The FIFO holds 64 reads: past them every write is one that murrel took. How many is the
    // machine's pace (the benchmark's to say).
    EXPECT_GT(written.load(), 64u);
    EXPECT_EQ(failedPings, std::vector<int>{}) << pings << " pings";
    EXPECT_LT(static_cast<double>(logged), 10000 * seconds) << murrel.Output().substr(logBefore, 4000);
    EXPECT_TRUE(murrel.Stop().ExitedWith(0)) << murrel.Output().substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BoardFlood, ::testing::ValuesIn(FloodCases()),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return info.param.name; });

}  // namespace
