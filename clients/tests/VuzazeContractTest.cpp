/*
 * Checks the board daemon's client against what the service really serves on the bus, in three
 * tests. The first builds a Used row for every member the client touches and introspects six
 * objects: from murrel when it is built, and from StandIn for whatever murrel did not serve.
 * Mismatches then compares the rows with the introspection, and the result must equal a fixed set
 * of known gaps. The second test runs only with murrel and checks that the contract names exactly
 * the members each of nine objects serves. The third sends two records through an sd-bus message
 * and checks that their codecs read back what they wrote.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VuzazeBench.h"
#include "base/Handles.h"
#include "clients/VuzazeDaemonDbusHandler.h"
#include "testing/PrivateBus.h"
#include "testing/WireValue.h"

namespace {

using namespace Vuzazed;

// One member as the client uses it.
struct Used {
    // Mismatches looks the name up only within this path and interface, but reports by name alone,
    // so the same mismatch on two objects sharing one name shows as a single entry.
    std::string path, interface, name;
    std::string kind;       // "method", "property" or "signal"
    // For methods and properties the introspected signature must equal this string exactly, so a
    // served Member must carry its method signature in the same "in->out" form.
    std::string signature;  // methods "in->out"; signals: what the client reads, a prefix of the arguments
    // Only checked when true: a written property must be served with "readwrite" or "write"
    // access.
    bool writes = false;    // properties the client writes
};

// Property rows take their signature from the property's type; Read marks the row as only read,
// ReadWrite below as also written.
template <typename T>
Used Read(const clients::Property<T>& p) {
    return {p.path, p.interface, p.name, "property", clients::Property<T>::Signature(), false};
}
template <typename T>
Used ReadWrite(const clients::Property<T>& p) {
    return {p.path, p.interface, p.name, "property", clients::Property<T>::Signature(), true};
}
// Joins the method's input and output signatures around "->": if Input() gave "s" and Output()
// gave "b", the row would hold "s->b", and with an empty output it would end in "s->".
template <typename... A, typename... R>
Used Call(const clients::Method<clients::In<A...>, clients::Out<R...>>& m) {
    using Row = clients::Method<clients::In<A...>, clients::Out<R...>>;
    return {m.path, m.interface, m.member, "method", std::string(Row::Input()) + "->" + Row::Output(), false};
}

// Every member the client calls, reads, writes or listens to, built from the names its wrappers use.
std::vector<Used> ClientMembers() {
    // The two signal rows are written out from the contract's signal names, with the leading
    // argument types the client reads; their omitted writes field stays false.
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
        {contract::control::kPath, contract::control::kInterface,
         contract::control::VideoStatusChanged.Name(), "signal", "i"},
        {contract::control::kPath, contract::control::kInterface, contract::control::KeyPressEvent.Name(),
         "signal", "iii"},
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
        Read(POWER_PROP_BATTERY_LEVEL_ICONS),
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
    // An ordered set of messages, so rows that mismatch in the same way collapse into one entry
    // and the test can compare the whole result at once.
    std::set<std::string> found;
    for (const Used& u : used) {
        // at() throws std::out_of_range for a path that was never introspected, so every path the
        // client uses must be among the served objects; the test asserts all six are present
        // before calling this.
        const auto& interfaces = served.at(u.path);
        auto interface = interfaces.find(u.interface);
        // A missing interface or member gives only the "missing" entry, because the later checks
        // need the member.
        if (interface == interfaces.end() || !interface->second.count(u.name)) {
            found.insert(u.name + " missing");
            continue;
        }
        const vuzaze_test::Member& m = interface->second.at(u.name);
        // A signal fits when the client's types are a prefix of the served ones: client "iii" fits
        // a served "iiis", but not a served "ii", whose shorter text compares unequal.
        bool signatureFits = u.kind == "signal" ? m.signature.compare(0, u.signature.size(), u.signature) == 0
                                                : m.signature == u.signature;
        // Kind and signature mismatches give one message showing what is served, e.g. "<name> is a
        // property i" for a member served as a property of type i.
        if (m.kind != u.kind || !signatureFits) found.insert(u.name + " is a " + m.kind + " " + m.signature);
        // This check is independent of the kind check, so one member can add both a kind entry and
        // a "read-only" entry.
        if (u.writes && m.access != "readwrite" && m.access != "write")
            found.insert(u.name + " is read-only");
    }
    return found;
}

TEST(VuzazeContractTest, TheClientUsesOnlyWhatTheBoardDaemonServesBesidesTheKnownGaps) {
    // These six are the objects the client's rows refer to; served must hold each of them before
    // Mismatches runs.
    const std::vector<std::pair<std::string, std::string>> objects = {
        {contract::control::kPath, contract::control::kInterface},
        {contract::camera::kPath, contract::camera::kInterface},
        {contract::cooling::kPath, contract::cooling::kInterface},
        {contract::power::kPath, contract::power::kInterface},
        {contract::reel::kPath, contract::reel::kInterface},
        {contract::reel_distance::kPath, contract::reel_distance::kInterface},
    };
    // Each object from the real board daemon where it serves it, else from its stand-in.
    std::map<std::string, vuzaze_test::Introspection> served;
    // Records which source each path came from, used only for the printout after the assertion.
    std::map<std::string, std::string> source;
    // Introspects every object not yet served on the bus that DBUS_SESSION_BUS_ADDRESS names;
    // since served paths are skipped, the first source that serves an object wins.
    auto take = [&](const char* from) {
        base::Bus bus(testbench::OpenBusAt(getenv("DBUS_SESSION_BUS_ADDRESS")));
        for (const auto& [path, interface] : objects) {
            if (served.count(path)) continue;
            vuzaze_test::Introspection found =
                vuzaze_test::Introspect(bus.get(), vuzaze_test::kService, path);
            // A path that answers without the expected interface is left for the next source.
            if (!found.count(interface)) continue;
            // The whole introspection of the path is kept, so Mismatches can look up any interface
            // listed there.
            served[path] = found;
            source[path] = from;
        }
    };
    // Each source runs in its own block with its own PrivateBuses, so murrel and its buses are
    // destroyed before StandIn is built.
    if (!vuzaze_test::MurrelBinary().empty()) {
        testbench::PrivateBuses buses;
        vuzaze_test::MurrelOnBoard murrel;
        take("murrel");
    }
    // StandIn only fills what murrel left out, or every object when murrel is not built.
    if (served.size() < objects.size()) {
        testbench::PrivateBuses buses;
        vuzaze_test::StandIn standIn;
        take("stand-in");
    }
    // Without all six objects Mismatches would throw on at(), so the test stops here instead.
    ASSERT_EQ(served.size(), objects.size());
    for (const auto& [path, from] : source) std::cout << path << " from the " << from << "\n";

    // The client wraps these although the service does not serve them; nothing calls them.
    const std::set<std::string> knownGaps = {"GetVideoStatus missing", "Absolute is read-only",
                                             "CountMode missing", "Count missing"};
    // The sets must be equal, so both a new mismatch and a gap the service starts to serve fail
    // the test until knownGaps is updated.
    EXPECT_EQ(Mismatches(ClientMembers(), served), knownGaps);
}

using Names = std::set<std::string>;

// Skipped when murrel is not built, because only murrel's objects are compared here.
TEST(VuzazeContractTest, TheContractNamesEveryMemberTheBoardDaemonServes) {
    if (vuzaze_test::MurrelBinary().empty()) GTEST_SKIP() << "murrel is not built";
    namespace c = contract;
    struct Object {
        const char* path;
        const char* interface;
        // The exact set of names expected on that interface, methods, properties and signals
        // together.
        Names members;
    };
    // DatalinkEvent is emitted without being declared, so no introspection lists it; GetVideoStatus,
    // CountMode and Count are the client's, not served.
    const std::vector<Object> objects = {
        {c::control::kPath,
         c::control::kInterface,
         {c::control::KeyPressEvent.Name(),
          c::control::MagnometerEvent.Name(),
          c::control::FaultEvent.Name(),
          c::control::BatteryEvent.Name(),
          c::control::VideoStatusChanged.Name(),
          c::control::ReelStatusChanged.Name(),
          c::control::GetVuzazeSwVersion.Name(),
          c::control::GetVuzazeHwVersion.Name(),
          c::control::GetKeypadPicVersion.Name(),
          c::control::GetPowerKey.Name(),
          c::control::RemoteIP.Name(),
          c::control::RemoteDBusAddress.Name(),
          c::control::VideoStatus.Name(),
          c::control::GetPowerStates.Name(),
          c::control::SetPowerState.Name(),
          c::control::SetPowerTimeout.Name(),
          c::control::GetKeyPadState.Name(),
          c::control::SetLedState.Name(),
          c::control::SetLedStates.Name(),
          c::control::GetMagSensorState.Name(),
          c::control::GetTestString.Name(),
          c::control::GetFixedLenTestString.Name(),
          c::control::LoopTestStatus.Name(),
          c::control::CheckStreamStatus.Name(),
          c::control::BeepBuzzer.Name(),
          c::control::CtrlDlUsClk.Name(),
          c::control::GetVideoDetected.Name(),
          c::control::GetGpsVersion.Name(),
          c::control::SetForcePowerDown.Name(),
          c::control::SetRemote.Name(),
          c::control::SetLocal.Name()}},
        {c::camera::kPath,
         c::camera::kInterface,
         {c::camera::Sonde.Name(), c::camera::Atex.Name(), c::camera::Brightness.Name()}},
        {c::keypad::kPath,
         c::keypad::kInterface,
         {c::keypad::KeyUp.Name(), c::keypad::KeyDown.Name(), c::keypad::KeyLeft.Name(),
          c::keypad::KeyRight.Name(), c::keypad::KeySelect.Name(), c::keypad::KeyZero.Name(),
          c::keypad::KeySonde.Name(), c::keypad::KeyBrightness.Name(), c::keypad::KeyMenu.Name(),
          c::keypad::KeyVideo.Name(), c::keypad::KeyPhoto.Name(), c::keypad::KeyMic.Name(),
          c::keypad::KeyFolder.Name(), c::keypad::KeyPencil.Name(), c::keypad::KeyStar.Name(),
          c::keypad::CtrlKeyPhoto.Name(), c::keypad::CtrlShiftKeyPhoto.Name()}},
        {c::cooling::kPath,
         c::cooling::kInterface,
         {c::cooling::FanCtrlMode.Name(), c::cooling::ManualFanSpeed.Name(),
          c::cooling::FanCtrlRangeMinTemp.Name(), c::cooling::FanCtrlRangeMaxTemp.Name(),
          c::cooling::CpuTempAvgPeriod.Name(), c::cooling::EmitStatusChanges.Name(),
          c::cooling::CpuTemp.Name(), c::cooling::FanSpeed.Name()}},
        {c::power::kPath,
         c::power::kInterface,
         {c::power::ActivePowerSource.Name(), c::power::BatteryTypes.Name(), c::power::BatteryVoltages.Name(),
          c::power::BatteryChargePercentages.Name(), c::power::BatteryLevelIcons.Name(),
          c::power::LowBatteryWarnings.Name(), c::power::SystemPowerLevel.Name(),
          c::power::PermittedActions.Name(), c::power::BatteryDrainMode.Name(),
          c::power::GetBatteryInfo.Name(), c::power::GetBatteryUpdateState.Name(),
          c::power::GetBatteryUpdateDirection.Name(), c::power::RequestBatteryData.Name(),
          c::power::GetPowerSufficientForAction.Name()}},
        {c::reel::kPath,
         c::reel::kInterface,
         {c::reel::Connected.Name(), c::reel::Status.Name(), c::reel::Type.Name(), c::reel::Odometer.Name(),
          c::reel::FirmwareVersion.Name(), c::reel::TimeDateOverlay.Name(), c::reel::CountOverlay.Name(),
          c::reel::TextOverlay.Name(), c::reel::CableLen.Name(), c::reel::CountType.Name(),
          c::reel::TypeValue.Name(), c::reel::SerialNumber.Name(), c::reel::BremstockSerialNumber.Name(),
          c::reel::Distance.Name(), c::reel::Ts.Name(), c::reel::DatalinkTests.Name(),
          c::reel::Overlay.Name()}},
        {c::reel_distance::kPath,
         c::reel_distance::kInterface,
         {c::reel_distance::Mode.Name(), c::reel_distance::Absolute.Name(), c::reel_distance::Relative.Name(),
          c::reel_distance::Total.Name(), c::reel_distance::Reset.Name()}},
        {c::reel_ts::kPath,
         c::reel_ts::kInterface,
         {c::reel_ts::Applied.Name(), c::reel_ts::AppliedName.Name(), c::reel_ts::Fx1Base.Name(),
          c::reel_ts::Fx1Exp.Name(), c::reel_ts::Fx2Base.Name(), c::reel_ts::Fx2Exp.Name(),
          c::reel_ts::Fx3Base.Name(), c::reel_ts::Fx3Exp.Name(), c::reel_ts::Ux1Base.Name(),
          c::reel_ts::Ux1Exp.Name(), c::reel_ts::Ux2Base.Name(), c::reel_ts::Ux2Exp.Name(),
          c::reel_ts::Ux3Base.Name(), c::reel_ts::Ux3Exp.Name()}},
        {c::reel_datalink_tests::kPath,
         c::reel_datalink_tests::kInterface,
         {c::reel_datalink_tests::Enabled.Name(), c::reel_datalink_tests::Results.Name(),
          c::reel_datalink_tests::NumberOfTests.Name(), c::reel_datalink_tests::Failures.Name()}},
    };
    // Unlike the first test nothing falls back: each of the nine objects must come from murrel.
    testbench::PrivateBuses buses;
    vuzaze_test::MurrelOnBoard murrel;
    base::Bus bus(testbench::OpenBusAt(getenv("DBUS_SESSION_BUS_ADDRESS")));
    for (const Object& object : objects) {
        SCOPED_TRACE(object.path);
        vuzaze_test::Introspection found =
            vuzaze_test::Introspect(bus.get(), vuzaze_test::kService, object.path);
        Names served;
        // An interface the path does not list yields an empty set here, so the comparison then
        // fails listing every expected name.
        for (const auto& member : found[object.interface]) served.insert(member.first);
        // Set equality fails both on a served member the contract does not name and on a named
        // member that is not served.
        EXPECT_EQ(served, object.members);
    }
}

// A record appended and read back on one message, as it travels between the daemon and the client.
template <typename T>
int RoundTrip(const T& written, T& read) {
    // The message is built and read in this process and never sent; the bus is needed only because
    // sd-bus creates messages on a bus.
    base::Bus bus(testbench::OpenBusAt(getenv("DBUS_SESSION_BUS_ADDRESS")));
    base::Message m;
    // Each step runs only while r is non-negative, so the first negative code is returned and the
    // rest skipped; on success the result is Read's, which the test requires to be above zero.
    int r = sd_bus_message_new_signal(bus.get(), m.out(), "/org/example", "org.example.Records", "Record");
    if (r >= 0) r = Korrin::Codec<T>::Append(m.get(), written);
    // sd-bus reads only from sealed messages; the cookie and timeout given here have no effect, as
    // the message is never sent.
    if (r >= 0) r = sd_bus_message_seal(m.get(), 1, 0);
    // Rewinding with complete set to true puts the read position back at the first argument, so
    // Read sees the record from its start.
    if (r >= 0) r = sd_bus_message_rewind(m.get(), true);
    if (r >= 0) r = Korrin::Codec<T>::Read(m.get(), read);
    return r;
}

TEST(VuzazeContractTest, TheRecordsReadBackAsTheyWereWrittenWithTextsCutToTheirArrays) {
    testbench::PrivateBuses buses;
    batteryInfo_t battery;
    // The fill also covers the numeric fields; the four set below overwrite the ones checked, and
    // every char array is left without a terminator.
    std::memset(&battery, 'x', sizeof battery);  // texts without a terminator
    battery.update_state = 1;
    battery.pelko_type = 4;
    battery.bat_capacity = 6800;
    battery.bat_charger_soft_vs = 9;
    batteryInfo_t read{};
    ASSERT_GT(RoundTrip(battery, read), 0);
    EXPECT_EQ(read.update_state, 1);
    EXPECT_EQ(read.pelko_type, 4);
    EXPECT_EQ(read.bat_capacity, 6800u);
    EXPECT_EQ(read.bat_charger_soft_vs, 9);
    // Though written without a terminator, the texts read back as terminated strings of twelve and
    // ten 'x'.
    EXPECT_STREQ(read.serial_num, "xxxxxxxxxxxx");
    EXPECT_STREQ(read.manu_date, "xxxxxxxxxx");

    const batteryLevelIcons_t icons{"Full", {"Full", "Empty"}, "Disconnected", {}};
    // Preloaded with "stale" so the checks show that Read replaces each field: an appending read
    // would leave "stale" in the lists, and leftAvailableIcons would not be empty.
    batteryLevelIcons_t iconsRead{"stale", {"stale"}, "stale", {"stale"}};
    ASSERT_GT(RoundTrip(icons, iconsRead), 0);
    EXPECT_EQ(iconsRead.rightIcon, "Full");
    EXPECT_EQ(iconsRead.rightAvailableIcons, (std::vector<std::string>{"Full", "Empty"}));
    EXPECT_EQ(iconsRead.leftIcon, "Disconnected");
    EXPECT_TRUE(iconsRead.leftAvailableIcons.empty());
}

}  // namespace
