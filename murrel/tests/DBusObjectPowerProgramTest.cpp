// The power object inside the murrel program: battery messages from the simulated board's event
// device reach it and come out as one announcement on the bus.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "ProgramSupport.h"
#include "TestSupport.h"
#include "base/Handles.h"
#include "testing/ArmFrames.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"
#include "testing/SimBoard.h"
#include "testing/Wait.h"
#include "testing/WireValue.h"

namespace {

namespace arm = testbench::arm;

constexpr const char* kPowerPath = "/com/velmora/common/Vuzaze1/power";
constexpr const char* kPowerInterface = "com.velmora.common.Vuzaze1.power";

std::string CallPower(sd_bus* bus, const char* member, const char* types = "", int32_t argument = 0) {
    base::Error error;
    base::Message reply;
    const int r = *types ? sd_bus_call_method(bus, murreltest::kService, kPowerPath, kPowerInterface, member,
                                              error.get(), reply.out(), types, argument)
                         : sd_bus_call_method(bus, murreltest::kService, kPowerPath, kPowerInterface, member,
                                              error.get(), reply.out(), "");
    const std::string text =
        r < 0 ? std::string("error ") + error.Name() : testbench::FormatArguments(reply.get());
    return text;
}

TEST(PowerInMurrel, BatteryMessagesFromTheBoardReachThePowerObject) {
    testbench::PrivateBuses buses;
    testbench::SimBoard board;
    testbench::FakeSettings settings;
    testbench::DaemonRunner murrel(murreltest::MurrelOn(board));
    ASSERT_TRUE(murrel.WaitReady()) << murrel.Output();

    base::Bus bus(testbench::OpenBusAt(buses.UserAddress()));
    {
        // PropertiesChanged of the power object, as a client of its own sees them.
        testbench::SignalRecorder changes(murreltest::kService, [](const testbench::RecordedSignal& s) {
            return s.path == kPowerPath && s.member == "PropertiesChanged";
        });
        // Nothing is known before the first battery message, so nothing suffices yet.
        EXPECT_EQ(CallPower(bus.get(), "GetPowerSufficientForAction", "i", 0), "0");

        // The board's attributes tell type 0 for both packs on battery power 1. Six records: the
        // fifth settles both packs, the sixth reads the attributes again and announces.
        arm::BatteryRecord record;
        record.right.voltageSense = 18200;
        record.left.voltageSense = 18050;
        board.Events().Write(arm::BatteryMessage(std::vector<arm::BatteryRecord>(6, record)));

        const std::string voltageIcons = "[Full,Part-Full,Part-Empty,Empty,Critical]";
        const std::string announced =
            "PropertiesChanged(com.velmora.common.Vuzaze1.power,[ActivePowerSource=1,BatteryTypes=[0,0],"
            "BatteryLevelIcons=(Full," +
            voltageIcons + ",Full," + voltageIcons + "),BatteryVoltages=[18200,18050]],[])";
        EXPECT_EQ(changes.Until(announced), std::vector<std::string>{announced}) << murrel.Output();
        EXPECT_EQ(CallPower(bus.get(), "GetPowerSufficientForAction", "i", 0), "1");
        EXPECT_EQ(CallPower(bus.get(), "GetBatteryInfo").substr(0, 40),
                  "1,0,0,1,0,VB2318004211,20230512,6800,42,");
    }
    EXPECT_TRUE(murrel.Running()) << murrel.Output();
}

}  // namespace
