#include "RunProgram.h"

#include "testing/ChildProcess.h"
#include "testing/TempDir.h"

namespace jaspettest {

namespace {

// Far longer than any conversion of the tests takes; a program still running then is stopped.
constexpr testbench::Bound kProgramBound{60000};

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, off_t fileSizeLimit) {
    testbench::TempDir dir("jaspet-run");
    ProgramResult result;
    {
        testbench::ChildProcess child(argv, {}, {dir / "out", dir / "err", fileSizeLimit});
        std::optional<testbench::ExitStatus> status = child.WaitExit(kProgramBound);
        if (!status) status = child.Terminate(testbench::Bound(1000));
        if (status->exited) result.status = status->code;
    }
    result.out = testbench::ReadFile(dir / "out");
    result.err = testbench::ReadFile(dir / "err");
    return result;
}

std::string jaspetPath() {
    return VELMORA_BINARY_DIR "/jaspet/jaspet";
}

// A cross build's jaspet runs under the emulator: the bench puts it in front.
ProgramResult runJaspet(const std::vector<std::string>& arguments, off_t fileSizeLimit) {
    std::vector<std::string> argv{jaspetPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv, fileSizeLimit);
}

}  // namespace jaspettest
