#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ReelObjectBus.h"
#include "testing/ArmFrames.h"
#include "testing/DaemonRunner.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"

namespace {

using namespace reelobject;
using ::testing::ElementsAre;
using ::testing::StartsWith;
namespace arm = testbench::arm;

constexpr const char* kService = "com.velmora.common.Vuzaze1";

std::string State(const std::string& faultWord) {
    return "flt_video_recv:1 arm_mode:1 fault_word:" + faultWord + "\n3\n";
}

arm::Bytes FaultWord(uint32_t word) {
    return arm::GeneralMessage({{arm::kGenFaultCode, static_cast<int32_t>(word)}});
}

std::vector<std::string> Objects(const std::vector<Signal>& signals, const std::string& member) {
    std::vector<std::string> objects;
    for (const Signal& s : signals) {
        if (s.member == member && s.sentFrom == kRoot) objects.push_back(s.object);
    }
    return objects;
}

// The murrel program on the simulated board, started without a reel: the reel's objects come
// with the board's reel-connected fault bit and go with its disconnected bit, and a client
// listening at the root's object manager sees both.
TEST(ReelProgram, TheReelComesAndGoesWithTheBoardsFaultWord) {
    testbench::PrivateBuses buses;
    testbench::FakeSettings settings;
    testbench::SimBoard board;
    board.SetAttribute("count", "nc\n");
    board.SetAttribute("state", State("0x00000400"));

    testbench::DaemonOptions options;
    options.binary = std::string(VELMORA_BINARY_DIR) + "/murrel/murrel";
    options.root = board.Root();
    testbench::DaemonRunner murrel(options);
    ASSERT_TRUE(murrel.WaitReady()) << murrel.Output();
    ASSERT_TRUE(murrel.WaitBusName(kService)) << murrel.Output();

    ServiceClient client(kService);
    EXPECT_THAT(client.Get(kReelPath, "Type"), StartsWith("error org.freedesktop.DBus.Error.UnknownObject"));

    for (const auto& [name, text] : testbench::SimBoard::DefaultAttributes()) {
        if (name == "count") board.SetAttribute(name, text);
    }
    board.Events().Write(FaultWord(0x200));
    ASSERT_TRUE(client.WaitForSignal("InterfacesAdded " + std::string(kDatalinkTestsPath)))
        << murrel.Output();
    EXPECT_THAT(Objects(client.TakeSignals(), "InterfacesAdded"),
                ElementsAre(kReelPath, kDistancePath, kTsPath, kDatalinkTestsPath));
    EXPECT_EQ(client.Get(kReelPath, "Type"), "Ostrel");
    EXPECT_EQ(client.Get(kReelPath, "Ts"), kTsPath);

    board.Events().Write(FaultWord(0x600));
    ASSERT_TRUE(client.WaitForSignal("InterfacesRemoved " + std::string(kDatalinkTestsPath)))
        << murrel.Output();
    EXPECT_THAT(Objects(client.TakeSignals(), "InterfacesRemoved"),
                ElementsAre(kReelPath, kDistancePath, kTsPath, kDatalinkTestsPath));
    EXPECT_THAT(client.Get(kReelPath, "Type"), StartsWith("error org.freedesktop.DBus.Error.UnknownObject"));

    const testbench::ExitStatus status = murrel.Stop();
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe() << murrel.Output();
}

}  // namespace
