// The sound manager over fake GPIO lines, with recording stand-ins of amixer and aplay first on PATH
// and the sound folder in a root of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceFakes.h"
#include "SoundManager.h"
#include "WaveFile.h"
#include "WavePlayTime.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "testing/FakeProgram.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"

namespace {

using ControllerDaemon::SoundManager;
using Argvs = std::vector<std::vector<std::string>>;

using hestortest::FakeGpio;
using hestortest::GpioState;
using hestortest::ScopedEnv;

class SoundManagerTest : public ::testing::Test {
protected:
    SoundManagerTest() {
        testbench::MakeDirs(bin_.Path());
        testbench::MakeDirs(root_ / "usr/share/sounds");
    }
    void SetUp() override { ASSERT_GE(sd_event_new(loop_.out()), 0); }

    // Each call wraps the current `gpio` in a new FakeGpio. Tests set `gpio` before calling this,
    // change it later (valueResult after Init) and read back what the manager did, so the fake
    // acts on this state rather than on a copy.
    std::unique_ptr<SoundManager> Manager() {
        gpio_ = std::make_shared<FakeGpio>(gpio);
        return std::make_unique<SoundManager>(loop_.get(), gpio_);
    }
    std::string Sounds(const std::string& name) const { return root_ / ("usr/share/sounds/" + name); }

