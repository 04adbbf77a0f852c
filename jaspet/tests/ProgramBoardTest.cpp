// Runs jaspet -program-vuzaze against the simulated board's programming device.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HexText.h"
#include "RunProgram.h"
#include "testing/CaseNames.h"
#include "testing/ChildProcess.h"
#include "testing/SimBoard.h"
#include "testing/TempDir.h"

namespace jaspettest {
namespace {

using testbench::cases::operator<<;

constexpr uint32_t kFirst = 0xFEED001A;
constexpr uint32_t kData = 0xFEED001B;
constexpr uint32_t kEnd = 0xFEED001C;

// One packet of an image, written from the format alone.
struct Packet {
    // In a first packet, index holds the total packet count rather than a position (see
    // DataPacket).
    uint32_t magic;
    uint32_t index;
    uint32_t address;
    uint32_t length;
    uint32_t checksum;
    std::string data;

    // Each of the five words is written low byte first, giving the 20-byte header that starts
    // every packet.
    std::string Header() const {
        std::string bytes;
        for (uint32_t word : {magic, index, address, length, checksum})
            for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((word >> shift) & 0xFF);
        return bytes;
    }
    std::string Bytes() const { return Header() + data; }
};

// Returns the checksum that makes the data bytes plus the checksum sum to 0 mod 256. Data summing
// to 300 leaves 44, which gives 212; a sum already divisible by 256 gives 0, not 256, because of
// the outer % 256.
uint32_t Sum(const std::string& data) {
    unsigned sum = 0;
    for (char c : data) sum += static_cast<unsigned char>(c);
    return (256 - sum % 256) % 256;
}

// A first packet (p = 0) uses kFirst and carries the count in index; every other packet uses kData
// and its position. Address is p × 1024 whatever the length, and the byte pattern depends on p, so
// no two packets carry the same data.
Packet DataPacket(uint32_t position, uint32_t count, size_t length = 1024) {
    std::string data(length, '\0');
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>((i * 7 + position * 31) & 0xFF);
    return Packet{position == 0 ? kFirst : kData,
                  position == 0 ? count : position,
                  position * 1024,
                  static_cast<uint32_t>(length),
                  Sum(data),
                  data};
}

// The end marker has all-zero fields and no data, so it is a bare 20-byte header.
Packet EndPacket() {
    return Packet{kEnd, 0, 0, 0, 0, ""};
}

// n data packets and the end packet, as the converter writes them.
std::vector<Packet> GoodImage(uint32_t n) {
    std::vector<Packet> packets;
    for (uint32_t p = 0; p < n; ++p) packets.push_back(DataPacket(p, n));
    packets.push_back(EndPacket());
    return packets;
}

// Join gives the file content, while EachPacket gives the writes the device is expected to see,
// one per packet.
std::string Join(const std::vector<Packet>& packets) {
    std::string bytes;
    for (const Packet& p : packets) bytes += p.Bytes();
    return bytes;
}

std::vector<std::string> EachPacket(const std::vector<Packet>& packets) {
    std::vector<std::string> bytes;
    for (const Packet& p : packets) bytes.push_back(p.Bytes());
    return bytes;
}

bool Has(const std::string& out, const std::string& line) {
    return out.find(line) != std::string::npos;
}

class ProgramBoard : public ::testing::Test {
protected:
    // VELMORA_ROOT names the simulated board's root for the run; images go in the separate files_
    // tree.
    void SetUp() override { setenv("VELMORA_ROOT", board_.Root().c_str(), 1); }
    void TearDown() override { unsetenv("VELMORA_ROOT"); }

    std::string WriteImage(const std::string& bytes, const std::string& name = "firmware.bin") {
        testbench::WriteFile(files_ / name, bytes);
        return files_ / name;
    }

