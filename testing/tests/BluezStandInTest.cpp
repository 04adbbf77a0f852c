// The BlueZ stand-in's devices that keep advertising: found again while discovery runs, as BlueZ
// finds them, and announced as BlueZ announces them.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Handles.h"
#include "testing/FakeBluez.h"
#include "testing/PrivateBus.h"

namespace {

constexpr const char* kAdapter = testbench::FakeBluez::kAdapterPath;
const std::string kPhone = R"({"address": "AA:BB:CC:00:00:01", "name": "phone", "rssi": -48})";
const std::string kCamera =
    R"({"address": "AA:BB:CC:00:00:07", "name": "cam", "camera": {"ssid": "ZephAP"}})";
// Device object paths are the adapter path plus the address with its colons turned into
// underscores.
const std::string kPhonePath = "/org/bluez/hci0/dev_AA_BB_CC_00_00_01";
const std::string kCameraPath = "/org/bluez/hci0/dev_AA_BB_CC_00_00_07";

// The stand-in with the phone and the camera in range, and what it announces about devices, as
// "InterfacesAdded(path)" and "PropertiesChanged(path:Name,Name)".
class BluezStandInTest : public ::testing::Test {
protected:
    void Start(const std::string& advertising) {
        // The advertising text is spliced into the JSON object, so it must be empty or start with
        // a comma, as in , "advertising": 0.2.
        bluez_ = std::make_unique<testbench::FakeBluez>(R"({"devices": [)" + kPhone + ", " + kCamera + "]" +
                                                        advertising + "}");
        // InterfacesAdded is matched only on the object path "/", while PropertiesChanged is
        // matched on any path.
        Watch("InterfacesAdded", "/");
        Watch("PropertiesChanged", nullptr);
    }

    void Call(const char* path, const char* interface, const char* member, const std::string& object = "") {
        base::Error error;
        // The "o" argument is sent only when a device path is given, as RemoveDevice takes; the
        // discovery calls take no arguments.
        int r = object.empty() ? sd_bus_call_method(Bus(), "org.bluez", path, interface, member, error.get(),
                                                    nullptr, "")
                               : sd_bus_call_method(Bus(), "org.bluez", path, interface, member, error.get(),
                                                    nullptr, "o", object.c_str());
        if (r < 0) throw std::runtime_error(std::string(member) + " failed: " + error.Text(r));
    }
    void Discovery(const char* member) { Call(kAdapter, "org.bluez.Adapter1", member); }
    void Forget(const std::string& device) { Call(kAdapter, "org.bluez.Adapter1", "RemoveDevice", device); }
    void SetDevices(const std::string& json) { bluez_->SetDevices(json); }

    // The devices BlueZ knows now.
    std::vector<std::string> Devices() {
        base::Error error;
        base::Message reply;
        if (sd_bus_call_method(Bus(), "org.bluez", "/", "org.freedesktop.DBus.ObjectManager",
                               "GetManagedObjects", error.get(), reply.out(), "") < 0)
            throw std::runtime_error("GetManagedObjects failed");
        std::vector<std::string> devices;
        // Walks a{oa{sa{sv}}}: each object path with its interfaces, keeping the paths that carry
        // org.bluez.Device1.
        sd_bus_message_enter_container(reply.get(), 'a', "{oa{sa{sv}}}");
        while (sd_bus_message_enter_container(reply.get(), 'e', "oa{sa{sv}}") > 0) {
            const char* path = nullptr;
            sd_bus_message_read(reply.get(), "o", &path);
            std::string object = path;
            sd_bus_message_enter_container(reply.get(), 'a', "{sa{sv}}");
            while (sd_bus_message_enter_container(reply.get(), 'e', "sa{sv}") > 0) {
                const char* interface = nullptr;
                sd_bus_message_read(reply.get(), "s", &interface);
                if (std::string(interface) == "org.bluez.Device1") devices.push_back(object);
                // Skipping the property dict reaches the end of the entry, so exit_container can
                // leave it.
                sd_bus_message_skip(reply.get(), "a{sv}");
                sd_bus_message_exit_container(reply.get());
            }
            sd_bus_message_exit_container(reply.get());
            sd_bus_message_exit_container(reply.get());
        }
        // Sorting puts the phone (…01) before the camera (…07), whatever order the reply used.
        std::sort(devices.begin(), devices.end());
        return devices;
    }

    // What arrived within `wait` (signals sent before a call's reply are there at once), taken.
    std::vector<std::string> Announced(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
        // Processes until nothing is queued, then waits up to 20 ms (the timeout is in
        // microseconds), repeating until the deadline. With the default zero wait, the loop runs
        // once.
        const auto until = std::chrono::steady_clock::now() + wait;
        do {
            while (sd_bus_process(Bus(), nullptr) > 0) {
            }
            sd_bus_wait(Bus(), 20000);
        } while (std::chrono::steady_clock::now() < until);
        // A last drain picks up anything that arrived during the final wait.
        while (sd_bus_process(Bus(), nullptr) > 0) {
        }
        // Tests call Announced() with no check to discard earlier signals before the part they
        // compare.
        return std::move(announced_);
    }

private:
    sd_bus* Bus() { return bluez_->Mock().Bus(); }

