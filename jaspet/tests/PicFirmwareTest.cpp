// The satellite controllers' update: the file-name rule, the HEX file's commands, the answers,
// and whole runs against a link whose far end the test plays.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "HexText.h"
#include "PicFirmwareTask.h"
#include "PicHexFile.h"
#include "PicResponder.h"
#include "common/ExportedGlobals.h"
#include "testing/CaseNames.h"
#include "testing/TempDir.h"

namespace jaspettest {
namespace {

using testbench::cases::operator<<;
namespace arm = testbench::arm;
using Bytes = std::vector<uint8_t>;

// ---- the file-name rule ----

struct NameCase {
    // The generator lambda at the end of the instantiation turns this into the test's name, so it
    // must be a valid and unique identifier.
    const char* name;
    std::string path;
    bool valid;
    // The expected device code, as the cases give it: 1 for base, 2 for interface, 3 for charger,
    // 5 for the kx5521 GPS name and 255 for the probe string.
    int device;
    uint16_t major, minor, revision;
};

class FileName : public testing::TestWithParam<NameCase> {};

TEST_P(FileName, GivesTheTargetAndVersionOrIsRefused) {
    const NameCase& c = GetParam();
    PicFirmwareTask::FirmwareName parsed;
    // ASSERT ends the case on a wrong verdict, so the fields of a refused name are never compared.
    ASSERT_EQ(PicFirmwareTask::parseFileName(c.path, parsed), c.valid);
    if (!c.valid) return;
    EXPECT_EQ(parsed.device, c.device);
    EXPECT_EQ(parsed.major, c.major);
    EXPECT_EQ(parsed.minor, c.minor);
    EXPECT_EQ(parsed.revision, c.revision);
}

// With padding this name sets the length limit: 174 + 25 = 199 characters is accepted and 178 + 25
// = 203 is not. The whole name, ".hex" included, must fall within the first 199 characters.
const std::string kPelkoName = "pelko_base_user_1_2_3.hex";  // 25 characters

// The shoe's major tops out at 16383, which is fourteen bits, because the task sets its top two
// bits (C0 in the shoe run's request below); 16384 would reach them and is refused. Numbers above
// 65535, negative numbers and numbers past a long are refused as well.
INSTANTIATE_TEST_SUITE_P(
    Names, FileName,
    testing::Values(
        NameCase{"Battery", "pelko_base_user_2_5_11.hex", true, 1, 2, 5, 11},
        NameCase{"Shoe", "/lib/firmware/pelko_interface_user_2_5_11.hex", true, 2, 2, 5, 11},
        NameCase{"Charger", "pelko_charger_user_1_0_3.hex", true, 3, 1, 0, 3},
        NameCase{"GpsMajorOnly", "kx5521_gps_v7.hex", true, 5, 7, 0, 0},
        NameCase{"GpsMajorMinor", "kx5521_gps_v7_2.hex", true, 5, 7, 2, 0},
        NameCase{"GpsAll", "kx5521_gps_v7_2_9.hex", true, 5, 7, 2, 9},
        NameCase{"Probe", "*~+PROBE+~*", true, 255, 0, 0, 0},
        NameCase{"LargestNumbers", "pelko_base_user_65535_65535_65535.hex", true, 1, 65535, 65535, 65535},
        NameCase{"LargestShoeMajor", "pelko_interface_user_16383_0_0.hex", true, 2, 16383, 0, 0},
        // Each word is looked for after the one before it.
        NameCase{"UserBeforePelkoIsNotTheVersion", "user_9_9_9_pelko_base_user_1_2_3.hex", true, 1, 1, 2, 3},
        NameCase{"DeviceWordBeforePelkoDoesNotCount", "base_pelko_charger_user_1_2_3.hex", true, 3, 1, 2, 3},
        NameCase{"VersionBeforeGpsDoesNotCount", "fw_v3_kx5521_gps_v7.hex", true, 5, 7, 0, 0},
        NameCase{"WithinTheFirst199Characters", std::string(174, 'd') + kPelkoName, true, 1, 1, 2, 3},
        NameCase{"Empty", "", false, 0, 0, 0, 0},
        NameCase{"NoHexExtension", "pelko_base_user_2_5_11.bin", false, 0, 0, 0, 0},
        NameCase{"NeitherFamily", "firmware.hex", false, 0, 0, 0, 0},
        NameCase{"GpsWithoutV", "kx5521_gps7.hex", false, 0, 0, 0, 0},
        NameCase{"GpsVWithoutNumber", "kx5521_gps_v.hex", false, 0, 0, 0, 0},
        NameCase{"GpsUnderscoreWithoutNumber", "kx5521_gps_v7_beta.hex", false, 0, 0, 0, 0},
        NameCase{"PelkoWithoutDevice", "pelko_user_1_2_3.hex", false, 0, 0, 0, 0},
        NameCase{"PelkoWithoutUser", "pelko_base_1_2_3.hex", false, 0, 0, 0, 0},
        NameCase{"PelkoWithoutRevision", "pelko_base_user_1_2.hex", false, 0, 0, 0, 0},
        NameCase{"NumberTooLarge", "pelko_base_user_65536_0_0.hex", false, 0, 0, 0, 0},
        NameCase{"NegativeNumber", "pelko_base_user_1_-1_0.hex", false, 0, 0, 0, 0},
        NameCase{"NumberPastLong", "kx5521_gps_v99999999999999999999999.hex", false, 0, 0, 0, 0},
        NameCase{"ShoeMajorMeetsItsVersionBits", "pelko_interface_user_16384_0_0.hex", false, 0, 0, 0, 0},
        // ".hex" ends at character 203.
        NameCase{"PastThe199thCharacter", std::string(178, 'd') + kPelkoName, false, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// ---- the commands of a HEX file ----

// 16 bytes, a different pattern per record.
Bytes RecordData(uint8_t seed, size_t size = 16) {
    // Byte i is seed * 16 + i cut to eight bits, so seed 1 gives 0x10 to 0x1F and seed 9 of size
    // 14 gives 0x90 to 0x9D; seeds up to 15 keep the records distinct.
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed * 16 + i);
    return data;
}

// A program block from the format alone: the address, four slots (missing ones and the rest of
// short ones erased: 0xFF, 0x3F), the checksum; the GPS board's pairs 3F FF turned round.
Bytes Block(uint32_t address, const std::vector<Bytes>& slots, bool gps = false) {
    // The block opens with four big-endian address bytes, so 0x200010 gives 00 20 00 10.
    Bytes block{static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    // 64 erased bytes in FF 3F pairs form four 16-byte slots.
    for (size_t i = 0; i < 64; ++i) block.push_back(i % 2 == 0 ? 0xFF : 0x3F);
    for (size_t s = 0; s < slots.size(); ++s) {
        // Slot s starts at offset 4 + 16 * s, and a short or empty slot leaves the erased pattern
        // in place after its data.
        for (size_t i = 0; i < slots[s].size(); ++i) block[4 + 16 * s + i] = slots[s][i];
    }
    unsigned sum = 0;
    for (uint8_t b : block) sum += b;
    // The checksum is the two's complement of the byte sum over address and data, so all 69 bytes
    // add to zero modulo 256; a sum of 0x1234 gives 0xCC.
    block.push_back(static_cast<uint8_t>(-sum));
    // Turning comes after the checksum, which still holds because swapping bytes keeps their sum.
    // Only pairs at even offsets from 4 are looked at, and erased FF 3F pairs are left as they
    // are.
    if (gps) {
        for (size_t i = 4; i < 68; i += 2) {
            if (block[i] == 0x3F && block[i + 1] == 0xFF) std::swap(block[i], block[i + 1]);
        }
    }
    return block;
}

// A configuration payload is always 14 bytes with unused ones set to 0xFF, so data must be at most
// 14 bytes.
Bytes Config(const Bytes& data) {
    Bytes payload(14, 0xFF);
    std::copy(data.begin(), data.end(), payload.begin());
    return payload;
}

// Each record lands 16 bytes after the one before, and the address wraps at 0xFFFF as a 16-bit HEX
// address does.
std::string Records(uint16_t address, const std::vector<Bytes>& records) {
    std::string text;
    for (const Bytes& r : records) {
        text += hexRecord(0, address, r);
        address = static_cast<uint16_t>(address + 16);
    }
    return text;
}

// Holds a command as the file turns into it; the == operator lets whole vectors be compared with
// EXPECT_EQ.
struct Sent {
    int command;
    Bytes payload;
    bool operator==(const Sent& o) const { return command == o.command && payload == o.payload; }
};

// Lets gtest print a mismatch as the command and payload size rather than every byte.
void PrintTo(const Sent& s, std::ostream* os) {
    *os << "command " << s.command << " [" << s.payload.size() << " bytes]";
}

struct BlocksCase {
    const char* name;
    lc::PicUpdateDevType device;
    std::string text;
    std::vector<Sent> sent;
};

class HexCommands : public testing::TestWithParam<BlocksCase> {};

TEST_P(HexCommands, AreTheBlocksAndConfigurationsInFileOrder) {
    const BlocksCase& c = GetParam();
    PicHexFile hex(c.device);
    size_t at = 0;
    // Each piece handed to addLine keeps its '\n', and a last line without one runs to the end of
    // the text.
    while (at < c.text.size()) {
        const size_t end = c.text.find('\n', at);
        const size_t stop = end == std::string::npos ? c.text.size() : end + 1;
        // EXPECT is used rather than ASSERT so every line is still fed, and finish can report
        // where the file went wrong.
        EXPECT_TRUE(hex.addLine(std::string_view(c.text).substr(at, stop - at))) << hex.error();
        at = stop;
    }
    ASSERT_TRUE(hex.finish()) << hex.errorLine() << ": " << hex.error();
    std::vector<Sent> sent;
    for (const PicHexFile::Command& command : hex.commands())
        sent.push_back({command.command, command.payload});
    EXPECT_EQ(sent, c.sent);
}

// The pairs at offsets 0, 2 and 14 are 3F FF and get turned on the GPS board; the FF 3F at offset
// 6 and the bytes at odd offsets stay.
const Bytes kPairsToTurn{0x3F, 0xFF, 0x3F, 0xFF, 1, 2, 0xFF, 0x3F, 9, 9, 9, 9, 9, 9, 0x3F, 0xFF};
// Fourteen bytes is the most a configuration record may hold.
const Bytes kConfigData = RecordData(9, 14);

// Command 4 carries a program block and command 5 a configuration. A block holds up to four
// consecutive 16-byte records and goes out when it is full or at the end record. Under upper
// address 0x30, records are configuration and go out at once, ahead of the block still being
// filled, which then resumes at 0x20. The GPS board drops configuration and 0x20 high memory,
// while the battery family sends high memory with the full 0x200010 address.
INSTANTIATE_TEST_SUITE_P(
    Files, HexCommands,
    testing::Values(
        BlocksCase{"FiveRecordsFromZero",
                   lc::PIC_DEV_BATTERY,
                   Records(0, {RecordData(1), RecordData(2), RecordData(3), RecordData(4), RecordData(5)}) +
                       endRecord(),
                   {{4, Block(0, {RecordData(1), RecordData(2), RecordData(3), RecordData(4)})},
                    {4, Block(0x40, {RecordData(5)})}}},
        BlocksCase{"GpsTurnsPairsInFullAndLastBlocks",
                   lc::PIC_DEV_GPS,
                   Records(0x100, {kPairsToTurn, RecordData(2), RecordData(3), RecordData(4), kPairsToTurn}) +
                       endRecord(),
                   {{4, Block(0x100, {kPairsToTurn, RecordData(2), RecordData(3), RecordData(4)}, true)},
                    {4, Block(0x140, {kPairsToTurn}, true)}}},
        BlocksCase{"BatteryFamilyTurnsNoPairs",
                   lc::PIC_DEV_BATTERY,
                   Records(0, {kPairsToTurn}) + endRecord(),
                   {{4, Block(0, {kPairsToTurn})}}},
        BlocksCase{"ShortRecordsAreErasedToTheirSlotEnd",
                   lc::PIC_DEV_CHARGER,
                   hexRecord(0, 0x20, RecordData(1, 5)) + hexRecord(0, 0x30, {}) + endRecord(),
                   {{4, Block(0x20, {RecordData(1, 5), {}})}}},
        BlocksCase{"ConfigurationGoesOutWhereItStands",
                   lc::PIC_DEV_BATTERY,
                   Records(0, {RecordData(1), RecordData(2)}) + upperAddressRecord(0x30) +
                       hexRecord(0, 0, kConfigData) + upperAddressRecord(0) +
                       Records(0x20, {RecordData(3), RecordData(4)}) + upperAddressRecord(0x30) +
                       hexRecord(0, 0, RecordData(7, 6)) + endRecord(),
                   {{5, kConfigData},
                    {4, Block(0, {RecordData(1), RecordData(2), RecordData(3), RecordData(4)})},
                    {5, Config(RecordData(7, 6))}}},
        BlocksCase{"GpsSkipsConfigurationAndHighMemory",
                   lc::PIC_DEV_GPS,
                   Records(0, {RecordData(1)}) + upperAddressRecord(0x30) + hexRecord(0, 0, kConfigData) +
                       upperAddressRecord(0x20) + Records(0, {RecordData(5), RecordData(6)}) + endRecord(),
                   {{4, Block(0, {RecordData(1)}, true)}}},
        BlocksCase{"BatteryFamilyProgramsHighMemory",
                   lc::PIC_DEV_BATTERY,
                   upperAddressRecord(0x20) + Records(0x10, {RecordData(5)}) + endRecord(),
                   {{4, Block(0x200010, {RecordData(5)})}}},
        BlocksCase{
            "BlankLinesLowerCaseAndLineEnds",
            lc::PIC_DEV_BATTERY,
            "\n  \r\n" + hexRecord(0, 0, RecordData(1), "\r\n", true) + "\t\n" + endRecord("\r\n") + "\n",
            {{4, Block(0, {RecordData(1)})}}},
        BlocksCase{"NoDataNoBlocks", lc::PIC_DEV_GPS, endRecord(), {}}),
    [](const testing::TestParamInfo<BlocksCase>& info) { return std::string(info.param.name); });

// ---- the answers ----

arm::Bytes Record(int32_t count, const Bytes& data) {
    return arm::Encode(arm::DataRecord{count, data});
}

arm::Bytes PicMessage(const std::vector<arm::Bytes>& records) {
    arm::Bytes all;
    for (const arm::Bytes& r : records) all.insert(all.end(), r.begin(), r.end());
    return arm::Frame(arm::kCommPicResponse, all);
}

const arm::Bytes kStray = arm::Frame(arm::kCommBtData, Record(3, {1, 2, 3}));

struct AnswerCase {
    const char* name;
    bool gps;
    int command;  // Cmd while the answer is read
    arm::Bytes read;
    bool answered;
    int code;
    // TearDown leaves 254, so a case that keeps this value shows the answer did not set the mode.
    int mode = 254;
    int version = 0;
};

// Cmd, GpsPicMode and GpsPicVersion are globals shared with the task. TearDown puts back 255, 254
// and 0, the values each case's defaults expect when an answer leaves them untouched.
class Answers : public testing::TestWithParam<AnswerCase> {
protected:
    void TearDown() override {
        Cmd = 255;
        GpsPicMode = 254;
        GpsPicVersion = 0;
    }
};

TEST_P(Answers, GiveTheirCodeAndTheGpsBoardsValues) {
    const AnswerCase& c = GetParam();
    // Cmd must be set before the call, because the command under way decides what an answer sets:
    // with Cmd 6 a GPS answer sets the mode, with Cmd 7 the version.
    Cmd = c.command;
    bool answered = false;
    // The handler's printing is captured and thrown away to keep test output quiet.
    testing::internal::CaptureStdout();
    const int code = PicFirmwareTask::handleAnswers(
        c.read.data(), c.read.size(),
        c.gps ? PicFirmwareTask::checkGpsAnswer : PicFirmwareTask::checkBatteryAnswer, answered);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(answered, c.answered);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(GpsPicMode, c.mode);
    EXPECT_EQ(GpsPicVersion, c.version);
}

// A result byte of 0 gives code 0, 0xFE gives 9 and any other value gives 4; a record of zero or
// negative length gives 2. The first failing record decides the code. Frames of another kind are
// skipped, and a record or message running past the bytes read leaves the read unanswered. With
// Cmd 7 the four bytes are read big-endian as a signed value, so 00 00 00 07 is 7 and FF FF FF FE
// is -2.
INSTANTIATE_TEST_SUITE_P(
    Reads, Answers,
    testing::Values(AnswerCase{"Done", false, 0, PicMessage({Record(1, {0})}), true, 0},
                    AnswerCase{"AlreadyCurrent", false, 0, PicMessage({Record(1, {0xFE})}), true, 9},
                    AnswerCase{"OtherResult", false, 4, PicMessage({Record(1, {3})}), true, 4},
                    AnswerCase{"EmptyRecord", false, 0, PicMessage({Record(0, {0})}), true, 2},
                    AnswerCase{"NegativeLength", true, 0, PicMessage({Record(-4, {0})}), true, 2},
                    AnswerCase{"FirstFailingRecordCounts", false, 0,
                               PicMessage({Record(1, {0}), Record(1, {5}), Record(1, {0xFE})}), true, 4},
                    AnswerCase{"StrayOnly", false, 0, kStray, false, 0},
                    AnswerCase{"StrayThenAnswer", false, 0,
                               arm::Concat({kStray, PicMessage({Record(1, {0xFE})})}), true, 9},
                    AnswerCase{"RecordCutShort", false, 0, arm::Frame(arm::kCommPicResponse, Bytes(100, 1)),
                               false, 0},
                    AnswerCase{"MessagePastTheRead", false, 0,
                               arm::FrameWithLength(arm::kCommPicResponse, 520, Record(1, {4})), false, 0},
                    AnswerCase{"GpsUpdateStep", true, 4, PicMessage({Record(1, {1})}), true, 4},
                    AnswerCase{"GpsNotPowered", true, 6, PicMessage({Record(1, {255})}), true, 0, 255},
                    AnswerCase{"GpsMode", true, 6, PicMessage({Record(1, {1})}), true, 0, 1},
                    AnswerCase{"GpsVersion", true, 7, PicMessage({Record(4, {0, 0, 0, 7})}), true, 0, 254, 7},
                    AnswerCase{"GpsVersionAllBits", true, 7,
                               PicMessage({Record(4, {0xFF, 0xFF, 0xFF, 0xFE})}), true, 0, 254, -2}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// Keys 1 and 2 pass silently, and key 3 ends the check with 1 only when bit 0x80 is set (0x7F
// passes). Key 0 is printed as unhandled, but the {9, 9} after the fault never is, because the
// check stops at the fault.
TEST(PicGeneralRecords, AFaultWithBit80EndsTheCheckAndOtherKindsAreReported) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(PicFirmwareTask::checkGeneralRecords({{1, 1}, {2, 7}, {3, 0x7F}}), 0);
    EXPECT_EQ(PicFirmwareTask::checkGeneralRecords({{0, 4}, {3, 0x80}, {9, 9}}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "*************** Unhandled key/value 0:4 *******************\n");
}

// ---- whole runs ----

class PicRun : public testing::Test {
protected:
    // The task opens its link at dev/arm-comms under this root, so each test has its own link
    // node.
    void SetUp() override { setenv("VELMORA_ROOT", root_.Path().c_str(), 1); }
    void TearDown() override { unsetenv("VELMORA_ROOT"); }

    // Writes `text` under `name` in the test's folder and runs the task on it.
    int Run(const std::string& name, const std::string& text) {
        // TempDir's / operator gives the joined path as a string.
        const std::string path = files_ / name;
        testbench::WriteFile(path, text);
        return RunPath(path);
    }
    int RunPath(const std::string& path) {
        PicFirmwareTask task(path);
        testing::internal::CaptureStdout();
        // out_ keeps only the latest run, so tests that run twice check it between runs.
        const int result = task.run();
        out_ = testing::internal::GetCapturedStdout();
        return result;
    }
    bool Printed(const std::string& text) const { return out_.find(text) != std::string::npos; }

    testbench::TempDir root_{"jaspet-pic-root"};
    testbench::TempDir files_{"jaspet-pic-files"};
    std::string out_;
};

const std::string kFiveRecords =
    Records(0, {RecordData(1), RecordData(2), RecordData(3), RecordData(4), RecordData(5)}) + endRecord();

// Builds the expected requests in order, all addressed to one device.
std::vector<PicRequest> Sequence(int device, const std::vector<std::pair<int, Bytes>>& steps) {
    std::vector<PicRequest> requests;
    for (const auto& [command, payload] : steps) requests.push_back({device, command, payload});
    return requests;
}

// The battery run sends 0 first, then 2 with the version as three big-endian 16-bit numbers (2, 5,
// 11 give 00 02 00 05 00 0B), then the blocks, then 3 and 1. Cmd is back at 255 when the run ends.
TEST_F(PicRun, UpdatesABatteryStepByStep) {
    PicResponder link(root_.Path());
    EXPECT_EQ(Run("pelko_base_user_2_5_11.hex", kFiveRecords), 0) << out_;
    EXPECT_EQ(link.Requests(),
              Sequence(1, {{0, {}},
                           {2, {0, 2, 0, 5, 0, 11}},
                           {4, Block(0, {RecordData(1), RecordData(2), RecordData(3), RecordData(4)})},
                           {4, Block(0x40, {RecordData(5)})},
                           {3, {}},
                           {1, {}}}));
    EXPECT_TRUE(Printed("Checking File Name\nOpened file [" + files_ / "pelko_base_user_2_5_11.hex" +
                        "]\nParsed Info. Dev: 1, Versions: 0002, 0005, 0011\n"))
        << out_;
    EXPECT_TRUE(Printed("Completed Pelko Bat Code Update\n")) << out_;
    EXPECT_EQ(Cmd, 255);
}

TEST_F(PicRun, TheShoesMajorCarriesItsVersionBits) {
    PicResponder link(root_.Path());
    EXPECT_EQ(Run("pelko_interface_user_2_5_11.hex", endRecord()), 0) << out_;
    const std::vector<PicRequest> requests = link.Requests();
    ASSERT_GE(requests.size(), 2u);
    // Major 2 goes out as C0 02, because the shoe's version bytes carry the top two bits set.
    EXPECT_EQ(requests[1], (PicRequest{2, 2, {0xC0, 0x02, 0, 5, 0, 11}}));
    EXPECT_TRUE(Printed("Completed Pelko Shoe Code Update\n")) << out_;
}

// The board answers mode 0 and version 9. In mode 0 the update goes ahead even though 9 is newer
// than the file's 7, and the GPS run ends at command 3 with no command 1.
TEST_F(PicRun, UpdatesTheGpsBoardInModeZero) {
    PicResponder link(root_.Path(), PicResponder::GpsBoard(0, 9));
    EXPECT_EQ(Run("kx5521_gps_v7.hex", Records(0, {kPairsToTurn}) + endRecord()), 0) << out_;
    EXPECT_EQ(link.Requests(), Sequence(5, {{6, {}},
                                            {7, {}},
                                            {0, {}},
                                            {2, {0, 7, 0, 0, 0, 0}},
                                            {4, Block(0, {kPairsToTurn}, true)},
                                            {3, {}}}));
    EXPECT_TRUE(Printed("GPS PIC Mode: 0\nGPS PIC Version: 9 (0x9)\n")) << out_;
    EXPECT_TRUE(Printed("Completed KX5521 GPS PIC Code Update\n")) << out_;
}

struct GpsCase {
    const char* name;
    PicResponder::Answer board;
    size_t requests;
    const char* printed;
};

class PicGpsRun : public PicRun, public testing::WithParamInterface<GpsCase> {};

TEST_P(PicGpsRun, AsksModeAndVersionFirst) {
    PicResponder link(root_.Path(), GetParam().board);
    EXPECT_EQ(Run("kx5521_gps_v7.hex", Records(0, {RecordData(1)}) + endRecord()), 0) << out_;
    EXPECT_TRUE(Printed(GetParam().printed)) << out_;
    EXPECT_EQ(link.Requests().size(), GetParam().requests);
}

// Answers nothing, so the task's wait on the link times out after its first request.
std::vector<arm::Bytes> Silent(const PicRequest&) {
    return {};
}

// Mode and version are asked first, with commands 6 and 7. An unpowered board (255), a current one
// (version 7 in mode 1) and a mode that stays 254 each stop after those two requests and still
// return 0. An older board gets all six requests, and a board that never answers stops after one
// request, timed out.
INSTANTIATE_TEST_SUITE_P(
    Boards, PicGpsRun,
    testing::Values(
        GpsCase{"NotPowered", PicResponder::GpsBoard(255, 0), 2, "GPS Board Not Powered.\n"},
        GpsCase{"Current", PicResponder::GpsBoard(1, 7), 2, "KX5521 GPS software already up-to-date.\n"},
        GpsCase{"Older", PicResponder::GpsBoard(1, 6), 6, "Completed KX5521 GPS PIC Code Update\n"},
        GpsCase{"ModeNeverAnswered", PicResponder::GpsBoard(254, 0), 2,
                "Error trying to get KX5521 GPS mode and version.\n"},
        GpsCase{"Silent", Silent, 1,
                "PicUpdateErr: Timed out waiting for ARM Comm FD.\n"
                "Error trying to get KX5521 GPS mode and version.\n"}),
    [](const testing::TestParamInfo<GpsCase>& info) { return std::string(info.param.name); });

struct LinkCase {
    const char* name;
    PicResponder::Answer target;
    size_t requests;
    const char* printed;
};

class PicLinkRun : public PicRun, public testing::WithParamInterface<LinkCase> {};

TEST_P(PicLinkRun, AFailedAnswerEndsTheUpdate) {
    PicResponder link(root_.Path(), GetParam().target);
    // Every failure gives -1, prints no "Completed" and still puts Cmd back to 255.
    EXPECT_EQ(Run("pelko_base_user_2_5_11.hex", kFiveRecords), -1) << out_;
    EXPECT_TRUE(Printed(GetParam().printed)) << out_;
    EXPECT_EQ(link.Requests().size(), GetParam().requests);
    EXPECT_FALSE(Printed("Completed")) << out_;
    EXPECT_EQ(Cmd, 255);
}

// Answers each request with these messages once the version has been taken.
PicResponder::Answer AfterVersion(std::vector<arm::Bytes> messages) {
    return
        [messages](const PicRequest& r) { return r.command == 4 ? messages : PicResponder::Acknowledge(r); };
}

// The request counts show where the update stops: 1 when the first command is refused or
// unanswered, and 3 when the first block fails after commands 0 and 2. An empty record gives the
// response-length error, and five raw bytes that make no frame give bad data. Frames of another
// kind on their own still time out.
INSTANTIATE_TEST_SUITE_P(
    Targets, PicLinkRun,
    testing::Values(
        LinkCase{"AlreadyCurrent",
                 [](const PicRequest&) { return std::vector<arm::Bytes>{PicResponder::Response({0xFE})}; }, 1,
                 "PicUpdateErr: PIC version already up-to-date or newer.\n"},
        LinkCase{"Refused", AfterVersion({PicResponder::Response({7})}), 3,
                 "PicUpdateErr: Update or Response Err.\n"},
        LinkCase{"EmptyRecord", AfterVersion({PicMessage({Record(0, {})})}), 3,
                 "PicUpdateErr: Didn't get a response len.\n"},
        LinkCase{"Silent", Silent, 1, "PicUpdateErr: Timed out waiting for ARM Comm FD.\n"},
        LinkCase{"ChatterOnly",
                 [](const PicRequest&) {
                     // Sends only stray frames and never a PIC response.
                     return std::vector<arm::Bytes>{kStray, kStray};
                 },
                 1, "PicUpdateErr: Timed out waiting for ARM Comm FD.\n"},
        LinkCase{"ShortMessage", AfterVersion({{1, 2, 3, 4, 5}}), 3, "PicUpdateErr: Bad Data Error.\n"}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// Each answer follows a stray frame, so the task must read past it. The 0xFE on the first block
// then stops the run after three requests.
TEST_F(PicRun, StrayTrafficBeforeAnAnswerIsNotTheAnswer) {
    PicResponder link(root_.Path(), [](const PicRequest& r) {
        return std::vector<arm::Bytes>{
            kStray, r.command == 4 ? PicResponder::Response({0xFE}) : PicResponder::Response({0})};
    });
    EXPECT_EQ(Run("pelko_base_user_2_5_11.hex", kFiveRecords), -1) << out_;
    EXPECT_TRUE(Printed("PicUpdateErr: PIC version already up-to-date or newer.\n")) << out_;
    EXPECT_EQ(link.Requests().size(), 3u);
}

// Bytes left on the link before the run hold a 0xFE answer; the task drains them first, so all six
// requests complete.
TEST_F(PicRun, WhatWaitsOnTheLinkAtStartIsDropped) {
    PicResponder link(root_.Path());
    // An old answer that would refuse the first command.
    link.Send(arm::Concat({PicResponder::Response({0xFE}), Bytes(25, 0x5A)}));
    EXPECT_EQ(Run("pelko_base_user_2_5_11.hex", kFiveRecords), 0) << out_;
    EXPECT_EQ(link.Requests().size(), 6u);
}

TEST_F(PicRun, ALinkThatStaysReadableEndsTheDrain) {
    // A plain file is readable for ever and reads 0 at its end.
    testbench::WriteFile(root_ / "dev/arm-comms", std::string(25, 'x'));
    EXPECT_EQ(RunPath("*~+PROBE+~*"), 0);
    EXPECT_EQ(out_, "Checking File Name\nNo Debug/Testing Implememted.\n");
}

// With no responder there is no link node, so the run fails before the file name is even checked.
TEST_F(PicRun, WithoutTheLinkNothingStarts) {
    EXPECT_EQ(Run("pelko_base_user_2_5_11.hex", kFiveRecords), -1);
    EXPECT_EQ(out_, "Failed opening /dev/arm-comms\n");
}

TEST_F(PicRun, ALinkGoneDuringTheUpdateFailsTheSend) {
    const std::string node = root_ / "dev/arm-comms";
    // The node is removed once command 0 is answered, and the failure at command 2 shows the link
    // is opened again for each send.
    PicResponder link(root_.Path(), [node](const PicRequest& r) {
        if (r.command == 0) unlink(node.c_str());
        return PicResponder::Acknowledge(r);
    });
    EXPECT_EQ(Run("pelko_base_user_2_5_11.hex", kFiveRecords), -1) << out_;
    EXPECT_TRUE(Printed("Failed opening /dev/arm-comms\nFailed to send command 2 to PIC device 1\n")) << out_;
    EXPECT_EQ(link.Requests().size(), 1u);
}

TEST_F(PicRun, ABadNameOrAMissingFileIsRefused) {
    PicResponder link(root_.Path());
    // A name no rule accepts and a valid name whose file does not exist get the same message, and
    // neither sends anything.
    EXPECT_EQ(Run("firmware.hex", kFiveRecords), -1);
    EXPECT_EQ(out_, "Checking File Name\nFailed to open pic firmware file. Ensure proper name format.\n");
    EXPECT_EQ(RunPath(files_ / "pelko_base_user_1_2_3.hex"), -1);
    EXPECT_EQ(out_, "Checking File Name\nFailed to open pic firmware file. Ensure proper name format.\n");
    EXPECT_TRUE(link.Requests().empty());
}

// Only the start of the path is parsed, where the folder's name fits the base rule, yet the file
// opened is the whole path of over 220 characters.
TEST_F(PicRun, TheFullPathIsOpenedWhenOnlyItsStartIsLookedAt) {
    PicResponder link(root_.Path());
    std::string folder = files_ / "pelko_base_user_1_2_3.hex.d";
    while (folder.size() < 220) folder += "/deeper-folder";
    const std::string path = folder + "/firmware.hex";
    testbench::WriteFile(path, kFiveRecords);
    EXPECT_EQ(RunPath(path), 0) << out_;
    EXPECT_TRUE(Printed("Opened file [" + path + "]\n")) << out_;
}

struct RefusedCase {
    const char* name;
    std::string text;
    const char* printed;
};

class PicRefusedFile : public PicRun, public testing::WithParamInterface<RefusedCase> {};

// Each bad file is refused under both a battery name and a GPS name, and the GPS board is not even
// asked its mode, so the file is checked before the link is used.
TEST_P(PicRefusedFile, IsRefusedBeforeAnythingIsSent) {
    PicResponder link(root_.Path(), PicResponder::GpsBoard(0, 0));
    EXPECT_EQ(Run("pelko_base_user_2_5_11.hex", GetParam().text), -1);
    EXPECT_TRUE(Printed(GetParam().printed)) << out_;
    EXPECT_EQ(Run("kx5521_gps_v7.hex", GetParam().text), -1);
    EXPECT_TRUE(Printed(GetParam().printed)) << out_;
    EXPECT_TRUE(link.Requests().empty());
}

// One full 16-byte record at address 0.
const std::string kOne = hexRecord(0, 0, RecordData(1));

// Line numbers count every line, blank ones too: in AfterTheEnd the blank line is 3 and the stray
// record is 4, and NoEnd is reported at the last line. In BadChecksum, count 0x10 and address
// 0x0010 with zero data need checksum E0, not 00. CountAndBytesDiffer announces two data bytes but
// carries one plus its checksum, and TooFewBytes has three bytes where a record needs at least
// five. Lines are capped at 200 characters.
INSTANTIATE_TEST_SUITE_P(
    Files, PicRefusedFile,
    testing::Values(
        RefusedCase{"BadChecksum", kOne + ":10001000" + std::string(32, '0') + "00\n" + endRecord(),
                    "Invalid HEX file, line 2: Invalid checksum\n"},
        RefusedCase{"CountAndBytesDiffer", ":0200000001FD\n" + endRecord(),
                    "Invalid HEX file, line 1: Invalid num bytes in line\n"},
        RefusedCase{"TooFewBytes", kOne + ":000001\n" + endRecord(),
                    "Invalid HEX file, line 2: Invalid num bytes in line\n"},
        RefusedCase{"NoStartCharacter", kOne + " " + kOne + endRecord(),
                    "Invalid HEX file, line 2: Invalid start character in HEX file.\n"},
        RefusedCase{"NotHex", ":1000000G" + kOne.substr(9) + endRecord(),
                    "Invalid HEX file, line 1: Invalid byte format in data\n"},
        RefusedCase{"OddDigits", ":00000001F\n", "Invalid HEX file, line 1: Invalid byte format in data\n"},
        RefusedCase{"SegmentRecord", hexRecord(2, 0, {0x10, 0}) + kOne + endRecord(),
                    "Invalid HEX file, line 1: Record type 2 not handled\n"},
        RefusedCase{"StartRecord", kOne + hexRecord(5, 0, {0, 0, 0, 0}) + endRecord(),
                    "Invalid HEX file, line 2: Record type 5 not handled\n"},
        RefusedCase{"ShortUpperAddress", hexRecord(4, 0, {0}) + kOne + endRecord(),
                    "Invalid HEX file, line 1: Extended address record without two data bytes\n"},
        RefusedCase{"AfterTheEnd", kOne + endRecord() + "\n" + kOne,
                    "Invalid HEX file, line 4: Line after the end record\n"},
        RefusedCase{"NoEnd", Records(0, {RecordData(1), RecordData(2)}),
                    "Invalid HEX file, line 2: No end record\n"},
        RefusedCase{"LongProgramRecord", hexRecord(0, 0, RecordData(1, 17)) + endRecord(),
                    "Invalid HEX file, line 1: Program record of 17 bytes: at most 16\n"},
        RefusedCase{"LongConfiguration",
                    upperAddressRecord(0x30) + hexRecord(0, 0, RecordData(1, 15)) + endRecord(),
                    "Invalid HEX file, line 2: Configuration record of 15 bytes: at most 14\n"},
        RefusedCase{"GapInABlock", kOne + hexRecord(0, 0x20, RecordData(2)) + endRecord(),
                    "Invalid HEX file, line 2: Program record at 0x00000020, its block wants 0x00000010\n"},
        RefusedCase{"BackwardsInABlock", hexRecord(0, 0x10, RecordData(2)) + kOne + endRecord(),
                    "Invalid HEX file, line 2: Program record at 0x00000000, its block wants 0x00000020\n"},
        RefusedCase{"LineTooLong", kOne + ":" + std::string(300, '0') + "\n" + endRecord(),
                    "Invalid HEX file, line 2: Line longer than 200 characters\n"},
        RefusedCase{"Binary", std::string("\0\1\2\3", 4),
                    "Invalid HEX file, line 1: Invalid start character in HEX file.\n"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace jaspettest
