/*
 * Runs murrel on a simulated board with a reel connected and drives the reel's distance, ts and
 * datalink tests objects over the user bus. The small Client class reads and sets properties and
 * queues the object paths of PropertiesChanged signals from the service. TakeChange lets the test
 * wait for one announcement per path after it writes board events. The test first lays out a run
 * directory, a fake datalink script and the lines that script prints under the board's root. It
 * then checks the starting values, the reaction to count, coefficient and datalink events, and a
 * full datalink test run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "DBusObjectReelDatalinkTests.h"
#include "DBusObjectReelDistance.h"
#include "DBusObjectReelTs.h"
#include "base/Handles.h"
#include "testing/ArmFrames.h"
#include "testing/DaemonRunner.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"
#include "testing/WireValue.h"

namespace {

namespace arm = testbench::arm;
using Vuzazed::DBusObjectReelDatalinkTests;
using Vuzazed::DBusObjectReelDistance;
using Vuzazed::DBusObjectReelTs;

constexpr const char* kService = "com.velmora.common.Vuzaze1";
constexpr const char* kInterface = "com.velmora.common.Vuzaze1.reel";
const std::string kMurrel = std::string(VELMORA_BINARY_DIR) + "/murrel/murrel";

// A client of murrel's bus that records the paths of the PropertiesChanged signals murrel sends.
class Client {
public:
    Client() {
        // Throws rather than returning an error so that a broken bus stops the test at
        // construction. The match below has no path, so it catches every object of the service.
        if (sd_bus_open_user(bus_.out()) < 0) throw std::runtime_error("cannot open the user bus");
        if (sd_bus_match_signal(bus_.get(), slot_.out(), kService, nullptr, "org.freedesktop.DBus.Properties",
                                "PropertiesChanged", OnChanged, this) < 0) {
            throw std::runtime_error("cannot add the signal match");
        }
    }

    std::string Get(const std::string& path, const std::string& name) {
        std::string error;
        auto value = testbench::GetWireProperty(bus_.get(), kService, path, kInterface, name, &error);
        // Folds a failure into the returned text, so an equality check prints the bus error
        // instead of an empty value.
        return value ? value->text : "error: " + error;
    }
    int SetBool(const std::string& path, const std::string& name, bool value) {
        // Returns sd_bus's result: negative errno on failure, which the test checks with ASSERT_GE
        // 0.
        return sd_bus_set_property(bus_.get(), kService, path.c_str(), kInterface, name.c_str(), nullptr, "b",
                                   static_cast<int>(value));
    }
    // Waits until a PropertiesChanged of `path` has arrived and takes it.
    bool TakeChange(const std::string& path) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            // Removes only the first matching entry, so two expected changes of the same path need
            // two calls, and a change of another path stays queued for later.
            for (auto it = changed_.begin(); it != changed_.end(); ++it) {
                if (*it == path) {
                    changed_.erase(it);
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // sd_bus_process returns 0 when nothing was waiting. Only then does the loop block,
            // for at most 100000 µs (100 ms), so the 10 s deadline is checked about ten times a
            // second.
            if (sd_bus_process(bus_.get(), nullptr) == 0) sd_bus_wait(bus_.get(), 100000);
        }
    }

private:
    static int OnChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
        // Records only the object path, not which properties changed. Returning 0 lets other
        // handlers see the message too.
        static_cast<Client*>(userdata)->changed_.push_back(sd_bus_message_get_path(m));
        return 0;
    }

    base::Bus bus_;
    base::Slot slot_;
    std::vector<std::string> changed_;
};

// murrel on a board with a reel connected: the reel's distance, coefficient and datalink test
// objects serve the board, follow its events and run the datalink script.
TEST(ReelSubProgramTest, SubObjectsServeTheConnectedReel) {
    testbench::PrivateBuses buses;
    testbench::FakeSettings settings;
    testbench::SimBoard board;
    testbench::MakeDirs(board.UnitPath("/run/murrel"));
    // The run directory under the board's root is created with mode 0700 before murrel starts.
    chmod(board.UnitPath("/run/murrel").c_str(), 0700);
    const std::string script = board.UnitPath("/usr/bin/norvek.sh");
    testbench::WriteFile(script, testbench::ReadFile(VELMORA_SOURCE_DIR "/murrel/tests/fakes/norvek.sh"));
    // The fake script must be executable, and its sibling ".lines" file holds the text it emits.
    chmod(script.c_str(), 0755);
    testbench::WriteFile(script + ".lines", "loop ok\n#4:1\n** 5 tests, 1 failure\n");

    testbench::DaemonRunner murrel({kMurrel, {}, board.Root(), {}});
    ASSERT_TRUE(murrel.WaitReady()) << murrel.Output();
    ASSERT_TRUE(murrel.WaitBusName(kService)) << murrel.Output();
    Client client;

    // The values come from the simulated board's starting attributes. Mode is asserted because the
    // later distance checks depend on it.
    ASSERT_EQ("absolute", client.Get(DBusObjectReelDistance::kPath, "Mode")) << murrel.Output();
    EXPECT_EQ("1234", client.Get(DBusObjectReelDistance::kPath, "Absolute"));
    EXPECT_EQ("factory", client.Get(DBusObjectReelTs::kPath, "AppliedName"));

    // Count change, coefficient change and the datalink's zero reach the objects.
    board.Events().Write(
        arm::GeneralMessage({{arm::kGenCountChanged, 1300}, {arm::kGenReelCoeffChanged, 0}}));
    // One general message carrying both fields must yield one change on the distance object and
    // one on the ts object.
    EXPECT_TRUE(client.TakeChange(DBusObjectReelDistance::kPath)) << murrel.Output();
    EXPECT_TRUE(client.TakeChange(DBusObjectReelTs::kPath)) << murrel.Output();
    board.Events().Write(arm::DlsMessage({{4, 1}}));
    // The datalink message gives a second, separate distance change, which is why TakeChange is
    // called for that path again.
    EXPECT_TRUE(client.TakeChange(DBusObjectReelDistance::kPath)) << murrel.Output();

    // Setting Enabled starts the datalink run. The test takes Enabled reading false again as the
    // end of that run.
    ASSERT_GE(client.SetBool(DBusObjectReelDatalinkTests::kPath, "Enabled", true), 0) << murrel.Output();
    EXPECT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] {
        return client.Get(DBusObjectReelDatalinkTests::kPath, "Enabled") == "false";
    })) << murrel.Output();
    EXPECT_EQ("5", client.Get(DBusObjectReelDatalinkTests::kPath, "NumberOfTests"));
    EXPECT_EQ("1", client.Get(DBusObjectReelDatalinkTests::kPath, "Failures"));
    // The "#4:1" line from the script's output is expected to be left out of Results. The "** 5
    // tests, 1 failure" summary gives NumberOfTests 5 and Failures 1.
    EXPECT_EQ("loop ok\n** 5 tests, 1 failure\n", client.Get(DBusObjectReelDatalinkTests::kPath, "Results"));

    const testbench::ExitStatus status = murrel.Stop();
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe() << murrel.Output();
}

}  // namespace
