#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VuzazeBench.h"
#include "clients/VuzazeDaemonDbusHandler.h"
#include "testing/PrivateBus.h"
#include "testing/WireValue.h"

namespace {

using namespace Vuzazed;

// One member as the client uses it.
struct Used {
    std::string path, interface, name;
    std::string kind;       // "method", "property" or "signal"
    std::string signature;  // methods "in->out"; signals: what the client reads, a prefix of the arguments
    bool writes = false;    // properties the client writes
};

template <typename T>
Used Read(const clients::Property<T>& p) {
    return {p.path, p.interface, p.name, "property", clients::Property<T>::Signature(), false};
}
template <typename T>
Used ReadWrite(const clients::Property<T>& p) {
    return {p.path, p.interface, p.name, "property", clients::Property<T>::Signature(), true};
}
Used Call(const clients::Method& m) {
    return {m.path, m.interface, m.member, "method", std::string(m.input) + "->" + m.output, false};
}

// Every member the client calls, reads, writes or listens to, built from the names its wrappers use.
std::vector<Used> ClientMembers() {
    return {
        Read(VUZAZE_DAEMON_PROP_VIDEO_STATUS),
        Read(VUZAZE_DAEMON_PROP_SW_VERSION),
        Read(VUZAZE_DAEMON_PROP_HW_VERSION),
        Read(VUZAZE_DAEMON_PROP_PIC_VERSION),
        Read(VUZAZE_DAEMON_PROP_REMOTE_IP),
        Read(VUZAZE_DAEMON_PROP_REMOTE_DBUS_ADDR),
        Call(VUZAZE_DAEMON_METHOD_GET_VIDEO_STATUS),
        Call(VUZAZE_DAEMON_METHOD_SET_LED_STATE),
        Call(VUZAZE_DAEMON_METHOD_BEEP_BUZZER),
        Call(VUZAZE_DAEMON_METHOD_SET_POWER_STATE),
        Call(VUZAZE_DAEMON_METHOD_GET_POWER_STATES),
        Call(VUZAZE_DAEMON_METHOD_SET_REMOTE),
        Call(VUZAZE_DAEMON_METHOD_SET_LOCAL),
        {VUZAZE_DAEMON_ROOT_PATH, VUZAZE_DAEMON_CONTROL_INTERFACE, "VideoStatusChanged", "signal", "i"},
        {VUZAZE_DAEMON_ROOT_PATH, VUZAZE_DAEMON_CONTROL_INTERFACE, "KeyPressEvent", "signal", "iii"},
        ReadWrite(VUZAZE_DAEMON_PROP_CAMERA_LED_BRIGHTNESS),
        ReadWrite(VUZAZE_DAEMON_PROP_CAMERA_SONDE),
        ReadWrite(VUZAZE_DAEMON_PROP_CAMERA_ATEX),
        Read(VUZAZE_DAEMON_PROP_COOLING_CPU_TEMP),
        Read(VUZAZE_DAEMON_PROP_COOLING_FAN_SPEED),
        ReadWrite(VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_MODE),
        ReadWrite(VUZAZE_DAEMON_PROP_COOLING_MANUAL_FAN_SPEED),
        ReadWrite(VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_RANGE_MIN_TEMP),
        ReadWrite(VUZAZE_DAEMON_PROP_COOLING_FAN_CTRL_RANGE_MAX_TEMP),
        ReadWrite(VUZAZE_DAEMON_PROP_COOLING_CPU_TEMP_AVG_PERIOD),
        ReadWrite(VUZAZE_DAEMON_PROP_COOLING_EMIT_STATUS_CHANGES),
        Read(POWER_PROP_ACTIVE_POWER_SOURCE),
        Read(POWER_PROP_POWER_LEVEL),
        ReadWrite(POWER_PROP_BATTERY_DRAIN_MODE),
        Read(POWER_PROP_BATTERY_VOLTAGES),
        Read(POWER_PROP_BATTERY_CHARGE_PERCENTAGES),
        Read(POWER_PROP_BATTERY_TYPES),
        Read(POWER_PROP_LOW_BATTERY_WARNINGS),
        Read(POWER_PROP_PERMITTED_ACTIONS),
        {VUZAZE_DAEMON_POWER_PATH, VUZAZE_DAEMON_POWER_INTERFACE, POWER_PROP_BATTERY_LEVEL_ICONS, "property",
         POWER_PROP_BATTERY_LEVEL_ICONS_SIGNATURE},
        Call(POWER_METHOD_GET_POWER_SUFFICIENT_FOR_ACTION),
        Call(POWER_METHOD_GET_BATTERY_UPDATE_STATE),
        Call(POWER_METHOD_GET_BATTERY_UPDATE_DIRECTION),
        Call(POWER_METHOD_REQUEST_BATTERY_DATA),
        Call(POWER_METHOD_GET_BATTERY_INFO),
        Read(VUZAZE_DAEMON_PROP_REEL_CONNECTED),
        Read(VUZAZE_DAEMON_PROP_REEL_STATUS),
        ReadWrite(VUZAZE_DAEMON_PROP_REEL_SERIAL_NUMBER),
        Call(VUZAZE_DAEMON_METHOD_REEL_OVERLAY),
        ReadWrite(VUZAZE_DAEMON_PROP_REEL_DIST_MODE),
        ReadWrite(VUZAZE_DAEMON_PROP_REEL_DIST_ABS),
        Read(VUZAZE_DAEMON_PROP_REEL_DIST_REL),
        ReadWrite(VUZAZE_DAEMON_PROP_REEL_COUNT_MODE),
        ReadWrite(VUZAZE_DAEMON_PROP_REEL_COUNT),
    };
}

// What does not match between the client's use and the service's introspection.
std::set<std::string> Mismatches(const std::vector<Used>& used,
                                 const std::map<std::string, vuzaze_test::Introspection>& served) {
    std::set<std::string> found;
    for (const Used& u : used) {
        const auto& interfaces = served.at(u.path);
        auto interface = interfaces.find(u.interface);
        if (interface == interfaces.end() || !interface->second.count(u.name)) {
            found.insert(u.name + " missing");
            continue;
        }
        const vuzaze_test::Member& m = interface->second.at(u.name);
        bool signatureFits = u.kind == "signal" ? m.signature.compare(0, u.signature.size(), u.signature) == 0
                                                : m.signature == u.signature;
        if (m.kind != u.kind || !signatureFits) found.insert(u.name + " is a " + m.kind + " " + m.signature);
        if (u.writes && m.access != "readwrite" && m.access != "write")
            found.insert(u.name + " is read-only");
    }
    return found;
}

TEST(VuzazeContractTest, TheClientUsesOnlyWhatTheBoardDaemonServesBesidesTheKnownGaps) {
    const std::vector<std::pair<std::string, std::string>> objects = {
        {VUZAZE_DAEMON_ROOT_PATH, VUZAZE_DAEMON_CONTROL_INTERFACE},
        {VUZAZE_DAEMON_CAMERA_PATH, VUZAZE_DAEMON_CAMERA_INTERFACE},
        {VUZAZE_DAEMON_COOLING_PATH, VUZAZE_DAEMON_COOLING_INTERFACE},
        {VUZAZE_DAEMON_POWER_PATH, VUZAZE_DAEMON_POWER_INTERFACE},
        {VUZAZE_DAEMON_REEL_PATH, VUZAZE_DAEMON_REEL_INTERFACE},
        {VUZAZE_DAEMON_REEL_DISTANCE_PATH, VUZAZE_DAEMON_REEL_INTERFACE},
    };
    // Each object from the real board daemon where it serves it, else from its stand-in.
    std::map<std::string, vuzaze_test::Introspection> served;
    std::map<std::string, std::string> source;
    auto take = [&](const char* from) {
        sd_bus* bus = testbench::OpenBusAt(getenv("DBUS_SESSION_BUS_ADDRESS"));
        for (const auto& [path, interface] : objects) {
            if (served.count(path)) continue;
            vuzaze_test::Introspection found = vuzaze_test::Introspect(bus, vuzaze_test::kService, path);
            if (!found.count(interface)) continue;
            served[path] = found;
            source[path] = from;
        }
        sd_bus_flush_close_unref(bus);
    };
    if (!vuzaze_test::MurrelBinary().empty()) {
        testbench::PrivateBuses buses;
        vuzaze_test::MurrelOnBoard murrel;
        take("murrel");
    }
    if (served.size() < objects.size()) {
        testbench::PrivateBuses buses;
        vuzaze_test::StandIn standIn;
        take("stand-in");
    }
    ASSERT_EQ(served.size(), objects.size());
    for (const auto& [path, from] : source) std::cout << path << " from the " << from << "\n";

    // The client wraps these although the service does not serve them; nothing calls them.
    const std::set<std::string> knownGaps = {"GetVideoStatus missing", "Absolute is read-only",
                                             "CountMode missing", "Count missing"};
    EXPECT_EQ(Mismatches(ClientMembers(), served), knownGaps);
}

}  // namespace
