/*
 * Tests the two event-loop sources: DBusEventsSource, which attaches a bus handler to an sd-event
 * loop and takes the service name, and DeviceEventsSource, which reads the board's event device
 * and hands each read to a parser callback. Each LoopFixture test runs under a 20-second guard
 * timer that exits the loop with kGuardExit, so a source that never ends its loop fails instead of
 * hanging. Device tests cover read sizes, hang-up, holding reads back while the bus's write queue
 * is full, and read failures injected through FakeDeviceIo installed as the device I/O seam.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "DBusEventsHandler.h"
#include "DBusEventsSource.h"
#include "DeviceEventsSource.h"
#include "FakeDeviceIo.h"
#include "TestSupport.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "testing/DeviceFifo.h"
#include "testing/PrivateBus.h"
#include "testing/SuspendedProcess.h"
#include "testing/WireValue.h"

namespace {

namespace arm = testbench::arm;
using Vuzazed::kEventLoopFailure;

// Exit code of the guard timer; a test expecting another loop result fails if the guard ends the
// loop.
constexpr int kGuardExit = 99;

// Ends a loop that would otherwise never end, so a broken source fails its test instead of
// hanging it. Not a timing check: the bound is far beyond anything the loop needs.
int OnGuard(sd_event_source* source, uint64_t, void*) {
    return sd_event_exit(sd_event_source_get_event(source), kGuardExit);
}

class LoopFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sd_event_new(loop_.out()), 0);
        // 20 * 1000 * 1000 microseconds is 20 s, counted from now on the monotonic clock.
        ASSERT_GE(sd_event_add_time_relative(loop_.get(), guard_.out(), CLOCK_MONOTONIC, 20 * 1000 * 1000, 0,
                                             OnGuard, nullptr),
                  0);
    }
    base::Event loop_;
    base::EventSource guard_;
};

// ---------------------------------------------------------------------------------------------

class DBusEventsSourceTest : public LoopFixture {
protected:
    testbench::PrivateBuses buses_;
};

// Asks the bus daemon over a separate user connection; failing to connect or call reads as no
// owner.
bool NameHasOwner(const char* name) {
    base::Bus bus;
    if (sd_bus_open_user(bus.out()) < 0) return false;
    base::Message reply;
    int r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", nullptr, reply.out(), "s", name);
    int has = 0;
    // has stays 0 when the call fails, so the result is false.
    if (r >= 0) sd_bus_message_read(reply.get(), "b", &has);
    return has != 0;
}

TEST_F(DBusEventsSourceTest, TakesTheNameAndEndsTheLoopWhenTheBusGoes) {
    Vuzazed::DBusEventsHandler handler;
    ASSERT_EQ(handler.Connect(loop_.get()), 0);
    base::LogCapture log;
    {
        Vuzazed::DBusEventsSource source(loop_.get(), handler.GetBus());
        // attach refuses a null callback or a null handler; only the third call takes the name.
        EXPECT_FALSE(source.attach(nullptr, &handler));
        EXPECT_FALSE(source.attach(Vuzazed::DBusEventsHandler::ProcessBus, nullptr));
        ASSERT_TRUE(source.attach(Vuzazed::DBusEventsHandler::ProcessBus, &handler));
        EXPECT_TRUE(NameHasOwner("com.velmora.common.Vuzaze1"));

        // Korrin's watch on the connection ends the loop; main turns any negative end into its
        // failure status.
        buses_.User().Stop();
        // Stopping the private user bus drops the connection, and the loop ends with -ENOTCONN.
        EXPECT_EQ(sd_event_loop(loop_.get()), -ENOTCONN);
    }
    // Counted after the source is destroyed, so the line appears once over the source's whole
    // life.
    EXPECT_EQ(log.Count("the D-Bus connection is lost, ending the event loop"), 1u);
}

TEST_F(DBusEventsSourceTest, FailsWhenAnotherConnectionOwnsTheName) {
    base::Bus other;
    ASSERT_GE(sd_bus_open_user(other.out()), 0);
    // Flags 0 ask for neither replacement nor queueing, so this connection keeps the name and
    // attach below must fail.
    ASSERT_GE(sd_bus_request_name(other.get(), "com.velmora.common.Vuzaze1", 0), 0);

    Vuzazed::DBusEventsHandler handler;
    ASSERT_EQ(handler.Connect(loop_.get()), 0);
    base::LogCapture log;
    Vuzazed::DBusEventsSource source(loop_.get(), handler.GetBus());
    EXPECT_FALSE(source.attach(Vuzazed::DBusEventsHandler::ProcessBus, &handler));
    EXPECT_TRUE(log.Contains("Can not request name com.velmora.common.Vuzaze1 on bus: "));
}

TEST(DBusEventsHandlerTest, ProcessingNeedsAHandler) {
    // ProcessBus takes the handler as userdata: null gives -1, while a handler that never
    // connected returns 0.
    EXPECT_EQ(Vuzazed::DBusEventsHandler::ProcessBus(nullptr, nullptr, 0), -1);
    Vuzazed::DBusEventsHandler unconnected;
    EXPECT_EQ(Vuzazed::DBusEventsHandler::ProcessBus(&unconnected, nullptr, 0), 0);
}

// ---------------------------------------------------------------------------------------------

struct ParserLog {
    std::vector<size_t> lengths;
    arm::Bytes bytes;
};

// Keeps every length and appends every buffer, so a test sees both how the bytes were split into
// reads and that none were lost; returns 0 each time.
int RecordingParser(void* userdata, const uint8_t* buffer, size_t length) {
    auto* log = static_cast<ParserLog*>(userdata);
    log->lengths.push_back(length);
    log->bytes.insert(log->bytes.end(), buffer, buffer + length);
    return 0;
}

class DeviceEventsSourceTest : public LoopFixture {
protected:
    murreltest::Board board_;
    ParserLog parsed_;
};

TEST_F(DeviceEventsSourceTest, HandsEachReadToTheParserAndEndsTheLoopOnHangUp) {
    testbench::DeviceFifo& device = board_.Events();
    base::LogCapture log;
    Vuzazed::DeviceEventsSource source(loop_.get(), "/dev/arm-events");
    EXPECT_FALSE(source.attach(nullptr, &parsed_));
    ASSERT_TRUE(source.attach(RecordingParser, &parsed_));

    const arm::Bytes read = arm::Concat({arm::KeyMessage({{5, 1, 1}}), arm::GeneralMessage({{3, 8}})});
    device.Write(read);
    while (parsed_.lengths.empty()) ASSERT_GE(sd_event_run(loop_.get(), UINT64_MAX), 0);
    EXPECT_EQ(parsed_.bytes, read);

    // The bench closes its end: the hang-up is reported once and the loop ends as a failure.
    device.HangUp();
    // A hang-up ends the loop with kEventLoopFailure.
    EXPECT_EQ(sd_event_loop(loop_.get()), kEventLoopFailure);
    EXPECT_EQ(log.Count("Device events: /dev/arm-events hung up, ending the event loop"), 1u);
    // After the real read, the hang-up reaches the parser as a read of length 0.
    EXPECT_EQ(parsed_.lengths, (std::vector<size_t>{read.size(), 0}));
}

TEST_F(DeviceEventsSourceTest, ReadsAtMost1024BytesPerReadiness) {
    testbench::DeviceFifo& device = board_.Events();
    Vuzazed::DeviceEventsSource source(loop_.get(), "/dev/arm-events");
    ASSERT_TRUE(source.attach(RecordingParser, &parsed_));
    device.Write(arm::Bytes(1500, 0x42));
    while (parsed_.bytes.size() < 1500) ASSERT_GE(sd_event_run(loop_.get(), UINT64_MAX), 0);
    // 1500 bytes written at once arrive as 1024 then 476: at most 1024 bytes per readiness.
    EXPECT_EQ(parsed_.lengths, (std::vector<size_t>{1024, 476}));
}

// A bus that does not take murrel's signals (its daemon stopped) holds the device: the board's
// messages wait in the driver instead of piling up in the connection's queue, and are read once
// the bus has taken what was sent.
TEST_F(DeviceEventsSourceTest, TheDeviceWaitsWhileTheBusIsBehind) {
    testbench::PrivateBuses buses;
    base::Bus bus(testbench::OpenBusAt(buses.UserAddress()));
    // A GetId round trip shows the connection is up before the daemon is suspended.
    ASSERT_GE(sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetId", nullptr, nullptr, ""),
              0);
    // Attached so the loop can flush the connection's queue once the daemon resumes.
    ASSERT_GE(sd_bus_attach_event(bus.get(), loop_.get(), SD_EVENT_PRIORITY_NORMAL), 0);
    testbench::DeviceFifo& device = board_.Events();
    Vuzazed::DeviceEventsSource source(loop_.get(), "/dev/arm-events");
    // Lets the source watch this bus's write queue.
    source.FollowBus(bus.get());
    ASSERT_TRUE(source.attach(RecordingParser, &parsed_));

    uint64_t queued = 0;
    {
        // While the daemon is suspended it takes no bytes, so signals pile up in the connection's
        // write queue.
        testbench::SuspendedProcess stopped(buses.User().Pid());
        // Fills the queue with 1 KiB signals until it holds kMaxQueuedWrites.
        while (queued < Vuzazed::DeviceEventsSource::kMaxQueuedWrites) {
            ASSERT_GE(sd_bus_emit_signal(bus.get(), "/a", "com.velmora.Test", "Filler", "s",
                                         std::string(1024, 'x').c_str()),
                      0);
            ASSERT_GE(sd_bus_get_n_queued_write(bus.get(), &queued), 0);
        }
        device.Write(arm::KeyMessage({{5, 1, 1}}));
        // Twenty passes of up to 10 ms each give the source chances to read; nothing may reach the
        // parser while the queue is full.
        for (int i = 0; i < 20; ++i) ASSERT_GE(sd_event_run(loop_.get(), 10 * 1000), 0);
        EXPECT_EQ(parsed_.lengths, std::vector<size_t>{});
    }
    while (parsed_.lengths.empty()) ASSERT_GE(sd_event_run(loop_.get(), UINT64_MAX), 0);
    // Once the daemon resumes at the end of the scope, the queue drains and the held message is
    // read whole.
    EXPECT_EQ(parsed_.bytes, arm::KeyMessage({{5, 1, 1}}));
    ASSERT_GE(sd_bus_get_n_queued_write(bus.get(), &queued), 0);
    EXPECT_LT(queued, Vuzazed::DeviceEventsSource::kMaxQueuedWrites);
}

// The real device, except that the first `failures` reads fail as a broken driver's would
// (negative: every read).
void FailReads(murreltest::FakeDeviceIo& devices, int failures) {
    // system passes opens and reads on to the real unit path after the fake's failure checks, so
    // the board's FIFO still supplies the data.
    murreltest::FakeDeviceIo::Device& events = devices.At("/dev/arm-events");
    events.system = true;
    events.failReads = failures;
}

TEST_F(DeviceEventsSourceTest, AFailedReadIsSkippedAndTheNextReadinessReadsAgain) {
    testbench::DeviceFifo& device = board_.Events();
    murreltest::FakeDeviceIo failing;
    FailReads(failing, 1);
    // Installed before the source is built and attached, so the device's open and reads go through
    // the fake.
    Vuzazed::ScopedDeviceIo seam(failing);
    Vuzazed::DeviceEventsSource source(loop_.get(), "/dev/arm-events");
    ASSERT_TRUE(source.attach(RecordingParser, &parsed_));
    const arm::Bytes read = arm::KeyMessage({{5, 1, 1}});
    device.Write(read);
    while (parsed_.lengths.empty()) ASSERT_GE(sd_event_run(loop_.get(), UINT64_MAX), 0);
    // The first read fails with EIO; the next readiness reads the bytes, which reach the parser
    // unchanged.
    EXPECT_EQ(parsed_.bytes, read);
}

TEST_F(DeviceEventsSourceTest, ADeviceWhoseReadsKeepFailingEndsTheLoopOnce) {
    testbench::DeviceFifo& device = board_.Events();
    murreltest::FakeDeviceIo failing;
    FailReads(failing, -1);
    Vuzazed::ScopedDeviceIo seam(failing);
    base::LogCapture log;
    Vuzazed::DeviceEventsSource source(loop_.get(), "/dev/arm-events");
    ASSERT_TRUE(source.attach(RecordingParser, &parsed_));
    device.Write(arm::KeyMessage({{5, 1, 1}}));
    // With every read failing, the loop ends as a failure rather than spinning on the readiness.
    EXPECT_EQ(sd_event_loop(loop_.get()), kEventLoopFailure);
    // Only one line names the device, however many reads failed.
    EXPECT_EQ(log.Count("Device events: /dev/arm-events"), 1u);
    EXPECT_TRUE(log.Contains("Input/output error"));
    EXPECT_TRUE(parsed_.lengths.empty());
}

TEST_F(DeviceEventsSourceTest, MissingDeviceIsLogged) {
    // Removing the unit path makes the open in attach fail.
    ASSERT_EQ(unlink(board_.UnitPath("/dev/arm-events").c_str()), 0);
    base::LogCapture log;
    Vuzazed::DeviceEventsSource source(loop_.get(), "/dev/arm-events");
    EXPECT_FALSE(source.attach(RecordingParser, &parsed_));
    EXPECT_TRUE(log.Contains("Failed to open device file: /dev/arm-events"));
}

}  // namespace
