// The connection to a remote camera, run by the list's worker against the fakes: every step's
// status document in order, for each mode, model, association and failure, and what a late,
// foreign or unsolicited ConfiguredZephBle does. Built with ThreadSanitizer too (scripts/test).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ConnectionCodes.h"
#include "Neighbours.h"
#include "RemoteCamList.h"
#include "RemoteCamSlots.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "testing/CaseNames.h"
#include "testing/Wait.h"

namespace {

using testbench::cases::operator<<;
using fiorin_test::NeighbourOptions;
using fiorin_test::Neighbours;
using nlohmann::json;

constexpr const char* kAssociatedMac = "A4:C1:38:5E:21:07";  // in the settings stand-in's defaults
constexpr const char* kPassword = "p4ss w0rd";
constexpr const char* kZephMac = "11:22:33:44:55:77";

json Zeph(const std::string& ssid = "Zeph-1", const std::string& mac = kZephMac) {
    return fiorin_test::CameraDocument(mac, ssid, "Orvo Zeph");
}

struct StatusRecorder : RemoteCamEmitter {
    void EmitFoundRemoteCameras(const std::string&) override {}
    void EmitNewCameraAdded(const std::string&) override {}
    void EmitZephBleInfo(const std::string&) override {}
    void EmitConnectionStatus(const std::string& document) override { documents.push_back(document); }

    std::vector<int32_t> Codes() const {
        std::vector<int32_t> codes;
        for (const std::string& d : documents) codes.push_back(json::parse(d)["code"].get<int32_t>());
        return codes;
    }
    bool Ended() const {
        if (documents.empty()) return false;
        const int32_t last = json::parse(documents.back())["code"].get<int32_t>();
        return last < 0 || last == CONNECTION_COMPLETED;
    }
    std::vector<std::string> documents;
};

class SequenceFixture : public ::testing::Test {
public:
    void SetUp() override { ASSERT_GE(sd_event_new(loop_.out()), 0); }
    void TearDown() override {
        slots_.reset();
        list_.reset();
        neighbours_.reset();
    }

    // Cam-1 (another model, not associated), Cam-2 (another model, associated) and Zeph-1 (the
    // wireless edition, not associated), listed by a first rebuild.
    void Start(const NeighbourOptions& options, std::chrono::milliseconds zephWait = std::chrono::seconds(20),
               uint64_t joinBoundUsec = NetworkUtils::kJoinBoundUsec) {
        neighbours_ = std::make_unique<Neighbours>(options);
        RemoteCamList::Options listOptions;
        listOptions.rebuild = false;
        listOptions.zephWait = zephWait;
        listOptions.joinBoundUsec = joinBoundUsec;
        list_ = std::make_unique<RemoteCamList>(loop_.get(), listOptions);
        slots_ = std::make_unique<RemoteCamSlots>(*list_, status_);
        ASSERT_EQ(list_->GetCameraList(), 0);
    }

    static NeighbourOptions Cameras() {
        NeighbourOptions options;
        options.bluetooth = {{"cameras",
                              {fiorin_test::CameraDocument("11:22:33:44:55:66", "Cam-1", "Tesk"),
                               fiorin_test::CameraDocument(kAssociatedMac, "Cam-2", "Tesk"), Zeph()}}};
        options.network = {{"ssid", "Office"}};
        return options;
    }

    // Waits until the worker has asked the Bluetooth daemon to configure the camera.
    void UntilConfigAsked() {
        ASSERT_TRUE(fiorin_test::RunUntil(loop_.get(), [this] {
            return !neighbours_->Bluetooth()
                        .MethodCalls(fiorin_test::kBluetoothPath, "ConfigZephBle")
                        .empty();
        }));
    }

    // Once asked, the Bluetooth daemon reports the configuration's outcome.
    void Configured(bool success) {
        UntilConfigAsked();
        list_->Connections().FinishZephConnection(success, Zeph().dump());
    }

    void UntilEnded() {
        ASSERT_TRUE(fiorin_test::RunUntil(loop_.get(), [this] { return status_.Ended(); }));
    }

    std::vector<std::vector<std::string>> Joins() {
        return neighbours_->Arguments(neighbours_->Network(), fiorin_test::kNetworkPath, "Connect");
    }

    json Camera(const std::string& ssid) {
        for (const json& camera : list_->ToJson())
            if (camera["name"] == ssid) return camera;
        return nullptr;
    }

