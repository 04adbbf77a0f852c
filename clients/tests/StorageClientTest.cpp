// The storage client against its stand-in (testing/dbusmock/storage.py) on a private user bus.
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Log.h"
#include "clients/StorageContract.h"
#include "clients/StorageDaemonDbusHandler.h"
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"
#include "testing/StandIn.h"

namespace {

using testbench::cases::operator<<;
using Storaged::StorageDaemonDbusHandler;
using H = StorageDaemonDbusHandler;
namespace contract = Storaged::contract;

// A device of a case: its id and its MountPoint as [signature, value] JSON.
struct Device {
    std::string id;
    // Raw JSON text of a [signature, value] pair, so a case can serve a MountPoint of a wrong type
    // (kUnreadable serves an int32) as well as a string.
    std::string mountPoint;
};

// Serves the mount point as a string: At("sdb1", "/media/usb") gives mountPoint ["s",
// "/media/usb"]. The text goes between the quotes as it stands, so the cases use only plain path
// characters.
Device At(const std::string& id, const std::string& mountPoint) {
    return {id, "[\"s\", \"" + mountPoint + "\"]"};
}

std::string DevicesJson(const std::vector<Device>& devices) {
    std::string json;
    // `json` is empty only before the first entry is written, so the comma is placed between
    // entries and never in front of the first.
    for (const Device& d : devices)
        json += (json.empty() ? "" : ", ") + std::string("{\"id\": \"") + d.id +
                "\", \"set\": {\"MountPoint\": " + d.mountPoint + "}}";
    return "{\"devices\": [" + json + "]}";
}

// Starts the "storage" template under the contract's service name, with its controls on the root
// path. A test keeps the result in a local so the service answers all of its calls; tests that
// start none run with no service on the bus.
std::unique_ptr<testbench::StandIn> Storage(const std::string& parametersJson = "{}") {
    return std::make_unique<testbench::StandIn>("storage", contract::kServiceName, contract::kRootPath,
                                                parametersJson);
}

class StorageClientTest : public ::testing::Test {
protected:
    testbench::PrivateBuses buses_;
};

// One row of the mount-point table. When `device` is empty no device holds `file`, and `relative`
// stays empty.
struct MountCase {
    const char* name;
    std::vector<Device> devices;  // in the object manager's order
    // The absolute path that all four lookups are asked about.
    std::string file;
    std::string device;    // the id of the device holding the file; empty: none
    std::string relative;  // GetDeviceRelativePath's answer when a device holds it
};

// Runs the shared bus fixture once for each MountCase of the table below.
class MountPointTest : public StorageClientTest, public ::testing::WithParamInterface<MountCase> {};

// The four path lookups must agree with one answer, `device`. Each output starts at a value the
// expected result differs from, so a lookup that returns without writing fails.
TEST_P(MountPointTest, TheDeviceHoldingAFileIsTheInnermostMountAboveIt) {
    const MountCase& c = GetParam();
    auto storage = Storage(DevicesJson(c.devices));
    // On a miss the lookups differ: IsPathMounted still returns 0, GetPathFromFilename and
    // GetDeviceRelativePath return -1 and empty their output, and GetDeviceIdFromPath returns
    // false and leaves its output alone.
    const bool held = !c.device.empty();

    // Starts as the opposite of the expectation, so the check fails unless IsPathMounted writes
    // it.
    bool mounted = !held;
    EXPECT_EQ(H::IsPathMounted(c.file, mounted), 0);
    EXPECT_EQ(mounted, held);

    std::string objectPath = "old";
    EXPECT_EQ(H::GetPathFromFilename(c.file, objectPath), held ? 0 : -1);
    EXPECT_EQ(objectPath, held ? contract::DevicePath(c.device) : "");

    std::string id = "old";
    // This lookup returns a bool, compared with `held` directly. On a miss `id` keeps "old",
    // unlike the path and relative outputs, which are emptied.
    EXPECT_EQ(H::GetDeviceIdFromPath(c.file, id), held);
    EXPECT_EQ(id, held ? c.device : "old");

    std::string relative = "old";
    // The relative path is "/" plus the id plus the rest of the file after the mount point. For
    // example, "/media/usb/jobs/a.mp4" under sdb1 at "/media/usb" gives "/sdb1/jobs/a.mp4", and
    // the mount point itself gives "/sdb1/".
    EXPECT_EQ(H::GetDeviceRelativePath(c.file, relative), held ? 0 : -1);
    EXPECT_EQ(relative, held ? c.relative : "");
}

// Its MountPoint is served as an int32, so reading it as a string fails. The cases expect such a
// device to be skipped, not to stop the search.
const Device kUnreadable{"sdc1", "[\"i\", 7]"};

// The rules in the table: a mount point must end at a path boundary ("/media/usb" does not hold
// "/media/usb2"). The longest mount point wins whatever the order, and between equal ones the
// first in order wins. "/" holds every path, a trailing slash is ignored, and an empty mount point
// holds nothing, not even "/x.mp4". The last argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Storage, MountPointTest,
    ::testing::Values(
        MountCase{"file_below_the_mount_point",
                  {At("sdb1", "/media/usb")},
                  "/media/usb/jobs/a.mp4",
                  "sdb1",
                  "/sdb1/jobs/a.mp4"},
        MountCase{"the_mount_point_itself", {At("sdb1", "/media/usb")}, "/media/usb", "sdb1", "/sdb1/"},
        MountCase{"sibling_with_the_same_prefix", {At("sdb1", "/media/usb")}, "/media/usb2/x.mp4", "", ""},
        MountCase{"shorter_than_the_mount_point", {At("sdb1", "/media/usb")}, "/media", "", ""},
        MountCase{"nested_mount_outer_first",
                  {At("sda1", "/media"), At("sdb1", "/media/usb")},
                  "/media/usb/x.mp4",
                  "sdb1",
                  "/sdb1/x.mp4"},
        MountCase{"nested_mount_inner_first",
                  {At("sdb1", "/media/usb"), At("sda1", "/media")},
                  "/media/usb/x.mp4",
                  "sdb1",
                  "/sdb1/x.mp4"},
        MountCase{"outer_mount_of_nested_ones",
                  {At("sdb1", "/media/usb"), At("sda1", "/media")},
                  "/media/usb2/x.mp4",
                  "sda1",
                  "/sda1/usb2/x.mp4"},
        MountCase{"equal_mount_points_first_wins",
                  {At("sdb1", "/media/usb"), At("sdc1", "/media/usb")},
                  "/media/usb/x.mp4",
                  "sdb1",
                  "/sdb1/x.mp4"},
        MountCase{
            "root_mount_point", {At("mmcblk0p3", "/")}, "/data/x.mp4", "mmcblk0p3", "/mmcblk0p3/data/x.mp4"},
        MountCase{"mount_point_ending_in_a_slash",
                  {At("sdb1", "/media/usb/")},
                  "/media/usb/x.mp4",
                  "sdb1",
                  "/sdb1/x.mp4"},
        MountCase{
            "empty_mount_point_holds_nothing", {At("sdb1", ""), At("sda1", "/media")}, "/x.mp4", "", ""},
        MountCase{"empty_mount_point_is_passed_over",
                  {At("sdb1", ""), At("sda1", "/media")},
                  "/media/x.mp4",
                  "sda1",
                  "/sda1/x.mp4"},
        MountCase{"unreadable_mount_point_is_passed_over",
                  {kUnreadable, At("sda1", "/media")},
                  "/media/x.mp4",
                  "sda1",
                  "/sda1/x.mp4"},
        MountCase{"no_devices", {}, "/media/x.mp4", "", ""}),
    [](const ::testing::TestParamInfo<MountCase>& info) { return std::string(info.param.name); });

