// A board whose driver stops answering: the attribute server of the simulated board is held
// stopped, so every read and write of its attributes waits in the kernel, as on a driver that
// waits for hardware that never answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/BoundedFile.h"
#include "base/Log.h"
#include "base/SystemPaths.h"
#include "common/HalUtils.h"
#include "common/VuzazeDevice.h"
#include "testing/RootedBoard.h"
#include "testing/SuspendedProcess.h"
#include "testing/Wait.h"

namespace {

using HAL::Utils;

// The process that serves the attributes mounted at `mountPoint`: its command line ends with it.
pid_t ServerOf(const std::string& mountPoint) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string tail = std::string(1, '\0') + mountPoint + '\0';
        if (line.find("velmora-attrfs") != std::string::npos && line.size() >= tail.size() &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
    return -1;
}

TEST(HungAttribute, CostsOneBoundThenFailsAtOnceAndReadsAgainWhenTheDriverAnswers) {
    testbench::RootedBoard board;
    board.SetAttribute("count", "reel_conn:1 sonde:1 ATEX_mode:0 brightness:75\n");
    board.SetAttribute("leds", "0:1\n");
    const pid_t server = ServerOf(board.UnitPath("/sys/arm0"));
    ASSERT_GT(server, 0);
    base::LogCapture log;
    std::string text;
    {
        testbench::SuspendedProcess hung(server);
        EXPECT_FALSE(Utils::ReadText("/sys/arm0/count", 1024, text));
        EXPECT_EQ(log.Count("/sys/arm0/count did not answer within 3000 ms"), 1u);
        bool sonde = true;
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(Vuzazed::VuzazeDevice::GetReelSonde(sonde));
            EXPECT_FALSE(Utils::EchoToFile("/sys/arm0/count", "sonde:0", true));
        }
        EXPECT_EQ(log.Count("did not answer"), 1u);
        EXPECT_EQ(log.Count("file /sys/arm0/count failed to write (entire) message"), 3u);
        // Another attribute of the same driver has its own worker and its own bound.
        EXPECT_FALSE(Vuzazed::VuzazeDevice::SetLedState(1, 2));
        EXPECT_EQ(log.Count("/sys/arm0/leds did not answer"), 1u);
    }
    const std::string count = base::SystemPath("/sys/arm0/count");
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] { return !base::NotAnswering(count); }));
    EXPECT_TRUE(Utils::ReadText("/sys/arm0/count", 1024, text));
    EXPECT_EQ(text, "reel_conn:1 sonde:1 ATEX_mode:0 brightness:75\n");
    EXPECT_TRUE(Utils::EchoToFile("/sys/arm0/count", "sonde:0", true));
    EXPECT_EQ(board.WritesTo("count"), std::vector<std::string>{"sonde:0"});
    EXPECT_EQ(log.Count("/sys/arm0/count answers again"), 1u);
}

}  // namespace
