// Runs the jaspet binary: its command line, its usage and the progress-file option.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "HexText.h"
#include "RunProgram.h"
#include "testing/TempDir.h"

namespace jaspettest {
namespace {

// The whole usage text, option by option in the order printed; each refused case compares all of
// stdout against it, so renaming, adding or reordering an option changes every one of those cases.
const std::string kUsage =
    "Application options:\n"
    "\t-event-listen\n"
    "\t-firmware-hex <arg>\n"
    "\t-program-vuzaze <arg>\n"
    "\t-progress-file <arg>\n"
    "\t-interface\n"
    "\t-sensor-listen\n"
    "\t-comm-listen\n"
    "\t-version\n"
    "\t-tty-listen\n"
    "\t-program-pic <arg>\n"
    "\t-help\n"
    "\t-?\n";

// Printed when the progress file cannot be used, before anything else the run prints, so the cases
// that name /dev/null as progress file expect it as their first line.
const std::string kUnopenableProgress = "*** Unable to open progress output - proceeding anyway ***\n";

// One command line the binary must reject: `name` becomes the test's name, `arguments` follow the
// program name, and `out` is the complete expected stdout.
struct RefusedCommandLine {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
};

// Lets a failing parameter show up in test output under its readable name.
void PrintTo(const RefusedCommandLine& value, std::ostream* os) {
    *os << value.name;
}

class Refused : public testing::TestWithParam<RefusedCommandLine> {};

// A refused line ends with status 255, says nothing on stderr, and starts no task: because `out`
// is compared whole, a "Running task" line would fail it.
TEST_P(Refused, PrintsOnStdoutStartsNoTaskAndExits255) {
    const ProgramResult result = runJaspet(GetParam().arguments);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, GetParam().out);
    EXPECT_EQ(result.err, "");
}

// Each case's `name` becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    JaspetCommandLines, Refused,
    testing::Values(
        RefusedCommandLine{"NoOptions", {}, "\n** No actions specified **\n\n" + kUsage},
        RefusedCommandLine{"Help", {"-help"}, kUsage}, RefusedCommandLine{"QuestionMark", {"-?"}, kUsage},
        RefusedCommandLine{"UnknownOption", {"-frobnicate"}, kUsage},
        RefusedCommandLine{"ProgramPicWithoutFile", {"-program-pic"}, kUsage},
        RefusedCommandLine{"ProgramPicWithEmptyFile", {"-program-pic", ""}, kUsage},
        RefusedCommandLine{"VersionAndInterface", {"-version", "-interface"}, kUsage},
        // A unique prefix names its option; "-p" could be three.
        RefusedCommandLine{"AmbiguousPrefix", {"-p", "fw.bin"}, kUsage},
        RefusedCommandLine{"MissingArgument", {"-firmware-hex"}, kUsage},
        RefusedCommandLine{"EmptyArgument", {"-firmware-hex", ""}, kUsage},
        RefusedCommandLine{"TwoTasks", {"-firmware-hex", "a.hex", "-firmware-hex", "b.hex"}, kUsage},
        RefusedCommandLine{"EmptyProgressFile", {"-progress-file", "", "-firmware-hex", "a.hex"}, kUsage},
        // A device is no progress file (only a regular file is written to), which changes nothing else.
        RefusedCommandLine{"ProgressFileOnly",
                           {"-progress-file", "/dev/null"},
                           kUnopenableProgress + "\n** No actions specified **\n\n" + kUsage},
        RefusedCommandLine{
            "TwoProgressFiles",
            {"-progress-file", "/dev/null", "-progress-file", "/dev/null", "-firmware-hex", "a.hex"},
            kUnopenableProgress + "Progress file already specified\n"}),
    [](const testing::TestParamInfo<RefusedCommandLine>& info) { return std::string(info.param.name); });

// The progress option counts even after the task's options. The stale line written beforehand must
// be gone, and this conversion leaves the file empty.
TEST(JaspetCommandLine, ProgressFileMayFollowTheTaskAndIsCreated) {
    testbench::TempDir dir("jaspet-cli");
    const std::string hex = dir / "firmware.hex";
    testbench::WriteFile(hex, hexFile({{0, patternBytes(64, 1)}}));
    testbench::WriteFile(dir / "progress", "stale\n");
    const ProgramResult result = runJaspet({"-firmware-hex", hex, "-progress-file", dir / "progress"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(testbench::ReadFile(dir / "progress"), "");
}

// "-v" matches only -version, so it runs that task. VELMORA_ROOT is set before the run so the
// child inherits it, and unset after so later tests do not. The file's trailing newline ends the
// version line only once.
TEST(JaspetCommandLine, AUniquePrefixRunsItsTask) {
    testbench::TempDir root("jaspet-cli-root");
    testbench::WriteFile(root / "sys/arm0/vuzaze_sw_ver", "3.2.17\n");
    setenv("VELMORA_ROOT", root.Path().c_str(), 1);
    const ProgramResult result = runJaspet({"-v"});
    unsetenv("VELMORA_ROOT");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Running task: Arm-gen_util test\nVuzuru Version: 3.2.17\n");
}

// The progress failure is reported, and the task still runs. It then fails on its own missing
// input, which is why the status is 255.
TEST(JaspetCommandLine, UnopenableProgressFileIsReportedAndTheTaskStillRuns) {
    const ProgramResult result = runJaspet(
        {"-progress-file", "/nonexistent-folder/progress", "-firmware-hex", "/nonexistent-folder/fw.hex"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out,
              "*** Unable to open progress output - proceeding anyway ***\n"
              "Running task: Intel HEX to binary\n"
              "Failed to open hex firmware file\n");
}

}  // namespace
}  // namespace jaspettest
