#include <gtest/gtest.h>

#include "Progress.h"
#include "testing/TempDir.h"

namespace {

const std::vector<int> kReported{-3, 0, 57, 100, 140};

TEST(JaspetProgress, ProgressFileGetsOneClampedNumberPerLine) {
    testbench::TempDir dir("jaspet-progress");
    ASSERT_TRUE(Progress::openFile(dir / "progress"));
    for (int percent : kReported) Progress::report(percent);
    // Each line must be on the disk before the next step, not only at the end of the run.
    EXPECT_EQ(testbench::ReadFile(dir / "progress"), "0\n0\n57\n100\n100\n");
    Progress::closeFile();
    EXPECT_FALSE(Progress::hasFile());
}

TEST(JaspetProgress, WithoutAFileStdoutGetsProgressLines) {
    testing::internal::CaptureStdout();
    for (int percent : kReported) Progress::report(percent);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Progress: 0\nProgress: 0\nProgress: 57\nProgress: 100\nProgress: 100\n");
}

TEST(JaspetProgress, UnopenableFileLeavesProgressOnStdout) {
    EXPECT_FALSE(Progress::openFile("/nonexistent-folder/progress"));
    EXPECT_FALSE(Progress::hasFile());
}

TEST(JaspetProgressScale, TwoPacketImageKeepsTheKnownSequence) {
    // Two data packets and the end packet after a start at 1 (validated: 4).
    const ProgressScale scale(4, 3);
    EXPECT_EQ(scale.after(0), 4);
    EXPECT_EQ(scale.after(1), 36);
    EXPECT_EQ(scale.after(2), 68);
    EXPECT_EQ(scale.after(3), 100);
}

TEST(JaspetProgressScale, LargeImageMovesAtEveryStretchOfPackets) {
    const uint64_t steps = 4097;  // a 4 MiB image and its end packet
    const ProgressScale scale(8, steps);
    int previous = scale.after(0);
    for (uint64_t done = 1; done <= steps; ++done) {
        const int now = scale.after(done);
        ASSERT_GE(now, previous);
        ASSERT_LE(now - previous, 1);
        previous = now;
    }
    EXPECT_EQ(scale.after(2048), 8 + 92 * 2048 / 4097);
    EXPECT_EQ(previous, 100);
}

TEST(JaspetProgressScale, NoStepsOrAHugeCountStaysInRange) {
    EXPECT_EQ(ProgressScale(4, 0).after(0), 100);
    const ProgressScale huge(4, UINT64_MAX);
    EXPECT_NEAR(huge.after(UINT64_MAX / 2), 52, 1);
    EXPECT_EQ(huge.after(UINT64_MAX), 100);
}

}  // namespace