    testbench::TempDir root_{"hestor-sound-root"};
    testbench::TempDir bin_{"hestor-sound-bin"};
    ScopedEnv rootEnv_{"VELMORA_ROOT", root_.Path()};
    ScopedEnv pathEnv_{"PATH", hestortest::PathWithFirst(bin_.Path())};
    testbench::FakeProgram amixer_{bin_ / "amixer"};
    std::unique_ptr<testbench::FakeProgram> aplay_ = std::make_unique<testbench::FakeProgram>(bin_ / "aplay");
    base::Event loop_;
    GpioState gpio;
    std::shared_ptr<FakeGpio> gpio_;
};

TEST_F(SoundManagerTest, InitRequestsBothLinesAndSetsThePcmVolume) {
    auto manager = Manager();
    ASSERT_EQ(manager->Init(), 0);
    EXPECT_EQ(gpio_->opened, (std::vector<std::string>{"gpiochip4"}));
    EXPECT_EQ(gpio.requested, (std::map<unsigned, int>{{14, 1}, {13, 0}}));
    EXPECT_EQ(gpio.consumers, (std::vector<std::string>{"controller", "controller"}));
    EXPECT_EQ(amixer_.Calls(), (Argvs{{"set", "PCM", "100%"}}));

    bool on = false;
    // Besides filling `on`, the getters return the line's value: 1 for on and 0 for off.
    EXPECT_EQ(manager->GetMicEnabled(on), 1);
    EXPECT_TRUE(on);
    EXPECT_EQ(manager->SetSpkrEnabled(true), 0);
    EXPECT_EQ(manager->GetSpkrEnabled(on), 1);
    EXPECT_TRUE(on);
    EXPECT_EQ(manager->SetMicEnabled(false), 0);
    EXPECT_EQ(manager->GetMicEnabled(on), 0);
    EXPECT_FALSE(on);

    // Destroying the manager releases both lines that Init requested.
    manager.reset();
    EXPECT_EQ(gpio.released, 2);
}

TEST_F(SoundManagerTest, AFailingLineAnswersLibgpiodsResult) {
    auto manager = Manager();
    ASSERT_EQ(manager->Init(), 0);
    // Set after Init, so only the value calls fail. Both the setter and the getter pass libgpiod's
    // -5 through unchanged, and `on` keeps its old value.
    gpio.valueResult = -5;
    base::LogCapture log;
    bool on = true;
    EXPECT_EQ(manager->SetMicEnabled(true), -5);
    EXPECT_EQ(manager->GetSpkrEnabled(on), -5);
    EXPECT_TRUE(on);
    EXPECT_TRUE(log.Contains("gpiod_line_set_value returned: -5"));
    EXPECT_TRUE(log.Contains("gpiod_line_get_value returned: -5"));
}

// released is the number of lines given back once Init has failed; the table expects 0, 1 or 2
// depending on which step failed.
struct InitFailure {
    std::string name;
    GpioState gpio;
    int result;
    std::string line;
    int released;
};

void PrintTo(const InitFailure& c, std::ostream* os) {
    *os << c.name;
}

class SoundManagerInitFailure : public SoundManagerTest, public ::testing::WithParamInterface<InitFailure> {};

// After a failed Init, every line call answers -1 without touching the fake (touches stays 0), and
// destroying the manager releases nothing more.
TEST_P(SoundManagerInitFailure, LeavesNoLineToTouch) {
    const InitFailure& c = GetParam();
    gpio = c.gpio;
    auto manager = Manager();
    base::LogCapture log;
    EXPECT_EQ(manager->Init(), c.result);
    EXPECT_TRUE(log.Contains(c.line));
    EXPECT_EQ(gpio.released, c.released);
    // Init stops before setting the PCM volume, so amixer never runs.
    EXPECT_TRUE(amixer_.Calls().empty());

    bool on = true;
    EXPECT_EQ(manager->SetMicEnabled(true), -1);
    EXPECT_EQ(manager->GetMicEnabled(on), -1);
    EXPECT_EQ(manager->SetSpkrEnabled(true), -1);
    EXPECT_EQ(manager->GetSpkrEnabled(on), -1);
    EXPECT_TRUE(on);
    EXPECT_EQ(gpio.touches, 0);
    manager.reset();
    EXPECT_EQ(gpio.released, c.released);  // nothing released twice
}

// Builds a default GpioState with only the named flag cleared, for example
// Without(&GpioState::chip) makes opening the chip fail.
GpioState Without(bool GpioState::*what) {
    GpioState s;
    s.*what = false;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Sound, SoundManagerInitFailure,
    ::testing::Values(
        InitFailure{"NoChip", Without(&GpioState::chip), -1, "Failed to open GPIO chip", 0},
        InitFailure{"NoMicLine", Without(&GpioState::micLine), -2, "Failed to get MIC or SPKR lines", 1},
        InitFailure{"NoSpkrLine", Without(&GpioState::spkrLine), -2, "Failed to get MIC or SPKR lines", 1},
        InitFailure{"NotGranted", Without(&GpioState::grant), -3,
                    "Failed to request GPIO output for MIC or SPKR lines", 2}),
    [](const auto& info) { return info.param.name; });

TEST_F(SoundManagerTest, MixerCommandLinesAreArgvWithoutAShell) {
    struct Case {
        std::function<int32_t(SoundManager&)> call;
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases = {
        {[](SoundManager& m) { return m.SetSpkrVolume(80); }, {"set", "HP DAC", "80%"}},
        {[](SoundManager& m) { return m.SetSpkrVolume(150); }, {"set", "HP DAC", "150%"}},
        {[](SoundManager& m) { return m.SetSpkrVolume(-5); }, {"set", "HP DAC", "-5%"}},
        {[](SoundManager& m) { return m.SetVolume("PCM", 100); }, {"set", "PCM", "100%"}},
        {[](SoundManager& m) {
             int raw, percent;
             float dB;
             return m.GetSpkrVolume(raw, percent, dB) == -1 ? 0 : 1;
         },
         {"get", "HP DAC"}},
        {[](SoundManager& m) {
             int lo, hi;
             return m.GetVolumeLimits(lo, hi) == -1 ? 0 : 1;
         },
         {"get", "PCM"}},
        {[](SoundManager&) {
             // A static call without a manager that still runs the amixer found on PATH.
             SoundManager::PresetCaptureGain();
             return 0;
         },
         {"set", "PGA", "3"}},
    };
    auto manager = Manager();
    Argvs expected;
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(*manager), 0);
        expected.push_back(c.argv);
    }
    // The whole list is compared, so the order of the runs counts as well as their arguments.
    EXPECT_EQ(amixer_.Calls(), expected);
}

