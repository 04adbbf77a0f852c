/*
 * Tests of the tinyb API against a fake BlueZ. Each test builds a FakeBluez, gives it devices or
 * failures, then drives manager, adapter, device and characteristic calls, checking both what they
 * return and the method calls the fake recorded. The fixture holds private buses per test and
 * clears Korrin's remembered silent services in SetUp, before the body starts its own fake.
 * Notifications are checked across threads with a mutex and condition variable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Log.h"
#include "korrin/Calls.h"
#include "testing/CaseNames.h"
#include "testing/FakeBluez.h"
#include "testing/PrivateBus.h"
#include "testing/SuspendedProcess.h"
#include "tinyb/tinyb.h"

namespace {

constexpr const char* kAdapter = testbench::FakeBluez::kAdapterPath;

using BluezFake = testbench::FakeBluez;

class TinybTest : public ::testing::Test {
protected:
    // Each test starts its own BlueZ: one left hung by a test before is not this one.
    void SetUp() override { Korrin::ForgetSilentServices(); }
    // A fixture member, so it is built before SetUp and the test body and destroyed after the
    // body's locals, such as its BluezFake, are gone.
    testbench::PrivateBuses buses_;
};

// Fetches the devices through the manager singleton and moves the single one out; any other count
// throws with that count in the message, so a test never indexes an empty vector.
std::unique_ptr<BluetoothDevice> OnlyDevice() {
    auto devices = BluetoothManager::get_bluetooth_manager()->get_devices();
    if (devices.size() != 1)
        throw std::runtime_error("expected one device, got " + std::to_string(devices.size()));
    return std::move(devices[0]);
}

// What a device handle reports, for one set of BlueZ properties.
struct DeviceCase {
    std::string name;
    std::string device;  // the fake's device description
    std::string expectedName;
    uint32_t expectedClass;
    int16_t expectedRssi;
    // Keyed by manufacturer id, so a JSON key "65535" is expected as 0xFFFF; std::map comparison
    // ignores the order the JSON listed them in.
    std::map<uint16_t, std::vector<uint8_t>> expectedData;
};
using testbench::cases::operator<<;

// The fixture comes first in the bases, so every parameterized case still gets fresh buses and a
// fresh SetUp.
class DevicePropertiesTest : public TinybTest, public ::testing::WithParamInterface<DeviceCase> {};

// The address is the same in every case, so it is checked here rather than carried in the table.
TEST_P(DevicePropertiesTest, HandleCarriesTheListedProperties) {
    const DeviceCase& c = GetParam();
    BluezFake bluez;
    bluez.SetDevices("[" + c.device + "]");
    auto device = OnlyDevice();
    EXPECT_EQ(device->get_address(), "AA:BB:CC:00:00:01");
    EXPECT_EQ(device->get_name(), c.expectedName);
    EXPECT_EQ(device->get_class(), c.expectedClass);
    EXPECT_EQ(device->get_rssi(), c.expectedRssi);
    EXPECT_EQ(device->get_manufacturer_data(), c.expectedData);
    EXPECT_EQ(device->get_class_name(), "BluetoothDevice");
}

// Cases print by their name member through the operator brought in above, so each test is named
// after its case rather than a byte dump.
INSTANTIATE_TEST_SUITE_P(
    Bluez, DevicePropertiesTest,
    ::testing::Values(
        DeviceCase{"FullLeDevice",
                   R"({"address": "AA:BB:CC:00:00:01", "name": "cam", "rssi": -48, "class": 7936,
                       "manufacturer": {"65535": [7, 0, 3], "76": [1]}})",
                   "cam",
                   7936,
                   -48,
                   {{0xFFFF, {7, 0, 3}}, {76, {1}}}},
        // An LE device without a Name has an Alias; the name stays empty.
        DeviceCase{"NoNameNoClass",
                   R"({"address": "AA:BB:CC:00:00:01", "props": {"Class": ["s", "x"], "RSSI": ["i", -40]}})",
                   "",
                   0,
                   0,
                   {}},
        // ManufacturerData of the stock bluez5 mock's aa{qv} form, or a text, counts as none.
        DeviceCase{
            "ManufacturerDataOfAnotherType",
            R"({"address": "AA:BB:CC:00:00:01", "name": "x", "props": {"ManufacturerData": ["s", "odd"]}})",
            "x",
            0,
            -70,
            {}},
        DeviceCase{"ManufacturerValueNotBytes",
                   R"({"address": "AA:BB:CC:00:00:01", "name": "x",
                       "props": {"ManufacturerData": ["a{qv}", {"1": ["s", "odd"]}]}})",
                   "x",
                   0,
                   -70,
                   {}}));

// Device 02 ("b") is listed before 01 ("a"), yet "a" is expected first, so the order cannot come
// from the input.
TEST_F(TinybTest, DevicesAndGattObjectsComeSortedByPathUnderTheirParent) {
    BluezFake bluez;
    bluez.SetDevices(R"([
        {"address": "AA:BB:CC:00:00:02", "name": "b",
         "services": [{"uuid": "0000fff0-0000-1000-8000-00805f9b34fb",
                       "characteristics": [{"uuid": "c1"}, {"uuid": "c2"}]},
                      {"uuid": "other"}]},
        {"address": "AA:BB:CC:00:00:01", "name": "a", "services": [{"uuid": "foreign"}]}])");
    auto devices = BluetoothManager::get_bluetooth_manager()->get_devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->get_name(), "a");
    EXPECT_EQ(devices[1]->get_name(), "b");

    auto services = devices[1]->get_services();
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[0]->get_uuid(), "0000fff0-0000-1000-8000-00805f9b34fb");
    EXPECT_EQ(services[1]->get_uuid(), "other");
    auto characteristics = services[0]->get_characteristics();
    ASSERT_EQ(characteristics.size(), 2u);
    EXPECT_EQ(characteristics[0]->get_uuid(), "c1");
    EXPECT_EQ(characteristics[1]->get_uuid(), "c2");
    // A service with no characteristics gives an empty vector, not an exception.
    EXPECT_TRUE(services[1]->get_characteristics().empty());
}

TEST_F(TinybTest, DiscoveryTogglesDiscoveringAndABluezErrorThrowsWithItsText) {
    BluezFake bluez;
    BluetoothManager* manager = BluetoothManager::get_bluetooth_manager();
    auto adapter = manager->get_default_adapter();
    EXPECT_TRUE(manager->start_discovery());
    EXPECT_TRUE(adapter->get_discovering());
    EXPECT_TRUE(manager->stop_discovery());
    EXPECT_FALSE(adapter->get_discovering());

    // From here the fake fails StopDiscovery with a BlueZ error whose name and text must reach the
    // exception.
    bluez.FailDiscovery("stop");
    // Discovery is started again so the stop below has something to stop; its result is not
    // checked.
    manager->start_discovery();
    try {
        manager->stop_discovery();
        ADD_FAILURE() << "no exception";
    } catch (const BluetoothException& e) {
        EXPECT_NE(std::string(e.what()).find("org.bluez.Error.Failed: No discovery started"),
                  std::string::npos)
            << e.what();
    }
    // Two calls: the first from the normal round and the second from just before the failing stop.
    EXPECT_EQ(bluez.Mock().MethodCalls(kAdapter, "StartDiscovery").size(), 2u);
}

TEST_F(TinybTest, AdapterWritesAreStoredOrIgnoredWithoutThrowing) {
    BluezFake bluez;
    auto adapter = BluetoothManager::get_bluetooth_manager()->get_default_adapter();
    EXPECT_TRUE(adapter->get_powered());
    adapter->set_powered(false);
    EXPECT_FALSE(adapter->get_powered());

    bluez.IgnoreWrites(true);
    adapter->set_discoverable(true);
    // The fake dropped the write, so the read still gives false and the setter did not throw.
    EXPECT_FALSE(adapter->get_discoverable());
    // Both setters reached BlueZ as a Set call, the ignored one included.
    EXPECT_EQ(bluez.Mock().MethodCalls(kAdapter, "Set").size(), 2u);
}

TEST_F(TinybTest, ALiveReadThatFailsKeepsTheLastValue) {
    BluezFake bluez;
    auto adapter = BluetoothManager::get_bluetooth_manager()->get_default_adapter();
    EXPECT_TRUE(adapter->get_pairable());
    base::LogCapture log;
    bluez.RemoveAdapter();
    // The adapter is gone, yet the read returns the cached true and only logs.
    EXPECT_TRUE(adapter->get_pairable());
    EXPECT_TRUE(log.Contains("reading Pairable of /org/bluez/hci0 failed, keeping 1"));
    // A failing write logs rather than throws; an exception here would fail the test as uncaught.
    adapter->set_powered(false);
    EXPECT_TRUE(log.Contains("setting Powered of /org/bluez/hci0 to 0 failed"));
}

// A live read of a value of another type than BlueZ documents is a failed read, not a value.
TEST_F(TinybTest, ALiveReadOfAnotherTypeKeepsTheLastValue) {
    BluezFake bluez;
    // Connected is given as a string ("s") rather than a boolean.
    bluez.SetDevices(R"([{"address": "AA:BB:CC:00:00:01", "props": {"Connected": ["s", "yes"]}}])");
    auto device = OnlyDevice();
    base::LogCapture log;
    EXPECT_FALSE(device->get_connected());
    EXPECT_TRUE(log.Contains("gave Connected of another type than b"));
}

TEST_F(TinybTest, ConnectResolvesServicesAndRemoveForgetsTheDevice) {
    BluezFake bluez;
    bluez.SetDevices(R"([{"address": "AA:BB:CC:00:00:01", "name": "cam", "services": [{"uuid": "s"}]}])");
    auto device = OnlyDevice();
    EXPECT_FALSE(device->get_connected());
    EXPECT_TRUE(device->connect());
    EXPECT_TRUE(device->get_connected());
    EXPECT_TRUE(device->get_services_resolved());
    EXPECT_TRUE(device->disconnect());
    EXPECT_FALSE(device->get_connected());

    EXPECT_TRUE(device->remove_device());
    EXPECT_TRUE(BluetoothManager::get_bluetooth_manager()->get_devices().empty());
    // The device was already removed, so a second removal has no object to act on and throws.
    EXPECT_THROW(device->remove_device(), BluetoothException);
}

TEST_F(TinybTest, CharacteristicWritesReadsAndNotifiesOnItsOwnThread) {
    BluezFake bluez;
    bluez.SetDevices(R"([{"address": "AA:BB:CC:00:00:01", "name": "cam",
                          "services": [{"uuid": "s", "characteristics": [{"uuid": "notify"}]}]}])");
    auto services = OnlyDevice()->get_services();
    ASSERT_EQ(services.size(), 1u);
    auto characteristics = services[0]->get_characteristics();
    ASSERT_EQ(characteristics.size(), 1u);
    BluetoothGattCharacteristic& characteristic = *characteristics[0];

    EXPECT_TRUE(characteristic.write_value({'R', 'V', '\r'}));
    EXPECT_EQ(characteristic.read_value(), (std::vector<unsigned char>{'R', 'V', '\r'}));
    auto writes = bluez.Mock().MethodCalls(characteristic.get_object_path(), "WriteValue");
    ASSERT_EQ(writes.size(), 1u);
    // The recorded argument lists byte values: 'R' is 82, 'V' is 86 and '\r' is 13.
    EXPECT_EQ(writes[0].args[0].text, "[82, 86, 13]");

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<unsigned char>> values;
    std::thread::id caller;
    // Its address is passed as userdata so the callback can check it comes back unchanged.
    int marker = 0;
    ASSERT_TRUE(characteristic.enable_value_notifications(
        [&](BluetoothGattCharacteristic& from, std::vector<unsigned char>& value, void* userdata) {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(&from, &characteristic);
            EXPECT_EQ(userdata, &marker);
            caller = std::this_thread::get_id();
            values.push_back(value);
            arrived.notify_all();
        },
        &marker));
    EXPECT_TRUE(characteristic.get_notifying());
    // A second enable while notifications are already on is refused with false.
    EXPECT_FALSE(characteristic.enable_value_notifications([](auto&, auto&, void*) {}, nullptr));

    bluez.Notify(characteristic.get_object_path(), {'V', 1, 2, 3});
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits up to 10 seconds; the predicate covers both a spurious wakeup and a value that
        // arrived before the wait began.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !values.empty(); }));
        EXPECT_EQ(values[0], (std::vector<unsigned char>{'V', 1, 2, 3}));
        // The callback ran on a thread other than the test's, the notify session's own.
        EXPECT_NE(caller, std::this_thread::get_id());
    }
    EXPECT_TRUE(characteristic.disable_value_notifications());
    EXPECT_FALSE(characteristic.get_notifying());
    // Disabling again when nothing is notifying returns false.
    EXPECT_FALSE(characteristic.disable_value_notifications());
}

TEST_F(TinybTest, NoAdapterMakesTheManagerThrowUntilOneAppears) {
    BluezFake bluez(R"({"adapter": false})");
    EXPECT_THROW(BluetoothManager::get_bluetooth_manager(), BluetoothException);
    // The second call throws as well, so a failure is not remembered; a later call succeeds once
    // an adapter exists.
    EXPECT_THROW(BluetoothManager::get_bluetooth_manager(), BluetoothException);
    bluez.AddAdapter();
    EXPECT_NE(BluetoothManager::get_bluetooth_manager(), nullptr);
}

// A BlueZ that takes calls and never answers holds a caller for the call's bound only.
TEST_F(TinybTest, AHungBluezTimesOutWithAnException) {
    BluezFake bluez;
    BluetoothManager* manager = BluetoothManager::get_bluetooth_manager();
    auto adapter = manager->get_default_adapter();
    // Holds the fake's process suspended for the rest of the test, so BlueZ receives calls but
    // answers none.
    testbench::SuspendedProcess hung(bluez.Mock().Pid());
    try {
        manager->start_discovery();
        ADD_FAILURE() << "no exception";
    } catch (const BluetoothException& e) {
        EXPECT_NE(std::string(e.what()).find("StartDiscovery on /org/bluez/hci0 failed: "), std::string::npos)
            << e.what();
    }
    // Runs while the fake is still suspended; the read must return true rather than throw.
    EXPECT_TRUE(adapter->get_powered());
}

TEST_F(TinybTest, NoBluezAtAllThrows) {
    // No fake is started, so nothing answers on the bus.
    EXPECT_THROW(BluetoothManager::get_bluetooth_manager(), BluetoothException);
    // Throws from get_bluetooth_manager itself, before get_devices is reached.
    EXPECT_THROW(BluetoothManager::get_bluetooth_manager()->get_devices(), BluetoothException);
}

}  // namespace
