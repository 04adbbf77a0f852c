#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BluezWatch.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "testing/ForgedSignal.h"
#include "testing/PrivateBus.h"
#include "testing/Wait.h"

namespace {

constexpr const char* kBluez = "org.bluez";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusDaemon = "org.freedesktop.DBus";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";

using Body = testbench::SignalForger::Body;

// InterfacesAdded of `path` with `interface` and no properties.
Body Added(const char* path, const char* interface) {
    return [path, interface](sd_bus_message* m) {
        return sd_bus_message_append(m, "oa{sa{sv}}", path, 1, interface, 0);
    };
}

// The bus daemon's NameOwnerChanged of org.bluez, as anyone but the bus daemon could send it.
Body OwnerChanged(const std::string& before, const std::string& after) {
    return [before, after](sd_bus_message* m) {
        return sd_bus_message_append(m, "sss", kBluez, before.c_str(), after.c_str());
    };
}

// A connection on the system bus that can own org.bluez and broadcast its signals.
class FakeBluez {
public:
    FakeBluez() {
        if (sd_bus_open_system(bus_.out()) < 0) throw std::runtime_error("no system bus");
    }
    void Take() { Check(sd_bus_request_name(bus_.get(), kBluez, 0)); }
    void Release() { Check(sd_bus_release_name(bus_.get(), kBluez)); }
    void Broadcast(const Body& body) {
        base::Message m;
        Check(sd_bus_message_new_signal(bus_.get(), m.out(), "/", kObjectManager, "InterfacesAdded"));
        Check(body(m.get()));
        Check(sd_bus_send(bus_.get(), m.get(), nullptr));
        // The bus answers only after it has routed the signal.
        Check(
            sd_bus_call_method(bus_.get(), kBusDaemon, kBusPath, kBusDaemon, "GetId", nullptr, nullptr, ""));
    }
    std::string Unique() const {
        const char* unique = nullptr;
        sd_bus_get_unique_name(bus_.get(), &unique);
        return unique ? unique : "";
    }

private:
    static void Check(int r) {
        if (r < 0) throw std::runtime_error("fake BlueZ failed: " + std::to_string(r));
    }
    base::Bus bus_;
};

// BlueZ counts only when the bus daemon says who owns org.bluez and the owner announces hci0:
// the same signals addressed to the watch by another connection, a malformed announcement and one
// of another object change nothing, and the malformed ones log nothing.
TEST(BluezWatchTest, OnlyTheBusAndBluezItselfAreBelieved) {
    testbench::PrivateBuses buses;
    base::Event loop;
    ASSERT_GE(sd_event_new(loop.out()), 0);
    base::LogCapture log;
    std::vector<bool> present;  // Present() at each change handed on
    BluezWatch watch(loop.get(), [&] { present.push_back(watch.Present()); });
    ASSERT_EQ(watch.Start(), 0);
    // Nothing is handed on from within Start.
    EXPECT_TRUE(present.empty());
    auto pumpUntil = [&](const std::function<bool()>& done) {
        return testbench::WaitUntil(testbench::Bound(10000), [&] {
            while (sd_event_run(loop.get(), 0) > 0) {
            }
            return done();
        });
    };
    ASSERT_TRUE(pumpUntil([&] { return !present.empty(); }));
    EXPECT_EQ(present, std::vector<bool>{false});

    FakeBluez bluez;
    testbench::SignalForger rogue(buses.SystemAddress());
    const pid_t me = getpid();
    const std::string forger = [&] {
        const char* unique = nullptr;
        sd_bus_get_unique_name(rogue.Bus(), &unique);
        return std::string(unique ? unique : "");
    }();
    rogue.SendToEach(me, kBusPath, kBusDaemon, "NameOwnerChanged", OwnerChanged("", forger));
    rogue.SendToEach(me, "/", kObjectManager, "InterfacesAdded",
                     Added("/org/bluez/hci0", "org.bluez.Adapter1"));
    bluez.Take();
    const std::vector<Body> ignored = {
        Added("/org/bluez/hci1", "org.bluez.Adapter1"),
        Added("/org/bluez/hci0", "org.bluez.Media1"),
        [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "/org/bluez/hci0"); },
        [](sd_bus_message* m) {
            return sd_bus_message_append(m, "oas", "/org/bluez/hci0", 1, "org.bluez.Adapter1");
        },
        [](sd_bus_message* m) { return sd_bus_message_append(m, "o", "/org/bluez/hci0"); },
    };
    for (int round = 0; round < 20; ++round)
        for (const Body& body : ignored) bluez.Broadcast(body);
    bluez.Broadcast(Added("/org/bluez/hci0", "org.bluez.Adapter1"));
    rogue.SendToEach(me, "/", kObjectManager, "InterfacesAdded",
                     Added("/org/bluez/hci0", "org.bluez.Adapter1"));
    rogue.SendToEach(me, kBusPath, kBusDaemon, "NameOwnerChanged", OwnerChanged(bluez.Unique(), ""));
    // Had the forged loss counted, BlueZ would be away at this announcement.
    bluez.Broadcast(Added("/org/bluez/hci0", "org.bluez.Adapter1"));
    bluez.Release();

    // The release is the last change: once it is handed on, everything before it has been seen.
    ASSERT_TRUE(pumpUntil([&] { return present.size() > 1 && !present.back(); }));
    EXPECT_EQ(present, (std::vector<bool>{false, true, true, true, false}));
    EXPECT_FALSE(watch.Present());
    EXPECT_EQ(log.Count("does not decode"), 0u);
    EXPECT_EQ(log.Count("did not decode"), 0u);
    // The forgeries are dropped with one debug line, then counted.
    EXPECT_LE(log.Count("dropped"), 2u);
    for (const base::LogCapture::Line& line : log.Lines()) EXPECT_NE(line.priority, LOG_ERR) << line.text;
}

}  // namespace
