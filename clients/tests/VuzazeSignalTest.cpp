/*
 * Checks that a listening VuzazeDaemonDbusHandler turns each signal from the service's bus name
 * into the event of its own kind, and turns unreadable ones and those from a connection without
 * that name into none. A sender that owns the name and one that does not emit each case's signal,
 * SignalLog records the client's events as strings, and the loop runs until a marker signal sent
 * after the case arrives. The marker is removed before the case's events are compared, with an
 * optional log line telling a failure apart. A second test points the session bus at a missing
 * socket and checks that Listen fails once at the connect, never registers, and that the client
 * can still be destroyed.
 */
#include <gtest/gtest.h>

#include <any>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "VuzazeBench.h"
#include "base/Log.h"
#include "clients/VuzazeDaemonDbusHandler.h"
#include "testing/PrivateBus.h"

namespace {

using vuzaze_test::AppendPropertiesChanged;
using Vuzazed::VuzazeDaemonDbusHandler;

const std::string kRoot = "/com/velmora/common/Vuzaze1";
const std::string kControl = "com.velmora.common.Vuzaze1.Control";
// The standard interfaces that carry PropertiesChanged, InterfacesAdded and InterfacesRemoved.
const std::string kProperties = "org.freedesktop.DBus.Properties";
const std::string kObjectManager = "org.freedesktop.DBus.ObjectManager";

using vuzaze_test::SignalLog;

// buses_ is declared before loop_, so the buses are built first and destroyed last.
class VuzazeSignalTest : public ::testing::Test {
protected:
    testbench::PrivateBuses buses_;
    vuzaze_test::Loop loop_;
};

TEST_F(VuzazeSignalTest, EachSignalOfTheServiceReachesItsOwnSignalAndUnreadableOnesReachNone) {
    struct Case {
        const char* what;
        bool fromService;  // false: from a connection that does not own the service's name
        std::string path, interface, member;
        // Writes the signal's body into the message; its return is sd-bus's append result.
        std::function<int(sd_bus_message*)> append;
        // The events SignalLog should hold, in order, for this signal alone.
        std::vector<std::string> expected;
        const char* logged;  // a line that tells the failure apart, or null
    };
    // Builds an append step that hands the interface name and the entry writer to
    // AppendPropertiesChanged.
    auto changes = [](const std::string& interface, std::function<int(sd_bus_message*)> entries) {
        return [interface, entries](sd_bus_message* m) {
            return AppendPropertiesChanged(m, interface, entries);
        };
    };
    // Three entries with count-prefixed arrays: voltages with two items, and a structure of two
    // strings each followed by a one-item string array. The expected event lists the names
    // alphabetically, not in append order.
    auto powerEntries = [](sd_bus_message* m) {
        return sd_bus_message_append(m, "{sv}{sv}{sv}", "ActivePowerSource", "i", 1, "BatteryVoltages", "ai",
                                     2, 17000, 16000, "BatteryLevelIcons", "(sassas)", "Full", 1, "Full",
                                     "Empty", 1, "Empty");
    };
    const std::vector<Case> cases = {
        {"video status",
         true,
         kRoot,
         kControl,
         "VideoStatusChanged",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 0); },
         {"video:0"},
         nullptr},
        {"video status of the wrong type",
         true,
         kRoot,
         kControl,
         "VideoStatusChanged",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "0"); },
         {},
         "Failed to read interface"},
        {"key press: the duration is dropped",
         true,
         kRoot,
         kControl,
         "KeyPressEvent",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "iiii", 3, 1000, 1, 250); },
         {"key:3,1000,1"},
         nullptr},
        {"key press without its values",
         true,
         kRoot,
         kControl,
         "KeyPressEvent",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "3"); },
         {},
         "controller: failed read key press d-bus message"},
        {"power changes keep a structure they cannot map",
         true,
         kRoot + "/power",
         kProperties,
         "PropertiesChanged",
         changes("com.velmora.common.Vuzaze1.power", powerEntries),
         {"power:ActivePowerSource=i,BatteryLevelIcons=(sassas)?,BatteryVoltages=ai"},
         nullptr},
        {"reel changes",
         true,
         kRoot + "/reel",
         kProperties,
         "PropertiesChanged",
         changes("com.velmora.common.Vuzaze1.reel",
                 [](sd_bus_message* m) { return sd_bus_message_append(m, "{sv}", "Connected", "b", 1); }),
         {"reel:Connected=b"},
         nullptr},
        {"distance changes",
         true,
         kRoot + "/reel/distance",
         kProperties,
         "PropertiesChanged",
         changes("com.velmora.common.Vuzaze1.reel",
                 [](sd_bus_message* m) {
                     // Sent with the reel interface name at the distance path, yet expected as a
                     // "distance" event, so the path, not the interface, picks the handler.
                     return sd_bus_message_append(m, "{sv}{sv}", "Absolute", "i", 1284, "Mode", "s",
                                                  "relative");
                 }),
         {"distance:Absolute=i,Mode=s"},
         nullptr},
        {"cooling changes",
         true,
         kRoot + "/cooling",
         kProperties,
         "PropertiesChanged",
         changes("com.velmora.common.Vuzaze1.cooling",
                 [](sd_bus_message* m) { return sd_bus_message_append(m, "{sv}", "CpuTemp", "n", 41); }),
         {"cooling:CpuTemp=n"},
         nullptr},
        {"power changes without a property list",
         true,
         kRoot + "/power",
         kProperties,
         "PropertiesChanged",
         [](sd_bus_message* m) {
             // An int where the property map should follow the interface name, so parsing fails
             // after the name is read.
             return sd_bus_message_append(m, "si", "com.velmora.common.Vuzaze1.power", 5);
         },
         {},
         "ParsePropertiesWithType failed"},
        {"power changes without even an interface",
         true,
         kRoot + "/power",
         kProperties,
         "PropertiesChanged",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 5); },
         {},
         "Failed to skip interface string"},
        {"control changes",
         true,
         kRoot,
         kProperties,
         "PropertiesChanged",
         changes(kControl,
                 [](sd_bus_message* m) { return sd_bus_message_append(m, "{sv}", "VideoStatus", "i", 0); }),
         {"control:" + kRoot + ":VideoStatus"},
         nullptr},
        {"root changes of another interface",
         true,
         kRoot,
         kProperties,
         "PropertiesChanged",
         changes("org.example.Other",
                 [](sd_bus_message* m) { return sd_bus_message_append(m, "{sv}", "VideoStatus", "i", 0); }),
         {},
         nullptr},
        {"changes of an object nobody listens to",
         true,
         kRoot + "/keypad",
         kProperties,
         "PropertiesChanged",
         changes("com.velmora.common.Vuzaze1.keypad",
                 [](sd_bus_message* m) { return sd_bus_message_append(m, "{sv}", "KeyUp", "b", 0); }),
         {},
         nullptr},
        {"an object comes",
         true,
         kRoot,
         kObjectManager,
         "InterfacesAdded",
         [](sd_bus_message* m) {
             // One interface with one property; the counts before each array are their element
             // counts.
             return sd_bus_message_append(m, "oa{sa{sv}}", "/com/velmora/common/Vuzaze1/reel", 1,
                                          "com.velmora.common.Vuzaze1.reel", 1, "Connected", "b", 1);
         },
         {"object:/com/velmora/common/Vuzaze1/reel,added"},
         nullptr},
        {"an object goes",
         true,
         kRoot,
         kObjectManager,
         "InterfacesRemoved",
         [](sd_bus_message* m) {
             // The removed object's path followed by one interface name.
             return sd_bus_message_append(m, "oas", "/com/velmora/common/Vuzaze1/reel/ts", 1,
                                          "com.velmora.common.Vuzaze1.reel");
         },
         {"object:/com/velmora/common/Vuzaze1/reel/ts,removed"},
         nullptr},
        {"an object manager signal without a path",
         true,
         kRoot,
         kObjectManager,
         "InterfacesRemoved",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "as", 0); },
         {},
         "Failed to read interface"},
        {"a stranger's video status",
         false,
         kRoot,
         kControl,
         "VideoStatusChanged",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 0); },
         {},
         nullptr},
        {"a stranger's object",
         false,
         kRoot,
         kObjectManager,
         "InterfacesAdded",
         [](sd_bus_message* m) {
             // An empty interface map from the stranger; the expected empty list shows signals
             // lacking the service's name are dropped.
             return sd_bus_message_append(m, "oa{sa{sv}}", "/com/velmora/common/Vuzaze1/reel", 0);
         },
         {},
         nullptr},
    };

    vuzaze_test::SignalSender service;
    // false: this sender does not own the service's name, as the Case field's comment puts it.
    vuzaze_test::SignalSender stranger(false);
    VuzazeDaemonDbusHandler client(loop_.get());
    // The log is hooked to the client before Listen, so events from the first case onward are
    // recorded.
    SignalLog log(client);
    ASSERT_EQ(client.Listen(), 0);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        base::LogCapture capture;
        // Cleared so each case compares only the events its own signal caused.
        log.events.clear();
        (c.fromService ? service : stranger).Send(c.path, c.interface, c.member, c.append);
        // A signal sent after the case's arrives after it: once it is there, the case is done.
        service.Send(kRoot, kControl, "VideoStatusChanged",
                     [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 77); });
        // If the marker never arrives, the ASSERT ends the test instead of comparing a partial
        // log.
        ASSERT_TRUE(loop_.RunUntil([&] { return log.Has("video:77"); }));
        // The marker's "video:77" is the last event, and no case expects it, so it is dropped
        // before comparing.
        log.events.pop_back();
        EXPECT_EQ(log.events, c.expected);
        if (c.logged) {
            EXPECT_TRUE(capture.Contains(c.logged)) << c.logged;
        }
    }
}

TEST_F(VuzazeSignalTest, ListeningWithoutABusFailsAtTheConnectAndLeavesNothingBehind) {
    // The third argument 1 overwrites any existing address, so the client's connect targets a
    // socket under a directory that does not exist.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    base::LogCapture capture;
    auto client = std::make_unique<VuzazeDaemonDbusHandler>(loop_.get());
    EXPECT_LT(client->Listen(), 0);
    EXPECT_FALSE(client->IsConnected());
    // Exactly one connect failure, and no registration attempt follows it.
    EXPECT_EQ(capture.Count("Failed to connect to the dbus"), 1u);
    EXPECT_EQ(capture.Count("Failed to register"), 0u);
    // Destroying the client here, while the capture lives, keeps the teardown of a client whose
    // Listen failed inside this test.
    client.reset();
}

}  // namespace
