/*
 * Tests the settings daemon client against a private bus, a fake daemon, a call recorder and a
 * suspended daemon process. The signal tests own the daemon's bus name through
 * SettingsSignalSender, send PropertiesChanged on chosen object paths, and spin the client's
 * sd-event loop with RunUntil until the expected handlers have run. The client is built lazily by
 * Client() on the fixture's loop, and its handlers are connected before Listen() is called. The
 * static read, write and reset calls are checked for their return codes, their log lines, the
 * exchange they put on the bus, and that a failed call leaves its output arguments as they were.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <any>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "CallRecorder.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "clients/SettingsContract.h"
#include "clients/SettingsDaemonDbusHandler.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SuspendedProcess.h"

namespace {

using Settingsd::SettingsDaemonDbusHandler;
using testbench::TypedValue;

// Owns the settings daemon's bus name itself, so a test can send PropertiesChanged from any path,
// including ones the real daemon never uses.
class SettingsSignalSender {
public:
    // EXPECT rather than ASSERT here, since gtest's fatal assertions cannot be used in a
    // constructor; flag 0 asks for the name with no replace or queue options.
    SettingsSignalSender() {
        EXPECT_GE(sd_bus_open_user(bus_.out()), 0);
        // Holding the daemon's well-known name is what makes these signals pass as the daemon's
        // own; a connection without it is the stranger in the sender test.
        EXPECT_GE(sd_bus_request_name(bus_.get(), "com.velmora.common.Settings1", 0), 0);
    }

    // PropertiesChanged with one uint32 and one bool key.
    void Send(const std::string& path) {
        base::Message m;
        ASSERT_GE(sd_bus_message_new_signal(bus_.get(), m.out(), path.c_str(),
                                            "org.freedesktop.DBus.Properties", "PropertiesChanged"),
                  0);
        // Signature sa{sv}as: the interface name, a dict of 2 entries each given as key, variant
        // type and value, then an empty invalidated list (the trailing 0). The bool goes in as the
        // int 1, as sd-bus takes it.
        ASSERT_GE(sd_bus_message_append(m.get(), "sa{sv}as", "com.velmora.common.Settings1", 2,
                                        "manualFanSpeed", "u", 70u, "emitStatusChanges", "b", 1, 0),
                  0);
        ASSERT_GE(sd_bus_send(bus_.get(), m.get(), nullptr), 0);
        // The sender runs no event loop, so flushing is what pushes the signal out before the test
        // spins the client's loop.
        sd_bus_flush(bus_.get());
    }

    sd_bus* Bus() { return bus_.get(); }

private:
    base::Bus bus_;
};

class SettingsClientTest : public ::testing::Test {
protected:
    // Every test needs the loop, including those that never build a client.
    void SetUp() override { ASSERT_GE(sd_event_new(loop_.out()), 0); }
    // Drops the client while its loop and the private buses still exist.
    void TearDown() override { client_.reset(); }

    // Runs the loop until `done` or the bound passes; signals in flight are dispatched on it.
    template <typename Pred>
    void RunUntil(Pred done, int maxIterations = 200) {
        // Each pass waits at most 10 ms (10 * 1000 usec), so the default 200 passes bound the idle
        // wait at about 2 s; `done` is checked before every pass.
        for (int i = 0; i < maxIterations && !done(); ++i) sd_event_run(loop_.get(), 10 * 1000);
    }

    SettingsDaemonDbusHandler& Client() {
        // Built on first use, after SetUp has made the loop; tests that only use the static calls
        // never create one.
        if (!client_) client_ = std::make_unique<SettingsDaemonDbusHandler>(loop_.get());
        return *client_;
    }

    testbench::PrivateBuses buses_;
    base::Event loop_;
    std::unique_ptr<SettingsDaemonDbusHandler> client_;
};

// Each section's path must reach the general signal first, with the section name and the full map,
// then that section's own signal with the values still typed.
TEST_F(SettingsClientTest, EverySectionReachesItsOwnSignalAfterTheGeneralOne) {
    // Pairs each section name with a pointer to the handler's signal member for it, so one loop
    // can connect and check all of them.
    const std::vector<
        std::pair<std::string, SettingsDaemonDbusHandler::SectionSignal SettingsDaemonDbusHandler::*>>
        sections = {{"boot", &SettingsDaemonDbusHandler::bootSettingsChanged},
                    {"system", &SettingsDaemonDbusHandler::systemSettingsChanged},
                    {"audio", &SettingsDaemonDbusHandler::audioSettingsChanged},
                    {"keyBeep", &SettingsDaemonDbusHandler::keyBeepSettingsChanged},
                    {"display", &SettingsDaemonDbusHandler::displaySettingsChanged},
                    {"capture", &SettingsDaemonDbusHandler::captureSettingsChanged},
                    {"jobs", &SettingsDaemonDbusHandler::jobsSettingsChanged},
                    {"sync", &SettingsDaemonDbusHandler::syncSettingsChanged},
                    {"sonde", &SettingsDaemonDbusHandler::sondeSettingsChanged},
                    {"reel", &SettingsDaemonDbusHandler::reelSettingsChanged},
                    {"camera", &SettingsDaemonDbusHandler::cameraSettingsChanged},
                    {"overlay", &SettingsDaemonDbusHandler::overlaySettingsChanged},
                    {"video", &SettingsDaemonDbusHandler::videoSettingsChanged},
                    {"videoRecording", &SettingsDaemonDbusHandler::videoRecordingSettingsChanged},
                    {"autologRecording", &SettingsDaemonDbusHandler::autologRecordingSettingsChanged},
                    {"druvetRecording", &SettingsDaemonDbusHandler::druvetRecordingSettingsChanged},
                    {"storage", &SettingsDaemonDbusHandler::storageSettingsChanged},
                    {"development", &SettingsDaemonDbusHandler::developmentSettingsChanged},
                    {"bluetooth", &SettingsDaemonDbusHandler::bluetoothSettingsChanged},
                    {"device", &SettingsDaemonDbusHandler::deviceSettingsChanged},
                    {"network", &SettingsDaemonDbusHandler::networkSettingsChanged},
                    {"motionDetection", &SettingsDaemonDbusHandler::motionDetectionSettingsChanged},
                    {"contacts", &SettingsDaemonDbusHandler::contactsSettingsChanged},
                    {"remoteCamera", &SettingsDaemonDbusHandler::remoteCameraSettingsChanged},
                    {"remoteDevices", &SettingsDaemonDbusHandler::remoteDevicesSettingsChanged},
                    {"shutdown", &SettingsDaemonDbusHandler::shutdownSettingsChanged},
                    {"time", &SettingsDaemonDbusHandler::timeSettingsChanged},
                    {"gps", &SettingsDaemonDbusHandler::gpsSettingsChanged},
                    {"cooling", &SettingsDaemonDbusHandler::coolingSettingsChanged}};

    SettingsSignalSender sender;
    auto& client = Client();
    std::vector<std::string> log;  // "general:<section>" or "<section signal>:<keys>"
    // The entry ends with the map size; the sender puts two keys in, so a complete map shows ":2".
    client.settingsChanged.connect([&](const std::string& section, sdbus_utils::TypedPropertyMap& map) {
        log.push_back("general:" + section + ":" + std::to_string(map.size()));
    });
    for (auto& [name, member] : sections) {
        std::string label = name;
        (client.*member).connect([&log, label](sdbus_utils::TypedPropertyMap& map) {
            auto speed = map.find("manualFanSpeed");
            // "Typed" means the variant type is "u" and the std::any holds a uint32_t, not just
            // that the key arrived.
            bool typed = speed != map.end() && speed->second.first == "u" &&
                         std::any_cast<uint32_t>(&speed->second.second) != nullptr;
            log.push_back(label + (typed ? ":typed" : ":untyped"));
        });
    }
    // Listen comes after all handlers are connected, so nothing delivered is missed for want of a
    // handler.
    ASSERT_EQ(client.Listen(), 0);

    for (auto& [name, member] : sections) {
        log.clear();
        sender.Send("/com/velmora/common/Settings1/" + name);
        // Two entries are enough: one from the general signal and one from the section's own.
        RunUntil([&] { return log.size() >= 2; });
        ASSERT_EQ(log, (std::vector<std::string>{"general:" + name + ":2", name + ":typed"})) << name;
    }
}

TEST_F(SettingsClientTest, PathsWithoutAKnownSectionReachOnlyTheGeneralSignalOrNothing) {
    struct Case {
        std::string path;
        std::vector<std::string> expected;
        const char* logged;  // nullptr: nothing logged
    };
    // An unknown last component still reaches the general signal under that name; the bare root
    // path yields "Settings1" as the section; "/" has no section at all, reaches no handler and
    // logs the malformed-path line.
    const std::vector<Case> cases = {
        {"/com/velmora/common/Settings1/unknownSection", {"general:unknownSection"}, nullptr},
        {"/com/velmora/common/Settings1", {"general:Settings1"}, nullptr},
        {"/", {}, "Mallformed path string"},
    };

    SettingsSignalSender sender;
    auto& client = Client();
    std::vector<std::string> log;
    client.settingsChanged.connect([&](const std::string& section, sdbus_utils::TypedPropertyMap&) {
        log.push_back("general:" + section);
    });
    client.coolingSettingsChanged.connect([&](sdbus_utils::TypedPropertyMap&) { log.push_back("cooling"); });
    ASSERT_EQ(client.Listen(), 0);

    for (const auto& c : cases) {
        base::LogCapture capture;
        log.clear();
        sender.Send(c.path);
        // A marker signal behind it tells when the case's own signal has been handled.
        sender.Send("/com/velmora/common/Settings1/cooling");
        // Waits for the marker's section signal, which comes after its general entry.
        RunUntil([&] { return !log.empty() && log.back() == "cooling"; });
        ASSERT_GE(log.size(), 2u) << c.path;
        // Drops the marker's two entries, general:cooling and cooling; for the unknownSection case
        // {general:unknownSection, general:cooling, cooling} leaves {general:unknownSection}.
        log.resize(log.size() - 2);
        EXPECT_EQ(log, c.expected) << c.path;
        if (c.logged) {
            EXPECT_TRUE(capture.Contains(c.logged)) << c.path;
        }
    }
}

TEST_F(SettingsClientTest, SignalsFromAnotherSenderAreNotDelivered) {
    SettingsSignalSender owner;
    // A plain connection that holds no name, so its signals carry a sender other than the
    // daemon's.
    base::Bus stranger;
    ASSERT_GE(sd_bus_open_user(stranger.out()), 0);
    auto& client = Client();
    std::vector<std::string> log;
    client.settingsChanged.connect(
        [&](const std::string& section, sdbus_utils::TypedPropertyMap&) { log.push_back(section); });
    ASSERT_EQ(client.Listen(), 0);

    sd_bus_emit_signal(stranger.get(), "/com/velmora/common/Settings1/gps", "org.freedesktop.DBus.Properties",
                       "PropertiesChanged", "sa{sv}as", "com.velmora.common.Settings1", 1, "enabled", "b", 0,
                       0);
    sd_bus_flush(stranger.get());
    // The owner's signal serves as the marker; the log must end up holding only its section, not
    // the stranger's gps.
    owner.Send("/com/velmora/common/Settings1/cooling");
    RunUntil([&] { return !log.empty(); });
    EXPECT_EQ(log, std::vector<std::string>{"cooling"});
}

TEST_F(SettingsClientTest, TypedReadsAndWritesGoToTheSectionObject) {
    // The fake daemon serves these two keys with these exact types, so each read goes through its
    // typed decoding.
    testbench::FakeSettings settings(testbench::SettingsOverrides()
                                         .Set("reel", "atex", TypedValue::Bool(true))
                                         .Set("cooling", "fanCtrlRangeMinTempC", TypedValue::Int32(-5)));
    bool atex = false;
    EXPECT_GE(SettingsDaemonDbusHandler::GetSetting("reel", "atex", atex), 0);
    EXPECT_TRUE(atex);
    int32_t minTemp = 0;
    EXPECT_GE(SettingsDaemonDbusHandler::GetSetting("cooling", "fanCtrlRangeMinTempC", minTemp), 0);
    EXPECT_EQ(minTemp, -5);

    // Names with a space and embedded quotes check that a string list survives the round trip
    // unchanged.
    std::vector<std::string> names = {"cam one", "cam \"two\""};
    ASSERT_GE(SettingsDaemonDbusHandler::SetSetting("remoteDevices", "associatedCameras", names), 0);
    std::vector<std::string> back;
    ASSERT_GE(SettingsDaemonDbusHandler::GetSetting("remoteDevices", "associatedCameras", back), 0);
    EXPECT_EQ(back, names);
}

TEST_F(SettingsClientTest, AFailedReadLeavesTheValueAndLogsTheKey) {
    base::LogCapture capture;
    bool atex = true;
    // No FakeSettings here, so nothing answers on the bus; the read fails and atex keeps its
    // starting true.
    EXPECT_LT(SettingsDaemonDbusHandler::GetSetting("reel", "atex", atex), 0);  // no settings daemon
    EXPECT_TRUE(atex);
    EXPECT_EQ(capture.Count("ERROR sdbus_utils::GetProperty atex failed"), 1u);
}

// A settings daemon that is on the bus but hangs answers nothing. Every call gives up after the
// client's own bound and fails as with no daemon at all, leaving what it was given to fill.
TEST_F(SettingsClientTest, EveryCallGivesUpOnAHungDaemon) {
    testbench::FakeSettings settings(
        testbench::SettingsOverrides().Set("reel", "atex", TypedValue::Bool(true)));
    // Stopping the fake daemon's process leaves its name on the bus while no call is ever
    // answered.
    testbench::SuspendedProcess hung(settings.Mock().Pid());
    base::LogCapture capture;

    bool atex = false;
    std::vector<std::string> cameras = {"kept"};
    // Prefilled so the test can see that a failed GetAll neither clears nor adds entries.
    sdbus_utils::TypedPropertyMap reel = {{"kept", {"b", std::any(true)}}};
    struct Case {
        const char* name;
        std::function<int32_t()> call;
    };
    const std::vector<Case> cases = {
        {"GetSetting", [&] { return SettingsDaemonDbusHandler::GetSetting("reel", "atex", atex); }},
        {"GetSetting of a list",
         [&] {
             return SettingsDaemonDbusHandler::GetSetting("remoteDevices", "associatedCameras", cameras);
         }},
        {"SetSetting", [] { return SettingsDaemonDbusHandler::SetSetting("reel", "atex", false); }},
        {"ResetToDefaults", [] { return SettingsDaemonDbusHandler::ResetToDefaults(false); }},
        {"ResetSection", [] { return SettingsDaemonDbusHandler::ResetSection("reel"); }},
        {"ResetSetting", [] { return SettingsDaemonDbusHandler::ResetSetting("reel", "atex"); }},
        {"GetAllSectionProperties",
         [&] { return SettingsDaemonDbusHandler::GetAllSectionProperties("reel", reel); }},
    };

    // All at once, so the table waits one bound; the guard leaves that bound a wide margin.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::microseconds(Settingsd::SETTINGS_CALL_TIMEOUT_USEC) +
                          std::chrono::seconds(10);
    std::vector<std::future<int32_t>> results;
    // Each call runs on its own thread, so the whole table waits about one call bound rather than
    // seven in a row.
    for (const Case& c : cases) results.push_back(std::async(std::launch::async, c.call));
    for (size_t i = 0; i < cases.size(); ++i) {
        // A call still pending at the deadline is reported by name and skipped, since get() would
        // block on it.
        if (results[i].wait_until(deadline) != std::future_status::ready) {
            ADD_FAILURE() << cases[i].name << " still waits for the hung daemon";
            continue;
        }
        EXPECT_LT(results[i].get(), 0) << cases[i].name;
    }
    // Futures from std::async block in their destructors until their calls finish, so clearing
    // here waits for any straggler before the outputs are checked.
    results.clear();

    EXPECT_FALSE(atex);
    EXPECT_EQ(cameras, std::vector<std::string>{"kept"});
    EXPECT_EQ(reel.size(), 1u);
    EXPECT_EQ(reel.count("kept"), 1u);
    // Only the bool read logs this exact line; the list read names its own key.
    EXPECT_EQ(capture.Count("ERROR sdbus_utils::GetProperty atex failed"), 1u);
}

// Every static member against the recorder: the exchange must name the member's own method of the
// settings contract, or the key on the object of the section it was given, and carry the call
// bound. A member that calls another reset method or reads from the root, say, fails here
// without a server.
TEST_F(SettingsClientTest, EveryCallNamesItsOwnMemberOnTheRightObjectWithTheCallBound) {
    namespace contract = Settingsd::contract;
    using clients::Kind;
    using clients_test::Recorded;
    const std::string root = contract::kRootPath;
    // Builds the single exchange a call is expected to record: service, object path, interface,
    // member, kind and the client's call bound.
    auto Exchange = [](const std::string& path, const char* member, Kind kind) {
        Recorded exchange{contract::kServiceName, path, contract::kInterface, member, kind};
        exchange.timeoutUsec = Settingsd::SETTINGS_CALL_TIMEOUT_USEC;
        return exchange;
    };
    // Under the recorder every call fails with -EHOSTUNREACH, as the loop below expects, so the
    // method failure line carries that code.
    const std::string failedCall =
        ":sd_bus_call_method call failed (r = " + std::to_string(-EHOSTUNREACH) + ")";

    bool flag = false;
    std::vector<std::string> names;
    sdbus_utils::TypedPropertyMap properties;
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        Recorded exchange;
        // The failure line: after the caller for the properties, the caller's own line followed by
        // it for the methods; empty where nothing is logged.
        std::string failed;
        // True for the reset methods, which log the caller's own line before the failure line.
        bool callerFirst;
    };
    // Property reads and writes name the key on the section's own object; resets call their
    // contract method on the root; GetAll has an empty member and logs nothing.
    const std::vector<Case> cases = {
        {"GetSetting", [&] { return SettingsDaemonDbusHandler::GetSetting("reel", "atex", flag); },
         Exchange(root + "/reel", "atex", Kind::Get),
         ": ERROR sdbus_utils::GetProperty atex failed recorded, not sent", false},
        {"GetSetting of a list",
         [&] { return SettingsDaemonDbusHandler::GetSetting("remoteDevices", "associatedCameras", names); },
         Exchange(root + "/remoteDevices", "associatedCameras", Kind::Get),
         ": ERROR sdbus_utils::GetProperty associatedCameras failed recorded, not sent", false},
        {"SetSetting",
         [] { return SettingsDaemonDbusHandler::SetSetting("cooling", "fanCtrlMode", std::string("auto")); },
         Exchange(root + "/cooling", "fanCtrlMode", Kind::Set),
         ": ERROR sdbus_utils::SetProperty fanCtrlMode failed recorded, not sent", false},
        {"ResetToDefaults", [] { return SettingsDaemonDbusHandler::ResetToDefaults(true); },
         Exchange(root, contract::ResetToDefaults.Name(), Kind::Call), failedCall, true},
        {"ResetSection", [] { return SettingsDaemonDbusHandler::ResetSection("gps"); },
         Exchange(root, contract::ResetSection.Name(), Kind::Call), failedCall, true},
        {"ResetSetting", [] { return SettingsDaemonDbusHandler::ResetSetting("gps", "enabled"); },
         Exchange(root, contract::ResetSetting.Name(), Kind::Call), failedCall, true},
        {"GetAllSectionProperties",
         [&] { return SettingsDaemonDbusHandler::GetAllSectionProperties("videoRecording", properties); },
         Exchange(root + "/videoRecording", "", Kind::GetAll), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder and capture per case, so each case sees only its own exchange and log
        // lines.
        clients_test::CallRecorder recorder;
        base::LogCapture capture;
        EXPECT_EQ(c.call(), -EHOSTUNREACH);
        // Exactly one exchange, equal in every field, so a second call or a wrong path, member or
        // bound fails the case.
        EXPECT_EQ(recorder.Calls(), std::vector<Recorded>{c.exchange});
        const std::vector<base::LogCapture::Line> lines = capture.Lines();
        if (c.failed.empty()) {
            EXPECT_TRUE(lines.empty());
        } else if (c.callerFirst) {
            // The caller's own line first, then the failure naming the same caller.
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0].priority, LOG_INFO);
            EXPECT_FALSE(lines[0].text.empty());
            EXPECT_EQ(lines[1].priority, LOG_ERR);
            // The failure line is the caller's line with the failure text appended, which ties
            // both lines to the same caller.
            EXPECT_EQ(lines[1].text, lines[0].text + c.failed);
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].priority, LOG_ERR);
            const std::string& text = lines[0].text;
            // Strictly longer, so the line must carry a caller prefix before the suffix that is
            // compared.
            ASSERT_GT(text.size(), c.failed.size());
            EXPECT_EQ(text.substr(text.size() - c.failed.size()), c.failed);
        }
    }
    // Failed calls left every output argument as it started.
    EXPECT_FALSE(flag);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(properties.empty());
}

// The reset methods against the settings daemon: each argument reaches it with its own type and
// in its place, and a reset the daemon refuses fails with the failure line.
TEST_F(SettingsClientTest, ResetsReachTheDaemonWithTheirArgumentsAndARefusalFails) {
    testbench::FakeSettings settings;
    EXPECT_GE(SettingsDaemonDbusHandler::ResetToDefaults(true), 0);
    EXPECT_GE(SettingsDaemonDbusHandler::ResetSection("cooling"), 0);
    EXPECT_GE(SettingsDaemonDbusHandler::ResetSetting("cooling", "manualFanSpeed"), 0);
    // Flattens every recorded call of `method` on the root path into "signature text" strings, in
    // the order the calls and their arguments were made.
    auto arguments = [&](const char* method) {
        std::vector<std::string> sent;
        for (const auto& call : settings.Mock().MethodCalls(Settingsd::contract::kRootPath, method)) {
            for (const auto& argument : call.args) sent.push_back(argument.signature + " " + argument.text);
        }
        return sent;
    };
    // A lone bool argument, sent with its own type rather than as text or an integer.
    EXPECT_EQ(arguments("ResetToDefaults"), std::vector<std::string>{"b true"});
    EXPECT_EQ(arguments("ResetSection"), std::vector<std::string>{"s cooling"});
    // Section first, then key, each sent as a string.
    EXPECT_EQ(arguments("ResetSetting"), (std::vector<std::string>{"s cooling", "s manualFanSpeed"}));

    base::LogCapture capture;
    // The fake daemon refuses an unknown key; the reset returns a negative code and logs exactly
    // one method failure line.
    EXPECT_LT(SettingsDaemonDbusHandler::ResetSetting("cooling", "noSuchKey"), 0);
    EXPECT_EQ(capture.Count(":sd_bus_call_method call failed (r = "), 1u);
}

TEST_F(SettingsClientTest, AWrongTypedKeyFailsTheRead) {
    testbench::FakeSettings settings(
        testbench::SettingsOverrides().Set("reel", "atex", TypedValue::Int64(1)));
    bool atex = false;
    EXPECT_LT(SettingsDaemonDbusHandler::GetSetting("reel", "atex", atex), 0);
    // The failed read leaves the caller's false untouched.
    EXPECT_FALSE(atex);
}

}  // namespace
