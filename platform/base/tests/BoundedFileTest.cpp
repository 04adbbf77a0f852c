// Bounded operations on driver nodes: a node that does not answer costs one bound, then fails at
// once without a new thread until its stuck operation ends; nodes of the wrong type are refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/BoundedFile.h"
#include "base/EventDeadline.h"
#include "base/Log.h"
#include "testing/CaseNames.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"

namespace {

using testbench::cases::operator<<;

size_t Threads() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

// A FIFO that nobody writes: a blocking open of it for reading does not return until a writer
// comes, as a driver's read that waits for hardware that never answers.
TEST(BoundedFile, SilentNodeCostsOneBoundThenFailsAtOnceUntilItAnswers) {
    testbench::TempDir dir;
    const std::string fifo = dir / "attribute";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    base::LogCapture log;

    auto fd = std::make_shared<std::atomic<int>>(-1);
    auto lateRan = std::make_shared<std::atomic<bool>>(false);
    const base::Bounded first = base::RunBounded(
        fifo, [fifo, fd] { fd->store(::open(fifo.c_str(), O_RDONLY | O_CLOEXEC)); },
        [fd, lateRan] {
            ::close(fd->load());
            lateRan->store(true);
        });
    EXPECT_EQ(first, base::Bounded::TimedOut);
    EXPECT_TRUE(base::NotAnswering(fifo));
    EXPECT_EQ(log.Count("did not answer within 3000 ms"), 1u);

    // The next operations do not run, and no thread is started for them.
    const size_t threads = Threads();
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(base::RunBounded(fifo, [&ran] { ++ran; }), base::Bounded::NotAnswering);
    }
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(Threads(), threads);
    EXPECT_EQ(log.Count("did not answer"), 1u);

    // A writer comes: the stuck open ends, what it opened is closed, and the node answers again.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] { return !base::NotAnswering(fifo); }));
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] { return lateRan->load(); }));
    ::close(writer);
    EXPECT_EQ(log.Count("answers again"), 1u);
    EXPECT_EQ(base::RunBounded(fifo, [&ran] { ++ran; }), base::Bounded::Done);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(log.Count("did not answer"), 1u);
}

// Two silent nodes in one event: they share its one bound, so the second finds none left and does
// not run; being out of time says nothing of it, and it answers in the next event.
TEST(BoundedFile, TheWaitsOfOneEventShareItsBound) {
    testbench::TempDir dir;
    const std::string first = dir / "first", second = dir / "second";
    ASSERT_EQ(mkfifo(first.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(second.c_str(), 0600), 0);
    auto open = [](const std::string& path) {
        return [path] {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        };
    };
    base::LogCapture log;
    // Both are counted as not run, the last one named, so a caller can do them again later.
    const base::Refusals& refused = base::RefusedOnThisThread();
    const uint64_t before = refused.count;
    {
        base::EventDeadline event(500 * 1000);
        EXPECT_EQ(base::RunBounded(first, open(first)), base::Bounded::TimedOut);
        EXPECT_EQ(refused.lastPath, first);
        EXPECT_EQ(base::RunBounded(second, open(second)), base::Bounded::NotAnswering);
    }
    EXPECT_EQ(refused.count, before + 2);
    EXPECT_EQ(refused.lastPath, second);
    EXPECT_EQ(log.Count("did not answer within"), 1u);
    EXPECT_FALSE(base::NotAnswering(second));
    std::atomic<bool> ran{false};
    EXPECT_EQ(base::RunBounded(second, [&ran] { ran = true; }), base::Bounded::Done);
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(refused.count, before + 2);
    // The first one's stuck open ends once a writer comes.
    const int writer = ::open(first.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] { return !base::NotAnswering(first); }));
    ::close(writer);
}

TEST(BoundedFile, ResultOfAnOperationWithinTheBound) {
    int out = 0;
    EXPECT_EQ(base::RunBoundedFor(
                  "velmora-test-result", [] { return 42; }, out),
              base::Bounded::Done);
    EXPECT_EQ(out, 42);
}

TEST(BoundedFile, ReadsAndWritesRegularFiles) {
    testbench::TempDir dir;
    const std::string file = dir / "count";
    testbench::WriteFile(file, "reel_conn:1 value:12\n");

    EXPECT_EQ(base::ReadNode(file, 1023).text, "reel_conn:1 value:12\n");
    EXPECT_EQ(base::ReadNode(file, 4).text, "reel");

    const base::NodeResult written = base::WriteNode(file, "zero");
    EXPECT_TRUE(written.Ran());
    EXPECT_EQ(written.written, 4);
    // Not truncated: a driver's attribute takes a command, a plain file keeps its size.
    EXPECT_EQ(testbench::ReadFile(file), "zero_conn:1 value:12\n");

    const base::NodeResult missing = base::WriteNode(dir / "none", "1");
    EXPECT_FALSE(missing.opened);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
    EXPECT_EQ(base::WriteNode(dir / "made", "1", true).written, 1);
    EXPECT_EQ(testbench::ReadFile(dir / "made"), "1");
}

struct RefusalCase {
    std::string name;
    std::string typeText;  // of the refused read; "" when the open itself fails
};

class NodeRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Whatever stands at an attribute's name that is not a regular file is neither waited for nor
// read: a FIFO (opened without waiting), a folder, a socket (which cannot be opened), a link.
TEST_P(NodeRefusalTest, IsRefusedWithoutWaiting) {
    const RefusalCase& c = GetParam();
    testbench::TempDir dir;
    const std::string path = dir / "node";
    int socketFd = -1;
    if (c.name == "fifo") {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else if (c.name == "folder") {
        testbench::MakeDirs(path);
    } else if (c.name == "socket") {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    } else if (c.name == "link") {
        testbench::WriteFile(dir / "target", "1");
        ASSERT_EQ(symlink((dir / "target").c_str(), path.c_str()), 0);
    }
    base::LogCapture log;
    const base::NodeResult read = base::ReadNode(path, 1023);
    EXPECT_TRUE(read.Ran());
    EXPECT_EQ(read.text, "");
    EXPECT_EQ(read.refused, !c.typeText.empty());
    const base::NodeResult written = base::WriteNode(path, "1");
    EXPECT_TRUE(written.Ran());
    EXPECT_LT(written.written, 0);
    EXPECT_FALSE(base::NotAnswering(path));
    if (!c.typeText.empty()) {
        EXPECT_EQ(log.Count(path + " is " + c.typeText + ", not an attribute file"), 1u);
    }
    if (c.name == "link") {
        EXPECT_EQ(testbench::ReadFile(dir / "target"), "1");
    }
    if (socketFd >= 0) ::close(socketFd);
}

INSTANTIATE_TEST_SUITE_P(Nodes, NodeRefusalTest,
                         ::testing::Values(RefusalCase{"fifo", "a FIFO"}, RefusalCase{"folder", "a folder"},
                                           RefusalCase{"socket", ""}, RefusalCase{"link", ""}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(BoundedFile, DeviceKindsAreCharacterDevicesAndFifos) {
    EXPECT_TRUE(base::IsKind(S_IFCHR, base::NodeKind::Device));
    EXPECT_TRUE(base::IsKind(S_IFIFO, base::NodeKind::Device));
    for (mode_t type : {S_IFREG, S_IFDIR, S_IFSOCK, S_IFBLK})
        EXPECT_FALSE(base::IsKind(type, base::NodeKind::Device));
    EXPECT_FALSE(base::IsKind(S_IFIFO, base::NodeKind::Attribute));
}

}  // namespace
