// The recording stand-in of outside programs, run as the daemons run them: through the command
// runner, without a shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/CommandRunner.h"
#include "testing/FakeProgram.h"
#include "testing/TempDir.h"

namespace {

using Argv = std::vector<std::string>;

// Arguments a shell would split, expand or end early reach the record as they were given.
TEST(FakeProgram, RecordsEveryArgumentByteForByte) {
    testbench::TempDir dir;
    testbench::FakeProgram program(dir / "usr/bin/ostlock");
    const Argv args = {"-S", "two words", "it's \"quoted\" $HOME", "line\nend", ""};
    Argv argv = {program.Path()};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_TRUE(base::RunCommand(argv).status.Succeeded());
    EXPECT_TRUE(base::RunCommand({program.Path()}).status.Succeeded());
    EXPECT_EQ(program.Calls(), (std::vector<Argv>{args, {}}));
}

// A call of its own wins over what every call does; the others keep the common setting.
TEST(FakeProgram, PrintsAndEndsAsSetForEachCall) {
    testbench::TempDir dir;
    testbench::FakeProgram program(dir / "kpd-query");
    program.Prints("1.2\n").ExitsWith(0).Prints("", 1).PrintsOnStderr("busy\n", 1).ExitsWith(3, 1);
    base::RunOptions capture;
    capture.out = base::Output::Capture;
    capture.err = base::Output::Capture;

    base::CommandResult first = base::RunCommand({program.Path(), "-version"}, capture);
    EXPECT_EQ(first.status.kind, base::ExitStatus::Kind::Exited);
    EXPECT_EQ(first.status.code, 3);
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "busy\n");

    base::CommandResult second = base::RunCommand({program.Path(), "-version"}, capture);
    EXPECT_TRUE(second.status.Succeeded());
    EXPECT_EQ(second.out, "1.2\n");
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(program.Calls().size(), 2u);
}

}  // namespace
