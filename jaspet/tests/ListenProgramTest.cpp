// Each listener as a whole program on the simulated board, stopped by SIGTERM as a technician
// stops it; stdout is a file, so only line buffering gets the lines there before the signal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunProgram.h"
#include "testing/ArmFrames.h"
#include "testing/CaseNames.h"
#include "testing/ChildProcess.h"
#include "testing/SimBoard.h"
#include "testing/TempDir.h"

namespace jaspettest {
namespace {

using testbench::cases::operator<<;
namespace arm = testbench::arm;

// Runs jaspet as a child process whose stdout and stderr go to a log file, and reads that file to
// see what the program printed.
class Listening : public ::testing::Test {
protected:
    // Starts jaspet with `option` and waits until it printed `ready`.
    void Start(const std::string& option, const std::string& ready) {
        testbench::Environment environment;
        // Only VELMORA_ROOT is set, so the child finds the simulated board's files.
        environment.set["VELMORA_ROOT"] = board_.Root();
        program_ = std::make_unique<testbench::ChildProcess>(std::vector<std::string>{jaspetPath(), option},
                                                             environment, Log());
        ASSERT_TRUE(WaitFor(ready)) << Output();
    }
    bool WaitFor(const std::string& text) {
        // Polls the log for text within a bound of 10000; the second callback reports whether the
        // child is still running.
        return testbench::WaitUntil(
            testbench::Bound(10000), [&] { return Output().find(text) != std::string::npos; },
            [&] { return program_->Running(); });
    }
    // Both streams go to one file, so Output() holds the whole of what was printed.
    std::string Log() const { return files_ / "out"; }
    std::string Output() const { return testbench::ReadFile(Log()); }

    testbench::SimBoard board_;
    testbench::TempDir files_{"jaspet-listen"};
    std::unique_ptr<testbench::ChildProcess> program_;
};

TEST_F(Listening, EventListenerPrintsEventsAndActsOnReleases) {
    Start("-event-listen", "Running task: Arm-event test\n");
    // Key 6 is pressed at time 40 and released at 41, and only the release triggers the zero-count
    // action.
    board_.Events().Write(arm::KeyMessage({{6, 40, 1}, {6, 41, 0}}));
    ASSERT_TRUE(WaitFor("Key: 6 state: 0 time: 41\n")) << Output();
    EXPECT_TRUE(
        testbench::WaitUntil(testbench::Bound(5000), [&] { return !board_.WritesTo("count").empty(); }));
    EXPECT_EQ(board_.WritesTo("count"), std::vector<std::string>{"zero"});
    const testbench::ExitStatus status = program_->Terminate(testbench::Bound(5000));
    // A listener never ends by itself; it must end by the SIGTERM that Terminate delivers.
    EXPECT_EQ(status.signal, SIGTERM) << status.Describe();
}

TEST_F(Listening, SensorListenerPrintsGpsData) {
    Start("-sensor-listen", "Running task: Arm-sensor test\n");
    // The record's length field is 12 although only three data bytes follow, and the printed
    // length comes from that field.
    board_.Sensors().Write(arm::Frame(arm::kSensorGpsData, arm::Encode(arm::DataRecord{12, {1, 2, 3}})));
    EXPECT_TRUE(WaitFor("Gps Data Recv. Len = 12\nGonna do some GPS parsing soon.\n")) << Output();
}

TEST_F(Listening, TtyListenerDumpsTheLinesBytes) {
    Start("-tty-listen", "Running task: Arm-tty test\n");
    // The carriage return, line feed and 0x7F are dumped as hex rather than printed as text.
    board_.Tty().Write({0x0D, 0x0A, 0x7F});
    EXPECT_TRUE(WaitFor("Got some BT TTY data\n0x0D 0x0A 0x7F \n")) << Output();
}

// name becomes the test case name, option is the command-line option, and out is the complete
// expected stdout.
struct MissingDevice {
    const char* name;
    std::string option;
    std::string out;
};

class Missing : public ::testing::TestWithParam<MissingDevice> {};

TEST_P(Missing, DeviceEndsTheRunWithItsLineAnd255) {
    testbench::TempDir root("jaspet-nodevices");
    // The root is an empty temporary directory, so no device node exists. runJaspet takes no
    // environment, so the variable is set in this process around the call.
    setenv("VELMORA_ROOT", root.Path().c_str(), 1);
    const ProgramResult result = runJaspet({GetParam().option});
    unsetenv("VELMORA_ROOT");
    EXPECT_EQ(result.status, 255);
    // The whole stdout is compared exactly, not searched for a part.
    EXPECT_EQ(result.out, GetParam().out);
}

// Each listener prints its task line, then its own failure line, and exits with 255.
INSTANTIATE_TEST_SUITE_P(
    Devices, Missing,
    ::testing::Values(
        MissingDevice{"Events", "-event-listen",
                      "Running task: Arm-event test\nFailed openinig /dev/arm-events\n"},
        MissingDevice{"Sensors", "-sensor-listen",
                      "Running task: Arm-sensor test\nFailed openinig /dev/arm-sensors\n"},
        MissingDevice{"Tty", "-tty-listen", "Running task: Arm-tty test\nFailed opening /dev/ttyARM0\n"},
        // No coprocessor bus: the status write fails and its exception ends the run.
        MissingDevice{"Coprocessor", "-comm-listen",
                      "Running task: Arm-comm test\nWriting Status Byte\nCaught unknown error\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace jaspettest
