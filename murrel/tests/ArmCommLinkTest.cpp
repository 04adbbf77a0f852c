/*
 * Drives ArmCommLink's GPS PIC exchange against a FakeDeviceIo that answers for /dev/arm-comms
 * through the ScopedDeviceIo seam. After each call it checks the shared globals Cmd, GpsPicMode,
 * GpsPicVersion and mArmCommFd. ReadAnswers is given scripted chunks and must map each way a read
 * can end to its result code, while HandlePicResponse stores what the pending command asks for.
 * GetGpsPicInfo is checked end to end: it writes a mode request and then a version request, and
 * must leave no descriptor open on any path. Every test shares the same globals, so each one
 * restores them through CommGlobalsTest.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ArmCommLink.h"
#include "FakeDeviceIo.h"
#include "TestSupport.h"
#include "base/BoundedFile.h"
#include "base/SystemPaths.h"
#include "common/ExportedGlobals.h"
#include "testing/CaseNames.h"
#include "testing/Wait.h"

namespace {

using testbench::cases::operator<<;

namespace arm = testbench::arm;
using murreltest::FakeDeviceIo;
using Answer = FakeDeviceIo::Chunk;
using Vuzazed::ArmCommLink;

constexpr const char* kComms = "/dev/arm-comms";

// A chunk whose wait reports ready (1) and whose read has no error (0), carrying `bytes`. The
// cases below put -1 or 0 in the first field for a failed or timed-out wait, and an errno in the
// second for a failed read.
Answer Reply(const arm::Bytes& bytes) {
    return Answer{1, 0, bytes};
}

// /dev/arm-comms answering each request ("gps", command, length, ...) with what `answers` holds
// for its command, which the answer descriptor then gives; a command without one gets nothing.
void AnswerBy(FakeDeviceIo& comms, std::map<uint8_t, Answer> answers) {
    // The map is copied into the hook, so the caller's map may go away. Each write replaces what
    // the device gives to the next read.
    comms.At(kComms).onWrite = [answers](const murreltest::DeviceBytes& request,
                                         FakeDeviceIo::Device& device) {
        // A request too short to hold a command byte leaves the pending reads as they are.
        if (request.size() < 4) return;
        // Clearing first means an answer left unread by an earlier request is never given for this
        // one. A command missing from the map leaves the next read with nothing.
        device.reads.clear();
        auto it = answers.find(request[3]);
        if (it != answers.end()) device.reads.push_back(it->second);
    };
}

// The link's globals go back to their starting values after each test.
class CommGlobalsTest {
public:
    // Runs after TearDown when used as a base, or at scope end when used as a local, so the next
    // test starts from these values whatever the last one did.
    ~CommGlobalsTest() {
        Cmd = 0;
        // 254 is the mode the cases expect back whenever no mode answer was stored.
        GpsPicMode = 254;
        GpsPicVersion = 0;
        mArmCommFd = -1;
    }
};

// One PIC response carrying a single one-byte record whose byte is the mode.
arm::Bytes ModeAnswer(uint8_t mode) {
    return arm::PicResponseMessage({{1, {mode}}});
}

struct AnswerCase {
    std::string name;
    bool open;  // mArmCommFd is open
    Answer answer;
    // The code ReadAnswers returns. The cases use 8, 7, 6, 5, 3 and 2 for the ways it fails, and 0
    // for an answer read through.
    int result;
    int mode;  // GpsPicMode afterwards
};

class ReadAnswersTest : public ::testing::TestWithParam<AnswerCase>, CommGlobalsTest {
protected:
    // With Cmd set to the mode command, HandlePicResponse stores a record's byte in GpsPicMode,
    // which is how the cases see which record was taken.
    void SetUp() override {
        Cmd = ArmCommLink::kGpsModeCommand;
        GpsPicMode = 254;
    }
    // The descriptor an open case made is closed through the fake that gave it, before the global
    // is cleared.
    void TearDown() override {
        if (mArmCommFd != -1) comms_.Close(mArmCommFd);
        mArmCommFd = -1;
    }
    FakeDeviceIo comms_;
    // While seam_ lives, the link's device calls go to comms_. It is declared after comms_, so it
    // is built after it and torn down before it.
    Vuzazed::ScopedDeviceIo seam_{comms_};
};

TEST_P(ReadAnswersTest, GivesTheResultCodeOfTheAnswer) {
    const AnswerCase& c = GetParam();
    // Closed cases leave mArmCommFd at -1 and must give 8 without reading.
    if (c.open) mArmCommFd = comms_.Open(kComms, O_RDONLY | O_NONBLOCK);
    comms_.At(kComms).reads = {c.answer};
    EXPECT_EQ(ArmCommLink::ReadAnswers(ArmCommLink::HandlePicResponse), c.result);
    EXPECT_EQ(GpsPicMode, c.mode);
    // Cmd ends at 255 in every case, the failing and not-open ones included.
    EXPECT_EQ(Cmd, 255);
}

std::vector<AnswerCase> AnswerCases() {
    // A well-formed frame of another message kind, to show that records other than PIC responses
    // are passed over.
    const arm::Bytes bt = arm::Frame(arm::kCommBtData, arm::Encode(arm::DataRecord{2, {9, 9}}));
    // The cases trace as follows. When a first record is empty the result is 2, and no later
    // record is applied. Of two mode records, the second's byte (5) is stored. A frame declaring
    // 520 bytes, past what the read holds, still gives 0 but stores nothing. Eight zero bytes give
    // 3.
    return {
        {"NotOpen", false, Reply(ModeAnswer(1)), 8, 254},
        {"WaitFails", true, Answer{-1, 0, {}}, 7, 254},
        {"NoAnswerWithinASecond", true, Answer{0, 0, {}}, 6, 254},
        {"ReadFails", true, Answer{1, EIO, {}}, 5, 254},
        {"ShortRead", true, Reply(arm::Bytes(8, 0)), 3, 254},
        {"EmptyRecord", true, Reply(arm::PicResponseMessage({{0, {}}})), 2, 254},
        {"ModeAnswered", true, Reply(ModeAnswer(3)), 0, 3},
        {"OtherMessagesSkipped", true, Reply(arm::Concat({bt, ModeAnswer(1)})), 0, 1},
        {"OnlyOtherMessages", true, Reply(bt), 0, 254},
        {"StopsAtTheFirstFailedRecord", true, Reply(arm::PicResponseMessage({{0, {}}, {1, {7}}})), 2, 254},
        {"LastRecordWins", true, Reply(arm::PicResponseMessage({{1, {4}}, {1, {5}}})), 0, 5},
        {"AnswerRunningPastTheRead", true,
         Reply(arm::FrameWithLength(arm::kCommPicResponse, 520, arm::Encode(arm::DataRecord{1, {6}}))), 0,
         254},
    };
}

// Each instance is named after its case, so a failure names it.
INSTANTIATE_TEST_SUITE_P(Answers, ReadAnswersTest, ::testing::ValuesIn(AnswerCases()),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST(PicResponseTest, VersionIsBigEndianAndOtherCommandsStoreNothing) {
    CommGlobalsTest restore;
    ArmDataRecord record{};
    record.length = 4;
    record.data[0] = 0x01, record.data[1] = 0x02, record.data[2] = 0x03, record.data[3] = 0x04;
    GpsPicMode = 254;
    GpsPicVersion = 0;
    Cmd = ArmCommLink::kGpsVersionCommand;
    // With the version command pending, the four bytes read big-endian: 01 02 03 04 becomes
    // 0x01020304.
    EXPECT_EQ(ArmCommLink::HandlePicResponse(record), 0);
    EXPECT_EQ(GpsPicVersion, 0x01020304);
    // A command that is neither mode nor version is answered with 0 and leaves both globals as
    // they were, even with the first byte changed to 9.
    Cmd = 3;
    record.data[0] = 9;
    EXPECT_EQ(ArmCommLink::HandlePicResponse(record), 0);
    EXPECT_EQ(GpsPicVersion, 0x01020304);
    EXPECT_EQ(GpsPicMode, 254);
}

// ---------------------------------------------------------------------------------------------

struct QueryCase {
    std::string name;
    std::function<void(FakeDeviceIo&)> script;
    int result;
    // What the outputs hold afterwards; -7 shows they were never written.
    int mode, version;
    // How many requests reached the device's write log.
    size_t requests;
    std::string printed;  // a line the query prints
    int cmd;              // Cmd afterwards
};

std::vector<QueryCase> QueryCases() {
    // Command 6 (mode) gets mode 1, and command 7 (version) gets four bytes that read as
    // 0x00020107.
    auto answersBoth = [](FakeDeviceIo& f) {
        AnswerBy(f, {{6, Reply(ModeAnswer(1))},
                     {7, Reply(arm::PicResponseMessage({{4, {0x00, 0x02, 0x01, 0x07}}}))}});
    };
    // The failing cases show the order GetGpsPicInfo keeps. The read-only open comes first, before
    // Cmd is set, so Cmd stays 0. The mode request then goes out with Cmd 6 through a read-write
    // open. A failed open or write records no request. The outputs are written only when both
    // answers came, so an empty version answer after a good mode answer still leaves -7 in both.
    return {
        {"BothAnswered", answersBoth, 0, 1, 0x00020107, 2, "", 255},
        {"AnswerDeviceMissing", [](FakeDeviceIo& f) { f.At(kComms).failOpenModes = {O_RDONLY}; }, -1, -7, -7,
         0, "Failed opening /dev/arm-comms", 0},
        {"RequestDeviceMissing", [](FakeDeviceIo& f) { f.At(kComms).failOpenModes = {O_RDWR}; }, -1, -7, -7,
         0, "Failed to send GPS Mode request.", 6},
        {"RequestWriteFails", [](FakeDeviceIo& f) { f.At(kComms).failEveryWrite = true; }, -1, -7, -7, 0,
         "failed write on /dev/arm-comms with error -1", 6},
        {"ModeNotAnswered", [](FakeDeviceIo&) {}, -1, -7, -7, 1, "Failed Mode Response. Err: 6", 255},
        {"VersionEmpty",
         [](FakeDeviceIo& f) {
             AnswerBy(f, {{6, Reply(ModeAnswer(1))}, {7, Reply(arm::PicResponseMessage({{0, {}}}))}});
         },
         -1, -7, -7, 2, "Failed Version Response. Err: 2", 255},
    };
}

// CommGlobalsTest as a base restores the globals after each case.
class GpsQueryTest : public ::testing::TestWithParam<QueryCase>, CommGlobalsTest {};

TEST_P(GpsQueryTest, AsksModeThenVersionAndAlwaysCloses) {
    const QueryCase& c = GetParam();
    FakeDeviceIo comms;
    c.script(comms);
    Vuzazed::ScopedDeviceIo seam(comms);
    // Set here too, since the base's restore only runs after the test.
    Cmd = 0;
    GpsPicMode = 254;
    GpsPicVersion = 0;

    int mode = -7, version = -7;
    testing::internal::CaptureStdout();
    const int result = ArmCommLink::GetGpsPicInfo(mode, version);
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(Cmd, c.cmd);
    // Every path, the failing ones too, must close the link's descriptor and every descriptor the
    // fake handed out.
    EXPECT_EQ(mArmCommFd, -1);
    EXPECT_EQ(comms.OpenDescriptors(), 0u);
    if (!c.printed.empty()) {
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    }
    ASSERT_EQ(comms.At(kComms).writes.size(), c.requests);
    // Built with an explicit length because of the trailing zero length byte; the const char*
    // constructor would stop at that NUL and give four bytes.
    const std::string expected[] = {std::string("gps\x06\x00", 5), std::string("gps\x07\x00", 5)};
    for (size_t i = 0; i < comms.At(kComms).writes.size(); ++i) {
        EXPECT_EQ(std::string(comms.At(kComms).writes[i].begin(), comms.At(kComms).writes[i].end()),
                  expected[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Queries, GpsQueryTest, ::testing::ValuesIn(QueryCases()),
                         [](const ::testing::TestParamInfo<QueryCase>& info) { return info.param.name; });

// A driver that does not take the request: the query fails after one bound, the next query fails
// at once (its open of the device does not even run), and once the request goes through, queries
// are answered again.
TEST(GpsQueryStallTest, ARequestTheDriverDoesNotTakeCostsOneBound) {
    CommGlobalsTest globals;
    FakeDeviceIo comms;
    Vuzazed::ScopedDeviceIo seam(comms);
    std::mutex mutex;
    std::condition_variable taken;
    bool release = false;
    // The write blocks until `release` is set, so the request never comes back to the link.
    comms.At(kComms).onWrite = [&](const murreltest::DeviceBytes&, FakeDeviceIo::Device&) {
        std::unique_lock<std::mutex> lock(mutex);
        taken.wait(lock, [&] { return release; });
    };
    int mode = -7, version = -7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ArmCommLink::GetGpsPicInfo(mode, version), -1);
    EXPECT_EQ(ArmCommLink::GetGpsPicInfo(mode, version), -1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Failed to send GPS Mode request."), std::string::npos) << printed;
    EXPECT_NE(printed.find("Failed opening /dev/arm-comms"), std::string::npos) << printed;
    EXPECT_EQ(mArmCommFd, -1);
    {
        // Set under the mutex so the blocked write's wait sees it when woken. The blocked write
        // uses these locals, so it must be let go before the test returns.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    taken.notify_all();
    // Waits, within Bound(10000), until the device path answers again once the stalled write has
    // returned.
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000),
                                     [] { return !base::NotAnswering(base::SystemPath(kComms)); }));
    // Once the stalled write has returned, no descriptor is left open in the fake.
    EXPECT_EQ(comms.OpenDescriptors(), 0u);
    // Replaces the blocking hook. The next query gets mode 1 and version bytes 00 00 01 02, which
    // read as 0x102.
    AnswerBy(comms, {{6, Reply(ModeAnswer(1))},
                     {7, Reply(arm::PicResponseMessage({{4, {0x00, 0x00, 0x01, 0x02}}}))}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(ArmCommLink::GetGpsPicInfo(mode, version), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(version, 0x102);
}

TEST(CommRequestTest, RefusesAPayloadOf256Bytes) {
    FakeDeviceIo comms;
    Vuzazed::ScopedDeviceIo seam(comms);
    const std::vector<uint8_t> payload(256, 1);
    testing::internal::CaptureStdout();
    // A 256-byte payload is refused with a printed message before anything is written.
    EXPECT_FALSE(ArmCommLink::SendRequest(1, 4, payload.data(), payload.size()));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Data Length Too Large For I2C Comm Tx"),
              std::string::npos);
    EXPECT_TRUE(comms.At(kComms).writes.empty());
    // One byte less, 255, is sent whole.
    EXPECT_TRUE(ArmCommLink::SendRequest(1, 4, payload.data(), 255));
    ASSERT_EQ(comms.At(kComms).writes.size(), 1u);
    // The single write is the 255-byte payload with six bytes ahead of it.
    EXPECT_EQ(comms.At(kComms).writes[0].size(), 6u + 255u);
}

}  // namespace