// Only a mixer that ends with status 0 has set its control; Init goes on without the PCM volume.
TEST_F(SoundManagerTest, AMixerThatEndsWithAnotherStatusFailsTheVolume) {
    auto manager = Manager();
    // Every status other than 0 fails both setters with -1.
    for (int status : {1, 3, 255}) {
        amixer_.ExitsWith(status);
        EXPECT_EQ(manager->SetSpkrVolume(50), -1) << status;
        EXPECT_EQ(manager->SetVolume("PCM", 100), -1) << status;
    }
    base::LogCapture log;
    // Init logs the failed PCM volume and still returns 0.
    EXPECT_EQ(manager->Init(), 0);
    EXPECT_TRUE(log.Contains("Failed to configure volume of DAC device"));
    // Unlike a hanging mixer, a failing status does not keep amixer from being run again: the next
    // call succeeds.
    amixer_.ExitsWith(0);
    EXPECT_EQ(manager->SetSpkrVolume(50), 0);
}

TEST_F(SoundManagerTest, NoMixerProgramFailsTheVolumeButNotInit) {
    // With no program to run, the setter only has to return something negative, while
    // GetControlValue answers exactly -1.
    testbench::RemoveTree(amixer_.Path());
    auto manager = Manager();
    base::LogCapture log;
    EXPECT_LT(manager->SetSpkrVolume(50), 0);
    EXPECT_EQ(manager->Init(), 0);
    EXPECT_TRUE(log.Contains("Failed to configure volume of DAC device"));
    std::string out;
    EXPECT_EQ(manager->GetControlValue("Front Left", "HP DAC", out), -1);
}

struct VolumeCase {
    std::string name;
    std::string output;  // what amixer get 'HP DAC' prints
    int result;
    int raw, percent;
    float dB;
};

void PrintTo(const VolumeCase& c, std::ostream* os) {
    *os << c.name;
}

class SoundManagerVolume : public SoundManagerTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(SoundManagerVolume, ParsesTheFrontLeftLine) {
    const VolumeCase& c = GetParam();
    amixer_.Prints(c.output);
    auto manager = Manager();
    // The -7 starting values are only compared when the call succeeds.
    int raw = -7, percent = -7;
    float dB = -7;
    EXPECT_EQ(manager->GetSpkrVolume(raw, percent, dB), c.result);
    if (c.result == 0) {
        EXPECT_EQ(raw, c.raw);
        EXPECT_EQ(percent, c.percent);
        EXPECT_FLOAT_EQ(dB, c.dB);
    }
}

// The Front Left line yields raw 100, percent 79 and -6.00 dB. The "Playback channels" line also
// names Front Left but has no colon after it.
const char* const kHpDac =
    "Simple mixer control 'HP DAC',0\n"
    "  Capabilities: pvolume\n"
    "  Playback channels: Front Left - Front Right\n"
    "  Limits: Playback 0 - 127\n"
    "  Mono:\n"
    "  Front Left: Playback 100 [79%] [-6.00dB]\n"
    "  Front Right: Playback 100 [79%] [-6.00dB]\n";

