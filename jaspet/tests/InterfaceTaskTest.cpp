// The interface and version tasks on the simulated board, with the pauses recorded instead of
// slept.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ArmInterfaceTask.h"
#include "common/Exception.h"
#include "testing/SimBoard.h"

namespace {

// Each test gets a fresh simulated board, and VELMORA_ROOT points at its root only for the length
// of the test.
class InterfaceTask : public ::testing::Test {
protected:
    void SetUp() override { setenv("VELMORA_ROOT", board_.Root().c_str(), 1); }
    void TearDown() override { unsetenv("VELMORA_ROOT"); }

    std::string Run() {
        // The pause callback records the seconds asked for, so the task never sleeps.
        ArmInterfaceTask task([this](unsigned seconds) { pauses_.push_back(seconds); });
        testing::internal::CaptureStdout();
        // Every run in these tests is expected to return 0.
        EXPECT_EQ(task.run(), 0);
        return testing::internal::GetCapturedStdout();
    }
    static bool Has(const std::string& out, const std::string& text) {
        return out.find(text) != std::string::npos;
    }

    testbench::SimBoard board_;
    std::vector<unsigned> pauses_;
};

TEST_F(InterfaceTask, PrintsTheReadoutThenRunsOverlayAndLcd) {
    const std::string out = Run();
    EXPECT_TRUE(Has(out,
                    "Getting Version: 3.2.17\nGetting state: Mode: 1 Powerup Key: 3 Flt State: 0x200\n"
                    "Getting power states: States: 0:1 1:1 2:1 3:1 4:0 \nKeypad:\n\tKey: 0 State: 0\n"))
        << out;
    EXPECT_TRUE(Has(out, "\tKey: 19 State: 0\n\n\tLed: 0 State: 0\n"));
    EXPECT_TRUE(Has(out,
                    "\tLed: 4 State: 1\nCount:\n\tMode: 0 Count value: 1234 Sonde State: 0 ATEX Modee: 0\n"
                    "Getting Battery info\nRight Battery Information\nPelko Type: "));
    EXPECT_TRUE(
        Has(out,
            "SN: VB2318004211\nManu Date: 20230512\nCapacity: 6800\nCharge Discharge cycle: 42\n"
            "Bat Vs: 3\nBat Hw: 2\nBat Update Self Vs: 17\nBat Update itf Vs: 5\nBat Update chrg Vs: 9\n"
            "Left Battery Information\n"))
        << out;
    EXPECT_TRUE(
        Has(out,
            "\n\nRunning Reel Overlay Testing...Overlay On\n\n\n...Overlay Off\n\n\nRunning unrelated "
            "system tests now...\nCurrent lcd state: 1\n"))
        << out;
    // The overlay is written on and then off, in that order.
    EXPECT_EQ(board_.WritesTo("count"), (std::vector<std::string>{"overlay:1", "overlay:0"}));
    // On: off for the pause, then on again.
    EXPECT_EQ(board_.BacklightWritesTo("bl_power"), (std::vector<std::string>{"4", "0"}));
    // There are four pauses of 2 seconds each.
    EXPECT_EQ(pauses_, (std::vector<unsigned>{2, 2, 2, 2}));
}

TEST_F(InterfaceTask, AnLcdOffAtStartIsSwitchedOnAndLeftOn) {
    // A bl_power of 4 reads as off, so the start has to switch the LCD on.
    board_.SetBacklightAttribute("bl_power", "4\n");
    const std::string out = Run();
    EXPECT_TRUE(Has(out, "Current lcd state: 0\n")) << out;
    // Both writes are "0": the LCD is switched on at start and not switched off again.
    EXPECT_EQ(board_.BacklightWritesTo("bl_power"), (std::vector<std::string>{"0", "0"}));
}

TEST_F(InterfaceTask, FailedReadsPrintTheirLinesAndTheRestRuns) {
    board_.RemoveAttribute("left_battery");
    board_.RemoveAttribute("power");
    board_.RemoveAttribute("keys");
    // A state attribute in this form reads as a failure, like the removed attributes do.
    board_.SetAttribute("state", "flt_video_recv:1\n3\n");
    const std::string out = Run();
    EXPECT_TRUE(Has(out, "Getting state: failed\nGetting power states: failed\nKeypad:\n")) << out;
    EXPECT_TRUE(Has(out, "\tFailed getting keypad state\nCount:\n")) << out;
    // With the left battery missing, nothing at all is printed between the battery heading and the
    // overlay.
    EXPECT_TRUE(Has(out, "Getting Battery info\n\n\nRunning Reel Overlay Testing...Overlay On\n")) << out;
    EXPECT_EQ(board_.WritesTo("count"), (std::vector<std::string>{"overlay:1", "overlay:0"}));
}

TEST_F(InterfaceTask, ABoardThatRefusesTheOverlayEndsTheRunThroughItsException) {
    board_.FailWrites("count");
    ArmInterfaceTask task([](unsigned) {});
    testing::internal::CaptureStdout();
    // The exception is the only outcome checked here, so the pause callback ignores its argument.
    EXPECT_THROW(task.run(), lc::Exception);
    // The captured text is discarded so that the capture ends before the next test.
    testing::internal::GetCapturedStdout();
}

}  // namespace
