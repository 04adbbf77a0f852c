// The camera list: its documents, the rebuild from the neighbours with every failure code, the
// documents it refuses, the association setting and the slots that publish list changes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConnectionCodes.h"
#include "Neighbours.h"
#include "RemoteCamList.h"
#include "RemoteCamSlots.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "testing/CaseNames.h"

namespace {

using testbench::cases::operator<<;
using fiorin_test::NeighbourOptions;
using fiorin_test::Neighbours;
using nlohmann::json;
using testbench::TypedValue;

// The MAC that the settings neighbour holds as associated by default. TwoCameras gives it to
// Zeph-1, and the association cases expect it in the setting.
constexpr const char* kAssociatedMac = "A4:C1:38:5E:21:07";  // in the settings stand-in's defaults

// A text of `depth` arrays, one inside the other, around a camera document: 100 KB for 50 000.
std::string Nested(size_t depth) {
    // The camera document sits at the innermost level, so reaching it means parsing 50000 levels
    // deep. The rebuild case expects this text to give -100, and the slot cases expect it to emit
    // nothing.
    return std::string(depth, '[') + fiorin_test::CameraDocument("11:22:33:44:55:0f", "Deep", "Tesk").dump() +
           std::string(depth, ']');
}

// A minimal available record of model Tesk; each document case changes only what it tests.
RemoteCamInfo Record(const std::string& ssid, const std::string& mac) {
    RemoteCamInfo r;
    r.ssid = ssid;
    r.mac = mac;
    r.model = "Tesk";
    r.available = true;
    return r;
}

// A record, the ssid of the current network, and the exact one-line document CameraToJson must
// give for them.
struct DocumentCase {
    const char* name;
    RemoteCamInfo record;
    std::string currentSsid;
    std::string document;
};

// plain keeps id 2 to show that the id is written as held. associated has kAssociatedMac and its
// ssid equals currentSsid, so both associated and connected read true.
std::vector<DocumentCase> DocumentCases() {
    RemoteCamInfo plain = Record("Cam-1", "11:22:33:44:55:66");
    plain.id = 2;
    RemoteCamInfo associated = Record("Cam-1", kAssociatedMac);
    associated.connecting = true;
    RemoteCamInfo unavailable = Record("Cam-1", "11:22:33:44:55:66");
    unavailable.available = false;
    // unavailableReason appears in the document only when available is false.
    unavailable.unavailableReason = "WiFi is in Host mode";
    RemoteCamInfo zeph = Record("Zeph-1", "11:22:33:44:55:77");
    zeph.model = "Orvo Zeph";
    // hasBleInfo makes the bleInfo object appear, with bleVersion written as version.
    zeph.hasBleInfo = true;
    zeph.needsRefresh = true;
    zeph.bleVersion = 3;
    zeph.powerStatus = "On";
    zeph.wifiStatus = "Ready";
    zeph.wifiFrequency = "5.0";
    // The two name cases check that valid UTF-8 bytes stay as they are and an invalid byte is
    // replaced, with neither escaped.
    RemoteCamInfo unicode = Record("Kamera-\xc3\xa4", "11:22:33:44:55:66");
    RemoteCamInfo broken = Record("Cam-\xff", "11:22:33:44:55:66");
    return {
        {"plain", plain, "Office",
         R"({"associated":false,"available":true,"connected":false,"connecting":false,"id":2,"model":"Tesk","name":"Cam-1"})"},
        {"connectedAssociatedConnecting", associated, "Cam-1",
         R"({"associated":true,"available":true,"connected":true,"connecting":true,"id":0,"model":"Tesk","name":"Cam-1"})"},
        {"unavailableSaysWhy", unavailable, "",
         R"({"associated":false,"available":false,"connected":false,"connecting":false,"id":0,"model":"Tesk","name":"Cam-1","unavailableReason":"WiFi is in Host mode"})"},
        {"bleInfo", zeph, "",
         R"({"associated":false,"available":true,"bleInfo":{"needsRefresh":true,"powerStatus":"On","version":3,"wifiFrequency":"5.0","wifiStatus":"Ready"},"connected":false,"connecting":false,"id":0,"model":"Orvo Zeph","name":"Zeph-1"})"},
        {"utf8Unescaped", unicode, "",
         "{\"associated\":false,\"available\":true,\"connected\":false,\"connecting\":false,\"id\":0,"
         "\"model\":\"Tesk\",\"name\":\"Kamera-\xc3\xa4\"}"},
        {"invalidUtf8Replaced", broken, "",
         "{\"associated\":false,\"available\":true,\"connected\":false,\"connecting\":false,\"id\":0,"
         "\"model\":\"Tesk\",\"name\":\"Cam-\xef\xbf\xbd\"}"},
    };
}

class CameraDocumentTest : public ::testing::TestWithParam<DocumentCase> {};

// The expected texts fix sorted keys with no spaces; kAssociatedMac is the only associated MAC
// passed.
TEST_P(CameraDocumentTest, IsOneLineWithSortedKeysAndOnlyTheMembersThatApply) {
    const DocumentCase& c = GetParam();
    EXPECT_EQ(OneLine(CameraToJson(c.record, c.currentSsid, {kAssociatedMac})), c.document);
}

INSTANTIATE_TEST_SUITE_P(Records, CameraDocumentTest, ::testing::ValuesIn(DocumentCases()));

struct ReadCase {
    const char* name;
    // change edits the valid Zeph document before it is read; fit is the class ReadCameraDocument
    // must return.
    std::function<void(json&)> change;
    CameraDocument fit;
};

class ReadCameraDocumentTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadCameraDocumentTest, TakesOnlyCameraDocumentsWithTheirTypes) {
    json document = fiorin_test::CameraDocument("11:22:33:44:55:77", "Zeph-1", "Orvo Zeph");
    GetParam().change(document);
    RemoteCamInfo record;
    std::string why;
    ASSERT_EQ(ReadCameraDocument(document, record, why), GetParam().fit) << why;
    // Only an accepted document fills the record; for the others, why is printed when the class
    // does not match.
    if (GetParam().fit != CameraDocument::Camera) return;
    EXPECT_EQ(record.mac, "11:22:33:44:55:77");
    EXPECT_EQ(record.ssid, "Zeph-1");
    EXPECT_EQ(record.model, "Orvo Zeph");
}