// With only an unreadable device, IsPathMounted still returns 0 with `mounted` false. The failed
// read is logged once, by the property accessor.
TEST_F(StorageClientTest, AnUnreadableMountPointIsLoggedByItsAccessor) {
    auto storage = Storage(DevicesJson({kUnreadable}));
    base::LogCapture log;
    bool mounted = true;
    EXPECT_EQ(H::IsPathMounted("/media/x", mounted), 0);
    EXPECT_FALSE(mounted);
    EXPECT_EQ(log.Count("sdbus_utils::GetProperty PROP_MOUNTPOINT failed"), 1u);
}

TEST_F(StorageClientTest, AnEmptyFileHasAnEmptyRelativePathWithoutAsking) {
    // No service at all: the answer does not depend on one.
    std::string relative = "old";
    EXPECT_EQ(H::GetDeviceRelativePath("", relative), 0);
    EXPECT_EQ(relative, "");
}

// Each accessor reads its own property in its own type from the object it names.
TEST_F(StorageClientTest, AccessorsReadTheirPropertiesInTheirTypes) {
    // Only some of sdb1's properties and the root's AvailableDevices are set here. The other
    // values read below (Bus "usb", MountPoint "/media/sdb1", DevicePath, Id, Mounted,
    // BelowWarning, KnownPrimary) come from the template itself.
    auto storage = Storage(
        "{\"devices\": [{\"id\": \"sdb1\", \"set\": {\"ReadOnly\": [\"b\", true], \"Socket\": [\"i\", -2], "
        "\"FreeSpace\": [\"t\", 5000000000], \"StorageIsBelowMinimumLevel\": [\"b\", true], "
        "\"IsSafeToRemove\": [\"b\", true]}}], \"root\": {\"AvailableDevices\": [\"as\", [\"mmcblk0p3\", "
        "\"sdb1\"]]}}");
    const std::string dev = contract::DevicePath("sdb1");
    std::string text;
    // PrimaryDevice is not set in the parameters; it comes from the template and here equals the
    // first AvailableDevices entry.
    EXPECT_EQ(H::GetPrimaryDevice(text), 0);
    EXPECT_EQ(text, "mmcblk0p3");
    std::vector<std::string> devices;
    EXPECT_EQ(H::GetAvailableDevices(devices), 0);
    EXPECT_EQ(devices, (std::vector<std::string>{"mmcblk0p3", "sdb1"}));

    // A table of bool accessors that share one signature, so one loop checks them all. Each value
    // starts as the opposite of its expectation.
    struct Flag {
        const char* name;
        int (*get)(const std::string&, bool&);
        bool expected;
    };
    for (const Flag& f :
         {Flag{"ReadOnly", &H::GetReadOnly, true},
          Flag{"BelowWarning", &H::GetStorageSpaceBelowWarningThreshold, false},
          Flag{"BelowMinimum", &H::GetStorageSpaceBelowMinimumThreshold, true},
          Flag{"Mounted", &H::GetMounted, true}, Flag{"KnownPrimary", &H::GetKnownPrimary, false},
          Flag{"SafeToRemove", &H::GetIsSafeToRemove, true}}) {
        bool value = !f.expected;
        // `<< f.name` tags a failing check with the table row it came from.
        EXPECT_EQ(f.get(dev, value), 0) << f.name;
        EXPECT_EQ(value, f.expected) << f.name;
    }
    struct Text {
        const char* name;
        int (*get)(const std::string&, std::string&);
        const char* expected;
    };
    for (const Text& t :
         {Text{"Bus", &H::GetBus, "usb"}, Text{"MountPoint", &H::GetMountPoint, "/media/sdb1"},
          Text{"DevicePath", &H::GetDevicePath, "/dev/sdb1"}, Text{"Id", &H::GetId, "sdb1"}}) {
        std::string value;
        EXPECT_EQ(t.get(dev, value), 0) << t.name;
        EXPECT_EQ(value, t.expected) << t.name;
    }
    int32_t socket = 0;
    EXPECT_EQ(H::GetSocket(dev, socket), 0);
    EXPECT_EQ(socket, -2);
    uint64_t space = 0;
    EXPECT_EQ(H::GetFreeSpace(dev, space), 0);
    EXPECT_EQ(space, 5000000000u);

    EXPECT_EQ(H::SetKnownPrimary(dev, true), 0);
    bool known = false;
    EXPECT_EQ(H::GetKnownPrimary(dev, known), 0);
    EXPECT_TRUE(known);

    // GetStorageObjectPaths appends instead of replacing: "kept" stays first and the single device
    // path follows.
    std::vector<std::string> paths{"kept"};
    EXPECT_EQ(H::GetStorageObjectPaths(paths), 0);
    EXPECT_EQ(paths, (std::vector<std::string>{"kept", dev}));
}

