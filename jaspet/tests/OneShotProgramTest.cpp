// The interface and version tasks as whole programs on the simulated board.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "RunProgram.h"
#include "testing/SimBoard.h"

namespace jaspettest {
namespace {

// Each test gets its own simulated board, and VELMORA_ROOT points at its root so the program runs
// against the board's files.
class OneShot : public ::testing::Test {
protected:
    // The 1 makes setenv replace any value set outside the test; TearDown removes it so it does
    // not reach later tests.
    void SetUp() override { setenv("VELMORA_ROOT", board_.Root().c_str(), 1); }
    void TearDown() override { unsetenv("VELMORA_ROOT"); }
    testbench::SimBoard board_;
};

TEST_F(OneShot, VersionPrintsTheBoardsSoftwareVersion) {
    const ProgramResult result = runJaspet({"-version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Running task: Arm-gen_util test\nVuzuru Version: 3.2.17\n");
}

TEST_F(OneShot, InterfaceRunsToItsEndWithItsPauses) {
    const ProgramResult result = runJaspet({"-interface"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("Running task: Arm-interface test\nGetting Version: 3.2.17\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Current lcd state: 1. Turning LCD back on\n"), std::string::npos)
        << result.out;
    // The board records writes in order: the overlay count goes on then off, and backlight power
    // goes to 4 then back to 0.
    EXPECT_EQ(board_.WritesTo("count"), (std::vector<std::string>{"overlay:1", "overlay:0"}));
    EXPECT_EQ(board_.BacklightWritesTo("bl_power"), (std::vector<std::string>{"4", "0"}));
}

TEST_F(OneShot, ABoardExceptionEndsTheInterfaceTaskWith255) {
    // The first overlay write fails, so the task ends with 255 before it makes any backlight
    // write.
    board_.FailWrites("count");
    const ProgramResult result = runJaspet({"-interface"});
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(result.out.find("Running Reel Overlay Testing...Overlay On\nCaught unknown error\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(board_.BacklightWritesTo("bl_power").empty());
}

}  // namespace
}  // namespace jaspettest
