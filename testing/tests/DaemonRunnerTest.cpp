/*
 * Runs DaemonRunner against a Python fake daemon on private buses, checking readiness, bus name
 * ownership, how the daemon ends and what it is given. Each DaemonCase lists the fake's arguments
 * and the expected outcome. Ready daemons are stopped with Stop, and the others are awaited with
 * WaitExit. Separate tests cover the root and logging flag, output capture, refusal without a
 * session bus address, and NotifySocket's handling of datagrams.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "testing/CaseNames.h"
#include "testing/DaemonRunner.h"
#include "testing/NotifySocket.h"
#include "testing/PrivateBus.h"

namespace {

using testbench::cases::operator<<;

using testbench::Bound;
using testbench::DaemonOptions;
using testbench::DaemonRunner;

const std::string kFakeDaemon = std::string(VELMORA_SOURCE_DIR) + "/testing/tests/fakes/fake_daemon.py";
constexpr const char* kFakeName = "com.velmora.common.Fake1";

// The fake runs as a script argument to python3, with the case's arguments after the script path.
DaemonOptions Fake(const std::vector<std::string>& arguments, const std::string& root = "") {
    DaemonOptions options;
    options.binary = "/usr/bin/python3";
    options.arguments = {kFakeDaemon};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.root = root;
    return options;
}

struct DaemonCase {
    const char* name;
    std::vector<std::string> arguments;
    bool ready;
    bool ownsName;
    int exitCode;  // after Stop, or by itself when it never gets ready
    int signal;    // when Stop has to kill it
};

class DaemonLifecycle : public ::testing::TestWithParam<DaemonCase> {
protected:
    testbench::PrivateBuses buses_;
};

TEST_P(DaemonLifecycle, ReadyNameAndExitAsTheDaemonBehaves) {
    const auto& c = GetParam();
    DaemonRunner daemon(Fake(c.arguments));
    EXPECT_EQ(daemon.WaitReady(Bound(10000)), c.ready) << daemon.Output();
    // The wait is short when the name is not expected, so cases that never own it do not spend the
    // full bound.
    EXPECT_EQ(daemon.WaitBusName(kFakeName, Bound(c.ownsName ? 10000 : 200)), c.ownsName);

    testbench::ExitStatus status;
    // Ready daemons are stopped, while one that never gets ready must end by itself.
    if (c.ready) {
        EXPECT_TRUE(daemon.Running());
        status = daemon.Stop(Bound(1000));
    } else {
        auto ended = daemon.WaitExit(Bound(10000));
        ASSERT_TRUE(ended.has_value());
        status = *ended;
    }
    EXPECT_FALSE(daemon.Running());
    EXPECT_EQ(status.exited, c.signal == 0) << status.Describe();
    // Compares the exit code when the daemon exited and the signal otherwise, so
    // IgnoresTermIsKilled expects SIGKILL.
    EXPECT_EQ(status.exited ? status.code : status.signal, c.signal == 0 ? c.exitCode : c.signal)
        << status.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Fakes, DaemonLifecycle,
    ::testing::Values(
        DaemonCase{"ReadyThenTermExits0", {"--name", kFakeName, "--ready"}, true, true, 0, 0},
        DaemonCase{"TermExitCodeIsPassedOn", {"--ready", "--term-exit", "3"}, true, false, 3, 0},
        DaemonCase{"EndsBeforeReady", {"--exit-now", "5"}, false, false, 5, 0},
        DaemonCase{"IgnoresTermIsKilled", {"--ready", "--ignore-term"}, true, false, 0, SIGKILL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DaemonRunner, GivesTheDaemonItsRootLogFlagAndCapturesBothStreams) {
    testbench::PrivateBuses buses;
    DaemonRunner daemon(Fake({"--ready"}, "/tmp/some-root"));
    ASSERT_TRUE(daemon.WaitReady());
    std::string output = daemon.Output();
    EXPECT_NE(output.find("root=/tmp/some-root log-stderr=1"), std::string::npos) << output;  // stderr
    EXPECT_NE(output.find("fake daemon starting"), std::string::npos) << output;              // stdout
}

TEST(DaemonRunner, RefusesToStartWithoutPrivateBuses) {
    DaemonOptions options = Fake({"--ready"});
    // Removing only the session bus address is enough to make construction throw.
    options.environment.unset = {"DBUS_SESSION_BUS_ADDRESS"};
    EXPECT_THROW(DaemonRunner{options}, std::runtime_error);
}

TEST(NotifySocket, KeepsEveryDatagramAndFindsALineInside) {
    testbench::NotifySocket notify;
    testbench::Environment environment;
    environment.set["NOTIFY_SOCKET"] = notify.Path();
    testbench::TempDir dir;
    // systemd-notify sends "READY=1\nSTATUS=..." in one datagram, then waits for its barrier,
    // which completes once the datagrams are taken.
    testbench::ChildProcess notifier({"systemd-notify", "--ready", "--status=warming up"}, environment,
                                     dir / "out.log");
    EXPECT_TRUE(notify.WaitFor("STATUS=warming up", Bound(10000)));
    EXPECT_TRUE(notify.WaitFor("READY=1", Bound(10000)));
    // Uses a short bound for a message that should never arrive.
    EXPECT_FALSE(notify.WaitFor("STOPPING=1", Bound(50)));
    ASSERT_FALSE(notify.Messages().empty());
    // Both lines come in one datagram and are kept whole as a single message.
    EXPECT_EQ(notify.Messages().front(), "READY=1\nSTATUS=warming up");
    notifier.WaitExit(Bound(10000));
}

}  // namespace