TEST_F(StorageClientTest, DeviceMethodsSendTheirArgumentsAsTheirTypes) {
    auto storage = Storage(DevicesJson({At("sdb1", "/media/usb")}));
    const std::string dev = contract::DevicePath("sdb1");
    EXPECT_GE(H::SetWriteActive(dev, -1, true), 0);
    EXPECT_GE(H::StartStorageFormat(dev), 0);
    // Each recorded call of the device's method is one vector of arguments, each with its
    // signature and text.
    const auto writes = storage->Calls(dev, contract::device::SetWriteActive.Name());
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], (std::vector<testbench::WireValue>{{"y", "255"}, {"b", "true"}}));
    // StartStorageFormat goes out as the contract's StartFormat method, recorded exactly once.
    EXPECT_EQ(storage->Calls(dev, contract::device::StartFormat.Name()).size(), 1u);
}

// Properties served in the wrong D-Bus type make the read fail with a negative result. The outputs
// keep their starting values, 9 and false, and each failure is logged once under its property's
// name.
TEST_F(StorageClientTest, APropertyServedInAnotherTypeFailsAndLeavesTheValue) {
    auto storage = Storage(
        "{\"devices\": [{\"id\": \"sdb1\", \"set\": {\"Socket\": [\"s\", \"one\"], "
        "\"IsMounted\": [\"i\", 1]}}]}");
    const std::string dev = contract::DevicePath("sdb1");
    base::LogCapture log;
    int32_t socket = 9;
    EXPECT_LT(H::GetSocket(dev, socket), 0);
    EXPECT_EQ(socket, 9);
    bool mounted = false;
    EXPECT_LT(H::GetMounted(dev, mounted), 0);
    EXPECT_FALSE(mounted);
    EXPECT_EQ(log.Count("sdbus_utils::GetProperty PROP_SOCKET failed"), 1u);
    EXPECT_EQ(log.Count("sdbus_utils::GetProperty PROP_IS_MOUNTED failed"), 1u);
}