// A document without remote-cam-info, or one that is not an object, is NotACamera. A present
// member of the wrong type, a missing mac, a fraction, or a bleVersion of 4294967296 (one past the
// 32-bit unsigned range) is WrongMembers.
INSTANTIATE_TEST_SUITE_P(
    Documents, ReadCameraDocumentTest,
    ::testing::Values(
        ReadCase{"wirelessEdition", [](json&) {}, CameraDocument::Camera},
        ReadCase{"withoutBleInfo", [](json& d) { d["remote-cam-info"].erase("ble-info"); },
                 CameraDocument::Camera},
        ReadCase{"versionFourAdvert", [](json& d) { d.erase("remote-cam-info"); },
                 CameraDocument::NotACamera},
        ReadCase{"notAnObject",
                 [](json& d) {
                     // A top-level array is NotACamera, not WrongMembers.
                     d = json::array({1, 2});
                 },
                 CameraDocument::NotACamera},
        ReadCase{"ssidANumber", [](json& d) { d["remote-cam-info"]["ssid"] = 7; },
                 CameraDocument::WrongMembers},
        ReadCase{"macMissing", [](json& d) { d.erase("mac"); }, CameraDocument::WrongMembers},
        ReadCase{"deviceTypeAText", [](json& d) { d["remote-cam-info"]["deviceType"] = "Tesk"; },
                 CameraDocument::WrongMembers},
        ReadCase{"remoteCamInfoAnArray", [](json& d) { d["remote-cam-info"] = json::array(); },
                 CameraDocument::WrongMembers},
        ReadCase{"bleVersionAText", [](json& d) { d["remote-cam-info"]["ble-info"]["bleVersion"] = "3"; },
                 CameraDocument::WrongMembers},
        ReadCase{"bleVersionAFraction", [](json& d) { d["remote-cam-info"]["ble-info"]["bleVersion"] = 3.5; },
                 CameraDocument::WrongMembers},
        ReadCase{"bleVersionTooLarge",
                 [](json& d) { d["remote-cam-info"]["ble-info"]["bleVersion"] = 4294967296ULL; },
                 CameraDocument::WrongMembers},
        ReadCase{"powerStatusNull",
                 [](json& d) { d["remote-cam-info"]["ble-info"]["powerStatus"] = nullptr; },
                 CameraDocument::WrongMembers}));

