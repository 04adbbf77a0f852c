/*
 * Tests the BlueZ-facing backend against a fake BlueZ served on private buses: TinybRadio's
 * adapter setters and device operations, and the free device, service and characteristic lookups,
 * reads, writes and service-discovery wait. Each fixture declares its buses before the fake, so
 * the buses are built first and destroyed last. A SleepRecorder lets each pause the backend takes
 * be compared as a list of durations. Devices are described to the fake as JSON before the backend
 * looks them up, and log captures check the lines that failures leave.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "BluezFake.h"
#include "TinybOperations.h"
#include "TinybRadio.h"
#include "base/Log.h"
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"

namespace {

using namespace std::chrono_literals;
using pellan_test::BluezFake;
using pellan_test::kAdapterPath;
using pellan_test::SleepRecorder;
using Sleeps = std::vector<std::chrono::milliseconds>;

// The fake's adapter starts Powered and Pairable, not Discoverable.
struct SetCase {
    std::string name;
    // The setter under test is reached through a pointer to member, so one test body covers every
    // adapter property; get reads the same property back.
    bool (Backend::TinybRadio::*set)(bool);
    bool (Backend::TinybRadio::*get)();
    bool value;
    // When true, the fake accepts the adapter's Set call but keeps the old value, so the setter's
    // polling never sees the change.
    bool ignoreWrites;
    bool result;
    // Zero when the property already holds the value: the setter writes only a change.
    size_t writes;
    // One 100ms pause per poll: a change seen on the first poll gives a single entry, and a change
    // never reported gives five before the setter gives up.
    Sleeps sleeps;
};
using testbench::cases::operator<<;

class RadioSetTest : public ::testing::TestWithParam<SetCase> {
protected:
    testbench::PrivateBuses buses_;
    BluezFake bluez_;
    SleepRecorder sleeps_;
};

TEST_P(RadioSetTest, WritesOnlyAChangeAndPollsForIt) {
    const SetCase& c = GetParam();
    bluez_.IgnoreWrites(c.ignoreWrites);
    Backend::TinybRadio radio;
    // ok is false when the backend could not reach BlueZ, and every case needs a working radio.
    ASSERT_TRUE(radio.ok);
    EXPECT_EQ((radio.*c.set)(c.value), c.result);
    EXPECT_EQ(bluez_.CallCount(kAdapterPath, "Set"), c.writes);
    EXPECT_EQ(sleeps_.Sleeps(), c.sleeps);
    // After a failed set the property must keep its old value, which is !value because the failing
    // case starts from the opposite state: IgnoredWrite starts Powered and asks for off, so
    // GetPowered stays true.
    EXPECT_EQ((radio.*c.get)(), c.result ? c.value : !c.value);
}

using R = Backend::TinybRadio;
INSTANTIATE_TEST_SUITE_P(
    Radio, RadioSetTest,
    ::testing::Values(
        SetCase{"PoweredAlreadyOn", &R::SetPowered, &R::GetPowered, true, false, true, 0, {}},
        SetCase{
            "DiscoverableAlreadyOff", &R::SetDiscoverable, &R::GetDiscoverable, false, false, true, 0, {}},
        SetCase{"PoweredOff", &R::SetPowered, &R::GetPowered, false, false, true, 1, {100ms}},
        SetCase{"PairableOff", &R::SetPairable, &R::GetPairable, false, false, true, 1, {100ms}},
        SetCase{"DiscoverableOn", &R::SetDiscoverable, &R::GetDiscoverable, true, false, true, 1, {100ms}},
        // An adapter that takes the write but never reports it: five polls, then false.
        SetCase{"IgnoredWrite",
                &R::SetPowered,
                &R::GetPowered,
                false,
                true,
                false,
                1,
                {100ms, 100ms, 100ms, 100ms, 100ms}}));

// Adds a log capture, since the device operations report failures through log lines as well as
// their return value.
class RadioDeviceTest : public ::testing::Test {
protected:
    testbench::PrivateBuses buses_;
    BluezFake bluez_;
    SleepRecorder sleeps_;
    base::LogCapture log_;
};

// Two devices: the first has no services, while the second has two services whose uuids both
// contain fff0, and two characteristics containing fff00001 in its first service, so the lookups
// below can show which match wins.
constexpr const char* kTwoCameras = R"([
    {"address": "AA:BB:CC:00:00:01", "name": "first"},
    {"address": "AA:BB:CC:00:00:02", "name": "second",
     "services": [{"uuid": "0000fff0-0000-1000-8000-00805f9b34fb",
                   "characteristics": [{"uuid": "fff00001-a"}, {"uuid": "fff00001-b"}]},
                  {"uuid": "fff0fff0-last", "characteristics": [{"uuid": "fff00001-c"}, {"uuid": "fff00002"}]}]}])";

// MAC lookup is exact and case-sensitive. Service and characteristic lookups accept a part found
// anywhere in the uuid (fff0 matches 0000fff0-...), are case-sensitive, and return the last match:
// fff0 gives fff0fff0-last over the first service.
TEST_F(RadioDeviceTest, LookupsMatchTheMacExactlyAndTakeTheLastUuidMatch) {
    bluez_.SetDevices(kTwoCameras);
    EXPECT_EQ(Backend::GetDevice("aa:bb:cc:00:00:02"), nullptr);
    auto device = Backend::GetDevice("AA:BB:CC:00:00:02");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->get_name(), "second");

    auto service = Backend::GetService(*device, "fff0");
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->get_uuid(), "fff0fff0-last");
    EXPECT_EQ(Backend::GetService(*device, "FFF0"), nullptr);
    // 0000fff0 narrows the service to the first one, where fff00001-b is the last characteristic
    // containing fff00001.
    auto characteristic = Backend::GetCharacteristic("AA:BB:CC:00:00:02", "0000fff0", "fff00001");
    ASSERT_NE(characteristic, nullptr);
    EXPECT_EQ(characteristic->get_uuid(), "fff00001-b");
    // The first device has no services, so nothing is found.
    EXPECT_EQ(Backend::GetCharacteristic("AA:BB:CC:00:00:01", "fff0", "fff00001"), nullptr);
}

// A successful write pauses for its delay argument afterwards: 0 adds no entry and 2000 adds one
// 2000ms sleep. The fake keeps what was written, so the read returns the second write.
TEST_F(RadioDeviceTest, WritesPauseOnlyAfterASuccessfulWrite) {
    bluez_.SetDevices(kTwoCameras);
    // Service part fff0 matches both services, and the last, fff0fff0-last, holds fff00002.
    EXPECT_TRUE(Backend::WriteCharacteristic("AA:BB:CC:00:00:02", "fff0", "fff00002", {'R', 'V', '\r'}, 0));
    EXPECT_TRUE(
        Backend::WriteCharacteristic("AA:BB:CC:00:00:02", "fff0", "fff00002", {'W', 'P', 'Z', '\r'}, 2000));
    EXPECT_EQ(sleeps_.Sleeps(), (Sleeps{2000ms}));
    std::vector<uint8_t> value;
    EXPECT_TRUE(Backend::ReadCharacteristic("AA:BB:CC:00:00:02", "fff0", "fff00002", value));
    EXPECT_EQ(value, (std::vector<uint8_t>{'W', 'P', 'Z', '\r'}));

    // Failed lookups return false without pausing, each logging the same line, so the sleep list
    // stays at the one earlier entry.
    EXPECT_FALSE(Backend::WriteCharacteristic("AA:BB:CC:00:00:02", "fff0", "none", {'R'}, 2000));
    EXPECT_FALSE(Backend::ReadCharacteristic("AA:BB:CC:00:00:01", "fff0", "fff00002", value));
    EXPECT_EQ(log_.Count("Could not get characteristic..."), 2u);
    EXPECT_EQ(sleeps_.Sleeps(), (Sleeps{2000ms}));
}

// A device that is not connected fails at once. A connected one is polled once a second, up to the
// count given: device b is only marked Connected and its discovery never completes, so three
// 1000ms pauses come before false.
TEST_F(RadioDeviceTest, ServiceDiscoveryWaitsOnlyForAConnectedDevice) {
    bluez_.SetDevices(R"([{"address": "AA:BB:CC:00:00:01", "name": "a"},
                          {"address": "AA:BB:CC:00:00:02", "name": "b", "props": {"Connected": ["b", true]}}])");
    Backend::TinybRadio radio;
    EXPECT_FALSE(Backend::WaitForServiceDiscovery("AA:BB:CC:00:00:01", 3));
    EXPECT_TRUE(sleeps_.Sleeps().empty());
    EXPECT_FALSE(Backend::WaitForServiceDiscovery("AA:BB:CC:00:00:02", 3));
    EXPECT_EQ(sleeps_.Sleeps(), (Sleeps{1000ms, 1000ms, 1000ms}));

    // Connecting through the radio lets discovery complete for device a, so the wait succeeds;
    // disconnecting makes it fail again.
    EXPECT_TRUE(radio.ConnectDevice("AA:BB:CC:00:00:01", true));
    EXPECT_TRUE(Backend::WaitForServiceDiscovery("AA:BB:CC:00:00:01", 3));
    EXPECT_TRUE(log_.Contains("WaitForServiceDiscovery: Service discovery done!"));
    EXPECT_TRUE(radio.ConnectDevice("AA:BB:CC:00:00:01", false));
    EXPECT_FALSE(Backend::WaitForServiceDiscovery("AA:BB:CC:00:00:01", 3));
}

TEST_F(RadioDeviceTest, DeviceOperationsReportWhatBluezRefused) {
    bluez_.SetDevices(kTwoCameras);
    const std::string second = BluezFake::DevicePath("AA:BB:CC:00:00:02");
    // Replaces Connect on the second device's Device1 interface with one raising
    // org.bluez.Error.Failed, so the exception text can be checked in the log.
    bluez_.Mock().AddMethod(
        second, "org.bluez.Device1", "Connect", "", "",
        "raise dbus.exceptions.DBusException('Page Timeout', name='org.bluez.Error.Failed')");
    Backend::TinybRadio radio;

    EXPECT_FALSE(radio.ConnectDevice("aa:bb:cc:00:00:02", true));
    EXPECT_TRUE(log_.Contains("Could not find device with MAC: aa:bb:cc:00:00:02"));
    EXPECT_FALSE(radio.ConnectDevice("AA:BB:CC:00:00:02", true));
    EXPECT_TRUE(log_.Contains("TinyB exception hit in ConnectDevice: Connect on " + second +
                              " failed: org.bluez.Error.Failed: Page Timeout"));
    EXPECT_TRUE(log_.Contains("Could not connect to device with MAC: AA:BB:CC:00:00:02"));

    EXPECT_TRUE(radio.PairDevice("AA:BB:CC:00:00:01", true));
    EXPECT_TRUE(radio.TrustDevice("AA:BB:CC:00:00:01", true));
    // Unpairing removes the device from BlueZ, leaving only the second device, so pairing or
    // trusting it again fails.
    EXPECT_TRUE(radio.PairDevice("AA:BB:CC:00:00:01", false));
    EXPECT_EQ(bluez_.Addresses(), (std::vector<std::string>{"AA:BB:CC:00:00:02"}));
    EXPECT_FALSE(radio.PairDevice("AA:BB:CC:00:00:01", false));
    EXPECT_FALSE(radio.TrustDevice("AA:BB:CC:00:00:01", true));
}

}  // namespace
