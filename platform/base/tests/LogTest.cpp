/*
 * Tests the logging calls: a capture that keeps formatted lines with their priority, the clipping
 * of long texts, and what the log does when the system log or standard error stops taking lines.
 * The two flood tests fill a sink that nobody reads, then read it back. They check that the log
 * dropped whole lines, and that it then wrote a line with the number lost before the next message.
 * The standard-error test runs a separate flood program as a child. The child shows through one
 * file that it has logged everything, then waits for a second file before it logs its last line.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/Log.h"
#include "base/LogText.h"
#include "testing/TempDir.h"
#include "testing/UnreadSystemLog.h"
#include "testing/Wait.h"

namespace {

// Both lines are logged while the capture lives. The info line is "long " plus 3000 x, 3005 bytes,
// and the capture keeps it whole rather than clipping it.
TEST(Log, CaptureKeepsFormattedLinesWithPriority) {
    base::LogCapture capture;
    Log(LOG_ERR, "%s: Failed to emit signal, error code: %d", "fn", -5);
    std::string big(3000, 'x');
    Log(LOG_INFO, "long %s", big.c_str());
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].priority, LOG_ERR);
    EXPECT_EQ(lines[0].text, "fn: Failed to emit signal, error code: -5");
    EXPECT_EQ(lines[1].text.size(), 3005u);
    EXPECT_TRUE(capture.Contains("error code: -5"));
    EXPECT_EQ(capture.Count("Failed"), 1u);
}

// A capture keeps only lines logged after it is made, so the debug line before it is not found.
TEST(Log, NothingKeptWithoutCapture) {
    Log(LOG_DEBUG, "before");
    base::LogCapture capture;
    EXPECT_FALSE(capture.Contains("before"));
}

// The size check comes first, so the offset passed to compare can never wrap below zero.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(Log, ASystemLogThatDoesNotReadLosesLinesAndIsToldHowMany) {
    // A log that blocked would stop here for good, once the socket's short queue is full.
    testbench::TempDir root{"base-log"};
    testbench::UnreadSystemLog systemLog(root.Path());
    struct Root {
        // Log is expected to find the unread system log through VELMORA_ROOT, set to the temporary
        // folder. The guard's destructor unsets it when the test ends, even after a failed
        // assertion.
        explicit Root(const std::string& path) { setenv("VELMORA_ROOT", path.c_str(), 1); }
        ~Root() { unsetenv("VELMORA_ROOT"); }
    } rooted(root.Path());
    Log(LOG_INFO, "before");  // and what earlier tests lost, if anything
    // This empties what the log got so far, so `first` below holds only lines from the loop.
    systemLog.Take();
    constexpr int kLines = 5000;
    // 5000 lines are far more than the unread queue can hold, so the asserts require that some
    // were kept and some were lost.
    for (int i = 0; i < kLines; ++i) Log(LOG_INFO, "line %d", i);
    const std::vector<std::string> first = systemLog.Take();
    ASSERT_GT(first.size(), 0u);
    ASSERT_LT(first.size(), static_cast<size_t>(kLines));
    // As syslog(3) sends it: facility user, the program's name, the text.
    EXPECT_EQ(first[0].rfind("<14>", 0), 0u) << first[0];
    EXPECT_TRUE(EndsWith(first[0], " base_tests: line 0")) << first[0];

    // The queue was emptied by Take, so the log now delivers a warning first (<12> is user times 8
    // plus 4), then the error. With 3000 of 5000 kept, the warning reads "2000 log lines were
    // lost".
    Log(LOG_ERR, "after");
    const std::vector<std::string> next = systemLog.Take();
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].rfind("<12>", 0), 0u) << next[0];
    EXPECT_TRUE(EndsWith(next[0], ": " + std::to_string(kLines - first.size()) +
                                      " log lines were lost: the log did not take them"))
        << next[0];
    EXPECT_TRUE(EndsWith(next[1], ": after")) << next[1];
}

// Reads what the pipe holds, waiting at most `bound` for more until it ends (or, with
// `untilEnd` false, until it is empty).
std::string Drain(int fd, bool untilEnd, testbench::Bound bound = testbench::Bound(20000)) {
    std::string text;
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // With `untilEnd` false the timeout is 0, so the loop stops as soon as the pipe is empty.
        // With it true, each poll waits up to the bound, and once the child has closed its end,
        // read returns 0 and ends the loop.
        if (poll(&p, 1, untilEnd ? static_cast<int>(bound.count()) : 0) != 1) return text;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

TEST(Log, AStandardErrorNobodyReadsLosesWholeLinesAndIsToldHowMany) {
    testbench::TempDir dir{"base-log-stderr"};
    const std::string logged = dir / "logged";
    const std::string go = dir / "go";
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const std::string root = "VELMORA_ROOT=" + dir.Path();
    // VELMORA_LOG_STDERR sends the child's log to standard error, here a pipe the test leaves
    // unread during the flood.
    char stderrOn[] = "VELMORA_LOG_STDERR=1";
    char* environment[] = {stderrOn, const_cast<char*>(root.c_str()), nullptr};
    // 20000 lines are more than the pipe buffer holds, so a log that blocked in write would never
    // finish the loop.
    constexpr int kLines = 20000;
    const std::string lines = std::to_string(kLines);
    // In a cross build the program of the build runs under the emulator.
    std::vector<std::string> words;
    // Any words of the emulator come first, then the flood program, the line count and the path of
    // the go file.
    std::istringstream emulator(VELMORA_EMULATOR);
    for (std::string word; emulator >> word;) words.push_back(word);
    for (const std::string& word : {std::string(VELMORA_LOG_FLOOD), lines, go}) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The child's standard output is a file, so reading "logged" from it shows the flood loop
    // returned rather than stalling on the full pipe.
    const int out = open(logged.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // execvpe searches PATH for argv[0], but gives the child only the two variables above.
        // Exit status 127 marks a failed exec.
        execvpe(argv[0], argv.data(), environment);
        _exit(127);
    }
    // The parent drops its write end, so Drain sees end of file once the child exits.
    close(out);
    close(err[1]);
    ASSERT_GT(pid, 0);

    const bool done = testbench::WaitUntil(testbench::Bound(20000),
                                           [&] { return testbench::ReadFile(logged) == "logged\n"; });
    // The pipe is drained without waiting while the child waits for `go`, so `first` is what the
    // full pipe held after the flood. Only then is `go` made and the rest read to the end.
    const std::string first = Drain(err[0], false);
    testbench::WriteFile(go, "");
    const std::string rest = Drain(err[0], true);
    // A child that never finished is killed, so waitpid below cannot block the test.
    if (!done) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(err[0]);
    ASSERT_TRUE(done) << "the program stopped on its standard error";

    ASSERT_FALSE(first.empty());
    // Each kept line starts with <6>, info, and `first` ends in a newline, so only whole lines
    // reached the pipe.
    EXPECT_EQ(first.rfind("<6>line 0\n<6>line 1\n", 0), 0u);
    EXPECT_EQ(first.back(), '\n');
    size_t kept = 0;
    for (size_t at = first.find("<6>line "); at != std::string::npos; at = first.find("<6>line ", at + 1))
        ++kept;
    ASSERT_LT(kept, static_cast<size_t>(kLines));
    // The warning comes at <4> before the error at <3>. With 6000 of 20000 kept, it says 14000.
    EXPECT_EQ(rest, "<4>" + std::to_string(kLines - kept) +
                        " log lines were lost: the log did not take them\n" + "<3>after\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Log, ClippedKeepsShortTextsAndSaysTheLengthOfCutOnes) {
    struct Case {
        std::string text;
        std::string logged;
    };
    const std::string euro = "\xE2\x82\xAC";  // three bytes of one character
    // Texts up to 256 bytes pass unchanged. Longer ones keep at most 256 bytes and add their full
    // length. In the euro case, 255 a's and a three-byte character make 258 bytes. A cut at 256
    // would split that character, so only the 255 a's stay.
    const Case cases[] = {
        {"", ""},
        {std::string(256, 'a'), std::string(256, 'a')},
        {std::string(257, 'a'), std::string(256, 'a') + "... (257 bytes)"},
        // A cut never leaves half a character behind.
        {std::string(255, 'a') + euro, std::string(255, 'a') + "... (258 bytes)"},
        {std::string(1 << 20, 'b'), std::string(256, 'b') + "... (1048576 bytes)"},
    };
    for (const Case& c : cases) EXPECT_EQ(base::Clipped(c.text), c.logged) << c.text.size();
    // A null pointer gives an empty string rather than a crash.
    EXPECT_EQ(base::Clipped(static_cast<const char*>(nullptr)), "");
}

}  // namespace