// A list on a loop of the test, over the neighbours, on an injected clock.
class CameraListFixture : public ::testing::Test {
protected:
    // Each test gets its own loop, to which the list attaches.
    void SetUp() override { ASSERT_GE(sd_event_new(loop_.out()), 0); }
    // The list is destroyed before the neighbours it reads from.
    void TearDown() override {
        list_.reset();
        neighbours_.reset();
    }

    // Neighbours start only when a test calls Start, so the options can be set first. Tests that
    // only Add never start them.
    void Start(const NeighbourOptions& options = {}) { neighbours_ = std::make_unique<Neighbours>(options); }

    RemoteCamList& List() {
        if (!list_) {
            RemoteCamList::Options options;
            // The list reads time from now_, so tests move the clock by hand, e.g. around the
            // five-second bound of the BLE read.
            options.now = [this] { return now_; };
            // No rebuild at construction, so a test's first GetCameraList is the first read of the
            // neighbours.
            options.rebuild = false;
            list_ = std::make_unique<RemoteCamList>(loop_.get(), options);
        }
        return *list_;
    }

    size_t ReadZephCalls() {
        // Counts the ReadZephBle calls the Bluetooth neighbour received on its object path.
        return neighbours_->Bluetooth().MethodCalls(fiorin_test::kBluetoothPath, "ReadZephBle").size();
    }

    // Declared first, so the private buses outlive the loop and everything on it.
    testbench::PrivateBuses buses_;
    base::Event loop_;
    std::unique_ptr<Neighbours> neighbours_;
    std::unique_ptr<RemoteCamList> list_;
    // Starts 1000 hours past the clock's epoch; only the steps tests add to it matter.
    std::chrono::steady_clock::time_point now_ =
        std::chrono::steady_clock::time_point(std::chrono::hours(1000));
};

// Two cameras, the second at kAssociatedMac, with the network on Zeph-1. The rebuild then marks
// the second camera associated and connected.
NeighbourOptions TwoCameras() {
    NeighbourOptions options;
    options.bluetooth = {{"cameras",
                          {fiorin_test::CameraDocument("11:22:33:44:55:66", "Cam-1", "Tesk"),
                           fiorin_test::CameraDocument(kAssociatedMac, "Zeph-1", "Orvo Zeph")}}};
    options.network = {{"ssid", "Zeph-1"}};
    return options;
}

struct RebuildCase {
    const char* name;
    std::function<void(NeighbourOptions&)> change;
    int32_t code;
    size_t cameras;  // in the list afterwards
};

class GetCameraListTest : public CameraListFixture, public ::testing::WithParamInterface<RebuildCase> {};

// A failed step must also have logged its code's text.
TEST_P(GetCameraListTest, AnswersTheCodeOfTheStepThatFailed) {
    NeighbourOptions options = TwoCameras();
    GetParam().change(options);
    Start(options);
    base::LogCapture log;
    EXPECT_EQ(List().GetCameraList(), GetParam().code);
    EXPECT_EQ(List().ToJson().size(), GetParam().cameras);
    if (GetParam().code < 0) {
        EXPECT_TRUE(log.Contains(ConnectionCodeText(GetParam().code)));
    }
}