    testbench::PrivateBuses buses_;
    base::Event loop_;
    std::unique_ptr<Neighbours> neighbours_;
    std::unique_ptr<RemoteCamList> list_;
    StatusRecorder status_;
    std::unique_ptr<RemoteCamSlots> slots_;
};

// A join whose Connect runs out even its own bound is published as failed. When the network
// daemon joins after all (its SSIDChanged names the camera), the video follows that network, and
// the connection goes on from the join instead of standing as failed beside it.
TEST_F(SequenceFixture, AJoinAnsweredAfterItsBoundGoesOnWhenTheNetworkDaemonJoins) {
    NeighbourOptions options = Cameras();
    options.network["delay"] = {{"Connect", 2.5}};
    Start(options, std::chrono::seconds(20), 1000 * 1000);
    int32_t code = 1;
    list_->Connections().RequestConnection("Cam-1", kPassword, code);
    ASSERT_EQ(code, 0);
    UntilEnded();
    EXPECT_EQ(status_.Codes(), (std::vector<int32_t>{CONNECTION_STARTED, ACCESS_POINT_FAILED}));
    // Another network is no late join.
    list_->SetCurrentSsid("Office");
    list_->SetCurrentSsid("Cam-1");
    ASSERT_TRUE(fiorin_test::RunUntil(loop_.get(), [this] { return status_.Codes().size() == 5; }));
    EXPECT_EQ(status_.Codes(),
              (std::vector<int32_t>{CONNECTION_STARTED, ACCESS_POINT_FAILED, ACCESS_POINT_CONNECTED,
                                    ASSOCIATED, CONNECTION_COMPLETED}));
    EXPECT_EQ(Joins().size(), 1u);
    EXPECT_EQ(Camera("Cam-1")["connecting"], false);
    // The join went on once: the network daemon naming the camera again starts nothing.
    list_->SetCurrentSsid("Cam-1");
    EXPECT_EQ(Joins().size(), 1u);
}

struct SequenceCase {
    const char* name;
    const char* ssid;
    std::function<void(NeighbourOptions&)> neighbours;
    std::function<void(SequenceFixture&, Neighbours&, RemoteCamList&)> before;     // after the first rebuild
    std::function<void(SequenceFixture&, Neighbours&, RemoteCamList&)> meanwhile;  // after the request
    std::vector<int32_t> codes;
    bool joins;  // the network daemon was asked to join the camera's access point
    std::chrono::milliseconds zephWait = std::chrono::seconds(20);
};

void Nothing(NeighbourOptions&) {}
void NoStep(SequenceFixture&, Neighbours&, RemoteCamList&) {}
void Host(NeighbourOptions& o) {
    o.network["mode"] = "Host";
}

class ConnectionSequenceTest : public SequenceFixture, public ::testing::WithParamInterface<SequenceCase> {};

std::vector<SequenceCase> Cases() {
    auto configured = [](bool success) {
        return [success](SequenceFixture& f, Neighbours&, RemoteCamList&) { f.Configured(success); };
    };
    using C = std::vector<int32_t>;
    return {
        {"otherModelFirstAssociation", "Cam-1", Nothing, NoStep, NoStep, C{101, 104, 105, 100}, true},
        {"otherModelLaterAssociation", "Cam-2", Nothing, NoStep, NoStep, C{101, 104, 100}, true},
        {"fromHostMode", "Cam-1", Host, NoStep, NoStep, C{102, 101, 104, 105, 100}, true},
        {"modeSwitchRefused", "Cam-1",
         [](NeighbourOptions& o) {
             Host(o);
             o.network["fail"] = {"ChangeMode"};
         },
         NoStep, NoStep, C{-111}, false},
        {"accessPointRefused", "Cam-1", [](NeighbourOptions& o) { o.network["fail"] = {"Connect"}; }, NoStep,
         NoStep, C{101, -107}, true},
        {"associationFails", "Cam-1", Nothing,
         [](SequenceFixture&, Neighbours& n, RemoteCamList&) { n.StopSettings(); }, NoStep, C{101, 104, -108},
         true},
        // A removal since the record was made counts: the cache, not the record's flag, decides.
        {"associationRemovedMeanwhile", "Cam-2", Nothing,
         [](SequenceFixture&, Neighbours&, RemoteCamList& l) { ASSERT_EQ(l.Associate("Cam-2", true), 0); },
         NoStep, C{101, 104, 105, 100}, true},
        {"wirelessEdition", "Zeph-1", Nothing, NoStep, configured(true), C{101, 103, 104, 105, 100}, true},
        {"wirelessEditionFromHostMode", "Zeph-1", Host, NoStep, configured(true),
         C{102, 101, 103, 104, 105, 100}, true},
        {"wirelessEditionNotConfigured", "Zeph-1", Nothing, NoStep, configured(false), C{101, -109}, false},
        {"wirelessEditionRefused", "Zeph-1",
         [](NeighbourOptions& o) { o.bluetooth["fail"] = {"ConfigZephBle"}; }, NoStep, NoStep, C{101, -109},
         false},
        {"wirelessEditionNeverAnswered", "Zeph-1", Nothing, NoStep, NoStep, C{101, -109}, false,
         std::chrono::milliseconds(300)},
        // Another client's outcome for another camera moves nothing; ours then continues.
        {"foreignOutcomeFirst", "Zeph-1", Nothing, NoStep,
         [](SequenceFixture& f, Neighbours&, RemoteCamList& l) {
             f.UntilConfigAsked();
             l.Connections().FinishZephConnection(true, Zeph("Zeph-2", "11:22:33:44:55:88").dump());
             l.Connections().FinishZephConnection(true, "{not json");
             l.Connections().FinishZephConnection(true, Zeph().dump());
         },
         C{101, 103, 104, 105, 100}, true},
        // A rebuild while the camera configures itself keeps it connecting and the password.
        {"rebuildWhileWaiting", "Zeph-1", Nothing, NoStep,
         [](SequenceFixture& f, Neighbours&, RemoteCamList& l) {
             f.UntilConfigAsked();
             ASSERT_EQ(l.GetCameraList(), 0);
             EXPECT_EQ(f.Camera("Zeph-1")["connecting"], true);
             ASSERT_GE(l.UpdateZephBle(Zeph().dump()), 0);
             EXPECT_EQ(f.Camera("Zeph-1")["connecting"], true);
             l.Connections().FinishZephConnection(true, Zeph().dump());
         },
         C{101, 103, 104, 105, 100}, true},
    };
}

TEST_P(ConnectionSequenceTest, PublishesEveryStepInOrder) {
    const SequenceCase& c = GetParam();
    NeighbourOptions options = Cameras();
    c.neighbours(options);
    Start(options, c.zephWait);
    c.before(*this, *neighbours_, *list_);
    base::LogCapture log;

    int32_t code = -1;
    const json reply = json::parse(slots_->OnConnectToRemoteCamera(c.ssid, kPassword, code));
    ASSERT_EQ(code, 0);
    bool connectingInReply = false;
    for (const json& camera : reply)
        connectingInReply |= camera["name"] == c.ssid && camera["connecting"] == true;
    EXPECT_TRUE(connectingInReply);

    c.meanwhile(*this, *neighbours_, *list_);
    UntilEnded();
    EXPECT_EQ(status_.Codes(), c.codes);

    for (const std::string& text : status_.documents) {
        const json d = json::parse(text);
        const int32_t step = d["code"];
        EXPECT_EQ(d["error"], step < 0) << text;
        EXPECT_EQ(d["message"], ConnectionCodeText(step)) << text;
        ASSERT_TRUE(d["camera"].is_object()) << text;
        EXPECT_EQ(d["camera"]["name"], c.ssid);
        EXPECT_EQ(d["camera"]["connecting"], true) << text;
        // Joined from 104 on: its own document still shows the old network.
        EXPECT_EQ(d["camera"]["connected"],
                  step == ASSOCIATED || step == CONNECTION_COMPLETED || (step == ASSOCIATION_FAILED))
            << text;
        EXPECT_EQ(text.find(kPassword), std::string::npos);
    }
    EXPECT_EQ(Camera(c.ssid)["connecting"], false);
    const std::vector<std::vector<std::string>> joined =
        c.joins ? std::vector<std::vector<std::string>>{{c.ssid, kPassword}}
                : std::vector<std::vector<std::string>>{};
    EXPECT_EQ(Joins(), joined);
    for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find(kPassword), std::string::npos) << line.text;