TEST_F(StorageClientTest, WithoutTheDaemonEverythingFailsAndNothingIsWritten) {
    const std::string dev = contract::DevicePath("sdb1");
    base::LogCapture log;
    std::string text = "old";
    EXPECT_LT(H::GetPrimaryDevice(text), 0);
    EXPECT_LT(H::GetMountPoint(dev, text), 0);
    EXPECT_LT(H::GetId(dev, text), 0);
    // Three failed string reads in a row leave "old" unchanged.
    EXPECT_EQ(text, "old");
    bool flag = true;
    EXPECT_LT(H::GetStorageSpaceBelowMinimumThreshold(dev, flag), 0);
    EXPECT_TRUE(flag);
    uint64_t space = 3;
    EXPECT_LT(H::GetFreeSpace(dev, space), 0);
    EXPECT_EQ(space, 3u);
    EXPECT_LT(H::SetKnownPrimary(dev, true), 0);
    EXPECT_TRUE(log.Contains("sdbus_utils::SetProperty PROP_KNOWN_PRIMARY failed"));
    EXPECT_TRUE(log.Contains("sdbus_utils::GetProperty PROP_FREE_SPACE failed"));

    // Clears the captured lines so the counts below cover only the two method calls.
    log.Clear();
    EXPECT_LT(H::SetWriteActive(dev, 1, false), 0);
    EXPECT_LT(H::StartStorageFormat(dev), 0);
    EXPECT_EQ(log.Count("SetWriteActive: sd_bus_call_method failed r = "), 1u);
    EXPECT_EQ(log.Count("StartStorageFormat: sd_bus_call_method failed r = "), 1u);

    // Each of the four path lookups first asks for the object paths, and with no service that
    // request is logged once per lookup, four times in all.
    log.Clear();
    bool mounted = true;
    // Here IsPathMounted returns -1, while with a service and no holder it returns 0. In both
    // cases `mounted` ends false.
    EXPECT_EQ(H::IsPathMounted("/media/usb/x.mp4", mounted), -1);
    EXPECT_FALSE(mounted);
    std::string objectPath = "old";
    EXPECT_EQ(H::GetPathFromFilename("/media/usb/x.mp4", objectPath), -1);
    EXPECT_EQ(objectPath, "");
    std::string id = "old";
    EXPECT_FALSE(H::GetDeviceIdFromPath("/media/usb/x.mp4", id));
    EXPECT_EQ(id, "old");
    std::string relative = "old";
    EXPECT_EQ(H::GetDeviceRelativePath("/media/usb/x.mp4", relative), -1);
    EXPECT_EQ(relative, "");
    EXPECT_EQ(log.Count("Storage.GetStorageObjectPaths() failed "), 4u);
    std::vector<std::string> paths{"kept"};
    // A failed request leaves the vector exactly as given, with nothing appended.
    EXPECT_LT(H::GetStorageObjectPaths(paths), 0);
    EXPECT_EQ(paths, std::vector<std::string>{"kept"});
}