// A parse succeeds only when "Front Left:" is followed by a level, a bracketed percent and a
// bracketed dB value. For example, "Playback 3 [2%] [-60.50dB]" gives 3, 2 and -60.5 even without
// a trailing newline; a missing dB value, a line cut after the colon or empty output gives -1.
INSTANTIATE_TEST_SUITE_P(
    Sound, SoundManagerVolume,
    ::testing::Values(
        VolumeCase{"FullOutput", kHpDac, 0, 100, 79, -6.0f},
        VolumeCase{"LastLineWithoutNewline", "Front Left: Playback 3 [2%] [-60.50dB]", 0, 3, 2, -60.5f},
        VolumeCase{"OnlyTheChannelList", "  Playback channels: Front Left - Front Right\n", -1, 0, 0, 0},
        VolumeCase{"NoDecibels", "  Front Left: Playback 100 [79%]\n", -1, 0, 0, 0},
        VolumeCase{"ColonAtTheEnd", "  Front Left:", -1, 0, 0, 0},
        VolumeCase{"ColonBeforeTheNewline", "  Front Left:\n", -1, 0, 0, 0},
        VolumeCase{"Empty", "", -1, 0, 0, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(SoundManagerTest, ControlValueIsTheRestOfTheLine) {
    amixer_.Prints(kHpDac);
    std::string out;
    auto manager = Manager();
    ASSERT_EQ(manager->GetControlValue("Limits", "PCM", out), 0);
    EXPECT_EQ(out, "Playback 0 - 127\n");
    int lo = -1, hi = -1;
    ASSERT_EQ(manager->GetVolumeLimits(lo, hi), 0);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 127);
}

// Only regular files ending in lowercase ".wav" are listed: alarm.WAV, notes.txt and the directory
// x.wav are left out, while a name with a space is kept.
TEST_F(SoundManagerTest, ListsOnlyRegularWavFilesAndPlaysThemByName) {
    testbench::WriteFile(Sounds("beep.wav"), "RIFF");
    testbench::WriteFile(Sounds("alarm.WAV"), "RIFF");
    testbench::WriteFile(Sounds("notes.txt"), "text");
    testbench::WriteFile(Sounds("door bell.wav"), "RIFF");
    testbench::MakeDirs(Sounds("x.wav"));
    auto manager = Manager();
    ASSERT_EQ(manager->Init(), 0);
    std::vector<std::string> files = manager->GetAudioFiles();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"beep.wav", "door bell.wav"}));

    // Play takes only a bare listed name: a full path is refused even though the file exists, and
    // so are unlisted names.
    EXPECT_EQ(manager->Play("/usr/share/sounds/beep.wav"), -1);
    EXPECT_EQ(manager->Play("alarm.WAV"), -1);
    EXPECT_EQ(manager->Play("x.wav"), -1);
    EXPECT_EQ(manager->Play("door bell.wav"), 0);
    EXPECT_EQ(manager->Play("beep.wav"), 0);
    // The players run at once, so the recorded calls are sorted before comparing. Each player gets
    // the full path as a single argument.
    ASSERT_TRUE(aplay_->WaitCalls(2));
    Argvs calls = aplay_->Calls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (Argvs{{Sounds("beep.wav")}, {Sounds("door bell.wav")}}));
}

// A mixer that prints without end and never ends costs one bound, once: later volume calls fail
// at once, without a run, until a run in the background ends in time again. Its output never
// reaches the daemon's own streams.
TEST_F(SoundManagerTest, AMixerThatHangsIsNotRunAgainUntilItAnswers) {
    // While the hang file exists, the script replaces itself with an endless writer. Each run
    // first appends its first argument and the targets of its stdout and stderr to the calls file.
    const std::string hang = bin_ / "hang";
    const std::string calls = bin_ / "calls";
    testbench::WriteFile(hang, "");
    testbench::WriteFile(amixer_.Path(),
                         "#!/bin/sh\n"
                         "echo \"$1 $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\" >> " +
                             calls +
                             "\n"
                             "[ -e " +
                             hang +
                             " ] && exec yes flood\n"
                             "printf '  Front Left: Playback 100 [79%%] [-6.00dB]\\n'\n");
    auto manager = Manager();
    base::LogCapture log;
    // The first call runs amixer, hits the 3000 ms bound, kills it and marks it as not answering.
    // The next two calls fail at once.
    EXPECT_EQ(manager->SetSpkrVolume(50), -1);
    EXPECT_TRUE(log.Contains("amixer ran past its 3000 ms bound; killing it"));
    EXPECT_TRUE(log.Contains("amixer does not answer; it is not run again until it does"));
    int raw = 0, percent = 0;
    float dB = 0;
    EXPECT_EQ(manager->GetSpkrVolume(raw, percent, dB), -1);
    EXPECT_EQ(manager->SetSpkrVolume(60), -1);
    // Neither call ran it; only a background probe may have started since (output on /dev/null).
    const std::string early = testbench::ReadFile(calls);
    // The only set run had both streams on /dev/null, and no run with a pipe for output (a read)
    // happened while amixer was marked.
    EXPECT_EQ(early.rfind("set /dev/null /dev/null\n", 0), 0u) << early;
    EXPECT_EQ(early.find("set ", 1), std::string::npos) << early;
    EXPECT_EQ(early.find("pipe:"), std::string::npos) << early;

    // Removing the marker lets the next background run print and end in time.
    unlink(hang.c_str());
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(20000), [&] {
        // The background probe advances only while the loop runs; the timeout is in microseconds,
        // so each turn waits at most 10 ms.
        sd_event_run(loop_.get(), 10 * 1000);
        return log.Contains("amixer answers again");
    }));
    EXPECT_EQ(manager->GetSpkrVolume(raw, percent, dB), 0);
    EXPECT_EQ(percent, 79);
    const std::string seen = testbench::ReadFile(calls);
    // The background runs asked for the PCM control with their output on /dev/null; the volume
    // read's output came through a pipe.
    EXPECT_NE(seen.find("get /dev/null /dev/null\n"), std::string::npos) << seen;
    // readlink shows a pipe as "pipe:[inode]", so this prefix marks a run whose output was read.
    EXPECT_NE(seen.find("get pipe:"), std::string::npos) << seen;
}

