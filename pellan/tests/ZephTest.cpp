/*
 * Tests the Zeph camera protocol and the BLE manager built on it. Covered are the ASCII request
 * builders, exact-length frame parsing, notification handling and the rate-limited logging of
 * unknown frames, plus the Configure and ReadAll flows. Protocol tests call Zeph's free functions
 * directly, driving the unknown-frame counter with either a swappable clock or a real sd-event
 * loop. ZephCameraTest builds a BluezFake from JSON, puts a TinybRadio over it, and adds an
 * sd-event loop with a LoopQueue and a ZephBleManager. It collects the documents that the
 * manager's signal emits once RunLoop drains the queue.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BluezFake.h"
#include "MakerIdentity.h"
#include "TinybRadio.h"
#include "ZephBleManager.h"
#include "ZephProtocol.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "base/LoopQueue.h"
#include "merrow/Merrow.h"
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using testbench::cases::operator<<;
using Kind = Zeph::Frame::Kind;

// Turns text into raw bytes with no terminator added, so B("RV\r") is exactly the three bytes a
// camera exchanges.
Bytes B(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

TEST(ZephRequests, AreTheCamerasAsciiCommands) {
    EXPECT_EQ(Zeph::ReadVersionRequest(), B("RV\r"));
    EXPECT_EQ(Zeph::ReadPowerRequest(), B("RP\r"));
    EXPECT_EQ(Zeph::ReadWifiRequest(), B("RF\r"));
    // The power request is "WP", the single state letter, then a carriage return.
    EXPECT_EQ(Zeph::SetPowerRequest('Z'), B("WPZ\r"));
    // The band request appends a literal 'G' after the band text, so "5.0" becomes the six bytes
    // "WF5.0G\r".
    EXPECT_EQ(Zeph::SetBandRequest("5.0"), B("WF5.0G\r"));
    EXPECT_EQ(Zeph::SetBandRequest("2.4"), B("WF2.4G\r"));
}

// One parse case: the expected kind plus each field ReadFrame fills. Fields a kind does not use
// must stay zero or empty.
struct FrameCase {
    std::string name;
    Bytes value;
    Kind kind;
    uint8_t version;
    uint8_t letter;
    std::string band;
};

class ZephFrameTest : public ::testing::TestWithParam<FrameCase> {};

// The case names show each kind has one exact length: four bytes for a version frame, three for
// power and six for WiFi. A frame one byte short or long parses as None.
TEST_P(ZephFrameTest, ReadsOnlyFramesOfTheirExactLength) {
    const FrameCase& c = GetParam();
    const Zeph::Frame frame = Zeph::ReadFrame(c.value);
    EXPECT_EQ(frame.kind, c.kind);
    EXPECT_EQ(frame.version, c.version);
    EXPECT_EQ(frame.letter, c.letter);
    EXPECT_EQ(frame.band, c.band);
}

// "V7x\r" yields version 7 and "Vx2\r" still counts as a Version frame with version 0. In the
// non-printable WiFi case the band bytes 0xC3 '.' 0x00 reduce to ".", so only printable bytes
// reach the band.
INSTANTIATE_TEST_SUITE_P(Zeph, ZephFrameTest,
                         ::testing::Values(FrameCase{"Version", B("V12\r"), Kind::Version, 12, 0, ""},
                                           FrameCase{"VersionOneDigit", B("V7x\r"), Kind::Version, 7, 0, ""},
                                           FrameCase{"VersionNoDigit", B("Vx2\r"), Kind::Version, 0, 0, ""},
                                           FrameCase{"VersionTooShort", B("V1\r"), Kind::None, 0, 0, ""},
                                           FrameCase{"Power", B("PZ\r"), Kind::Power, 0, 'Z', ""},
                                           FrameCase{"PowerTooLong", B("PZ\r\r"), Kind::None, 0, 0, ""},
                                           FrameCase{"Wifi", B("F5.0R\r"), Kind::Wifi, 0, 'R', "5.0"},
                                           FrameCase{"WifiBandNotPrintable",
                                                     Bytes{'F', 0xC3, '.', 0x00, 'B', '\r'}, Kind::Wifi, 0,
                                                     'B', "."},
                                           FrameCase{"WifiTooShort", B("F5.0\r"), Kind::None, 0, 0, ""},
                                           FrameCase{"Unknown", B("X?\r"), Kind::None, 0, 0, ""},
                                           FrameCase{"Empty", Bytes{}, Kind::None, 0, 0, ""}));

// A parsed frame updates the camera and logs a line prefixed with the camera's name. A frame that
// does not parse leaves the camera's fields as they were.
TEST(ZephNotification, FramesSetTheCamerasFieldsAndOthersAreLoggedInHex) {
    auto camera = std::make_shared<ScannedDevice::RemoteCamera>();
    camera->name = "zeph";
    base::LogCapture log;
    BluetoothGattCharacteristic characteristic("/char", {});
    Zeph::HandleZephNotification(characteristic, B("V12\r"), camera);
    Zeph::HandleZephNotification(characteristic, B("F5.0R\r"), camera);
    Zeph::HandleZephNotification(characteristic, B("PY\r"), camera);
    EXPECT_EQ(camera->GetBleVersion(), 12);
    EXPECT_EQ(camera->GetWifiFrequency(), "5.0");
    EXPECT_EQ(camera->GetWifiState(), 'R');
    EXPECT_EQ(camera->GetPowerState(), 'Y');
    EXPECT_TRUE(log.Contains("zeph: BLE Version: 12"));
    EXPECT_TRUE(log.Contains("zeph: WiFi State: R WiFi Freq: 5.0"));
    EXPECT_TRUE(log.Contains("zeph: Power Status: Y"));

    log.Clear();
    // An empty notification logs nothing at all, not even an unknown-type line.
    Zeph::HandleZephNotification(characteristic, Bytes{}, camera);
    EXPECT_TRUE(log.Lines().empty());
    // "V1\r" is one byte too short. It is reported by its first byte in hex (0x56) and by all its
    // bytes as uppercase hex, "56310D", while the version stays 12.
    Zeph::HandleZephNotification(characteristic, B("V1\r"), camera);
    EXPECT_TRUE(log.Contains("Unknown notification type found: 0x56"));
    EXPECT_TRUE(log.Contains("Contents: 56310D"));
    EXPECT_EQ(camera->GetBleVersion(), 12);
}

// The injected clock makes the rate-limit window deterministic. It has to be reset to the default
// at the end, because the setting is global and would leak into later tests.
TEST(ZephNotification, UnknownFramesAreClippedAndAFloodIsCounted) {
    int64_t now = 0;
    Zeph::SetNotificationLogClock([&now] { return now; });
    auto camera = std::make_shared<ScannedDevice::RemoteCamera>();
    camera->name = std::string(1000, 'n');
    BluetoothGattCharacteristic characteristic("/char", {});
    base::LogCapture log;
    // 4096 bytes print as 8192 hex characters. The Contents line must stay under 400 characters
    // while still giving the full hex length in parentheses.
    Zeph::HandleZephNotification(characteristic, Bytes(4096, 'X'), camera);
    ASSERT_EQ(log.Count("Unknown notification type found: 0x58"), 1u);
    bool clipped = false;
    for (const auto& line : log.Lines()) {
        if (line.text.find("Contents: ") == std::string::npos) continue;
        EXPECT_LT(line.text.size(), 400u) << line.text.size();
        clipped = line.text.find("(8192 bytes)") != std::string::npos;
    }
    EXPECT_TRUE(clipped);
    Zeph::HandleZephNotification(characteristic, B("PY\r"), camera);
    // A 1000-character name is cut to its first 256 characters, followed by "..." and the original
    // length.
    EXPECT_TRUE(log.Contains(std::string(256, 'n') + "... (1000 bytes): Power Status: Y"));
    log.Clear();
    // The clock is still at 0, inside the window opened by the first unknown frame, so these 100
    // unknown frames are only counted.
    for (int i = 0; i < 100; ++i) Zeph::HandleZephNotification(characteristic, Bytes(8, 'X'), camera);
    EXPECT_TRUE(log.Lines().empty());
    // Moving the clock forward by 1000 closes the window. The next unknown frame then reports the
    // 100 frames held back.
    now += 1000;
    Zeph::HandleZephNotification(characteristic, Bytes(8, 'X'), camera);
    EXPECT_TRUE(log.Contains("Unknown notification types: 100 more not logged"));
    Zeph::SetNotificationLogClock({});
}

// With a loop, a burst's count goes out once its window has passed, though no frame follows.
TEST(ZephNotification, TheCountOfABurstComesAfterItsWindowFromTheLoop) {
    base::Event loop;
    ASSERT_GE(sd_event_new(loop.out()), 0);
    base::LoopQueue queue(loop.get());
    // The counter is built over the test's loop and its queue sender before any frame arrives. The
    // count line is then expected from running the loop alone, with no later frame.
    Zeph::UnknownFrameCounts counts(loop.get(), queue.GetSender());
    auto camera = std::make_shared<ScannedDevice::RemoteCamera>();
    camera->name = "zeph";
    BluetoothGattCharacteristic characteristic("/char", {});
    base::LogCapture log;
    // On the layer's thread, as notifications come.
    std::thread layer([&] {
        // Two unknown frames from another thread: the first is logged, the second only counted.
        for (int i = 0; i < 2; ++i) Zeph::HandleZephNotification(characteristic, B("X?\r"), camera);
    });
    layer.join();
    EXPECT_EQ(log.Count("Unknown notification type found: 0x58"), 1u);
    // Up to 100 turns of at most 50 ms each, stopping as soon as the count line shows up.
    for (int i = 0; i < 100 && !log.Contains("Unknown notification types: 1 more not logged"); ++i)
        sd_event_run(loop.get(), 50000);
    // The count is reported exactly once, and no second "found" line appears while the loop runs.
    EXPECT_EQ(log.Count("Unknown notification types: 1 more not logged"), 1u);
    EXPECT_EQ(log.Count("Unknown notification type found: 0x58"), 1u);
}

constexpr const char* kCam1 = "AA:BB:CC:00:00:01";
constexpr const char* kCam2 = "AA:BB:CC:00:00:02";

// Builds one device entry for BluezFake's JSON. The address and name are inserted unescaped, so
// they must not contain quotes. A non-empty script is spliced into the "camera" object after the
// maker's service UUID and company identifier.
std::string CameraDevice(const std::string& address, const std::string& name, const std::string& script) {
    return R"({"address": ")" + address + R"(", "name": ")" + name + R"(", "camera": {"uuid16": )" +
           std::to_string(Maker::kServiceUuid) +
           ", \"company\": " + std::to_string(Maker::kCompanyIdentifier) +
           (script.empty() ? "" : ", " + script) + "}}";
}

// Device type 7 is the default. OnlyAWirelessEditionIsConnected shows that types 1, 6 and 8 are
// refused.
ZephBleManager::Camera Camera(const std::string& address, const std::string& name, uint16_t type = 7) {
    auto camera = std::make_shared<ScannedDevice::RemoteCamera>();
    camera->mac = address;
    camera->name = name;
    camera->SetDeviceType(type);
    camera->SetVersion(3);
    return camera;
}

// One or two cameras in BlueZ, the manager over the real radio back end, and the test's loop.
class ZephCameraTest : public ::testing::Test {
protected:
    // The fake bus must exist before TinybRadio is created, and the loop before the queue and
    // manager. Every document the manager emits through its signal is appended to documents_.
    void Start(const std::string& devices) {
        bluez_ = std::make_unique<pellan_test::BluezFake>("{\"devices\": [" + devices + "]}");
        radio_ = std::make_shared<Backend::TinybRadio>();
        ASSERT_TRUE(radio_->ok);
        ASSERT_GE(sd_event_new(event_.out()), 0);
        queue_ = std::make_unique<base::LoopQueue>(event_.get());
        manager_ = std::make_unique<ZephBleManager>(radio_, queue_->GetSender());
        manager_->NewZephBleDataSignal.connect(
            [this](std::string document) { documents_.push_back(document); });
    }
    // Runs the loop until nothing is left to do for a moment.
    void RunLoop() {
        // sd_event_run returns a positive value while it dispatches something. The loop ends after
        // the first 50 ms wait that dispatches nothing, or on an error.
        while (sd_event_run(event_.get(), 50000) > 0) {
        }
    }
    size_t Calls(const std::string& address, const char* method) const {
        // Counts D-Bus method calls on the fake's object path for that address.
        return bluez_->CallCount(pellan_test::BluezFake::DevicePath(address), method);
    }

    // Members are destroyed in reverse order, so the manager goes before its queue, the loop, the
    // radio and the fake bus.
    testbench::PrivateBuses buses_;
    pellan_test::SleepRecorder sleeps_{10};
    std::unique_ptr<pellan_test::BluezFake> bluez_;
    std::shared_ptr<Backend::TinybRadio> radio_;
    base::Event event_;
    std::unique_ptr<base::LoopQueue> queue_;
    std::unique_ptr<ZephBleManager> manager_;
    std::vector<std::string> documents_;
};

struct ConfigureCase {
    std::string name;
    std::string script;
    std::string band;  // the band the unit wants
    bool configured;
    // The exact request lines the fake camera receives, in order.
    Lines requests;
    // The version expected in the emitted document; 0 for a camera that never answers.
    int bleVersion = 12;  // in the document of the reads
};

class ZephConfigureTest : public ZephCameraTest, public ::testing::WithParamInterface<ConfigureCase> {};

TEST_P(ZephConfigureTest, SendsOnlyWhatTheCameraNeeds) {
    const ConfigureCase& c = GetParam();
    Start(CameraDevice(kCam1, "zeph1", c.script));
    base::LogCapture log;
    auto camera = Camera(kCam1, "zeph1");
    Zeph::Stopwatch stopwatch;
    // Whether it succeeds or fails, Configure must drop the camera from the manager, disconnect
    // exactly once and log the elapsed time. The one document with the read results only appears
    // after the loop runs.
    EXPECT_EQ(Zeph::Configure(*manager_, camera, c.band, stopwatch), c.configured);
    EXPECT_EQ(bluez_->CameraRequests(kCam1), c.requests);
    EXPECT_FALSE(manager_->Holds(kCam1));
    EXPECT_EQ(Calls(kCam1, "Disconnect"), 1u);
    EXPECT_EQ(log.Count("zeph1 is configured over BLE"), c.configured ? 1u : 0u);
    EXPECT_EQ(log.Count("Failed to configure zeph1 over BLE:"), c.configured ? 0u : 1u);
    EXPECT_TRUE(log.Contains("Disconnected from Bluetooth: Time Elapsed: "));
    RunLoop();
    ASSERT_EQ(documents_.size(), 1u);
    EXPECT_NE(documents_[0].find("\"ble-info\":{\"bleVersion\":" + std::to_string(c.bleVersion)),
              std::string::npos)
        << documents_[0];
}

// Each case opens with RV, RF, RP and a second RF. Power U adds WPZ before the second RF, while Y
// adds nothing. A band that differs from the wanted one adds the band write after the second RF. A
// WiFi state that clears after two reads needs no extra requests.
INSTANTIATE_TEST_SUITE_P(
    Zeph, ZephConfigureTest,
    ::testing::Values(
        ConfigureCase{
            "OffGetsPowerOn", R"("power": "U")", "2.4", true, {"RV\r", "RF\r", "RP\r", "WPZ\r", "RF\r"}},
        ConfigureCase{
            "StandbyGetsNoPowerRequest", R"("power": "Y")", "2.4", true, {"RV\r", "RF\r", "RP\r", "RF\r"}},
        ConfigureCase{"OtherBandGetsTheBandRequest",
                      R"("band": "2.4")",
                      "5.0",
                      true,
                      {"RV\r", "RF\r", "RP\r", "RF\r", "WF5.0G\r"}},
        ConfigureCase{"SameBandGetsNone", R"("band": "5.0")", "5.0", true, {"RV\r", "RF\r", "RP\r", "RF\r"}},
        ConfigureCase{"ReadyAfterTwoReads",
                      R"("wifi": "B", "readyAfter": 2)",
                      "2.4",
                      true,
                      {"RV\r", "RF\r", "RP\r", "RF\r"}},
        ConfigureCase{
            "SilentCamera", R"("silent": true)", "2.4", false, {"RV\r", "RF\r", "RP\r", "RF\r"}, 0}));

// With WiFi stuck at B, Configure waits 20 times, logs that WiFi is not ready, and fails with a
// four-line summary of actual versus expected values. No band write is sent.
TEST_F(ZephCameraTest, WifiStuckBootingFailsWithTheFourLines) {
    Start(CameraDevice(kCam1, "zeph1", R"("wifi": "B", "band": "2.4")"));
    base::LogCapture log;
    auto camera = Camera(kCam1, "zeph1");
    Zeph::Stopwatch stopwatch;
    EXPECT_FALSE(Zeph::Configure(*manager_, camera, "5.0", stopwatch));
    EXPECT_EQ(log.Count("Waiting for wifi available... state = B"), 20u);
    EXPECT_TRUE(log.Contains("Zeph WiFi is still not ready after 20 seconds"));
    EXPECT_TRUE(log.Contains("Failed to configure zeph1 over BLE:"));
    EXPECT_TRUE(log.Contains("WiFi Frequency: 2.4 Expected: 5.0"));
    EXPECT_TRUE(log.Contains("Power State:    Z Expected: Z/Y"));
    EXPECT_TRUE(log.Contains("WiFi State:     B Expected: R/C"));
    EXPECT_EQ(bluez_->CameraRequests(kCam1), (Lines{"RV\r", "RF\r", "RP\r", "RF\r"}));
}

// ExpectedBand reads radio_type from the identity under VELMORA_ROOT. Only "1" gives "5.0"; "0",
// "2", and an empty value give "2.4".
TEST_F(ZephCameraTest, ExpectedBandFollowsTheRadioType) {
    testbench::TempDir root("pellan-zeph-root");
    setenv("VELMORA_ROOT", root.Path().c_str(), 1);
    testbench::MakeDirs(root / "etc/velmora");
    for (const auto& [radio, band] : std::vector<std::pair<std::string, std::string>>{
             {"1", "5.0"}, {"0", "2.4"}, {"2", "2.4"}, {"", "2.4"}}) {
        ASSERT_TRUE(Merrow::WriteIdentity({{"radio_type", radio}}));
        EXPECT_EQ(Zeph::ExpectedBand(), band) << radio;
    }
    unsetenv("VELMORA_ROOT");
}

// For each refused device type, all five manager operations return false. BlueZ never sees a
// Connect and the camera receives no requests.
TEST_F(ZephCameraTest, OnlyAWirelessEditionIsConnected) {
    Start(CameraDevice(kCam1, "zeph1", ""));
    for (uint16_t type : {1, 6, 8}) {
        auto camera = Camera(kCam1, "tesk", type);
        EXPECT_FALSE(manager_->Connect(camera));
        EXPECT_FALSE(manager_->ReadBleInfo(camera));
        EXPECT_FALSE(manager_->SetPowerState(camera, 'Z', 2));
        EXPECT_FALSE(manager_->SetWiFiFrequency(camera, "5.0", 5));
        EXPECT_FALSE(manager_->WaitForWiFi(camera, 20));
    }
    EXPECT_EQ(Calls(kCam1, "Connect"), 0u);
    EXPECT_TRUE(bluez_->CameraRequests(kCam1).empty());
}

TEST_F(ZephCameraTest, AFailedLookupLeavesNoEntryAndTheNextConnectWorks) {
    // A device that speaks the protocol by its scan response but whose GATT service is missing.
    Start(std::string(R"({"address": ")") + kCam1 + R"(", "name": "zeph1"})");
    auto camera = Camera(kCam1, "zeph1");
    EXPECT_FALSE(manager_->Connect(camera));
    EXPECT_FALSE(manager_->Holds(kCam1));
    // A failed lookup must still tear the link down, and must leave no held entry behind.
    EXPECT_EQ(Calls(kCam1, "Disconnect"), 1u) << "the link is not left up";

    // Replacing the fake's device list lets the same camera object connect cleanly on a second
    // try.
    bluez_->SetDevices("[" + CameraDevice(kCam1, "zeph1", "") + "]");
    EXPECT_TRUE(manager_->Connect(camera));
    EXPECT_TRUE(manager_->Holds(kCam1));
    EXPECT_TRUE(manager_->ReadBleInfo(camera));
    manager_->Disconnect(camera);
    EXPECT_FALSE(manager_->Holds(kCam1));
    EXPECT_EQ(camera->GetBleVersion(), 12);
}

TEST_F(ZephCameraTest, NotificationsKeepTheCameraAliveWithoutTheCaller) {
    Start(CameraDevice(kCam1, "zeph1", ""));
    auto camera = Camera(kCam1, "zeph1");
    ASSERT_TRUE(manager_->Connect(camera));
    // While it is connected, the manager keeps its own shared reference to the camera.
    // Notifications therefore still reach a camera that the caller has dropped.
    std::weak_ptr<ScannedDevice::RemoteCamera> held = camera;
    camera.reset();  // the scanner dropped the camera while it is connected
    ASSERT_FALSE(held.expired());
    base::LogCapture log;
    bluez_->Notify(pellan_test::BluezFake::DevicePath(kCam1) + "/service0001/char0002", B("PU\r"));
    // The notification arrives on another thread, so this polls for up to 2 s.
    for (int i = 0; i < 100 && !log.Contains("zeph1: Power Status: U"); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(log.Contains("zeph1: Power Status: U"));
    // A fresh Camera with the same address is enough for Disconnect, which shows the lookup is by
    // address. Disconnecting releases the last reference.
    manager_->Disconnect(Camera(kCam1, "zeph1"));
    EXPECT_TRUE(held.expired());
}

TEST_F(ZephCameraTest, ReadAllStopsAtTheFirstCameraWhoseReadsFail) {
    Start(CameraDevice(kCam1, "zeph1", R"("failWrites": true)") + ", " + CameraDevice(kCam2, "zeph2", ""));
    base::LogCapture log;
    // The first camera fails its writes. ReadAll disconnects it, never connects the second, and
    // emits no document.
    Zeph::ReadAll(*manager_, {Camera(kCam1, "zeph1"), Camera(kCam2, "zeph2")});
    EXPECT_TRUE(log.Contains("Failed to get BLE info from device zeph1"));
    EXPECT_EQ(Calls(kCam1, "Disconnect"), 1u);
    EXPECT_EQ(Calls(kCam2, "Connect"), 0u);
    RunLoop();
    EXPECT_TRUE(documents_.empty());
}

TEST_F(ZephCameraTest, ReadAllPassesOverACameraItCannotConnect) {
    // The first camera is no longer known to BlueZ.
    Start(CameraDevice(kCam2, "zeph2", ""));
    Zeph::ReadAll(*manager_, {Camera(kCam1, "zeph1"), Camera(kCam2, "zeph2")});
    // An unknown first camera is skipped. ReadAll sends the second camera only the three reads,
    // with no WiFi wait or writes.
    EXPECT_EQ(bluez_->CameraRequests(kCam2), (Lines{"RV\r", "RF\r", "RP\r"}));
    RunLoop();
    ASSERT_EQ(documents_.size(), 1u);
    EXPECT_NE(documents_[0].find("\"name\":\"zeph2\""), std::string::npos);
}

}  // namespace