// Every signal of a client instance, written down as it arrives: "added:<path>:<names>",
// "removed:<path>", "changed:<path>:<names>".
struct SignalLog {
    // Connects one handler to each of the client's three signals. Events are added in the order
    // the loop delivers them.
    explicit SignalLog(StorageDaemonDbusHandler& client) {
        // Joins the property names with commas in the map's own iteration order, for example
        // "HasActiveSyncs,SyncStatus".
        auto names = [](sdbus_utils::PropertyMap& map) {
            std::string text;
            for (const auto& entry : map) text += (text.empty() ? "" : ",") + entry.first;
            return text;
        };
        client.DeviceAddedSignal.connect(
            [this, names](const std::string& path, sdbus_utils::PropertyMap& map) {
                events.push_back("added:" + path + ":" + names(map));
            });
        client.DeviceRemovedSignal.connect(
            [this](const std::string& path) { events.push_back("removed:" + path); });
        client.PropertiesChangedSignal.connect(
            [this, names](const std::string& path, sdbus_utils::PropertyMap& map) {
                events.push_back("changed:" + path + ":" + names(map));
            });
    }
    // Filled by the handlers while RunUntil pumps the loop; tests read it after Await returns.
    std::vector<std::string> events;
};

class StorageSignalTest : public StorageClientTest {
protected:
    // Runs the loop until the log holds `count` events.
    bool Await(size_t count) {
        // RunUntil returns done(), so false means `count` events did not arrive within the loop's
        // bound.
        return loop_.RunUntil([&] { return log_.events.size() >= count; });
    }
    void Control(const std::string& method, const std::function<int(sd_bus_message*)>& append) {
        storage_->Control(method, append);
    }

    // Each signal test starts with sdb1 already present, so every event it waits for comes from a
    // control the test sends later.
    std::unique_ptr<testbench::StandIn> storage_ = Storage(DevicesJson({At("sdb1", "/media/usb")}));
    testbench::Loop loop_;
    StorageDaemonDbusHandler client_{loop_.get()};
    SignalLog log_{client_};
};

TEST_F(StorageSignalTest, EachSignalOfTheServiceReachesItsOwnSignal) {
    ASSERT_EQ(client_.Listen(), 0);
    const std::string root = contract::kRootPath;
    const std::string sdc1 = contract::DevicePath("sdc1");
    // A device with a second interface beside the device interface: one signal.
    Control("AddDevice", [](sd_bus_message* m) {
        // The arguments are the id, a properties JSON, and an array of extra interface names with
        // a count of 1. The added event must carry only the device interface's names: MountPoint
        // is present and the other interface's Name is absent.
        return sd_bus_message_append(m, "ssas", "sdc1", "{}", 1, "com.velmora.common.StorageDaemon1.Other");
    });
    ASSERT_TRUE(Await(1));
    // rfind(prefix, 0) == 0 checks that the event starts with "added:<path>:".
    EXPECT_EQ(log_.events[0].rfind("added:" + sdc1 + ":", 0), 0u) << log_.events[0];
    EXPECT_NE(log_.events[0].find("MountPoint"), std::string::npos);
    EXPECT_EQ(log_.events[0].find("Name"), std::string::npos) << "the other interface's properties";

    // Another interface's change is not passed on; the root's is, with the root's path.
    Control("Announce", [&](sd_bus_message* m) {
        // The change on org.example.Other is emitted first and adds no event, so events[1] must be
        // the root's PrimaryDevice change.
        return sd_bus_message_append(m, "sss", root.c_str(), "org.example.Other", R"({"Level": ["u", 3]})");
    });
    Control("SetValues", [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "ss", root.c_str(), R"({"PrimaryDevice": ["s", "sdc1"]})");
    });
    Control("SetValues", [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "ss", sdc1.c_str(), R"({"FreeSpace": ["t", 12]})");
    });
    // Three events means the added device plus two changes; the Announce added none.
    ASSERT_TRUE(Await(3));
    EXPECT_EQ(log_.events[1], "changed:" + root + ":PrimaryDevice");
    EXPECT_EQ(log_.events[2], "changed:" + sdc1 + ":FreeSpace");

    Control("RemoveDevice", [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "sdc1"); });
    ASSERT_TRUE(Await(4));
    EXPECT_EQ(log_.events[3], "removed:" + sdc1);
    // An object that loses interfaces other than the device's is reported too.
    Control("Emit", [&](sd_bus_message* m) {
        // A raw InterfacesRemoved for object x, naming only org.example.Other, must still be
        // reported as a removal.
        return sd_bus_message_append(m, "sssss", root.c_str(), clients::kObjectManagerInterface,
                                     "InterfacesRemoved", "oas",
                                     R"(["/com/velmora/common/StorageDaemon1/x", ["org.example.Other"]])");
    });
    ASSERT_TRUE(Await(5));
    EXPECT_EQ(log_.events[4], "removed:/com/velmora/common/StorageDaemon1/x");
    // Exactly five events shows nothing else was passed on.
    EXPECT_EQ(log_.events.size(), 5u);
}