TEST(WavePlayTime, ComesFromTheHeaderOrNotAtAll) {
    struct Case {
        const char* name;
        std::string header;
        uint64_t fileSize;
        std::optional<std::chrono::milliseconds> playTime;
    };
    const std::string wave = hestortest::Wave(500);
    std::string oddChunk = wave;
    // The explicit length keeps the embedded NUL bytes, which a plain C string would cut off. The
    // chunk is 8 bytes of header and 3 bytes of data plus one pad byte, inserted after "WAVE" at
    // offset 12, so the parser must skip the pad to find the format.
    oddChunk.insert(12, std::string("LIST\x03\x00\x00\x00"
                                    "abc\0",
                                    12));
    std::string hugeChunk = wave;
    // Offsets 16 to 19 hold the length of the first chunk, which now reaches far past the header,
    // so no play time is given.
    hugeChunk.replace(16, 4, "\xff\xff\xff\x7f");
    // In DataLongerThanTheFile the data chunk claims more than the file holds. Only the 800 bytes
    // after the 44-byte header count, which gives 100 ms.
    const Case cases[] = {
        {"Whole", wave, wave.size(), std::chrono::milliseconds(500)},
        {"PaddedChunkBeforeTheFormat", oddChunk, oddChunk.size(), std::chrono::milliseconds(500)},
        {"DataLongerThanTheFile", wave.substr(0, 44), 44 + 800, std::chrono::milliseconds(100)},
        {"NotAWave", std::string("RIFF\0\0\0\0AVI ", 12), 12, std::nullopt},
        {"TooShort", "RIFF", 4, std::nullopt},
        {"ChunkLengthPastTheHeader", hugeChunk, hugeChunk.size(), std::nullopt},
        {"DataBeforeTheFormat", std::string("RIFF\0\0\0\0WAVEdata\0\0\0\0", 20), 20, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ControllerDaemon::WavePlayTime(c.header, c.fileSize), c.playTime) << c.name;
}

// Players that print without end and never end give their slots back at the file's play time and
// a margin; their output goes nowhere near the daemon's streams.
TEST_F(SoundManagerTest, PlayersThatHangGiveTheirSlotBackAtTheirBound) {
    // beep.wav is a real 100 ms wave, so its bound is 2100 ms. plain.wav has no usable header and
    // falls back to the fixed bound.
    testbench::WriteFile(Sounds("beep.wav"), hestortest::Wave(100));
    testbench::WriteFile(Sounds("plain.wav"), "RIFF");
    const std::string streams = bin_ / "streams";
    testbench::WriteFile(aplay_->Path(),
                         "#!/bin/sh\n"
                         "echo \"$(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\" >> " +
                             streams + "\nexec yes flood\n");
    auto manager = Manager();
    ASSERT_EQ(manager->Init(), 0);
    EXPECT_EQ(SoundManager::PlayerBound(Sounds("beep.wav")), std::chrono::milliseconds(2100));
    EXPECT_EQ(SoundManager::PlayerBound(Sounds("plain.wav")), SoundManager::kFixedPlayerBound);
    base::LogCapture log;
    // Four players fill the slots, so the fifth play is refused.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(manager->Play("beep.wav"), 0) << i;
    EXPECT_EQ(manager->Play("beep.wav"), -1);
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(20000), [&] {
        sd_event_run(loop_.get(), 10 * 1000);
        // Waits until all four players have been killed at their bound and a new play is accepted.
        // That play adds a fifth line to the streams file.
        return log.Count("aplay ran past its 2100 ms bound; killing it") == 4 &&
               manager->Play("beep.wav") == 0;
    }));
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] {
        const std::string seen = testbench::ReadFile(streams);
        return std::count(seen.begin(), seen.end(), '\n') == 5;
    }));
    std::istringstream lines(testbench::ReadFile(streams));
    // Each player, including the last one, had both stdout and stderr on /dev/null.
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line, "/dev/null /dev/null");
}

