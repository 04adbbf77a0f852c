// Converts HEX files with the jaspet binary and checks the images with an independent reader,
// against GNU objcopy for the content and against the data's own blocks for the packet list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "HexText.h"
#include "ImageReader.h"
#include "RunProgram.h"
#include "testing/TempDir.h"

namespace jaspettest {
namespace {

// Data bytes per image packet. Both the expected packet addresses and the "Program bytes written"
// count are built from it.
constexpr uint32_t kBlock = 1024;

// The packets the image must hold: the first at the first data address, then one for every
// 1 KiB block with data beyond that first chunk.
std::vector<uint32_t> expectedPacketAddresses(const std::vector<Segment>& segments) {
    // Becomes the lowest address of any segment that holds bytes; empty segments do not count.
    uint64_t first = UINT64_MAX;
    for (const Segment& s : segments) {
        if (!s.bytes.empty()) first = std::min<uint64_t>(first, s.address);
    }
    // The first packet starts at the first data address itself, unaligned; every later packet
    // starts on a 1 KiB boundary.
    std::set<uint64_t> blocks{first};
    for (const Segment& s : segments) {
        for (size_t i = 0; i < s.bytes.size(); ++i) {
            // Counted in 64 bits so that a segment ending at the top of the address space, such as
            // 0xFFFFF800 + 0x7FF, does not wrap to 0.
            const uint64_t address = uint64_t{s.address} + i;
            // Bytes within 1 KiB of `first` ride in the first packet. Other bytes add their
            // aligned block. Example: data at 0x123..0x322 stays below 0x123 + 0x400, giving one
            // packet. Data at 0..0x3F and 0x200..0x17FF gives 0, 0x400, 0x800, 0xC00, 0x1000 and
            // 0x1400.
            if (address >= first + kBlock) blocks.insert(address & ~uint64_t{kBlock - 1});
        }
    }
    // The set yields each address once, in ascending order, which is the order the image's packets
    // are compared in.
    return std::vector<uint32_t>(blocks.begin(), blocks.end());
}

// Bytes as a std::string, so they can be written, compared and searched like the files read back
// as text.
std::string asText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// One valid input. The segments are written either by the test's HEX writer in `style`, or by
// objcopy when `writtenByObjcopy` is set.
struct ValidShape {
    const char* name;
    std::vector<Segment> segments;
    HexStyle style;
    // objcopy writes the HEX itself from the one segment's bytes (16-byte records, CRLF, the
    // start address record last).
    bool writtenByObjcopy = false;
};

void PrintTo(const ValidShape& value, std::ostream* os) {
    *os << value.name;
}

class ValidHex : public testing::TestWithParam<ValidShape> {};

// Converts, reads the image back with the independent reader, checks packet addresses and the
// reported byte count, then compares the flattened content with objcopy's binary of the same HEX.
TEST_P(ValidHex, MatchesObjcopyAndHoldsOnePacketPerBlockWithData) {
    const ValidShape& shape = GetParam();
    testbench::TempDir dir("jaspet-hex");
    const std::string hex = dir / "firmware.hex";
    // objcopy makes the HEX from the raw bytes, placed at the segment's address by
    // --change-addresses. The input therefore comes from a writer other than the test's own.
    if (shape.writtenByObjcopy) {
        ASSERT_EQ(shape.segments.size(), 1u);
        testbench::WriteFile(dir / "firmware.raw", asText(shape.segments[0].bytes));
        std::ostringstream offset;
        // --change-addresses takes the offset as a 0x-prefixed hexadecimal number.
        offset << "0x" << std::hex << shape.segments[0].address;
        const ProgramResult made =
            runProgram({"/usr/bin/objcopy", "-I", "binary", "-O", "ihex", "--change-addresses", offset.str(),
                        dir / "firmware.raw", hex});
        ASSERT_EQ(made.status, 0) << made.err;
    } else {
        testbench::WriteFile(hex, hexFile(shape.segments, shape.style));
    }

    const ProgramResult converted = runJaspet({"-firmware-hex", hex});
    ASSERT_EQ(converted.status, 0) << converted.out;
    // The image appears next to the input under the input's name with ".bin" appended.
    const ImageContents image = readImage(testbench::ReadFile(hex + ".bin"));
    ASSERT_EQ(image.fault, "");

    std::vector<uint32_t> addresses;
    for (const ImagePacket& p : image.packets) addresses.push_back(p.address);
    ASSERT_EQ(addresses, expectedPacketAddresses(shape.segments));
    // The count covers whole packets, 1 KiB each. SparseBlocks, for example, gives packets at 0,
    // 0x2000, 0x2400 and 0x30000, so 4096 bytes.
    EXPECT_NE(converted.out.find("Program bytes written: " + std::to_string(kBlock * addresses.size()) +
                                 ". Finishing file...\n"),
              std::string::npos)
        << converted.out;

    // With --gap-fill 0xFF, objcopy fills every gap between data with 0xFF from the lowest address
    // up. The flattened packets must hold exactly those bytes.
    const ProgramResult reference = runProgram(
        {"/usr/bin/objcopy", "-I", "ihex", "-O", "binary", "--gap-fill", "0xFF", hex, dir / "reference.bin"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::string expected = testbench::ReadFile(dir / "reference.bin");
    const std::string flat = asText(flatten(image.packets));
    // The image may run longer than objcopy's output, because the last packet is a whole block;
    // that extra tail must be nothing but 0xFF.
    ASSERT_GE(flat.size(), expected.size());
    EXPECT_TRUE(flat.compare(0, expected.size(), expected) == 0) << "content differs from objcopy";
    // Searching from the end of objcopy's bytes gives npos when only 0xFF follows, or when nothing
    // does.
    EXPECT_EQ(flat.find_first_not_of('\xFF', expected.size()), std::string::npos) << "tail is not 0xFF";
}

// Lower-case digits, LF-only line ends and 32-byte records: each differs from the default style.
HexStyle lowerCaseLf32() {
    HexStyle style;
    style.lowerCase = true;
    style.lineEnd = "\n";
    style.recordSize = 32;
    return style;
}

// The default style except for the number of data bytes per record.
HexStyle records(size_t size) {
    HexStyle style;
    style.recordSize = size;
    return style;
}

// Puts the start address record before the data, with LF line ends, so a converter must not take
// the entry point for a load address.
HexStyle startAddressFirst(uint32_t entry) {
    HexStyle style;
    style.start = StartRecord::kFirst;
    style.startAddress = entry;
    style.lineEnd = "\n";
    return style;
}

// Each shape's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    JaspetHexShapes, ValidHex,
    testing::Values(
        ValidShape{"TwoKiBFromZero", {{0, patternBytes(2048, 1)}}, {}},
        ValidShape{"HundredBytes", {{0, patternBytes(100, 2)}}, {}},
        ValidShape{"ObjcopyFirmwareAcross64KiB", {{0x08000000, patternBytes(80 * 1024, 3)}}, {}, true},
        // The entry point comes before the data; it must not become a load address.
        ValidShape{
            "StartAddressBeforeData", {{0x08000000, patternBytes(70000, 4)}}, startAddressFirst(0x08000131)},
        ValidShape{"StartAddressBeforeDataInsideOneBlock",
                   {{0x100, patternBytes(0x200, 5)}},
                   startAddressFirst(0x00000101)},
        // A vector table, a gap in the same block, then code whose records run across block edges.
        ValidShape{
            "GapInsideABlock", {{0, patternBytes(0x40, 6)}, {0x200, patternBytes(0x1600, 7)}}, records(24)},
        ValidShape{"SparseBlocks",
                   {{0, patternBytes(0x300, 8)},
                    {0x2000, patternBytes(0x500, 9)},
                    {0x30000, patternBytes(0x10, 10)}},
                   {}},
        ValidShape{"DataEndsOnABlockEdgeBeforeAGap",
                   {{0, patternBytes(0x400, 11)}, {0x1000, patternBytes(0x100, 12)}},
                   {}},
        ValidShape{"RecordsOf255BytesCrossingBlocks", {{0, patternBytes(5000, 13)}}, records(255)},
        ValidShape{"LowerCaseLineFeedsOnly", {{0x400, patternBytes(3000, 14)}}, lowerCaseLf32()},
        ValidShape{"UnalignedStartInsideOneBlock", {{0x123, patternBytes(0x200, 15)}}, {}},
        ValidShape{"EndsAtTheTopOfTheAddressSpace", {{0xFFFFF800, patternBytes(0x800, 16)}}, {}}),
    [](const testing::TestParamInfo<ValidShape>& info) { return std::string(info.param.name); });

// An expected line of the output: printed as it stands, or the text of an AppException as the
// image writer prints it (its source line number is not part of what a technician relies on).
struct Said {
    // The exact line, or only the message after the AppException prefix and line number.
    std::string text;
    // Set by appError, cleared by said.
    bool appException = false;
};

// An output line expected exactly as written.
Said said(const std::string& text) {
    return {text, false};
}
// An AppException line; its source line number is not checked.
Said appError(const std::string& message) {
    return {message, true};
}

// An AppException line must start with the prefix and end with "): " plus the message, with at
// least one character between them. So "Caught AppException: IntelHexParser (88): Invalid data"
// matches appError("Invalid data").
bool matches(const std::string& line, const Said& expected) {
    if (!expected.appException) return line == expected.text;
    const std::string prefix = "Caught AppException: IntelHexParser (";
    const std::string suffix = "): " + expected.text;
    return line.size() > prefix.size() + suffix.size() && line.compare(0, prefix.size(), prefix) == 0 &&
           line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// True when the expected lines appear in the output in this order.
bool saysInOrder(const std::string& output, const std::vector<Said>& expected) {
    // Each output line can satisfy at most one expected entry, and unrelated lines may come
    // between matches.
    std::istringstream lines(output);
    std::string line;
    size_t next = 0;
    while (next < expected.size() && std::getline(lines, line)) {
        // Greedy: the first line matching the next expected entry takes it, and the search for the
        // following entry starts after it.
        if (matches(line, expected[next])) ++next;
    }
    // True only when every expected entry was found, in order.
    return next == expected.size();
}

// A malformed file's text and the lines its conversion must print, in order, after the task's own
// line.
struct MalformedHex {
    const char* name;
    std::string text;
    std::vector<Said> output;
};

void PrintTo(const MalformedHex& value, std::ostream* os) {
    *os << value.name;
}

class Malformed : public testing::TestWithParam<MalformedHex> {};

// Every malformed input must fail with status 255 and print its lines in order. It must never
// report "Program bytes written", so no image was finished.
TEST_P(Malformed, FailsWithItsErrorAndStatus255) {
    testbench::TempDir dir("jaspet-bad");
    const std::string hex = dir / "bad.hex";
    testbench::WriteFile(hex, GetParam().text);
    const ProgramResult result = runJaspet({"-firmware-hex", hex});
    EXPECT_EQ(result.status, 255);
    std::vector<Said> expected{said("Running task: Intel HEX to binary")};
    expected.insert(expected.end(), GetParam().output.begin(), GetParam().output.end());
    EXPECT_TRUE(saysInOrder(result.out, expected)) << result.out;
    // Absence of this line means the conversion never reached the finishing step.
    EXPECT_EQ(result.out.find("Program bytes written"), std::string::npos);
}

// A type-0 record of `size` bytes at a 16-bit address, with the line end the HEX writer gives it.
std::string dataRecord(uint16_t address, size_t size = 16) {
    return hexRecord(0, address, patternBytes(size, address));
}

// Changes the last digit before the line end, so the checksum is always wrong: '0' becomes '1',
// and anything else becomes '0'. The line end stays as it was.
std::string withLastDigitChanged(std::string line) {
    const size_t digit = line.find_last_not_of("\r\n");
    line[digit] = line[digit] == '0' ? '1' : '0';
    return line;
}

// Removes `count` characters at `position`; used to make an odd digit count or a record shorter
// than its byte count says.
std::string withErased(std::string line, size_t position, size_t count) {
    return line.erase(position, count);
}

// Puts one character at `position`, for example a NUL inside the record's digits.
std::string withReplaced(std::string line, size_t position, char c) {
    line[position] = c;
    return line;
}

// Each input's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    JaspetHexInputs, Malformed,
    testing::Values(
        MalformedHex{"BadChecksum",
                     dataRecord(0) + withLastDigitChanged(dataRecord(0x10)) + endRecord(),
                     {said("Parse Error on line: 2"), appError("Invalid checksum encountered in file")}},
        MalformedHex{"OddDigitCount",
                     dataRecord(0) + withErased(dataRecord(0x10), 5, 1) + endRecord(),
                     {said("Parse Error on line: 2"), said("Error: Invalid byte format in data")}},
        MalformedHex{"NulByteInRecord",
                     withReplaced(dataRecord(0), 12, '\0') + endRecord(),
                     {said("Error: Invalid byte format in data")}},
        MalformedHex{"TruncatedRecord",
                     withErased(dataRecord(0), 9, 16) + endRecord(),
                     {said("Error: Not enough data bytes in line")}},
        MalformedHex{"FewerThanFourBytes",
                     ":000000\n" + endRecord(),
                     {said("Error: Invalid line format. Not enough bytes")}},
        MalformedHex{"LineLongerThanTheTextBuffer",
                     ":" + std::string(5000, '0') + "\n" + endRecord(),
                     {appError("Failed parsing any data lines and now out of buffer room. aborting")}},
        MalformedHex{"MoreThan512BytePairs",
                     ":" + std::string(1200, '0') + "\n" + endRecord(),
                     {said("Parse Error on line: 1"), appError("Invalid params!")}},
        MalformedHex{"UnknownRecordType",
                     dataRecord(0) + hexRecord(6, 0, {}) + endRecord(),
                     {said("Parse Error on line: 2"), appError("Unknown line format in file")}},
        MalformedHex{"ExtendedSegmentAddress",
                     hexRecord(2, 0, {0x10, 0x00}) + dataRecord(0) + endRecord(),
                     {appError("Extended segment address not supported")}},
        MalformedHex{"StartSegmentAddress",
                     dataRecord(0) + hexRecord(3, 0, {0, 0, 0, 1}) + endRecord(),
                     {appError("Start segment address not supported")}},
        MalformedHex{"UpperAddressOfOneByte",
                     hexRecord(4, 0, {0x08}) + dataRecord(0) + endRecord(),
                     {appError("Invalid data")}},
        MalformedHex{"StartAddressOfTwoBytes",
                     dataRecord(0) + hexRecord(5, 0, {0x01, 0x00}) + endRecord(),
                     {appError("Invalid data")}},
        MalformedHex{"MissingEndRecord",
                     dataRecord(0) + dataRecord(0x10),
                     {appError("No more input data and end marker not located (after line 2)")}},
        MalformedHex{"EndRecordWithoutLineEnd",
                     dataRecord(0) + ":00000001FF",
                     {appError("No more input data and end marker not located (after line 1)")}},
        MalformedHex{"RecordPassesFourGiB",
                     upperAddressRecord(0xFFFF) + dataRecord(0xFFF8) + endRecord(),
                     {said("Parse Error on line: 2"), appError("Data address passes the 4 GiB limit")}},
        MalformedHex{"FirstChunkPassesFourGiB",
                     upperAddressRecord(0xFFFF) + dataRecord(0xFF00) + endRecord(),
                     {appError("Data address passes the 4 GiB limit")}},
        MalformedHex{"BackwardJump",
                     dataRecord(0x100) + dataRecord(0) + endRecord(),
                     {said("Address moved backwards"), said("Parse Error on line: 2"),
                      appError("Not currently handled backward jumping")}},
        MalformedHex{
            "GapEndingOffABlockEdge",
            dataRecord(0) + dataRecord(0x2010) + endRecord(),
            {said("This write has jumped too far beyond our chunk."), appError("Invalid line address")}},
        MalformedHex{"UnalignedStartRunningPastItsBlock",
                     hexFile({{0x10, patternBytes(0x500, 1)}}, records(24)),
                     {said("Write is crossing chunks"), appError("Invalid line address")}},
        MalformedHex{"BlankLine",
                     dataRecord(0) + "\n" + endRecord(),
                     {said("Warning: missed starting on line: 2"), appError("Missed starting marker!")}},
        MalformedHex{
            "TwoColonsInOneLine",
            ":10000000:" + dataRecord(0) + endRecord(),
            {said("Parse Error on line: 1"), appError("Invalid file: Encountered ':' at least twice")}},
        MalformedHex{"NoProgramData",
                     hexRecord(5, 0, {0, 0, 1, 0}) + endRecord(),
                     {said("No actual program data in file")}}),
    [](const testing::TestParamInfo<MalformedHex>& info) { return std::string(info.param.name); });

// First the input is missing. Then the input is valid but the output name is taken by a folder.
// Both fail with 255 and a line naming the problem.
TEST(JaspetHexFiles, InputOrOutputThatCannotBeUsedFailsWithStatus255) {
    testbench::TempDir dir("jaspet-files");
    const std::string hex = dir / "firmware.hex";

    ProgramResult result = runJaspet({"-firmware-hex", hex});
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(result.out.find("\nFailed to open hex firmware file\n"), std::string::npos) << result.out;

    testbench::WriteFile(hex, hexFile({{0, patternBytes(64, 1)}}));
    // A folder at the output's name, so no image file can be created there.
    testbench::MakeDirs(hex + ".bin");
    result = runJaspet({"-firmware-hex", hex});
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(result.out.find("\nFailed to create output file: " + hex + ".bin\n"), std::string::npos)
        << result.out;
}

// What the folder holds at the output's name before the conversion.
enum class AtOutput { kNothing, kOldImage, kLinkToVictim, kLinkToMissingFile, kFolder };

// One situation at the output's name, the input to convert, and the outcome the run must have.
struct OutputCase {
    // Becomes the suffix of the test's name.
    const char* name;
    // What the output's name holds before the run.
    AtOutput before;
    bool goodInput;
    // Passed to runJaspet to simulate a disk that fills up after that many bytes.
    off_t fileSizeLimit;  // kNoFileSizeLimit, or a disk that fills up after that many bytes
    // Empty when the conversion succeeds; else a line of the output, which goes on with the
    // output's path when `namesTheOutput`.
    std::string failureLine;
    // Set when the path of the image being written follows `failureLine` in the output.
    bool namesTheOutput = false;
};

void PrintTo(const OutputCase& value, std::ostream* os) {
    *os << value.name;
}

// Names sorted, so the comparison does not depend on the order the directory lists them in.
std::vector<std::string> folderEntries(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// lstat inspects the link itself, not its target.
bool isSymlink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// lstat, so a link to a regular file does not count as one.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The output's name holds either what it held before or the whole new image: the image is
// written under another name and put in place only when complete, a link at the name is
// replaced and never followed, and nothing else is left in the folder.
class OutputName : public testing::TestWithParam<OutputCase> {
protected:
    // Writes the fixture's 8 KiB input and the victim file, then converts inputs in a separate
    // folder for the images a run must produce or keep.
    void SetUp() override {
        testbench::WriteFile(hex_, hexFile({{0x08000000, patternBytes(8192, 21)}}));
        testbench::WriteFile(victim_, kVictimText);
        // The image of the same input converted into a folder that holds nothing else, and an
        // image of other firmware from an earlier conversion.
        testbench::TempDir clean("jaspet-clean");
        // The same bytes as the input under test, so the clean image is exactly what a successful
        // run must produce.
        testbench::WriteFile(clean / "firmware.hex", testbench::ReadFile(hex_));
        testbench::WriteFile(clean / "old.hex", hexFile({{0, patternBytes(3000, 22)}}));
        // Converted in a folder with no link and no disk limit, so these images come from plain
        // runs.
        for (const char* input : {"firmware.hex", "old.hex"}) {
            const ProgramResult made = runJaspet({"-firmware-hex", clean / input});
            ASSERT_EQ(made.status, 0) << made.out;
        }
        // A successful run in any case must leave this image, byte for byte.
        newImage_ = testbench::ReadFile(clean / "firmware.hex.bin");
        oldImage_ = testbench::ReadFile(clean / "old.hex.bin");
        ASSERT_EQ(readImage(newImage_).fault, "");
        // Old and new images must differ; otherwise keeping and replacing the earlier image could
        // not be told apart.
        ASSERT_NE(newImage_, oldImage_);
    }

    // Written to the link's target. If the bytes are unchanged, the output was never written
    // through the link.
    static constexpr const char* kVictimText = "the victim's own bytes\n";
    // Holds only the input and, after a run, the output: any temporary file left behind shows up
    // as a third entry.
    testbench::TempDir dir_{"jaspet-out"};
    // Holds the link targets. It must still hold only the victim after any run.
    testbench::TempDir elsewhere_{"jaspet-elsewhere"};
    // The input under test.
    const std::string hex_ = dir_ / "firmware.hex";
    // The output path: the input's name plus ".bin".
    const std::string bin_ = hex_ + ".bin";
    // The file a link at the output points to.
    const std::string victim_ = elsewhere_ / "victim";
    // The image a clean conversion of the fixture's input produces.
    std::string newImage_;
    // An image of other firmware, placed at the output for the cases that keep or replace an
    // earlier image.
    std::string oldImage_;
};

// Sets up the output name, runs the conversion, then checks the name, both folders and the output
// for the expected outcome.
TEST_P(OutputName, HoldsTheOldContentOrTheWholeNewImage) {
    const OutputCase& c = GetParam();
    // Puts at the output's name what the case says it holds before the run.
    switch (c.before) {
        case AtOutput::kNothing:
            break;
        case AtOutput::kOldImage:
            testbench::WriteFile(bin_, oldImage_);
            break;
        case AtOutput::kLinkToVictim:
            ASSERT_EQ(symlink(victim_.c_str(), bin_.c_str()), 0);
            break;
        case AtOutput::kLinkToMissingFile:
            ASSERT_EQ(symlink((elsewhere_ / "missing").c_str(), bin_.c_str()), 0);
            break;
        case AtOutput::kFolder:
            testbench::MakeDirs(bin_);
            break;
    }
    if (!c.goodInput) {
        testbench::WriteFile(hex_, dataRecord(0) + withLastDigitChanged(dataRecord(0x10)) + endRecord());
    }

    // fileSizeLimit simulates a disk that fills up after that many bytes.
    const ProgramResult result = runJaspet({"-firmware-hex", hex_}, c.fileSizeLimit);

    // No case may write through a link. elsewhere_ must still hold only the victim, so the
    // dangling link's target was not created either.
    EXPECT_TRUE(testbench::ReadFile(victim_) == kVictimText) << "the link's target was written";
    EXPECT_EQ(folderEntries(elsewhere_.Path()), std::vector<std::string>{"victim"});
    const bool failed = !c.failureLine.empty();
    // A failed run on an empty name leaves only the input. Every other run leaves exactly the
    // input and the output name, with no temporary file beside them.
    if (failed && c.before == AtOutput::kNothing) {
        EXPECT_EQ(folderEntries(dir_.Path()), std::vector<std::string>{"firmware.hex"});
    } else {
        EXPECT_EQ(folderEntries(dir_.Path()), (std::vector<std::string>{"firmware.hex", "firmware.hex.bin"}));
    }
    // A successful run leaves a regular file holding exactly the clean image.
    if (!failed) {
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_TRUE(isRegularFile(bin_));
        EXPECT_TRUE(testbench::ReadFile(bin_) == newImage_) << "the image differs from a clean conversion";
        return;
    }
    EXPECT_EQ(result.status, 255);
    // The failure line must stand alone between line ends, with the output's path after it where
    // the case says so.
    const std::string line = c.failureLine + (c.namesTheOutput ? bin_ : std::string());
    EXPECT_NE(result.out.find("\n" + line + "\n"), std::string::npos) << result.out;
    // After a failure the name still holds what it held before: the old image unchanged, the link
    // still a link, the folder still a folder.
    switch (c.before) {
        case AtOutput::kNothing:
            break;
        case AtOutput::kOldImage:
            EXPECT_TRUE(isRegularFile(bin_));
            EXPECT_TRUE(testbench::ReadFile(bin_) == oldImage_) << "the earlier image was changed";
            break;
        case AtOutput::kLinkToVictim:
        case AtOutput::kLinkToMissingFile:
            EXPECT_TRUE(isSymlink(bin_));
            break;
        case AtOutput::kFolder:
            EXPECT_TRUE(std::filesystem::is_directory(bin_));
            break;
    }
}

// Far less than the 8 KiB image of the fixture's input.
constexpr off_t kAlmostFullDisk = 4096;

// Each case's name becomes the suffix of its test name. The full-disk cases cover a disk that
// fills up during writing.
INSTANTIATE_TEST_SUITE_P(
    JaspetHexOutput, OutputName,
    testing::Values(OutputCase{"NewImage", AtOutput::kNothing, true, kNoFileSizeLimit, ""},
                    OutputCase{"ReplacesAnEarlierImage", AtOutput::kOldImage, true, kNoFileSizeLimit, ""},
                    OutputCase{"ReplacesALinkAndLeavesItsTarget", AtOutput::kLinkToVictim, true,
                               kNoFileSizeLimit, ""},
                    OutputCase{"ReplacesADanglingLinkWithoutCreatingItsTarget", AtOutput::kLinkToMissingFile,
                               true, kNoFileSizeLimit, ""},
                    OutputCase{"MalformedInputLeavesNoFile", AtOutput::kNothing, false, kNoFileSizeLimit,
                               "Parse Error on line: 2"},
                    OutputCase{"MalformedInputKeepsTheEarlierImage", AtOutput::kOldImage, false,
                               kNoFileSizeLimit, "Parse Error on line: 2"},
                    OutputCase{"MalformedInputKeepsTheLink", AtOutput::kLinkToVictim, false, kNoFileSizeLimit,
                               "Parse Error on line: 2"},
                    // A full disk is a failure, not a finished image.
                    OutputCase{"FullDiskLeavesNoFile", AtOutput::kNothing, true, kAlmostFullDisk,
                               "Failed writing output file: ", true},
                    OutputCase{"FullDiskKeepsTheEarlierImage", AtOutput::kOldImage, true, kAlmostFullDisk,
                               "Failed writing output file: ", true},
                    OutputCase{"FullDiskKeepsTheLink", AtOutput::kLinkToVictim, true, kAlmostFullDisk,
                               "Failed writing output file: ", true},
                    OutputCase{"FolderAtTheName", AtOutput::kFolder, true, kNoFileSizeLimit,
                               "Failed to create output file: ", true}),
    [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace jaspettest