    // Whatever comes from the Bluetooth daemon after the end joins nothing.
    list_->Connections().FinishZephConnection(true, Zeph().dump());
    sd_event_run(loop_.get(), 200 * 1000);
    EXPECT_EQ(status_.Codes(), c.codes);
    EXPECT_EQ(Joins().size(), c.joins ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Connections, ConnectionSequenceTest, ::testing::ValuesIn(Cases()));

TEST_F(SequenceFixture, AnSsidThatIsNoListedCameraIsRefusedAtOnce) {
    Start(Cameras());
    int32_t code = 0;
    EXPECT_EQ(slots_->OnConnectToRemoteCamera("Office", kPassword, code),
              "Requested SSID does not belong to a remote camera");
    EXPECT_EQ(code, -106);
    sd_event_run(loop_.get(), 200 * 1000);
    EXPECT_TRUE(status_.documents.empty());
    EXPECT_TRUE(Joins().empty());
}

TEST_F(SequenceFixture, AnUnsolicitedConfigurationJoinsNothing) {
    Start(Cameras());
    base::LogCapture log;
    list_->Connections().FinishZephConnection(true, Zeph().dump());
    sd_event_run(loop_.get(), 200 * 1000);
    EXPECT_TRUE(status_.documents.empty());
    EXPECT_TRUE(Joins().empty());
    EXPECT_TRUE(log.Contains("FinishZephConnection: Resuming connection to Orvo Zeph..."));
    EXPECT_TRUE(log.Contains("ignored"));
}

// A wireless-edition camera that configures itself holds neither the worker nor the connection
// mutex: a second join runs to its end meanwhile, and the first goes on once its camera is done.
TEST_F(SequenceFixture, ASecondJoinCompletesWhileTheFirstWaitsForItsCamera) {
    Start(Cameras());
    int32_t code = -1;
    slots_->OnConnectToRemoteCamera("Zeph-1", kPassword, code);
    ASSERT_EQ(code, 0);
    UntilConfigAsked();
    slots_->OnConnectToRemoteCamera("Cam-1", "other", code);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(fiorin_test::RunUntil(loop_.get(), [this] { return status_.documents.size() == 5; }));
    EXPECT_EQ(status_.Codes(), (std::vector<int32_t>{101, 101, 104, 105, 100}));
    EXPECT_EQ(Joins(), (std::vector<std::vector<std::string>>{{"Cam-1", "other"}}));
    EXPECT_EQ(Camera("Zeph-1")["connecting"], true);
    EXPECT_EQ(Camera("Cam-1")["connecting"], false);
    // A rebuild is not kept from the list while the camera configures itself.
    std::unique_lock<std::mutex> free(list_->Connections().ConnectionMutex(), std::try_to_lock);
    EXPECT_TRUE(free.owns_lock());
    free = {};

    list_->Connections().FinishZephConnection(true, Zeph().dump());
    ASSERT_TRUE(fiorin_test::RunUntil(loop_.get(), [this] { return status_.documents.size() == 9; }));
    EXPECT_EQ(status_.Codes(), (std::vector<int32_t>{101, 101, 104, 105, 100, 103, 104, 105, 100}));
    EXPECT_EQ(json::parse(status_.documents.back())["camera"]["name"], "Zeph-1");
    EXPECT_EQ(Joins(), (std::vector<std::vector<std::string>>{{"Cam-1", "other"}, {"Zeph-1", kPassword}}));
    EXPECT_EQ(list_->CurrentSsid(), "Zeph-1");
    EXPECT_EQ(Camera("Zeph-1")["connecting"], false);
}

// Once the Bluetooth daemon has left, no ConfiguredZephBle can come: the wait ends at once with
// -109, and a later outcome joins nothing.
TEST_F(SequenceFixture, TheZephWaitEndsWhenTheBluetoothDaemonGoes) {
    Start(Cameras(), std::chrono::minutes(10));
    base::LogCapture log;
    int32_t code = -1;
    slots_->OnConnectToRemoteCamera("Zeph-1", kPassword, code);
    ASSERT_EQ(code, 0);
    UntilConfigAsked();
    list_->Connections().OnBluetoothGone();
    UntilEnded();
    EXPECT_EQ(status_.Codes(), (std::vector<int32_t>{101, -109}));
    EXPECT_TRUE(log.Contains("the Bluetooth daemon left before Zeph-1 was configured"));
    EXPECT_EQ(Camera("Zeph-1")["connecting"], false);
    list_->Connections().FinishZephConnection(true, Zeph().dump());
    sd_event_run(loop_.get(), 200 * 1000);
    EXPECT_EQ(status_.Codes(), (std::vector<int32_t>{101, -109}));
    EXPECT_TRUE(Joins().empty());
}

// Connections that wait for their camera count against the same bound: a flood of joins of a
// wireless-edition camera cannot pile up waits, and each wait ends once the Bluetooth daemon goes.
TEST_F(SequenceFixture, WaitsForCamerasCountAgainstTheQueuesBound) {
    Start(Cameras(), std::chrono::minutes(10));
    int32_t code = -1;
    for (size_t i = 0; i < ConnectionWorker::kMaxWaitingRequests; ++i) {
        slots_->OnConnectToRemoteCamera("Zeph-1", kPassword, code);
        ASSERT_EQ(code, 0) << i;
        ASSERT_TRUE(fiorin_test::RunUntil(loop_.get(), [&] {
            return neighbours_->Bluetooth()
                       .MethodCalls(fiorin_test::kBluetoothPath, "ConfigZephBle")
                       .size() == i + 1;
        }));
    }
    EXPECT_EQ(slots_->OnConnectToRemoteCamera("Cam-1", kPassword, code),
              "Could not connect to requested SSID");
    EXPECT_EQ(code, -107);
    list_->Connections().OnBluetoothGone();
    ASSERT_TRUE(fiorin_test::RunUntil(
        loop_.get(), [&] { return status_.documents.size() == 2 * ConnectionWorker::kMaxWaitingRequests; }));
    const std::vector<int32_t> codes = status_.Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), ZEPH_CONFIGURATION_FAILED),
              static_cast<long>(ConnectionWorker::kMaxWaitingRequests));
    EXPECT_EQ(Camera("Zeph-1")["connecting"], false);
    slots_->OnConnectToRemoteCamera("Cam-1", kPassword, code);
    EXPECT_EQ(code, 0);
}

