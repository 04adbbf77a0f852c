/*
 * Runs the built murrel program against a simulated board and private buses, and checks from
 * outside that the reel's four objects appear and disappear as the board reports fault words.
 * Helpers build the board's state text and ARM fault messages, keep only the signals from the
 * root's object manager, and pull object paths out of recorded signal texts. The order matters:
 * murrel starts without a reel, a client starts recording, and then fault-word events are written
 * to the board's event stream. The test waits for the recorded signals before it checks any
 * property.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ProgramSupport.h"
#include "ReelObjectBus.h"
#include "base/Handles.h"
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

// The same format as murreltest::StateText with arm_mode 1, but it takes the fault word already
// written as hex text, e.g. "0x00000400".
std::string State(const std::string& faultWord) {
    return "flt_video_recv:1 arm_mode:1 fault_word:" + faultWord + "\n3\n";
}

// Wraps `word` as the fault-code field of one ARM general message, ready to write to the board's
// event stream.
arm::Bytes FaultWord(uint32_t word) {
    return arm::GeneralMessage({{arm::kGenFaultCode, static_cast<int32_t>(word)}});
}

// Filter for the SignalRecorder, so that PropertiesChanged and other traffic do not reach Until
// and the test sees only InterfacesAdded and InterfacesRemoved from the root.
bool IsObjectManagerSignal(const testbench::RecordedSignal& s) {
    return s.path == kRoot && s.interface == "org.freedesktop.DBus.ObjectManager";
}

// The objects that InterfacesAdded or InterfacesRemoved signals (as SignalRecorder writes them)
// are about, in order; the object's path is the first argument.
std::vector<std::string> Objects(const std::vector<std::string>& signals, const std::string& member) {
    std::vector<std::string> objects;
    const std::string start = member + "(";
    for (const std::string& s : signals) {
        // The rfind at position 0 is a prefix test. The path runs up to the first comma, e.g.
        // "InterfacesRemoved(/r,[x])" has an 18-character prefix, the comma at index 20, and gives
        // substr(18, 2) == "/r".
        if (s.rfind(start, 0) == 0) objects.push_back(s.substr(start.size(), s.find(',') - start.size()));
    }
    return objects;
}

std::string Removed(const std::string& object) {
    return "InterfacesRemoved(" + object + ",[" + kReelInterface + "])";
}

// The murrel program on the simulated board, started without a reel: the reel's objects come
// with the board's reel-connected fault bit and go with its disconnected bit, and a client
// listening at the root's object manager sees both.
TEST(ReelProgram, TheReelComesAndGoesWithTheBoardsFaultWord) {
    testbench::PrivateBuses buses;
    testbench::FakeSettings settings;
    testbench::SimBoard board;
    // The board starts with a count text that is not the default and a fault word of 0x400, so
    // murrel comes up with no reel objects.
    board.SetAttribute("count", "nc\n");
    board.SetAttribute("state", State("0x00000400"));

    testbench::DaemonOptions options;
    options.binary = std::string(VELMORA_BINARY_DIR) + "/murrel/murrel";
    options.root = board.Root();
    testbench::DaemonRunner murrel(options);
    ASSERT_TRUE(murrel.WaitReady()) << murrel.Output();
    ASSERT_TRUE(murrel.WaitBusName(kService)) << murrel.Output();

    testbench::SignalRecorder client(kService, IsObjectManagerSignal);
    base::Bus bus(testbench::OpenBusAt(buses.UserAddress()));
    auto type = [&bus] {
        return murreltest::CallMember(bus.get(), kReelPath, "org.freedesktop.DBus.Properties", "Get", "ss",
                                      {kReelInterface, "Type"});
    };
    // Before any event the reel object is not registered, so the property Get fails at the bus
    // level rather than returning a value.
    EXPECT_THAT(type(), StartsWith("error org.freedesktop.DBus.Error.UnknownObject"));

    // Restores only the count attribute to its default before the fault word changes, so the
    // reel's objects can read it when they are built.
    for (const auto& [name, text] : testbench::SimBoard::DefaultAttributes()) {
        if (name == "count") board.SetAttribute(name, text);
    }
    // Fault word 0x200 is the event that must bring the reel's objects.
    board.Events().Write(FaultWord(0x200));
    // Waits until the datalink tests object has been added. That object is the last one expected,
    // so the returned signals should hold all four additions.
    const std::vector<std::string> added = client.Until([](const testbench::RecordedSignal& s) {
        return s.member == "InterfacesAdded" &&
               s.arguments.rfind(std::string(kDatalinkTestsPath) + ",", 0) == 0;
    });
    // Checks the order of the additions: the reel object first, then its distance, ts and datalink
    // tests objects.
    EXPECT_THAT(Objects(added, "InterfacesAdded"),
                ElementsAre(kReelPath, kDistancePath, kTsPath, kDatalinkTestsPath));
    EXPECT_EQ(type(), "Ostrel");
    // The reel's Ts property reads back the path of the ts object.
    EXPECT_EQ(murreltest::CallMember(bus.get(), kReelPath, "org.freedesktop.DBus.Properties", "Get", "ss",
                                     {kReelInterface, "Ts"}),
              kTsPath);

    // Fault word 0x600 must take all four objects away again, in the same order as they were
    // added.
    board.Events().Write(FaultWord(0x600));
    const std::vector<std::string> removed = client.Until(Removed(kDatalinkTestsPath));
    EXPECT_THAT(Objects(removed, "InterfacesRemoved"),
                ElementsAre(kReelPath, kDistancePath, kTsPath, kDatalinkTestsPath));
    EXPECT_THAT(type(), StartsWith("error org.freedesktop.DBus.Error.UnknownObject"));

    // A stop must end murrel with status 0; its output is printed when this fails.
    const testbench::ExitStatus status = murrel.Stop();
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe() << murrel.Output();
}

}  // namespace
