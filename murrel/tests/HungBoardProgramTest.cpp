// murrel on a board whose driver stops answering: the simulated board's attribute server is held
// stopped, so every read and write of /sys/arm0 waits in the kernel. The daemon keeps answering.
#include <gtest/gtest.h>

#include <string>

#include "ProgramSupport.h"
#include "TestSupport.h"
#include "base/Handles.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"
#include "testing/SuspendedProcess.h"

namespace {

using murreltest::CallControl;

constexpr const char* kCooling = "/com/velmora/common/Vuzaze1/cooling";

std::string Ping(sd_bus* bus) {
    base::Error error;
    const int r = sd_bus_call_method(bus, murreltest::kService, murreltest::kRoot,
                                     "org.freedesktop.DBus.Peer", "Ping", error.get(), nullptr, "");
    return r < 0 ? std::string("error ") + error.Name() : "pong";
}

std::string FanCtrlMode(sd_bus* bus) {
    return murreltest::CallMember(bus, kCooling, "org.freedesktop.DBus.Properties", "Get", "ss",
                                  {"com.velmora.common.Vuzaze1.cooling", "FanCtrlMode"});
}

TEST(HungBoard, AHungAttributeAndAWriteThatDoesNotEndLeaveTheDaemonAnswering) {
    testbench::PrivateBuses buses;
    testbench::SimBoard board;
    testbench::FakeSettings settings;
    board.SetAttribute("mag_sensor", "1\n");
    testbench::DaemonRunner murrel(murreltest::MurrelOn(board));
    ASSERT_TRUE(murrel.WaitReady()) << murrel.Output();
    ASSERT_TRUE(murrel.WaitBusName(murreltest::kService)) << murrel.Output();
    const base::Bus bus(testbench::OpenBusAt(buses.UserAddress()));
    ASSERT_EQ(CallControl(bus.get(), "GetMagSensorState", ""), "1");
    const pid_t server = murreltest::AttributeServerOf(board);
    ASSERT_GT(server, 0);
    {
        testbench::SuspendedProcess hung(server);
        // The read that meets the hung attribute gives the failure answer after one bound; the
        // next ones give it at once, and the rest of the daemon answers all along.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(CallControl(bus.get(), "GetMagSensorState", ""), "0");
            EXPECT_EQ(Ping(bus.get()), "pong");
            EXPECT_NE(FanCtrlMode(bus.get()).find("automatic"), std::string::npos);
        }
        // A command the driver does not take.
        EXPECT_EQ(CallControl(bus.get(), "BeepBuzzer", "uuu", {"100", "200", "3"}), "0");
        EXPECT_EQ(CallControl(bus.get(), "BeepBuzzer", "uuu", {"100", "200", "3"}), "0");
        EXPECT_EQ(Ping(bus.get()), "pong");
        const std::string output = murrel.Output();
        EXPECT_EQ(murreltest::CountOf(output, "/sys/arm0/mag_sensor did not answer within 3000 ms"), 1u)
            << output;
        EXPECT_EQ(murreltest::CountOf(output, "/sys/arm0/audio did not answer within 3000 ms"), 1u) << output;
    }
    // The driver answers again: so does the attribute, with no restart.
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] {
        return murrel.Output().find("/sys/arm0/mag_sensor answers again") != std::string::npos;
    })) << murrel.Output();
    EXPECT_EQ(CallControl(bus.get(), "GetMagSensorState", ""), "1");
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] {
        return murrel.Output().find("/sys/arm0/audio answers again") != std::string::npos;
    })) << murrel.Output();
    EXPECT_EQ(CallControl(bus.get(), "BeepBuzzer", "uuu", {"100", "200", "3"}), "1");
    EXPECT_EQ(board.WritesTo("audio"), (std::vector<std::string>{"buz:100,200,3", "buz:100,200,3"}));
    EXPECT_TRUE(murrel.Stop().ExitedWith(0)) << murrel.Output();
}

}  // namespace