    testbench::SimBoard board_;
    testbench::TempDir files_{"jaspet-program"};
};

TEST_F(ProgramBoard, WritesOnePacketPerWriteAndReportsEachStepToTheProgressFile) {
    const std::vector<Packet> image = GoodImage(2);
    const std::string path = WriteImage(Join(image));
    const ProgramResult result = runJaspet({"-progress-file", files_ / "progress", "-program-vuzaze", path});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(board_.ProgramWrites(), EachPacket(image));
    // The image is three packets (two data packets and the end packet) after 1 and 4. Each packet
    // adds (100 − 4) / 3 = 32, giving 36, 68 and 100, and 100 is reported once more at the end.
    EXPECT_EQ(testbench::ReadFile(files_ / "progress"), "1\n4\n36\n68\n100\n100\n");
    EXPECT_TRUE(Has(result.out, "Opening bin file: " + path +
                                    "\nValidating binary file...\n"
                                    "Binary file validated.\n\n\nProgramming device...\n"))
        << result.out;
}

TEST_F(ProgramBoard, WithoutAWritableProgressFileProgressGoesToStdout) {
    const std::string path = WriteImage(Join(GoodImage(1)));
    // Runs twice, once with no -progress-file at all and once with one in a folder that does not
    // exist; both must fall back to stdout.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{},
          std::vector<std::string>{"-progress-file", "/nonexistent-folder/progress"}}) {
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"-program-vuzaze", path});
        const ProgramResult result = runJaspet(arguments);
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_TRUE(Has(result.out, "Progress: 1\n"));
        EXPECT_TRUE(Has(result.out, "Progress: 4\n"));
        // One data packet plus the end packet makes two packets, so each adds (100 − 4) / 2 = 48:
        // that gives 52, then 100, then the final 100.
        EXPECT_TRUE(Has(result.out, "Progress: 52\nProgress: 100\nProgress: 100\n")) << result.out;
    }
}

TEST_F(ProgramBoard, HexFileIsConvertedUnderVarVolatileThenProgrammed) {
    testbench::WriteFile(files_ / "fw.HEX", hexFile({{0, patternBytes(1500, 3)}}));
    const ProgramResult result =
        runJaspet({"-progress-file", files_ / "progress", "-program-vuzaze", files_ / "fw.HEX"});
    ASSERT_EQ(result.status, 0) << result.out;
    const std::string image = board_.UnitPath("/var/volatile/fw.HEX.bin");
    EXPECT_TRUE(Has(result.out, "Converting hex file: " + files_ / "fw.HEX" + " to binary\n"));
    EXPECT_TRUE(Has(result.out, "Opening bin file: " + image + "\n")) << result.out;
    const std::vector<std::string> writes = board_.ProgramWrites();
    ASSERT_EQ(writes.size(), 3u);
    // The three writes, joined, must equal the .bin file the conversion left under /var/volatile;
    // in the progress check, 38 and 69 are 8 + 30.67 and 8 + 61.33 cut to whole numbers.
    EXPECT_EQ(writes[0] + writes[1] + writes[2], testbench::ReadFile(image));
    // Conversion 1, opened 5, validated 8, then (100 - 8) / 3 per packet.
    EXPECT_EQ(testbench::ReadFile(files_ / "progress"), "1\n5\n8\n38\n69\n100\n100\n");
}

TEST_F(ProgramBoard, AShortDataPacketIsSummedAndSentAsItsLength) {
    std::vector<Packet> image = GoodImage(2);
    // The second packet has 512 data bytes and a checksum over those 512, so the test expects a
    // 532-byte write: the 20-byte header plus 512.
    image[1] = DataPacket(1, 2, 512);
    const std::string path = WriteImage(Join(image));
    const ProgramResult result = runJaspet({"-program-vuzaze", path});
    EXPECT_EQ(result.status, 0) << result.out;
    ASSERT_EQ(board_.ProgramWrites().size(), 3u);
    EXPECT_EQ(board_.ProgramWrites()[1].size(), 20u + 512u);
}

struct BrokenImage {
    const char* name;
    // bytes is a function, so each case builds its image only when the test runs; text is the
    // message the run must print.
    std::function<std::string()> bytes;
    std::string text;
};

class Broken : public ProgramBoard, public ::testing::WithParamInterface<BrokenImage> {};