// Signals arrive in the order they are sent. Once the removal arrives, the add before it has been
// handled, so an event list holding only the removal shows the add was dropped.
TEST_F(StorageSignalTest, AnOwnerListeningToChangesAndRemovalsNeverSeesAnAddedDevice) {
    ASSERT_EQ(client_.ListenSignals({"PropertiesChanged", "InterfacesRemoved"}), 0);
    // The AddDevice this time names no extra interfaces (a count of 0).
    Control("AddDevice", [](sd_bus_message* m) { return sd_bus_message_append(m, "ssas", "sdc1", "{}", 0); });
    Control("RemoveDevice", [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "sdc1"); });
    ASSERT_TRUE(Await(1));
    EXPECT_EQ(log_.events, std::vector<std::string>{"removed:" + contract::DevicePath("sdc1")});
}

// Three malformed signals, then a valid one. Between them the malformed ones produce one
// ParseProperties failure and one interface-read failure, and no event at all.
TEST_F(StorageSignalTest, UnreadableSignalsAreLoggedAndDropped) {
    ASSERT_EQ(client_.Listen(), 0);
    const std::string root = contract::kRootPath;
    base::LogCapture log;
    // A change without its a{sv}, a change without even its interface, a device whose
    // properties are not an a{sv}.
    Control("Emit", [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "sssss", root.c_str(), clients::kPropertiesInterface,
                                     "PropertiesChanged", "s", R"(["com.velmora.common.StorageDaemon1"])");
    });
    Control("Emit", [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "sssss", root.c_str(), clients::kPropertiesInterface,
                                     "PropertiesChanged", "i", "[3]");
    });
    Control("Emit", [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "sssss", root.c_str(), clients::kObjectManagerInterface,
                                     "InterfacesAdded", "oa{ss}",
                                     R"(["/com/velmora/common/StorageDaemon1/x", {"a": "b"}])");
    });
    // Then one that is fine, so the loop has seen everything before it.
    Control("SetValues", [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "ss", root.c_str(), R"({"PrimaryDevice": ["s", "sdb1"]})");
    });
    ASSERT_TRUE(Await(1));
    EXPECT_EQ(log_.events, std::vector<std::string>{"changed:" + root + ":PrimaryDevice"});
    EXPECT_EQ(log.Count("ParseProperties failed:"), 1u);
    EXPECT_EQ(log.Count("Failed to read interface"), 1u);
}

// The first round runs before the count, so descriptors a call opens once and keeps are not
// counted. After that, 1000 rounds must leave the count unchanged. The results of the calls are
// ignored.
TEST_F(StorageClientTest, ManyCallsLeaveNoDescriptorBehind) {
    auto storage = Storage(DevicesJson({At("sdb1", "/media/usb")}));
    const std::string dev = contract::DevicePath("sdb1");
    auto once = [&] {
        uint64_t space = 0;
        H::GetFreeSpace(dev, space);
        H::SetWriteActive(dev, 1, true);
        std::string relative;
        H::GetDeviceRelativePath("/media/usb/a.mp4", relative);
    };
    once();
    // The baseline is taken after the first round, for the reason given above.
    const int before = testbench::OpenDescriptors();
    for (int i = 0; i < 1000; ++i) once();
    EXPECT_EQ(testbench::OpenDescriptors(), before);
}

}  // namespace