// Network failures give -103, settings failures -104, Bluetooth failures -101 and unreadable
// camera text -100, each leaving the list empty. A refused BLE read gives -110 yet keeps both
// records; no cameras at all is 0.
INSTANTIATE_TEST_SUITE_P(
    Neighbours, GetCameraListTest,
    ::testing::Values(
        RebuildCase{"allThere", [](NeighbourOptions&) {}, 0, 2},
        RebuildCase{"networkAbsent", [](NeighbourOptions& o) { o.withNetwork = false; }, -103, 0},
        RebuildCase{"ssidOfAnotherType",
                    [](NeighbourOptions& o) {
                        // A property of another D-Bus type counts as the neighbour failing, with
                        // the same code as its absence.
                        o.network["set"] = {{"SSID", {"u", 1}}};
                    },
                    -103, 0},
        RebuildCase{"modeOfAnotherType",
                    [](NeighbourOptions& o) {
                        o.network["set"] = {{"Mode", {"b", true}}};
                    },
                    -103, 0},
        RebuildCase{"settingsAbsent", [](NeighbourOptions& o) { o.withSettings = false; }, -104, 0},
        RebuildCase{"settingOfAnotherType",
                    [](NeighbourOptions& o) {
                        o.settings.Set("remoteDevices", "associatedCameras",
                                       TypedValue::String(kAssociatedMac));
                    },
                    -104, 0},
        RebuildCase{"bluetoothAbsent", [](NeighbourOptions& o) { o.withBluetooth = false; }, -101, 0},
        RebuildCase{"camerasOfAnotherType",
                    [](NeighbourOptions& o) {
                        o.bluetooth["set"] = {{"RemoteCameras", {"i", 0}}};
                    },
                    -101, 0},
        RebuildCase{"notJson", [](NeighbourOptions& o) { o.bluetooth["remote_cameras_text"] = "[{\"mac\":"; },
                    -100, 0},
        RebuildCase{"notAList",
                    [](NeighbourOptions& o) { o.bluetooth["remote_cameras_text"] = "{\"mac\":1}"; }, -100, 0},
        // Each element would have been written back whole for the log line of a rejected document.
        RebuildCase{"nestedFiftyThousandDeep",
                    [](NeighbourOptions& o) { o.bluetooth["remote_cameras_text"] = Nested(50000); }, -100, 0},
        RebuildCase{"noCameras", [](NeighbourOptions& o) { o.bluetooth.erase("cameras"); }, 0, 0},
        // The rebuilt records stay: only the BLE read failed.
        RebuildCase{"bleReadRefused", [](NeighbourOptions& o) { o.bluetooth["fail"] = {"ReadZephBle"}; },
                    -110, 2}));

// With no cameras the property is the text [] with code 0. Once Bluetooth stops, the code is -101
// and the answer is its text.
TEST_F(CameraListFixture, AnEmptyBluetoothListReadsAsAnEmptyArray) {
    NeighbourOptions options;
    Start(options);
    int32_t code = -1;
    // Discards every emission, since this test reads only the property.
    struct : RemoteCamEmitter {
        void EmitFoundRemoteCameras(const std::string&) override {}
        void EmitNewCameraAdded(const std::string&) override {}
        void EmitZephBleInfo(const std::string&) override {}
        void EmitConnectionStatus(const std::string&) override {}
    } emitter;
    RemoteCamSlots slots(List(), emitter);
    EXPECT_EQ(slots.OnFoundRemoteCameras(code), "[]");
    EXPECT_EQ(code, 0);
    neighbours_->StopBluetooth();
    EXPECT_EQ(slots.OnFoundRemoteCameras(code), "Failed to get camera list from bluetooth daemon");
    EXPECT_EQ(code, -101);
}

// Mode Host makes every camera unavailable at once, with its reason; SetWifiMode(true) lifts that
// and the reason disappears.
TEST_F(CameraListFixture, TheRebuildTakesTheNetworkStateAndTheAssociationCache) {
    NeighbourOptions options = TwoCameras();
    options.network["mode"] = "Host";
    Start(options);
    ASSERT_EQ(List().GetCameraList(), 0);
    EXPECT_EQ(List().WifiMode(), "Host");
    EXPECT_EQ(List().CurrentSsid(), "Zeph-1");
    const json list = List().ToJson();
    ASSERT_EQ(list.size(), 2u);
    // The mode just read applies at once.
    EXPECT_EQ(list[0]["available"], false);
    EXPECT_EQ(list[0]["unavailableReason"], "WiFi is in Host mode");
    EXPECT_EQ(list[0]["associated"], false);
    EXPECT_EQ(list[1]["associated"], true);
    EXPECT_EQ(list[1]["connected"], true);
    // The id is the record's place in the rebuilt list.
    EXPECT_EQ(list[1]["id"], 1);
    ASSERT_TRUE(list[1].contains("bleInfo"));
    EXPECT_EQ(list[1]["bleInfo"]["needsRefresh"], true);
    List().SetWifiMode(true);
    EXPECT_FALSE(List().ToJson()[0].contains("unavailableReason"));
}