// The children of this process that have not been reaped, zombies included.
std::vector<std::string> Children() {
    std::vector<std::string> pids;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::istringstream list(testbench::ReadFile(task.path() / "children"));
        for (std::string pid; list >> pid;) pids.push_back(pid);
    }
    return pids;
}

// A few players at once: a play past them is refused as a name that cannot be played, and every
// player is reaped by the loop once it ends, which makes room again.
TEST_F(SoundManagerTest, AtMostFourPlayersRunAndEveryOneIsReaped) {
    testbench::WriteFile(Sounds("beep.wav"), "RIFF");
    // The first four aplay runs sleep, so they hold their slots while the extra plays are tried.
    for (int call = 1; call <= 4; ++call) aplay_->Sleeps(testbench::Bound(1500), call);
    auto manager = Manager();
    ASSERT_EQ(manager->Init(), 0);
    // Players of the earlier tests' loops, which never ran, are left out.
    const std::vector<std::string> before = Children();
    base::LogCapture log;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(manager->Play("beep.wav"), 0) << i;
    EXPECT_EQ(manager->Play("beep.wav"), -1);
    EXPECT_EQ(manager->Play("beep.wav"), -1);
    // Two refusals give one log line.
    EXPECT_EQ(log.Count("4 players run already"), 1u) << "the refusals after the first are counted";
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] {
        sd_event_run(loop_.get(), 10 * 1000);
        // The children list returns to its earlier state only once the loop has reaped every ended
        // player, zombies included.
        return Children() == before;
    })) << testing::PrintToString(Children());
    // With the slots free again, a fifth play is accepted and recorded.
    EXPECT_EQ(manager->Play("beep.wav"), 0);
    EXPECT_TRUE(aplay_->WaitCalls(5));
}

TEST_F(SoundManagerTest, APlayerThatCannotStartFailsThePlay) {
    testbench::WriteFile(Sounds("beep.wav"), "RIFF");
    auto manager = Manager();
    ASSERT_EQ(manager->Init(), 0);
    aplay_.reset();
    EXPECT_EQ(manager->Play("beep.wav"), -1);
}

TEST_F(SoundManagerTest, NoSoundFolderGivesAnEmptyList) {
    // Without the sounds folder, nothing is listed, so any name is refused.
    testbench::RemoveTree(root_ / "usr/share/sounds");
    auto manager = Manager();
    ASSERT_EQ(manager->Init(), 0);
    EXPECT_TRUE(manager->GetAudioFiles().empty());
    EXPECT_EQ(manager->Play("beep.wav"), -1);
}

}  // namespace
