/*
 * Starts the murrel binary on a simulated board with private buses and settings, then reaches it
 * over the user bus as a client would. MurrelProgram owns the daemon's runner and a client
 * connection; it reads properties as text, sets booleans, and with WaitFor polls until a
 * timer-driven value arrives. The test walks the camera (a property read from the board and a
 * write to it) and the keypad (a boolean set turned into packets). It then checks the cooling
 * loop, first following a CPU temperature change and then a switch to a manual fan speed in the
 * settings.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <optional>
#include <string>

#include "DBusObjectCamera.h"
#include "DBusObjectCooling.h"
#include "DBusObjectKeypad.h"
#include "base/Handles.h"
#include "testing/DaemonRunner.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"
#include "testing/Wait.h"
#include "testing/WireValue.h"

namespace {

using Vuzazed::DBusObjectCamera;
using Vuzazed::DBusObjectCooling;
using Vuzazed::DBusObjectKeypad;

constexpr const char* kService = "com.velmora.common.Vuzaze1";
// The binary from the build tree, so the test runs what was just built.
const std::string kMurrel = std::string(VELMORA_BINARY_DIR) + "/murrel/murrel";

class MurrelProgram {
public:
    // runner_ is declared before bus_, so the runner is built first and the client connection
    // opened after. A failed open throws, which fails the test.
    explicit MurrelProgram(const testbench::SimBoard& board) : runner_({kMurrel, {}, board.Root(), {}}) {
        if (sd_bus_open_user(bus_.out()) < 0) throw std::runtime_error("cannot open the user bus");
    }

    testbench::DaemonRunner& Runner() { return runner_; }

    // Gives the property as text, or "error: " and the message, so a failed read shows up in the
    // comparison instead of ending the test.
    std::string Get(const char* path, const char* interface, const char* property) {
        std::string error;
        auto value = testbench::GetWireProperty(bus_.get(), kService, path, interface, property, &error);
        return value ? value->text : "error: " + error;
    }
    // Waits until the property reads `wanted`; what it read last otherwise.
    std::string WaitFor(const char* path, const char* interface, const char* property,
                        const std::string& wanted) {
        std::string last;
        // Each poll stores its reading in `last`, so on timeout the value seen last is returned
        // for the caller's EXPECT_EQ to print.
        testbench::WaitUntil(testbench::Bound(10000),
                             [&] { return (last = Get(path, interface, property)) == wanted; });
        return last;
    }
    std::string SetBool(const char* path, const char* interface, const char* property, bool value) {
        base::Error error;
        // sd-bus takes a "b" argument as an int, hence the cast.
        int r = sd_bus_set_property(bus_.get(), kService, path, interface, property, error.get(), "b",
                                    int(value));
        // "" on success, else the error's name and message.
        std::string text = r < 0 ? std::string(error.Name()) + ": " + error.Message() : "";
        return text;
    }

private:
    testbench::DaemonRunner runner_;
    base::Bus bus_;
};

// Each (release, press) pair becomes one packet.
testbench::arm::Bytes Packets(std::initializer_list<std::pair<uint32_t, uint32_t>> masks) {
    testbench::arm::Bytes out;
    for (const auto& [release, press] : masks) {
        const auto packet = DBusObjectKeypad::BuildPacket(release, press);
        // Each packet is put in twice in a row.
        for (int copy = 0; copy < 2; ++copy) out.insert(out.end(), packet.begin(), packet.end());
    }
    return out;
}

// The daemon as it runs on the unit: the camera reads and writes the board, the keypad clicks
// through /dev/arm-test, and the fan follows the CPU once a second and the settings as they change.
TEST(CamCoolProgramTest, CameraKeypadAndCoolingServeTheBoard) {
    testbench::PrivateBuses buses;
    testbench::FakeSettings settings(
        testbench::SettingsOverrides().Set("cooling", "cpuTempAvgPeriod", testbench::TypedValue::UInt32(1)));
    testbench::SimBoard board;
    // 60000 shows up as 60 in CpuTemp below.
    board.SetCpuTemperature(60000);
    MurrelProgram murrel(board);
    ASSERT_TRUE(murrel.Runner().WaitReady()) << murrel.Runner().Output();
    ASSERT_TRUE(murrel.Runner().WaitBusName(kService)) << murrel.Runner().Output();

    EXPECT_EQ(murrel.Get(DBusObjectCamera::kPath, DBusObjectCamera::kInterface, "Brightness"), "60");
    // Cleared so that only the Sonde set's writes are compared.
    board.ClearWrites();
    EXPECT_EQ(murrel.SetBool(DBusObjectCamera::kPath, DBusObjectCamera::kInterface, "Sonde", true), "");
    EXPECT_EQ(board.WritesTo("count"), std::vector<std::string>{"sonde:1"});

    // Draining first drops whatever packets the device already held.
    board.KeypadDevice().Drain();
    EXPECT_EQ(murrel.SetBool(DBusObjectKeypad::kPath, DBusObjectKeypad::kInterface, "KeyMenu", false), "");
    // Setting KeyMenu gives a press of 0x4000 followed by its release.
    EXPECT_EQ(board.KeypadDevice().Drain(), Packets({{0, 0x4000}, {0x4000, 0}}));

    // The timer: the first reading replaces the start value of 30 degrees.
    const char* path = DBusObjectCooling::kPath;
    const char* interface = DBusObjectCooling::kInterface;
    EXPECT_EQ(murrel.WaitFor(path, interface, "CpuTemp", "60"), "60");
    // At 60 degrees the fan speed is 75; at 50 degrees it drops to 50.
    EXPECT_EQ(murrel.WaitFor(path, interface, "FanSpeed", "75"), "75");
    board.SetCpuTemperature(50000);
    EXPECT_EQ(murrel.WaitFor(path, interface, "FanSpeed", "50"), "50");

    // Switching to manual mode with a manual speed of 20 takes the fan to 20 while murrel keeps
    // running.
    settings.Change("cooling", {{"fanCtrlMode", testbench::TypedValue::String("manual")},
                                {"manualFanSpeed", testbench::TypedValue::UInt32(20)}});
    EXPECT_EQ(murrel.WaitFor(path, interface, "FanSpeed", "20"), "20");
    EXPECT_EQ(murrel.Get(path, interface, "FanCtrlMode"), "manual");

    // The daemon must stop with exit status 0.
    EXPECT_TRUE(murrel.Runner().Stop().ExitedWith(0)) << murrel.Runner().Output();
}

}  // namespace