// Of five elements, the document without remote-cam-info and the bare number 17 are logged as
// unknown schema twice in all. The mistyped ssid logs a warning naming remote-cam-info.ssid. The
// two cameras left get ids 0 and 1 with no gap.
TEST_F(CameraListFixture, DocumentsThatAreNoCamerasOrOfWrongTypesAreLeftOut) {
    json other = fiorin_test::CameraDocument("11:22:33:44:55:01", "V4", "Tesk");
    other.erase("remote-cam-info");
    json wrong = fiorin_test::CameraDocument("11:22:33:44:55:02", "Wrong", "Tesk");
    wrong["remote-cam-info"]["ssid"] = json::array({"x"});
    NeighbourOptions options;
    options.bluetooth = {{"cameras",
                          {other, fiorin_test::CameraDocument("11:22:33:44:55:03", "Cam-1", "Tesk"), wrong,
                           17, fiorin_test::CameraDocument("11:22:33:44:55:04", "Cam-2", "Tesk")}}};
    Start(options);
    base::LogCapture log;
    ASSERT_EQ(List().GetCameraList(), 0);
    const json list = List().ToJson();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "Cam-1");
    EXPECT_EQ(list[0]["id"], 0);
    EXPECT_EQ(list[1]["name"], "Cam-2");
    EXPECT_EQ(list[1]["id"], 1);
    EXPECT_EQ(log.Count("Unknown JSON schema sent to BluetoothDeviceToRemoteCamInfo"), 2u);
    bool warned = false;
    for (const auto& line : log.Lines())
        warned |= line.priority == LOG_WARNING && line.text.find("remote-cam-info.ssid") != std::string::npos;
    EXPECT_TRUE(warned);
}

// The five seconds count from the previous rebuild, not the previous read. At +3 s nothing is
// read, and at a further +4.999999999 s (still under five after the last rebuild) nothing is read
// either; only after a further 5 s is ReadZephBle called a second time.
TEST_F(CameraListFixture, TheBleReadIsAskedForAtMostEveryFiveSeconds) {
    Start(TwoCameras());
    ASSERT_EQ(List().GetCameraList(), 0);
    EXPECT_EQ(ReadZephCalls(), 1u);
    now_ += std::chrono::seconds(3);
    ASSERT_EQ(List().GetCameraList(), 0);
    EXPECT_EQ(ReadZephCalls(), 1u);
    now_ += std::chrono::nanoseconds(4999999999);
    ASSERT_EQ(List().GetCameraList(), 0);
    EXPECT_EQ(ReadZephCalls(), 1u);
    now_ += std::chrono::seconds(5);
    ASSERT_EQ(List().GetCameraList(), 0);
    EXPECT_EQ(ReadZephCalls(), 2u);
}

// Holding the connection mutex, the rebuild still answers 0 but keeps the old list and skips the
// BLE read, though 6 s have passed since the last rebuild.
TEST_F(CameraListFixture, WhileAConnectionHoldsTheMutexTheListStaysAndTheBleReadWaits) {
    Start(TwoCameras());
    ASSERT_EQ(List().GetCameraList(), 0);
    const json before = List().ToJson();
    neighbours_->SetCameras(json::array({fiorin_test::CameraDocument("11:22:33:44:55:09", "Cam-9", "Tesk")}));
    now_ += std::chrono::seconds(6);
    {
        // This thread holds the mutex, yet GetCameraList returns, so it does not wait for it.
        std::lock_guard<std::mutex> busy(List().Connections().ConnectionMutex());
        EXPECT_EQ(List().GetCameraList(), 0);
    }
    EXPECT_EQ(List().ToJson(), before);
    EXPECT_EQ(ReadZephCalls(), 1u);
    // The busy attempt counts as a rebuild for the BLE read.
    now_ += std::chrono::seconds(3);
    ASSERT_EQ(List().GetCameraList(), 0);
    EXPECT_EQ(List().ToJson().size(), 1u);
    // 3 s after the busy attempt is under five seconds, so the new single camera is read in but
    // ReadZephBle is not called.
    EXPECT_EQ(ReadZephCalls(), 1u);
}