// While the worker is held, a client's flood of requests queues only a few: one past them is
// refused at once, starts nothing and leaves its camera as it was; the queued ones all run, and a
// request is taken again once the queue has room.
TEST_F(SequenceFixture, RequestsPastTheQueuesBoundAreRefused) {
    Start(Cameras());
    int32_t code = -1;
    size_t accepted = 0;
    {
        // Another connection holds the mutex: the worker takes one request and waits for it.
        std::lock_guard<std::mutex> busy(list_->Connections().ConnectionMutex());
        for (size_t i = 0; i < ConnectionWorker::kMaxWaitingRequests; ++i) {
            slots_->OnConnectToRemoteCamera("Cam-1", kPassword, code);
            ASSERT_EQ(code, 0) << i;
            ++accepted;
        }
        // The worker takes the first out of the queue and then waits for the mutex: a ninth is
        // refused until it has, and taken then. Only after that is the queue full for good.
        ASSERT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] {
            slots_->OnConnectToRemoteCamera("Cam-1", kPassword, code);
            return code == 0;
        }));
        ++accepted;
        base::LogCapture log;
        EXPECT_EQ(slots_->OnConnectToRemoteCamera("Cam-2", kPassword, code),
                  "Could not connect to requested SSID");
        EXPECT_EQ(code, -107);
        EXPECT_EQ(Camera("Cam-2")["connecting"], false);
        EXPECT_TRUE(log.Contains("OnConnectToRemoteCamera: 8 connection requests already wait: -107"));
    }
    ASSERT_TRUE(
        fiorin_test::RunUntil(loop_.get(), [&] { return Joins().size() == accepted && status_.Ended(); }));
    for (const auto& join : Joins()) EXPECT_NE(join.front(), "Cam-2");

    slots_->OnConnectToRemoteCamera("Cam-2", kPassword, code);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(fiorin_test::RunUntil(loop_.get(),
                                      [&] { return Joins().size() == accepted + 1 && status_.Ended(); }));
    EXPECT_EQ(Joins().back().front(), "Cam-2");
}

TEST_F(SequenceFixture, TheListGoesWhileAConnectionWaits) {
    Start(Cameras());
    int32_t code = -1;
    slots_->OnConnectToRemoteCamera("Zeph-1", kPassword, code);
    ASSERT_TRUE(fiorin_test::RunUntil(loop_.get(), [this] {
        return !neighbours_->Bluetooth().MethodCalls(fiorin_test::kBluetoothPath, "ConfigZephBle").empty();
    }));
    // The worker is joined at once, without the outcome and without a status from a freed list.
    slots_.reset();
    list_.reset();
    EXPECT_TRUE(Joins().empty());
}

}  // namespace
