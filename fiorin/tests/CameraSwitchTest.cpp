#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CameraFake.h"
#include "CameraSwitch.h"
#include "HttpRequest.h"
#include "NetworkUtils.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "testing/CaseNames.h"
#include "testing/DbusMock.h"
#include "testing/FakeProgram.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"

namespace {

using fiorin_test::CameraFake;
using nlohmann::json;

// Object paths on the camd and video mocks whose recorded calls are compared at the end of every
// case.
constexpr const char* kCamdPath = "/com/velmora/common/Camd1";
constexpr const char* kVideoPath = "/com/velmora/common/Video1";
constexpr const char* kSession = "@session@";  // stands for the remote session's address in routes

// networkctl's list of the unit's links: the index 1 (object label _31) and 12 (_312).
constexpr const char* kLinks =
    "  1 wlan0 wlan routable configured\n"
    " 12 eth0  ether off      unmanaged\n";

// The camera's API, one per test process: the daemon reads the camera address once.
CameraFake& Camera() {
    // Built on first use and never deleted, so the one exported address stays valid for every case
    // in the process; overwrite is 1, so any earlier value of the variable is replaced.
    static CameraFake* camera = [] {
        auto* fake = new CameraFake();
        setenv("VELMORA_CAMERA_ADDRESS", ("127.0.0.1:" + fake->Port()).c_str(), 1);
        return fake;
    }();
    return *camera;
}

// SelectRemoteGivenUp: a caller whose bound runs out before the session is read.
enum class Do { Mode, Ip, SelectRemote, SelectRemoteGivenUp, SelectLocal, Link };

// One event applied to the switch: a holds the mode, address or link index, and b the link's new
// state; both stay empty when the kind needs no argument.
struct Step {
    Do what;
    std::string a = {};
    std::string b = {};
};

// Each expected vector is compared whole, so an extra, missing or reordered call fails the case;
// selectResult stays 0 when a case has no Select step.
struct SwitchCase {
    const char* name;
    json camd;    // camd.py parameters
    json routes;  // the camera's answers; kSession is replaced by the session's address
    std::vector<Step> steps;
    std::vector<std::string> video;      // StartCapture inputs in order
    std::vector<std::string> camd_;      // the camera daemon's methods in order
    std::vector<std::string> announced;  // properties announced in order
    std::vector<std::string> requests;   // the camera's requests in order
    bool remote;                         // Camera reads "remote" at the end
    bool connected;                      // Connected at the end
    int selectResult;                    // of the last Select step
};
using testbench::cases::operator<<;

// Routes where the info request and the session request both succeed; most cases use it as is or
// change one answer with With.
const json kOk = {
    {"GET /api/v1/marninfo", {{"status", 200}, {"body", "{\"model\":\"m\"}"}}},
    {"POST /api/v6/System.GetDBusSession", {{"status", 200}, {"body", "{\"socket\":\"@session@\"}"}}}};
// The requests expected when the first info request succeeds and the session is then read.
const std::vector<std::string> kInfoAndSession = {"GET /api/v1/marninfo",
                                                  "POST /api/v6/System.GetDBusSession"};

// Takes the routes by value and returns the copy with one key added or replaced; nested calls
// stack, e.g. a 404 on the v1 info path plus a 200 on the v7 one.
json With(json routes, const std::string& key, const json& answer) {
    routes[key] = answer;
    return routes;
}

const SwitchCase kSwitchCases[] = {
    {"JoinInClientMode",
     json::object(),
     kOk,
     {{Do::Mode, "Client"}, {Do::Ip, "10.0.0.2"}},
     {"1"},
     {"ConnectRemoteBus"},
     {"Camera"},
     kInfoAndSession,
     true,
     false,
     0},
    {"ZeroAddressDoesNothing",
     json::object(),
     kOk,
     {{Do::Mode, "Client"}, {Do::Ip, "0.0.0.0"}},
     {},
     {},
     {},
     {},
     false,
     false,
     0},
    {"HostModeDoesNothing", json::object(), kOk, {{Do::Ip, "10.0.0.2"}}, {}, {}, {}, {}, false, false, 0},
    {"SecondInfoRequestAfterNotFound",
     json::object(),
     With(With(kOk, "GET /api/v1/marninfo", {{"status", 404}}), "GET /api/v7/info",
          {{"status", 200}, {"body", "{\"v\":7}"}}),
     {{Do::Mode, "Client"}, {Do::Ip, "10.0.0.2"}},
     {"1"},
     {"ConnectRemoteBus"},
     {"Camera"},
     {"GET /api/v1/marninfo", "GET /api/v7/info", "POST /api/v6/System.GetDBusSession"},
     true,
     false,
     0},
    {"NoInfoNoSession",
     json::object(),
     With(kOk, "GET /api/v1/marninfo", {{"status", 404}}),
     {{Do::Mode, "Client"}, {Do::Ip, "10.0.0.2"}},
     {},
     {},
     {},
     {"GET /api/v1/marninfo", "GET /api/v7/info"},
     false,
     false,
     0},
    {"CamdRefusesAfterAddressSwitchesBack",
     {{"connect", 5}},
     kOk,
     {{Do::Mode, "Client"}, {Do::Ip, "10.0.0.2"}},
     {"1", "0"},
     {"ConnectRemoteBus", "DisconnectRemoteBus"},
     {},
     kInfoAndSession,
     false,
     false,
     0},
    {"CamdRefusesSelectRemoteReplies",
     {{"connect", 5}},
     kOk,
     {{Do::SelectRemote}},
     {"1"},
     {"ConnectRemoteBus"},
     {},
     kInfoAndSession,
     false,
     false,
     -1},
    {"SessionNotATcpAddressOfTheCamera",
     json::object(),
     With(kOk, "POST /api/v6/System.GetDBusSession",
          {{"status", 200}, {"body", "{\"socket\":\"unixexec:path=/bin/sh,argv1=-c\"}"}}),
     {{Do::SelectRemote}},
     {},
     {},
     {},
     kInfoAndSession,
     false,
     false,
     -1},
    {"SessionWithoutSocket",
     json::object(),
     With(kOk, "POST /api/v6/System.GetDBusSession", {{"status", 200}, {"body", "{\"sock\":1}"}}),
     {{Do::SelectRemote}},
     {},
     {},
     {},
     kInfoAndSession,
     false,
     false,
     -1},
    {"SelectRemoteThenLocal",
     json::object(),
     kOk,
     {{Do::SelectRemote}, {Do::SelectLocal}},
     {"1", "0"},
     {"ConnectRemoteBus", "DisconnectRemoteBus"},
     {"Camera", "Camera"},
     kInfoAndSession,
     false,
     false,
     0},
    {"HostModeWhileLocalStillSwitches",
     json::object(),
     kOk,
     {{Do::Mode, "Host"}},
     {"0"},
     {"DisconnectRemoteBus"},
     {},
     {},
     false,
     false,
     0},
    {"RoutableBeforeSwitchIsPublishedWithIt",
     json::object(),
     kOk,
     {{Do::Link, "1", "routable"}, {Do::SelectRemote}},
     {"1"},
     {"ConnectRemoteBus"},
     {"Camera", "Connected"},
     kInfoAndSession,
     true,
     true,
     0},
    {"LostWhileRemoteIsAnnounced",
     json::object(),
     kOk,
     {{Do::Link, "1", "routable"}, {Do::SelectRemote}, {Do::Link, "1", "no-carrier"}},
     {"1"},
     {"ConnectRemoteBus"},
     {"Camera", "Connected", "Connected"},
     kInfoAndSession,
     true,
     false,
     0},
    {"LostWhileLocalIsNotAnnounced",
     json::object(),
     kOk,
     {{Do::Link, "1", "routable"}, {Do::Link, "1", "off"}},
     {},
     {},
     {},
     {},
     false,
     false,
     0},
    {"TwoLinksOneStillRoutable",
     json::object(),
     kOk,
     {{Do::Link, "1", "routable"}, {Do::Link, "12", "routable"}, {Do::Link, "1", "off"}},
     {},
     {},
     {},
     {},
     false,
     true,
     0},
    // Nobody waits for the switch any more: the session is read, and the video stays local.
    {"CallerGaveUpBeforeTheSession",
     json::object(),
     kOk,
     {{Do::SelectRemoteGivenUp}},
     {},
     {},
     {},
     kInfoAndSession,
     false,
     false,
     0},
    {"UnlistedLinkIgnored",
     json::object(),
     kOk,
     {{Do::Link, "7", "routable"}},
     {},
     {},
     {},
     {},
     false,
     false,
     0},
};

class CameraSwitchTest : public ::testing::TestWithParam<SwitchCase> {
protected:
    // Camera() runs before the test body builds its CameraSwitch, so the address variable is
    // already set when the switch is made.
    void SetUp() override {
        ASSERT_GE(sd_event_new(loop_.out()), 0);
        Camera();
        const SwitchCase& c = GetParam();
        // The camd mock takes the case's parameters as JSON text; the video and network mocks use
        // fixed ones.
        camd_ = std::make_unique<testbench::DbusMock>(testbench::BenchStandIn("camd", c.camd.dump()));
        video_ = std::make_unique<testbench::DbusMock>(testbench::BenchStandIn("video"));
        network_ = std::make_unique<testbench::DbusMock>(
            testbench::BenchStandIn("network", json({{"ip", "10.0.0.2"}}).dump()));
        std::string routes = c.routes.dump();
        for (size_t at; (at = routes.find(kSession)) != std::string::npos;)
            routes.replace(at, std::string(kSession).size(), session_.Address());
        Camera().SetRoutes(json::parse(routes));
        // The fake is shared by every case in the process, so its request log is remembered here
        // and Requests() reports only this case's requests.
        requestsBefore_ = Camera().Requests().size();

        // Every networkctl run during the case prints kLinks, so ListLinks() sees links 1 and 12
        // only.
        networkctl_.Prints(kLinks);
        path_ = std::getenv("PATH");
        // The tools directory goes first so the scripted networkctl wins over any installed one;
        // TearDown puts the saved PATH back.
        setenv("PATH", (tools_.Path() + ":" + path_).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", path_.c_str(), 1); }

    // Formats each request made since SetUp as "METHOD path", e.g. "GET /api/v1/marninfo".
    std::vector<std::string> Requests() const {
        std::vector<std::string> requests;
        const auto all = Camera().Requests();
        for (size_t i = requestsBefore_; i < all.size(); ++i)
            requests.push_back(all[i]["method"].get<std::string>() + " " + all[i]["path"].get<std::string>());
        return requests;
    }

    // Runs the loop until `done`, within a generous bound.
    bool RunUntil(const std::function<bool()>& done) {
        // Each pass runs at most one loop iteration with a 100 ms timeout (100 * 1000 µs); the
        // final check still counts a result that arrives just as the 20 s run out.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < until) sd_event_run(loop_.get(), 100 * 1000);
        return done();
    }

    base::Event loop_;
    testbench::PrivateBuses buses_;
    // Port 0 lets the system pick a free port; Address() then gives the concrete address that
    // SetUp writes into the routes.
    testbench::DbusDaemon session_{"tcp:host=127.0.0.1,port=0"};
    std::unique_ptr<testbench::DbusMock> camd_, video_, network_;
    testbench::TempDir tools_{"fiorin-tools"};
    testbench::FakeProgram networkctl_{tools_ / "networkctl"};
    std::string path_;
    size_t requestsBefore_ = 0;
    // Property names passed to the switch's first callback, in the order they were announced.
    std::vector<std::string> announced_;
    base::LogCapture log_;
};

TEST_P(CameraSwitchTest, VideoFollowsTheRemoteCameraOnlyWhenItsSessionIsUp) {
    const SwitchCase& c = GetParam();
    // Only the first of the three callbacks is given; it records each announced name in
    // announced_.
    CameraSwitch camera(loop_.get(),
                        {[this](const char* name) { announced_.push_back(name); }, nullptr, nullptr});
    int selectResult = 0;
    // The first callback says whether the caller still waits. With waits the loop runs until the
    // reply arrives; without it the loop runs until the session read ends, and the reply must
    // never come.
    auto select = [&](bool waits) {
        bool answered = false;
        camera.OnSelectRemoteCamera({[waits] { return waits; },
                                     [&](int32_t result) {
                                         // Answered once the switch is done: a 0 finds the video remote.
                                         EXPECT_EQ(camera.IsRemoteCameraSelected(), result == 0);
                                         selectResult = result;
                                         answered = true;
                                     }});
        if (waits)
            EXPECT_TRUE(RunUntil([&] { return answered; }));
        else
            EXPECT_TRUE(RunUntil([&] { return !camera.ReadingSession(); }));
        EXPECT_EQ(answered, waits);
    };
    for (const Step& step : c.steps) {
        switch (step.what) {
            case Do::Mode:
                camera.OnModeChanged(step.a);
                break;
            case Do::Ip:
                camera.OnIPAddressChanged(step.a);
                // Waits for any session read started by the address change, so the following steps
                // and the final checks see the settled state.
                EXPECT_TRUE(RunUntil([&] { return !camera.ReadingSession(); }));
                break;
            case Do::SelectRemote:
                select(true);
                break;
            case Do::SelectRemoteGivenUp:
                select(false);
                break;
            case Do::SelectLocal:
                selectResult = camera.OnSelectLocalCamera();
                break;
            case Do::Link:
                // Uses the real ListLinks over the scripted networkctl, so an index absent from
                // kLinks, such as 7, is not a known link.
                camera.OnLinkStateChanged(NetworkUtils::ListLinks(), step.a, step.b);
                break;
        }
    }
    // Only the first argument of each StartCapture is kept; it is the "1"/"0" compared with the
    // case's video list.
    std::vector<std::string> inputs;
    for (const auto& call : video_->MethodCalls(kVideoPath, "StartCapture"))
        inputs.push_back(call.args.at(0).text);
    std::vector<std::string> camdCalls;
    for (const auto& call : camd_->Calls(kCamdPath)) camdCalls.push_back(call.method);
    EXPECT_EQ(inputs, c.video);
    EXPECT_EQ(camdCalls, c.camd_);
    EXPECT_EQ(announced_, c.announced);
    EXPECT_EQ(Requests(), c.requests);
    EXPECT_EQ(camera.IsRemoteCameraSelected(), c.remote);
    EXPECT_EQ(camera.IsConnected(), c.connected);
    EXPECT_EQ(selectResult, c.selectResult);
}

// Each instantiation is named after its case, e.g.
// Sequences/CameraSwitchTest.VideoFollowsTheRemoteCameraOnlyWhenItsSessionIsUp/JoinInClientMode.
INSTANTIATE_TEST_SUITE_P(Sequences, CameraSwitchTest, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// networkctl's OPERATIONAL column seeds the links, so a restart on a routable network reads
// Connected at once.
TEST(CameraSwitchSeedTest, ConnectedAfterARestartOnARoutableLink) {
    // No fixture and no scripted PATH: the link states come only from parsing kLinks, where link 1
    // reads routable.
    base::Event loop;
    ASSERT_GE(sd_event_new(loop.out()), 0);
    CameraSwitch camera(loop.get(), {nullptr, nullptr, nullptr});
    camera.SeedLinkStates(NetworkUtils::ParseLinkStates(kLinks));
    EXPECT_TRUE(camera.IsConnected());
}

}  // namespace