// Writes each emission as one line naming it, so tests compare both order and content.
struct Recorded : RemoteCamEmitter {
    void EmitFoundRemoteCameras(const std::string& list) override {
        out.push_back("PropertiesChanged FoundRemoteCameras " + list);
    }
    void EmitNewCameraAdded(const std::string& d) override { out.push_back("NewCameraAdded " + d); }
    void EmitZephBleInfo(const std::string& d) override { out.push_back("ZephBleInfo " + d); }
    void EmitConnectionStatus(const std::string& d) override { out.push_back("ConnectionStatus " + d); }
    std::vector<std::string> out;
};

// Only the first Add of the document emits, FoundRemoteCameras before NewCameraAdded. The
// duplicate, the advert without remote-cam-info, the broken JSON, the deep nesting and the numeric
// ssid emit nothing.
TEST_F(CameraListFixture, ADiscoveredCameraIsAddedOnceAndAnnounced) {
    Recorded emitter;
    RemoteCamSlots slots(List(), emitter);
    base::LogCapture log;
    const std::string cam = fiorin_test::CameraDocument("11:22:33:44:55:03", "Cam-1", "Tesk").dump();
    slots.OnDiscoveredRemoteCamera(cam);
    slots.OnDiscoveredRemoteCamera(cam);
    json v4 = fiorin_test::CameraDocument("11:22:33:44:55:01", "", "Tesk");
    v4.erase("remote-cam-info");
    slots.OnDiscoveredRemoteCamera(v4.dump());
    slots.OnDiscoveredRemoteCamera("{not json");
    slots.OnDiscoveredRemoteCamera(Nested(50000));
    slots.OnDiscoveredRemoteCamera(R"({"mac":"m","remote-cam-info":{"ssid":5}})");
    ASSERT_EQ(emitter.out.size(), 2u);
    EXPECT_EQ(emitter.out[0], "PropertiesChanged FoundRemoteCameras " + OneLine(List().ToJson()));
    // An index of -1 reads the last camera, here the only one.
    EXPECT_EQ(emitter.out[1], "NewCameraAdded " + List().GetCameraJson(-1));
    EXPECT_EQ(List().ToJson().size(), 1u);
    EXPECT_TRUE(log.Contains("Add: Could not parse json string: {not json"));
    // A long text shows its first bytes and its length only.
    EXPECT_TRUE(log.Contains("Add: Could not parse json string: " + std::string(256, '[') + "... (" +
                             std::to_string(Nested(50000).size()) + " bytes)"));
    EXPECT_TRUE(log.Contains("Unknown JSON schema sent to BluetoothDeviceToRemoteCamInfo"));
}

// The caller learns the record from Add itself, as the list then holds it.
TEST_F(CameraListFixture, AddGivesTheRecordItAppendedAndNoneForAListedSsid) {
    // Add gives the appended record with its id: the second camera gets 1, its place in the list.
    const std::string cam = fiorin_test::CameraDocument("11:22:33:44:55:03", "Cam-1", "Tesk").dump();
    ASSERT_TRUE(List().Add(fiorin_test::CameraDocument("11:22:33:44:55:02", "Cam-0", "Tesk").dump()));
    const std::optional<RemoteCamInfo> added = List().Add(cam);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->ssid, "Cam-1");
    EXPECT_EQ(added->mac, "11:22:33:44:55:03");
    EXPECT_EQ(added->id, 1);
    EXPECT_EQ(OneLine(List().CameraToJson(*added)), List().GetCameraJson(1));
    // A second Add with the same ssid gives nothing and leaves two records.
    EXPECT_FALSE(List().Add(cam));
    EXPECT_EQ(List().ToJson().size(), 2u);
}