TEST_P(Broken, FailsWithItsTextAndNothingReachesTheDevice) {
    // Every broken image must make the run exit 255 before the programming step starts, and no
    // write may reach the board.
    const ProgramResult result = runJaspet({"-program-vuzaze", WriteImage(GetParam().bytes())});
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(Has(result.out, GetParam().text)) << result.out;
    EXPECT_FALSE(Has(result.out, "Programming device...")) << result.out;
    EXPECT_TRUE(board_.ProgramWrites().empty());
}

// Builds a good image of n data packets (three by default), lets change alter the packet list,
// then joins it into file bytes.
std::string With(std::function<void(std::vector<Packet>&)> change, uint32_t n = 3) {
    std::vector<Packet> image = GoodImage(n);
    change(image);
    return Join(image);
}

// ShortFirstHeader keeps 12 of the 20 header bytes. NoEndPacket stops after packets 0 to 2, so the
// header of packet 3 is missing. EarlyEndPacket puts an end packet between packets 1 and 2.
// ShortData keeps packet 0 whole (20 + 1024 bytes) plus packet 1's header and 500 of its 1024 data
// bytes. ChecksumOffByOne keeps the checksum within 0 to 255.
INSTANTIATE_TEST_SUITE_P(
    Images, Broken,
    ::testing::Values(
        BrokenImage{"Empty", [] { return std::string(); }, "No bytes read!\nUnable to read header\n"},
        BrokenImage{"ShortFirstHeader", [] { return Join(GoodImage(1)).substr(0, 12); },
                    "Unable to read header\n"},
        BrokenImage{"FirstLength512", [] { return With([](auto& p) { p[0] = DataPacket(0, 3, 512); }); },
                    "Invalid header\n"},
        BrokenImage{"CountZero", [] { return With([](auto& p) { p[0].index = 0; }); }, "Invalid header\n"},
        BrokenImage{"CountAllOnes", [] { return With([](auto& p) { p[0].index = 0xFFFFFFFF; }); },
                    "Binary stream does not contain end marker!\n"},
        BrokenImage{"FirstMagicWrong", [] { return With([](auto& p) { p[0].magic = kData; }); },
                    "Invalid header\n"},
        BrokenImage{"NoEndPacket", [] { return With([](auto& p) { p.pop_back(); }); },
                    "No bytes read!\nUnable to read packet header: 3\n"},
        BrokenImage{"EarlyEndPacket",
                    [] { return With([](auto& p) { p.insert(p.begin() + 2, EndPacket()); }); },
                    "Invalid header\n"},
        BrokenImage{"DataPacketWithTheFirstMagic", [] { return With([](auto& p) { p[1].magic = kFirst; }); },
                    "Invalid header\n"},
        BrokenImage{"DataInTheEndPacketsPlace",
                    [] { return With([](auto& p) { p.back() = DataPacket(3, 3); }); },
                    "Binary stream does not contain end marker!\n"},
        BrokenImage{"EmptyDataPacket",
                    [] { return With([](auto& p) { p[1] = Packet{kData, 1, 1024, 0, 0, ""}; }); },
                    "Empty packet! P:1\n"},
        BrokenImage{"Oversize",
                    [] {
                        return With([](auto& p) {
                            // Adds one byte past the 1024 data bytes and sets length to 1025,
                            // leaving the checksum as computed over the old 1024 bytes.
                            p[1].data += "x";
                            p[1].length = 1025;
                        });
                    },
                    "Chunk size too big! P:1\n"},
        BrokenImage{"ShortData", [] { return Join(GoodImage(3)).substr(0, 20 + 1024 + 20 + 500); },
                    "Not enough actual data. P:1\n"},
        BrokenImage{"ChecksumOffByOne",
                    [] { return With([](auto& p) { p[2].checksum = (p[2].checksum + 1) % 256; }); },
                    "Invalid checksum at packet: 2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PathCase {
    const char* name;
    std::string path;
    std::string text;
};

class Paths : public ProgramBoard, public ::testing::WithParamInterface<PathCase> {};

TEST_P(Paths, AreRefusedBeforeAnythingIsRead) {
    // Each path must be refused with its message and exit 255 before any byte reaches the board.
    const ProgramResult result = runJaspet({"-program-vuzaze", GetParam().path});
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(Has(result.out, GetParam().text)) << result.out;
    EXPECT_TRUE(board_.ProgramWrites().empty());
}

// NoDot and OtherExtension fail on the name alone; MissingImage and MissingHex show that
// upper-case .BIN and lower-case .hex pass the name check and fail only when the file is opened.
INSTANTIATE_TEST_SUITE_P(
    Names, Paths,
    ::testing::Values(
        PathCase{"NoDot", "/nonexistent-folder/firmware", "Cannot determine file type, missing extension\n"},
        PathCase{"OtherExtension", "fw.txt", "Unknown file type: fw.txt\n"},
        // The extension runs from the last dot, slash included.
        PathCase{"TrailingSlash", "fw.hex/", "Unknown file type: fw.hex/\n"},
        PathCase{"MissingImage", "/nonexistent-folder/fw.BIN", "Failed opening binary file\n"},
        PathCase{"MissingHex", "/nonexistent-folder/fw.hex", "Failed to open hex firmware file\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramBoard, FailingWritesStopTheRunAtTheirPacket) {
    // Makes every board write fail; the expected text names errno 5 and packet 0, so the very
    // first write stops the run and no write is recorded.
    board_.FailProgramWrites();
    const ProgramResult result = runJaspet({"-program-vuzaze", WriteImage(Join(GoodImage(2)))});
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(Has(result.out, "Error 5: Input/output error\nFailed writing to dev node at packet: 0\n"))
        << result.out;
    EXPECT_TRUE(board_.ProgramWrites().empty());
}

// Without the driver's node (a plain tree, where an open that may create would make a file and
// "program" it) the run fails and leaves no file behind.
TEST(ProgramWithoutDevice, FailsAndCreatesNoNode) {
    testbench::TempDir root("jaspet-nodev");
    // A dev folder exists but holds no arm-program node, so an open that is allowed to create
    // would succeed here.
    testbench::MakeDirs(root / "dev");
    testbench::WriteFile(root / "firmware.bin", Join(GoodImage(1)));
    setenv("VELMORA_ROOT", root.Path().c_str(), 1);
    const ProgramResult result = runJaspet({"-program-vuzaze", root / "firmware.bin"});
    unsetenv("VELMORA_ROOT");
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(Has(result.out, "Failed opening program interface\n")) << result.out;
    // A nonzero result from access means the run created no dev/arm-program.
    EXPECT_NE(access((root / "dev/arm-program").c_str(), F_OK), 0);
}

// The programming device played by a FIFO whose reader the test holds and reads only when it
// wants: a driver that takes a few packets and then stops taking any, or goes away.
class SlowDevice : public ::testing::Test {
protected:
    void SetUp() override {
        testbench::MakeDirs(root_ / "dev");
        ASSERT_EQ(mkfifo(device_.c_str(), 0600), 0);
        // Opening the read end first, non-blocking, gives the program's open for writing a reader
        // to find; the test then reads only when it chooses.
        reader_ = open(device_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader_, 0);
        // A page or so: a few packets fit, the next ones wait for the reader.
        ASSERT_GT(fcntl(reader_, F_SETPIPE_SZ, 4096), 0);
        // Twelve packets of 1044 bytes (20 + 1024) come to 12528 bytes, several times the pipe
        // size set above, so the writer must stall until the test reads.
        testbench::WriteFile(image_, Join(GoodImage(kPackets)));
        setenv("VELMORA_ROOT", root_.Path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VELMORA_ROOT");
        if (reader_ >= 0) close(reader_);
    }

    testbench::ChildProcess StartJaspet(const std::string& output) {
        // Starts the run as a separate process with VELMORA_ROOT set and its output going to the
        // given file, so the test can act while the run is blocked.
        return testbench::ChildProcess({jaspetPath(), "-program-vuzaze", image_},
                                       {{{"VELMORA_ROOT", root_.Path()}}, {}}, output);
    }
    // The run has reached the device: packets wait in the FIFO.
    bool PacketsWaiting() {
        // Returns true once the FIFO has readable bytes within the bound, which means the run has
        // opened the device and written to it.
        return testbench::WaitUntil(testbench::Bound(20000), [this] {
            pollfd fifo{reader_, POLLIN, 0};
            return poll(&fifo, 1, 0) > 0;
        });
    }
    std::string Drain() {
        std::string bytes;
        char buffer[4096];
        // The descriptor is non-blocking, so the loop ends when read returns 0 (no writer left) or
        // −1 (EAGAIN: empty while a writer is still open).
        for (ssize_t n; (n = read(reader_, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
        return bytes;
    }

    static constexpr uint32_t kPackets = 12;
    testbench::TempDir root_{"jaspet-device"};
    const std::string device_ = root_ / "dev/arm-program";
    const std::string image_ = root_ / "firmware.bin";
    int reader_ = -1;
};

TEST_F(SlowDevice, ThatStopsReadingEndsTheRunAfterItsTimeOut) {
    // The test never reads here, so the run fills the pipe and then waits for room that never
    // comes.
    const ProgramResult result = runJaspet({"-program-vuzaze", image_});
    EXPECT_EQ(result.status, 255) << result.out;
    const std::string stalled =
        "Programming device took no data for 10 s\nFailed writing to dev node at packet: ";
    const size_t at = result.out.find(stalled);
    ASSERT_NE(at, std::string::npos) << result.out;
    EXPECT_FALSE(Has(result.out, "Progress: 100\n")) << result.out;
    // The packets before the one that waited reached the device whole, and nothing of that one.
    const int packet = std::atoi(result.out.c_str() + at + stalled.size());
    EXPECT_GT(packet, 0);
    EXPECT_LT(packet, static_cast<int>(kPackets));
    EXPECT_EQ(Drain(), Join(GoodImage(kPackets)).substr(0, packet * (20 + 1024)));
}

TEST_F(SlowDevice, ThatGoesAwayEndsTheRunWithAMessageNotASignal) {
    testbench::ChildProcess run = StartJaspet(root_ / "out");
    ASSERT_TRUE(PacketsWaiting());
    // Closing the only reader while the run waits makes its next write fail with EPIPE; the run
    // must still exit with 255 rather than die of a signal.
    close(reader_);
    reader_ = -1;
    const std::optional<testbench::ExitStatus> status = run.WaitExit(testbench::Bound(20000));
    ASSERT_TRUE(status);
    const std::string out = testbench::ReadFile(root_ / "out");
    EXPECT_TRUE(status->ExitedWith(255)) << status->Describe() << "\n" << out;
    EXPECT_TRUE(Has(out,
                    "Error 32: Broken pipe\nProgramming device went away\n"
                    "Failed writing to dev node at packet: "))
        << out;
}

TEST_F(SlowDevice, IsHeldByOneRunAndASecondRunIsRefused) {
    testbench::ChildProcess first = StartJaspet(root_ / "first");
    ASSERT_TRUE(PacketsWaiting());
    // Runs while the first run holds the device; it validates the image and reaches programming,
    // then is refused.
    const ProgramResult second = runJaspet({"-program-vuzaze", image_});
    EXPECT_EQ(second.status, 255) << second.out;
    EXPECT_TRUE(Has(second.out,
                    "Binary file validated.\n\n\nProgramming device...\n"
                    "Program interface is in use by another programming run\n"))
        << second.out;

    // The first run goes on where it waited and is the only one the device heard.
    std::string received;
    std::optional<testbench::ExitStatus> status;
    // Keeps draining while waiting so the blocked first run can finish; a final Drain after it
    // exits picks up whatever it wrote last.
    testbench::WaitUntil(testbench::Bound(20000), [&] {
        received += Drain();
        status = first.Status();
        return status.has_value();
    });
    received += Drain();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->ExitedWith(0)) << status->Describe() << "\n" << testbench::ReadFile(root_ / "first");
    // The whole image must arrive exactly once, with no byte from the refused run mixed in.
    EXPECT_EQ(received, Join(GoodImage(kPackets)));
}

// A conversion stopped halfway (its HEX file a FIFO that the test feeds only in part) leaves no
// temporary image behind, and the signal still ends the run.
class StoppedConversion : public ::testing::TestWithParam<int> {};

TEST_P(StoppedConversion, RemovesTheTemporaryImage) {
    testbench::TempDir root("jaspet-stop");
    const std::string folder = root / "var/volatile";
    testbench::MakeDirs(folder);
    const std::string hex = root / "fw.hex";
    ASSERT_EQ(mkfifo(hex.c_str(), 0600), 0);
    // O_RDWR on a FIFO opens without waiting for a reader and keeps a writer open, so the
    // converter reads half the text and then waits for more instead of reaching end of file.
    const int feed = open(hex.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    const std::string text = hexFile({{0, patternBytes(8192, 5)}});
    const std::string half = text.substr(0, text.size() / 2);
    // Only half the HEX text is supplied, and since no reader exists yet, this write must fit in
    // the pipe's buffer.
    ASSERT_EQ(write(feed, half.data(), half.size()), static_cast<ssize_t>(half.size()));

    testbench::ChildProcess run({jaspetPath(), "-program-vuzaze", hex}, {{{"VELMORA_ROOT", root.Path()}}, {}},
                                root / "out");
    // Lists the names in var/volatile other than . and .., and returns an empty list if the folder
    // cannot be opened.
    const auto names = [&folder] {
        std::vector<std::string> found;
        if (DIR* dir = opendir(folder.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") found.push_back(name);
            }
            closedir(dir);
        }
        return found;
    };
    // The temporary image is there while the converter waits for the rest of its input.
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(20000), [&] { return !names().empty(); }));
    // The signal is sent while the temporary image exists; the run must die of this same signal
    // and leave the folder empty.
    run.Signal(GetParam());
    const std::optional<testbench::ExitStatus> status = run.WaitExit(testbench::Bound(20000));
    // The feed is closed only after the run has ended, so the converter never sees end of input.
    close(feed);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, GetParam()) << status->Describe() << "\n" << testbench::ReadFile(root / "out");
    EXPECT_EQ(names(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedConversion, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(strsignal(info.param)); });

struct ProgressPath {
    const char* name;
    // Puts something at the progress path, given the path of a file that must stay as it is.
    std::function<void(const std::string& path, const std::string& target)> make;
    bool readerHeld = false;  // the test holds the progress path open for reading
};

class OddProgressFile : public ProgramBoard, public ::testing::WithParamInterface<ProgressPath> {};

// Written into neither (a link's target kept, a FIFO never waited on): progress goes to stdout.
TEST_P(OddProgressFile, IsRefusedAndTheRunGoesOn) {
    const std::string progress = files_ / "progress";
    const std::string target = files_ / "target";
    testbench::WriteFile(target, "kept\n");
    GetParam().make(progress, target);
    // For FifoWithAReader, a reader is held open so that opening the FIFO for writing could
    // succeed; the run must refuse it anyway.
    const int reader = GetParam().readerHeld ? open(progress.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    const ProgramResult result =
        runJaspet({"-progress-file", progress, "-program-vuzaze", WriteImage(Join(GoodImage(1)))});
    if (reader >= 0) close(reader);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(Has(result.out, "*** Unable to open progress output - proceeding anyway ***\n"))
        << result.out;
    EXPECT_TRUE(Has(result.out, "Progress: 100\n")) << result.out;
    // The target keeps its content and no target.new appears, so neither link led the run to write
    // to or create a file.
    EXPECT_EQ(testbench::ReadFile(target), "kept\n");
    EXPECT_NE(access((target + ".new").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OddProgressFile,
    ::testing::Values(ProgressPath{"Link",
                                   [](const std::string& path, const std::string& target) {
                                       // Makes a link to an existing file.
                                       ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
                                   }},
                      ProgressPath{"DanglingLink",
                                   [](const std::string& path, const std::string& target) {
                                       // Makes a link whose target does not exist yet; creating a
                                       // file through it would make target.new.
                                       ASSERT_EQ(symlink((target + ".new").c_str(), path.c_str()), 0);
                                   }},
                      ProgressPath{"FifoWithoutReader",
                                   [](const std::string& path, const std::string&) {
                                       // Makes a FIFO with no reader, where an open for writing
                                       // that waited would hang the run.
                                       ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                                   }},
                      ProgressPath{"FifoWithAReader",
                                   [](const std::string& path, const std::string&) {
                                       ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                                   },
                                   true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace jaspettest
