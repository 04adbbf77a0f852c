// jaspet -program-pic as a whole program, and the globals it shares with the board library.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "HexText.h"
#include "PicResponder.h"
#include "RunProgram.h"
#include "testing/TempDir.h"

namespace jaspettest {
namespace {

class PicProgram : public ::testing::Test {
protected:
    // Each test gets its own temporary tree, and VELMORA_ROOT names that tree, which is the same
    // root handed to PicResponder for its dev/arm-comms; TearDown clears the variable so later
    // tests in the process do not inherit it.
    void SetUp() override { setenv("VELMORA_ROOT", root_.Path().c_str(), 1); }
    void TearDown() override { unsetenv("VELMORA_ROOT"); }
    testbench::TempDir root_{"jaspet-pic-program"};
};

TEST_F(PicProgram, UpdatesTheChargerAndExitsZero) {
    // With the default Acknowledge answer, every request gets the result byte 0, so the update can
    // run to completion.
    PicResponder link(root_.Path());
    const std::string path = root_ / "pelko_charger_user_3_1_4.hex";
    // The file holds one 16-byte data record and the end record; the expected output reports
    // device 3 and versions 3, 1, 4 taken from the file name, and every request below must carry
    // device 3.
    testbench::WriteFile(path, hexRecord(0, 0, patternBytes(16, 3)) + endRecord());
    const ProgramResult result = runJaspet({"-program-pic", path});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out, "Running task: PIC Bootloader\nChecking File Name\nOpened file [" + path +
                              "]\nParsed Info. Dev: 3, Versions: 0003, 0001, 0004\n"
                              "Completed Pelko Charger Code Update\n");
    const std::vector<PicRequest> requests = link.Requests();
    ASSERT_EQ(requests.size(), 5u);
    // Commands must arrive in exactly the order 0, 2, 4, 3, 1; a reordering or an extra request
    // fails the size check or the per-index check.
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].device, 3);
        EXPECT_EQ(requests[i].command, std::vector<int>({0, 2, 4, 3, 1})[i]);
    }
}

TEST_F(PicProgram, ASilentTargetEndsTheRunWith255) {
    // The answer returns no messages for any request, so the program hears nothing after its first
    // request and must give up on its own.
    PicResponder link(root_.Path(), [](const PicRequest&) { return std::vector<testbench::arm::Bytes>{}; });
    const std::string path = root_ / "pelko_base_user_1_0_0.hex";
    testbench::WriteFile(path, endRecord());
    const ProgramResult result = runJaspet({"-program-pic", path});
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(result.out.find("PicUpdateErr: Timed out waiting for ARM Comm FD.\n"), std::string::npos)
        << result.out;
    // Exactly one request was sent, so the run stopped at the first unanswered request instead of
    // going on.
    EXPECT_EQ(link.Requests().size(), 1u);
}

// The board library binds to these names in the program's dynamic symbol table: each one
// defined there, four bytes, Cmd and GpsPicVersion zero (.bss) and GpsPicMode 254.
TEST(JaspetExports, CmdGpsPicModeAndGpsPicVersion) {
    // -D reads the dynamic symbol table, -S adds the size column, and --defined-only drops
    // undefined imports, so a name found here is defined by the program itself.
    const ProgramResult symbols = runProgram({"nm", "-D", "-S", "--defined-only", jaspetPath()});
    ASSERT_EQ(symbols.status, 0) << symbols.err;
    struct Expected {
        const char* name;
        const char* type;
    } rows[] = {{"Cmd", "B"}, {"GpsPicMode", "D"}, {"GpsPicVersion", "B"}};
    for (const Expected& row : rows) {
        std::istringstream lines(symbols.out);
        std::string address, size, type, name;
        bool found = false;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            // A line without the size column has only three fields, so the fourth extraction fails
            // and the line is skipped rather than misread.
            if (words >> address >> size >> type >> name && name == row.name) {
                found = true;
                break;
            }
        }
        ASSERT_TRUE(found) << row.name << " is not exported:\n" << symbols.out;
        EXPECT_EQ(std::stoul(size, nullptr, 16), 4u) << row.name;
        EXPECT_EQ(type, row.type) << row.name;
        // Only the initialized symbol (type D) has bytes in the file to inspect; the .bss ones
        // start at zero.
        if (type != "D") continue;
        const unsigned long at = std::stoul(address, nullptr, 16);
        std::ostringstream start, stop;
        // The dump covers the four bytes [at, at + 4) of .data, where the value 254 shows up as
        // the byte group fe000000.
        start << "--start-address=0x" << std::hex << at;
        stop << "--stop-address=0x" << std::hex << at + 4;
        const ProgramResult bytes =
            runProgram({"objdump", "-s", "-j", ".data", start.str(), stop.str(), jaspetPath()});
        ASSERT_EQ(bytes.status, 0) << bytes.err;
        // Little-endian on both the host and the unit.
        EXPECT_NE(bytes.out.find(" fe000000 "), std::string::npos) << bytes.out;
    }
}

}  // namespace
}  // namespace jaspettest