TEST_F(CameraListFixture, FreshBleDataReplacesItsCameraAndKeepsItsPlace) {
    Recorded emitter;
    RemoteCamSlots slots(List(), emitter);
    // Without this the wifi mode would not mark the cameras available.
    List().SetWifiMode(true);
    slots.OnDiscoveredRemoteCamera(fiorin_test::CameraDocument("11:22:33:44:55:03", "Cam-1", "Tesk").dump());
    slots.OnDiscoveredRemoteCamera(
        fiorin_test::CameraDocument("11:22:33:44:55:07", "Zeph-1", "Orvo Zeph").dump());
    emitter.out.clear();
    json fresh = fiorin_test::CameraDocument("11:22:33:44:55:07", "Zeph-1", "Orvo Zeph");
    fresh["remote-cam-info"]["ble-info"]["wifiFrequency"] = "5.0";
    // Only the update for a listed Zeph emits. The unlisted camera, the broken JSON and the deep
    // nesting are dropped without emitting.
    slots.OnNewZephBleData(fresh.dump());
    slots.OnNewZephBleData(fiorin_test::CameraDocument("11:22:33:44:55:08", "Zeph-2", "Orvo Zeph").dump());
    slots.OnNewZephBleData("[");
    slots.OnNewZephBleData(Nested(50000));
    ASSERT_EQ(emitter.out.size(), 1u);
    const json camera = json::parse(List().GetCameraJson(1));
    EXPECT_EQ(emitter.out[0], "ZephBleInfo " + OneLine(camera));
    EXPECT_EQ(camera["id"], 1);
    // The fresh data clears needsRefresh and brings the new frequency, while the camera keeps id
    // 1.
    EXPECT_EQ(camera["bleInfo"]["needsRefresh"], false);
    EXPECT_EQ(camera["bleInfo"]["wifiFrequency"], "5.0");
    EXPECT_EQ(camera["available"], true);
    // Past the end, GetCameraJson gives an empty text and GetCamera -1; index -1 gives the last
    // camera and 0.
    EXPECT_EQ(List().GetCameraJson(2), "");
    RemoteCamInfo out;
    EXPECT_EQ(List().GetCamera(5, out), -1);
    EXPECT_EQ(List().GetCamera(-1, out), 0);
    EXPECT_EQ(out.ssid, "Zeph-1");
}

struct AssociateCase {
    const char* name;
    const char* ssid;
    bool remove;
    int32_t code;
    std::vector<std::string> stored;  // the setting afterwards
};

class AssociateTest : public CameraListFixture, public ::testing::WithParamInterface<AssociateCase> {};

// The expected setting text is the stored MACs, quoted, joined by a comma and a space inside
// brackets, e.g. ["A", "B"].
TEST_P(AssociateTest, KeepsTheCamerasMacOnceInTheSetting) {
    Start(TwoCameras());
    ASSERT_EQ(List().GetCameraList(), 0);
    EXPECT_EQ(List().Associate(GetParam().ssid, GetParam().remove), GetParam().code);
    std::vector<std::string> texts;
    for (const std::string& mac : GetParam().stored) texts.push_back("\"" + mac + "\"");
    std::string expected = "[";
    for (size_t i = 0; i < texts.size(); ++i) expected += (i ? ", " : "") + texts[i];
    expected += "]";
    EXPECT_EQ(neighbours_->Settings().Read("remoteDevices", "associatedCameras")->text, expected);
    // The list's own copy of the association is checked only when the call succeeded.
    if (GetParam().code == 0) {
        EXPECT_EQ(List().AssociatedCameras(), GetParam().stored);
    }
}

// Adding a MAC already present, or removing an absent one, answers 0 and leaves the setting as it
// was. An ssid not in the list answers -106 and writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Setting, AssociateTest,
    ::testing::Values(AssociateCase{"addNew", "Cam-1", false, 0, {kAssociatedMac, "11:22:33:44:55:66"}},
                      AssociateCase{"addPresent", "Zeph-1", false, 0, {kAssociatedMac}},
                      AssociateCase{"remove", "Zeph-1", true, 0, {}},
                      AssociateCase{"removeAbsent", "Cam-1", true, 0, {kAssociatedMac}},
                      AssociateCase{"unknownSsid", "Nobody", false, -106, {kAssociatedMac}}));

// With the settings daemon stopped, Associate answers -108 and the list keeps its earlier
// association.
TEST_F(CameraListFixture, AssociateWithoutTheSettingsDaemonFails) {
    Start(TwoCameras());
    ASSERT_EQ(List().GetCameraList(), 0);
    neighbours_->StopSettings();
    EXPECT_EQ(List().Associate("Cam-1", false), -108);
    EXPECT_EQ(List().AssociatedCameras(), std::vector<std::string>{kAssociatedMac});
}

}  // namespace
