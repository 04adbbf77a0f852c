/*
 * Tests Merrow's reading and writing of the identity file, a text of key=value lines at
 * etc/velmora/identity under the directory that VELMORA_ROOT names. Each test writes or places
 * something at that path, then calls the getters, the setters or WriteIdentity and checks the
 * values returned, the file's bytes or the log. Together the tests pin down empty results for a
 * missing file, strict number parsing, setters that keep other keys, refused values, and a refusal
 * to read or replace anything that is not a regular file of at most 65536 bytes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "base/Log.h"
#include "merrow/Merrow.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"

namespace {

// Each test gets its own temporary root with etc/velmora created, exported as VELMORA_ROOT and
// removed again in TearDown, so no test sees another's identity file.
class MerrowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The final 1 makes setenv overwrite a value left from an earlier test.
        setenv("VELMORA_ROOT", root_.Path().c_str(), 1);
        testbench::MakeDirs(root_ / "etc/velmora");
    }
    void TearDown() override { unsetenv("VELMORA_ROOT"); }
    void WriteIdentityText(const std::string& text) {
        testbench::WriteFile(root_ / "etc/velmora/identity", text);
    }
    std::string IdentityText() const { return testbench::ReadFile(root_ / "etc/velmora/identity"); }

    testbench::TempDir root_{"merrow"};
};

// Nothing is written, so the file is absent: strings come back empty, numbers zero, the resolution
// (0, 0) and flags false.
TEST_F(MerrowTest, MissingFileGivesEmptyValues) {
    EXPECT_EQ(Merrow::ThisCCU::SerialNumber(), "");
    EXPECT_EQ(Merrow::ThisModel::DisplayName(), "");
    EXPECT_EQ(Merrow::ThisCCU::RadioType(), 0);
    EXPECT_EQ(Merrow::ThisModel::DisplayResolution(), std::make_pair(0, 0));
    EXPECT_FALSE(Merrow::ThisModel::HasGPS());
}

TEST_F(MerrowTest, ReadsEveryKeyAndIgnoresWhatIsNotAKey) {
    // The first lines end in CRLF, yet the serial comes back without the carriage return; the
    // comment line, the line without '=' and "=orphan" are skipped without disturbing the keys
    // around them.
    WriteIdentityText(
        "# unit 7\r\nserial_number=TE12345678\r\nmodel=TESK\nradio_type=1\ncpu_frequency=996\n"
        "hardware_revision=B2\nsom_model=imx6 dual\ndisplay_width=800\ndisplay_height=480\n"
        "custom_keyboard=1\ngps=0\nno equals sign\n=orphan\n");
    EXPECT_EQ(Merrow::ThisCCU::SerialNumber(), "TE12345678");
    EXPECT_EQ(Merrow::ThisModel::DisplayName(), "TESK");
    EXPECT_EQ(Merrow::ThisCCU::RadioType(), 1);
    EXPECT_EQ(Merrow::ThisCCU::CpuFrequency(), 996);
    EXPECT_EQ(Merrow::ThisCCU::HardwareRevision(), "B2");
    EXPECT_EQ(Merrow::ThisCCU::SOMModel(), "imx6 dual");
    EXPECT_EQ(Merrow::ThisModel::DisplayResolution(), std::make_pair(800, 480));
    EXPECT_TRUE(Merrow::ThisModel::HasCustomKeyboard());
    EXPECT_FALSE(Merrow::ThisModel::HasGPS());
}

TEST_F(MerrowTest, NumbersThatDoNotParseWholeAreZero) {
    // Trailing letters, an empty value and a number too large for the result each read as 0, not
    // as a partial parse.
    for (const char* text : {"radio_type=1x\n", "radio_type=\n", "radio_type=99999999999\n"}) {
        WriteIdentityText(text);
        EXPECT_EQ(Merrow::ThisCCU::RadioType(), 0) << text;
    }
}

TEST_F(MerrowTest, SettersKeepTheOtherKeysAndEachReadSeesTheNewValue) {
    WriteIdentityText("serial_number=OLD\ngps=1\n");
    EXPECT_EQ(Merrow::ThisCCU::SerialNumber(), "OLD");
    ASSERT_TRUE(Merrow::ThisCCU::SetSerialNumber("BR00000001"));
    ASSERT_TRUE(Merrow::ThisCCU::SetModel("BRELL"));
    EXPECT_EQ(Merrow::ThisCCU::SerialNumber(), "BR00000001");
    EXPECT_EQ(Merrow::ThisModel::DisplayName(), "BRELL");
    EXPECT_TRUE(Merrow::ThisModel::HasGPS());
    // The rewrite keeps gps, which no setter touched, and puts the keys in key order, one per
    // line.
    EXPECT_EQ(IdentityText(), "gps=1\nmodel=BRELL\nserial_number=BR00000001\n");
}

TEST_F(MerrowTest, AValueThatWouldForgeAnotherKeyIsRefused) {
    WriteIdentityText("serial_number=OLD\n");
    // The newline would add a second line reading model=MARN; the NUL and the key holding '=' are
    // refused too, and the file stays byte for byte as written.
    EXPECT_FALSE(Merrow::ThisCCU::SetSerialNumber("X\nmodel=MARN"));
    EXPECT_FALSE(Merrow::ThisCCU::SetModel(std::string("A\0B", 3)));
    EXPECT_FALSE(Merrow::WriteIdentity({{"a=b", "1"}}));
    EXPECT_EQ(IdentityText(), "serial_number=OLD\n");
}

TEST_F(MerrowTest, AFailedRenameLeavesNoTemporary) {
    // A folder where the file should be: the rename fails even for root.
    testbench::MakeDirs(root_ / "etc/velmora/identity/inner");
    EXPECT_FALSE(Merrow::ThisCCU::SetSerialNumber("NEW"));
    const std::string folder = root_ / "etc/velmora";
    // ls -A also counts hidden entries, so exactly one entry means only the identity folder
    // remains and no temporary from the failed write.
    EXPECT_EQ(std::system(("test $(ls -A " + folder + " | wc -l) -eq 1").c_str()), 0);
}

TEST_F(MerrowTest, AMissingFolderFailsTheSetter) {
    // Removing etc takes etc/velmora with it, leaving the setter no folder to write into.
    testbench::RemoveTree(root_ / "etc");
    EXPECT_FALSE(Merrow::ThisCCU::SetSerialNumber("NEW"));
}

// Every daemon reads the identity file on its loop: what stands there in place of a file is no
// identity, and the read comes back at once.
TEST_F(MerrowTest, OnlyARegularFileOfBoundedSizeIsAnIdentity) {
    const std::string path = root_ / "etc/velmora/identity";
    const std::string real = root_ / "etc/velmora/real";
    testbench::WriteFile(real, "serial_number=161-000001\n");
    // A FIFO, whose open would wait for a writer; a link to the endless /dev/zero; a link to a
    // valid file, still refused as a link; a regular file of 25 + 65536 bytes.
    const std::function<void()> places[] = {
        [&] { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
        [&] { std::filesystem::create_symlink("/dev/zero", path); },
        [&] { std::filesystem::create_symlink(real, path); },
        [&] { WriteIdentityText("serial_number=161-000001\n" + std::string(64 * 1024, '#')); },
    };
    for (const auto& place : places) {
        std::filesystem::remove(path);
        place();
        // The read runs on its own thread so that one that blocks fails the test instead of
        // hanging it.
        auto read = std::async(std::launch::async, [] { return Merrow::ThisCCU::SerialNumber(); });
        if (read.wait_for(testbench::Bound(10000)) != std::future_status::ready) {
            const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked open go
            if (writer >= 0) close(writer);
            ADD_FAILURE() << "the read waited on what stands at the identity file";
        }
        EXPECT_EQ(read.get(), "");
    }
    // 25 + 61440 bytes is under the 65536 limit, so the same serial line is read here.
    WriteIdentityText("serial_number=161-000001\n" + std::string(60 * 1024, '#'));
    EXPECT_EQ(Merrow::ThisCCU::SerialNumber(), "161-000001");
}

// What stands there in place of a readable file is kept as it is: a write would replace the keys
// it may hold (the display sizes, the revisions) with the serial and model alone. Its state is
// logged when it changes, not at every read.
TEST_F(MerrowTest, AnUnreadableIdentityIsNeitherEmptyNorWrittenOver) {
    const std::string path = root_ / "etc/velmora/identity";
    const std::string real = root_ / "etc/velmora/real";
    const std::string full = "serial_number=161-000001\ncpu_frequency=800\ndisplay_width=1024\n";
    testbench::WriteFile(real, full);
    struct Place {
        const char* name;
        std::function<void()> make;
        const char* refusal;
    };
    const Place places[] = {
        {"link", [&] { std::filesystem::create_symlink(real, path); }, "a symbolic link"},
        {"fifo", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, "not a regular file"},
        {"too large", [&] { WriteIdentityText(full + std::string(64 * 1024, '#')); },
         "larger than 65536 bytes"},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        std::filesystem::remove(path);
        place.make();
        struct stat before {};
        // lstat records the link itself, not its target, so the inode and size checked after the
        // setters show the entry was not replaced.
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        base::LogCapture log;
        EXPECT_EQ(Merrow::IdentityUnreadable(), place.refusal);
        EXPECT_TRUE(Merrow::ReadIdentityFile().Unreadable());
        for (int read = 0; read < 5; ++read) EXPECT_EQ(Merrow::ThisCCU::SerialNumber(), "");
        // Five reads but one log line: the state is logged when it changes, and each iteration
        // captures the log afresh.
        EXPECT_EQ(log.Count("is not read: "), 1u);
        EXPECT_FALSE(Merrow::ThisCCU::SetSerialNumber("164-000002"));
        EXPECT_FALSE(Merrow::ThisCCU::SetModel("BRELL"));
        EXPECT_TRUE(log.Contains("cannot be read"));
        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        // The link's target keeps its three keys as well.
        EXPECT_EQ(testbench::ReadFile(real), full);
    }
    std::filesystem::remove(path);
    base::LogCapture log;
    EXPECT_EQ(Merrow::IdentityUnreadable(), "");
    EXPECT_FALSE(Merrow::ReadIdentityFile().Unreadable());
    EXPECT_TRUE(Merrow::ReadIdentityFile().missing);
    // Across these three calls the return to a readable state is logged once.
    EXPECT_EQ(log.Count("is read again"), 1u);
    // A missing file is an empty identity: the first serial creates it.
    EXPECT_TRUE(Merrow::ThisCCU::SetSerialNumber("164-000002"));
    EXPECT_EQ(IdentityText(), "serial_number=164-000002\n");
}

}  // namespace