    void Watch(const char* member, const char* path) {
        // InterfacesAdded comes from ObjectManager, and every other signal watched here comes from
        // Properties.
        const char* interface = std::string(member) == "InterfacesAdded"
                                    ? "org.freedesktop.DBus.ObjectManager"
                                    : "org.freedesktop.DBus.Properties";
        base::Slot slot;
        if (sd_bus_match_signal(Bus(), slot.out(), "org.bluez", path, interface, member,
                                &BluezStandInTest::OnSignal, this) < 0)
            throw std::runtime_error("no match");
        slots_.push_back(std::move(slot));
    }

    static int OnSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<BluezStandInTest*>(userdata);
        const std::string member = sd_bus_message_get_member(m);
        if (member == "InterfacesAdded") {
            const char* path = nullptr;
            // The first argument of InterfacesAdded is the new object's path.
            sd_bus_message_read(m, "o", &path);
            self->announced_.push_back("InterfacesAdded(" + std::string(path) + ")");
            return 0;
        }
        const char* interface = nullptr;
        sd_bus_message_read(m, "s", &interface);
        // Property changes on interfaces other than Device1 are not recorded.
        if (std::string(interface) != "org.bluez.Device1") return 0;
        std::string names;
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* name = nullptr;
            sd_bus_message_read(m, "s", &name);
            // Only names are kept, joined by commas in arrival order, such as
            // RSSI,ManufacturerData; the values are skipped.
            names += (names.empty() ? "" : ",") + std::string(name);
            sd_bus_message_skip(m, "v");
            sd_bus_message_exit_container(m);
        }
        self->announced_.push_back("PropertiesChanged(" + std::string(sd_bus_message_get_path(m)) + ":" +
                                   names + ")");
        return 0;
    }

    // Members are destroyed in reverse order, so slots_ drops its matches before bluez_ goes, and
    // the private buses go last.
    testbench::PrivateBuses buses_;
    std::unique_ptr<testbench::FakeBluez> bluez_;
    std::vector<base::Slot> slots_;
    std::vector<std::string> announced_;
};

TEST_F(BluezStandInTest, ADeviceItForgotStaysGoneUnlessDevicesKeepAdvertising) {
    // Without "advertising", discovery does not bring back a forgotten device, and nothing is
    // announced.
    Start("");
    Forget(kCameraPath);
    Discovery("StartDiscovery");
    EXPECT_EQ(Devices(), std::vector<std::string>{kPhonePath});
    EXPECT_EQ(Announced(), std::vector<std::string>{});
}

TEST_F(BluezStandInTest, DiscoveryFindsAForgottenDeviceAgainAtOnceAndTheOthersReportThemselves) {
    Start(R"(, "advertising": 0.2)");
    Forget(kCameraPath);
    // Clears the signals from the removal, so only discovery's signals are compared.
    Announced();
    Discovery("StartDiscovery");
    const std::string service = kCameraPath + "/service0001";
    // The camera returns at once with its service and two characteristics, while the phone, still
    // known, only reports changed RSSI and ManufacturerData.
    EXPECT_EQ(Announced(), (std::vector<std::string>{
                               "PropertiesChanged(" + kPhonePath + ":RSSI,ManufacturerData)",
                               "InterfacesAdded(" + kCameraPath + ")",
                               "InterfacesAdded(" + service + ")",
                               "InterfacesAdded(" + service + "/char0001)",
                               "InterfacesAdded(" + service + "/char0002)",
                           }));
    EXPECT_EQ(Devices(), (std::vector<std::string>{kPhonePath, kCameraPath}));
}

TEST_F(BluezStandInTest, DevicesAreFoundAgainWhileDiscoveryRunsAndNotAfter) {
    Start(R"(, "advertising": 0.2)");
    Discovery("StartDiscovery");
    Forget(kPhonePath);
    Announced();
    // 700 ms spans more than three 0.2 s advertising intervals, giving the forgotten phone time to
    // reappear.
    std::vector<std::string> later = Announced(std::chrono::milliseconds(700));
    EXPECT_NE(std::find(later.begin(), later.end(), "InterfacesAdded(" + kPhonePath + ")"), later.end());

    Discovery("StopDiscovery");
    Forget(kPhonePath);
    Announced();
    // After StopDiscovery nothing comes back over the same wait, so the phone stays forgotten.
    EXPECT_EQ(Announced(std::chrono::milliseconds(700)), std::vector<std::string>{});
    EXPECT_EQ(Devices(), std::vector<std::string>{kCameraPath});
}

TEST_F(BluezStandInTest, OnlyTheDevicesOfTheLastListAreInRange) {
    Start(R"(, "advertising": 0.2)");
    // With the list replaced by the phone alone, the camera is no longer listed, and discovery
    // brings back only the forgotten phone.
    SetDevices("[" + kPhone + "]");
    Forget(kPhonePath);
    Discovery("StartDiscovery");
    EXPECT_EQ(Announced(), std::vector<std::string>{"InterfacesAdded(" + kPhonePath + ")"});
    EXPECT_EQ(Devices(), std::vector<std::string>{kPhonePath});
}

}  // namespace
