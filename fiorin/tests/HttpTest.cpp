/*
 * Tests how fiorin talks HTTP to the camera and the checks around it, using a fake camera, a test
 * clock or a local socket. HttpRequest is driven through routes set on the CameraFake, and each
 * case checks the return code, whether the response was written and the log line left behind.
 * CameraAnswers keeps per-camera memory shared between requests. It is exercised end to end
 * through a silent route and on its own with an injected clock. The JSON depth limit, the
 * session-address check and the opening of the video socket are each checked against a table of
 * named cases.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CameraAnswers.h"
#include "CameraFake.h"
#include "HttpRequest.h"
#include "OutsideJson.h"
#include "RemoteSession.h"
#include "VideoStream.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "testing/CaseNames.h"
#include "testing/StandIn.h"
#include "testing/Wait.h"

namespace {

using fiorin_test::CameraFake;

// `depth` arrays, one inside the other.
std::string Nested(size_t depth) {
    // Builds depth opening brackets followed by as many closing ones, so Nested(3) is "[[[]]]" and
    // Nested(60000) is 120000 bytes long.
    return std::string(depth, '[') + std::string(depth, ']');
}

class HttpTest : public ::testing::Test {
protected:
    // HttpGlobalInit runs once for the whole suite rather than once per test, and it must return
    // 0.
    static void SetUpTestSuite() { ASSERT_EQ(HttpGlobalInit(), 0); }
    // Each test gets its own fake camera: the routes set on it decide its answers, and Requests()
    // lists what reached it.
    CameraFake camera_;
    // Captures log lines from the fixture's construction on, so each test sees only its own lines.
    base::LogCapture log_;
};

// One canned answer and what HttpRequest must make of it: the return code, the response object
// afterwards, and a text the log must hold after "GET <url>: ".
struct AnswerCase {
    const char* name;
    nlohmann::json route;  // the answer to GET /api/v1/marninfo
    // 0 for a taken answer and -1 for a refused one; NotJson returns 0 yet still leaves the
    // response untouched.
    int32_t result;
    nlohmann::json response;  // after the call; it starts as "untouched"
    const char* logged;
};
using testbench::cases::operator<<;

// Status alone doesn't decide: a 200 with "{}" (len 2) is refused as too short, and a 200 body
// that isn't JSON leaves the response as it was. Oversize sends a 2 MiB body and Silence sends no
// answer; both end as "Request failed".
const AnswerCase kAnswerCases[] = {
    {"NotFound", {{"status", 404}, {"body", ""}}, -1, "untouched", "Unsuccessful response: code: 404 len: 0"},
    {"EmptyObjectIsTooShort",
     {{"status", 200}, {"body", "{}"}},
     -1,
     "untouched",
     "Unsuccessful response: code: 200 len: 2"},
    {"Json", {{"status", 200}, {"body", "{\"model\":\"x\"}"}}, 0, {{"model", "x"}}, "Response code: 200"},
    {"NotJson", {{"status", 200}, {"body", "<html>"}}, 0, "untouched", "Failed to parse JSON"},
    // 120 KB, well under the size cap: writing it back for the debug line took the whole stack.
    {"NestedSixtyThousandDeep",
     {{"status", 200}, {"body", Nested(60000)}},
     0,
     "untouched",
     "Failed to parse JSON: nested deeper than 32 levels"},
    {"ServerError",
     {{"status", 500}, {"body", "{\"a\":1}"}},
     -1,
     "untouched",
     "Unsuccessful response: code: 500 len: 7"},
    {"Oversize", {{"status", 200}, {"size", 2 * 1024 * 1024}}, -1, "untouched", "Request failed"},
    {"Silence", {{"silent", true}}, -1, "untouched", "Request failed"},
};

class HttpAnswerTest : public HttpTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(HttpAnswerTest, AnswersAreTakenOnlyWhole) {
    const AnswerCase& c = GetParam();
    // The route key is the method plus the path, the same pair HttpRequest will ask for.
    camera_.SetRoutes({{"GET /api/v1/marninfo", c.route}});
    // Seeding the response with a marker string shows whether the call wrote to it at all.
    nlohmann::json response = "untouched";
    const std::string url = camera_.Url("/api/v1/marninfo");
    EXPECT_EQ(HttpRequest("GET", url, response, nullptr), c.result);
    EXPECT_EQ(response, c.response);
    // Every log line is prefixed with the method and the full URL, so the expected text is
    // appended to that prefix.
    EXPECT_TRUE(log_.Contains("GET " + url + ": " + c.logged)) << c.logged;
}

INSTANTIATE_TEST_SUITE_P(Answers, HttpAnswerTest, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpTest, PostSendsExactlyTheBodyItAnnouncesAndNeverLogsIt) {
    // Two POST routes, one sent with a body and one without, so their Content-Length headers can
    // be compared.
    camera_.SetRoutes(
        {{"POST /api/v6/System.SetTimeServer", {{"status", 200}, {"body", "{\"ok\":true}"}}},
         {"POST /api/v6/System.GetDBusSession", {{"status", 200}, {"body", "{\"socket\":\"s\"}"}}}});
    nlohmann::json response;
    const nlohmann::json body = {{"ip", "a"}, {"restart", true}};
    // The body is passed by pointer; the nullptr in the next call means no body at all.
    EXPECT_EQ(HttpRequest("POST", camera_.Url("/api/v6/System.SetTimeServer"), response, &body), 0);
    EXPECT_EQ(HttpRequest("POST", camera_.Url("/api/v6/System.GetDBusSession"), response, nullptr), 0);
    EXPECT_EQ(response, nlohmann::json({{"socket", "s"}}));

    const auto requests = camera_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "POST");
    // 25 is the byte length of the compact dump {"ip":"a","restart":true}: the header must match
    // exactly what is sent, with no spaces added.
    EXPECT_EQ(requests[0]["headers"]["Content-Length"], "25");
    EXPECT_EQ(requests[0]["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(requests[0]["headers"]["cache-control"], "no-cache");
    EXPECT_EQ(requests[0]["body"], "{\"ip\":\"a\",\"restart\":true}");
    // Neither request has anything recorded past its body, so the announced length and the bytes
    // sent agree.
    EXPECT_EQ(requests[0]["extra"], "");
    EXPECT_EQ(requests[1]["headers"]["Content-Length"], "0");
    EXPECT_EQ(requests[1]["body"], "");
    EXPECT_EQ(requests[1]["extra"], "");
    // No log line holds the body's key "restart".
    EXPECT_FALSE(log_.Contains("restart"));
}

TEST_F(HttpTest, AnswerBodyIsLoggedAtDebugCutShortWithItsLength) {
    // 2000 characters make the answer long enough to be cut short in its debug line.
    const std::string long_text(2000, 'y');
    camera_.SetRoutes(
        {{"GET /api/v7/info", {{"status", 200}, {"body", nlohmann::json({{"k", long_text}}).dump()}}}});
    nlohmann::json response;
    const std::string url = camera_.Url("/api/v7/info");
    ASSERT_EQ(HttpRequest("GET", url, response, nullptr), 0);
    EXPECT_EQ(response["k"], long_text);
    const std::string prefix = "GET " + url + ": Response body: ";
    bool found = false;
    for (const auto& line : log_.Lines()) {
        // rfind at position 0 keeps only the lines that start with the prefix.
        if (line.text.rfind(prefix, 0) != 0) continue;
        found = true;
        EXPECT_EQ(line.priority, LOG_DEBUG);
        // The logged text must equal base::Clipped of the dump exactly, so the test follows
        // Clipped's cut instead of fixing a length of its own.
        EXPECT_EQ(line.text, prefix + base::Clipped(nlohmann::json({{"k", long_text}}).dump()));
        // The full length is 2008: the 2000 y's plus the 8 bytes of {"k":""}, reported after the
        // cut.
        EXPECT_NE(line.text.find("... (2008 bytes)"), std::string::npos) << line.text;
    }
    EXPECT_TRUE(found);
}

TEST_F(HttpTest, NobodyListeningFails) {
    nlohmann::json response = "untouched";
    // Nothing listens on loopback port 1, so the request fails before any answer and the response
    // keeps its marker.
    EXPECT_EQ(HttpRequest("GET", "http://127.0.0.1:1/api/v1/marninfo", response, nullptr), -1);
    EXPECT_EQ(response, "untouched");
    EXPECT_TRUE(log_.Contains("GET http://127.0.0.1:1/api/v1/marninfo: Request failed"));
}

// A camera that accepts and says nothing costs one request's bound: later requests fail at once
// without going out, until the first after the pause, which goes out; once the camera answers it,
// requests go out again, whatever route they ask for.
TEST_F(HttpTest, ASilentCameraCostsOneBoundUntilItAnswersAgain) {
    // CameraAnswers keys a camera by host:port, the same form its log lines use.
    const std::string camera = "127.0.0.1:" + camera_.Port();
    camera_.SetRoutes({{"GET /api/v1/marninfo", {{"silent", true}}},
                       {"GET /api/v7/info", {{"status", 200}, {"body", "{\"v\":7}"}}}});
    nlohmann::json response;
    // The silent route costs this request its whole bound and marks the camera as not answering.
    EXPECT_EQ(HttpRequest("GET", camera_.Url("/api/v1/marninfo"), response, nullptr), -1);
    EXPECT_FALSE(CameraAnswers::Shared().Answering(camera));
    EXPECT_TRUE(log_.Contains("The camera at " + camera + " does not answer"));
    // During the pause every request fails at once without reaching the camera, whatever its
    // route, so the fake still counts only one request.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(HttpRequest("GET", camera_.Url("/api/v7/info"), response, nullptr), -1) << i;
    EXPECT_EQ(camera_.Requests().size(), 1u);

    // The pause runs out while the camera is still silent: the probe costs its bound and the pause grows.
    ASSERT_TRUE(testbench::WaitUntil(testbench::Bound(20000), [&] {
        HttpRequest("GET", camera_.Url("/api/v1/marninfo"), response, nullptr);
        return camera_.Requests().size() == 2;
    }));
    EXPECT_FALSE(CameraAnswers::Shared().Answering(camera));

    // Once the route answers, the probe after the next pause succeeds, and the camera counts as
    // answering again.
    camera_.SetRoutes({{"GET /api/v1/marninfo", {{"status", 200}, {"body", "{\"model\":\"m\"}"}}}});
    ASSERT_TRUE(testbench::WaitUntil(testbench::Bound(20000), [&] {
        return HttpRequest("GET", camera_.Url("/api/v1/marninfo"), response, nullptr) == 0;
    }));
    EXPECT_TRUE(CameraAnswers::Shared().Answering(camera));
    EXPECT_TRUE(log_.Contains("The camera at " + camera + " answers again"));
    EXPECT_EQ(HttpRequest("GET", camera_.Url("/api/v1/marninfo"), response, nullptr), 0);
    // Four requests in all: the first silent one, the failed probe, the successful probe and the
    // request made right after it.
    EXPECT_EQ(camera_.Requests().size(), 4u);
}

TEST_F(HttpTest, ARequestPastItsEventsDeadlineDoesNotGoOut) {
    camera_.SetRoutes({{"GET /api/v1/marninfo", {{"status", 200}, {"body", "{\"model\":\"m\"}"}}}});
    nlohmann::json response;
    // The deadline is already 1 ms in the past, so the call returns -1 before any connection is
    // made.
    EXPECT_EQ(HttpRequest("GET", camera_.Url("/api/v1/marninfo"), response, nullptr,
                          std::chrono::steady_clock::now() - std::chrono::milliseconds(1)),
              -1);
    EXPECT_TRUE(camera_.Requests().empty());
}

// The memory's own steps on a clock of the test: the pause doubles up to 30 s, only the probe's
// end counts, and one line per change.
TEST(CameraAnswersTest, ThePauseGrowsToItsLongestAndAnAnswerEndsIt) {
    // The clock starts an hour past its epoch and moves only when the test moves now, so each
    // pause is counted in whole seconds.
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    CameraAnswers answers([&] { return now; });
    base::LogCapture log;
    const std::string camera = "10.1.1.1:80";
    // While the camera answers, both calls are allowed, standing for two requests in flight at
    // once.
    ASSERT_TRUE(answers.MayAsk(camera));
    ASSERT_TRUE(answers.MayAsk(camera));  // two requests under way at once
    answers.Note(camera, false);
    answers.Note(camera, false);  // the second one, not a probe: the pause stays
    std::vector<int> pauses;
    for (int round = 0; round < 8; ++round) {
        int waited = 0;
        // Each round moves the clock one second at a time until a probe is allowed; waited is that
        // pause in seconds.
        while (!answers.MayAsk(camera)) {
            now += std::chrono::seconds(1);
            ++waited;
        }
        EXPECT_FALSE(answers.MayAsk(camera)) << "one probe at a time";
        pauses.push_back(waited);
        answers.Note(camera, false);
    }
    // The pause doubles from 1 s and stops at 30 s: 1, 2, 4, 8, 16, then 30 in place of 32.
    EXPECT_EQ(pauses, (std::vector<int>{1, 2, 4, 8, 16, 30, 30, 30}));
    now += std::chrono::seconds(30);
    ASSERT_TRUE(answers.MayAsk(camera));
    // A successful probe ends the pause at once, so the very next MayAsk is allowed.
    answers.Note(camera, true);
    EXPECT_TRUE(answers.Answering(camera));
    EXPECT_TRUE(answers.MayAsk(camera));
    size_t lines = 0;
    for (const auto& line : log.Lines())
        if (line.text.find("The camera at 10.1.1.1:80") != std::string::npos) ++lines;
    // Two lines in all, one when the camera stopped answering and one when it answered again; the
    // many repeated failures add none.
    EXPECT_EQ(lines, 2u);
}

struct ParseCase {
    const char* name;
    std::string text;
    bool accepted;
    const char* why;  // a part of the reason for a refused text
};

// The limit is 32 levels of any mix of arrays and objects. Brackets inside strings, even after an
// escaped quote, are not counted. An unclosed 60000-deep text is refused by depth, and text after
// the document is a parse error.
const ParseCase kParseCases[] = {
    {"ThirtyTwoLevels", Nested(32), true, ""},
    {"ThirtyThreeLevels", Nested(33), false, "nested deeper than 32 levels"},
    {"ThirtyThreeObjects",
     std::string(32, ' ') +
         [] {
             std::string text = "1";
             // Wraps 33 objects around 1; after two rounds the text is {"a":{"a":1}}.
             for (int i = 0; i < 33; ++i) text = "{\"a\":" + text + "}";
             return text;
         }(),
     false, "nested deeper than 32 levels"},
    {"MixedThirtyTwo", "{\"a\":" + Nested(31) + "}", true, ""},
    {"BracketsInAString", "[\"" + std::string(100, '[') + "\"]", true, ""},
    {"EscapedQuoteThenBrackets", "[\"\\\"" + std::string(100, '{') + "\"]", true, ""},
    {"DeepAndUnclosed", std::string(60000, '['), false, "nested deeper than 32 levels"},
    {"NotJson", "<html>", false, "parse error"},
    {"TextAfterTheDocument", "[] []", false, "parse error"},
};

class ParseOutsideJsonTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseOutsideJsonTest, TakesOnlyJsonOfAFewLevels) {
    const ParseCase& c = GetParam();
    std::string why;
    // why is filled in for a refused text, and the test only searches it for the expected part.
    const std::optional<nlohmann::json> parsed = ParseOutsideJson(c.text, &why);
    EXPECT_EQ(parsed.has_value(), c.accepted) << why;
    if (!c.accepted) {
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseOutsideJsonTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SessionCase {
    const char* name;
    std::string socket;
    bool accepted;
};

// Taken: tcp addresses whose host is the camera's, IPv4 loopback, ::1 or the wildcard, with a port
// in 1..65535. Besides host and port, only family (ipv4 or ipv6) and a hex guid may appear, each
// key once. A second address after ';' or an unprintable character is refused.
const SessionCase kSessionCases[] = {
    {"CameraHost", "tcp:host=192.168.1.1,port=55556", true},
    {"WithFamily", "tcp:host=192.168.1.1,port=1,family=ipv4", true},
    {"Wildcard", "tcp:host=0.0.0.0,port=65535", true},
    {"Loopback", "tcp:host=127.0.0.1,port=4000", true},
    {"AsADaemonReportsIt", "tcp:host=127.0.0.1,port=4000,family=ipv4,guid=0123456789abcdef0123456789abcdef",
     true},
    {"GuidNotHex", "tcp:host=127.0.0.1,port=4000,guid=../../etc", false},
    {"LocalhostV6", "tcp:host=::1,port=4000,family=ipv6", true},
    {"OtherHost", "tcp:host=192.168.1.7,port=55556", false},
    {"UnixExec", "unixexec:path=/bin/sh,argv1=-c", false},
    {"UnixSocket", "unix:path=/run/dbus/system_bus_socket", false},
    {"TwoAddresses", "tcp:host=192.168.1.1,port=1;unixexec:path=/bin/sh", false},
    {"PortZero", "tcp:host=192.168.1.1,port=0", false},
    {"PortTooLarge", "tcp:host=192.168.1.1,port=65536", false},
    {"PortNotANumber", "tcp:host=192.168.1.1,port=+80", false},
    {"NoPort", "tcp:host=192.168.1.1", false},
    {"NoHost", "tcp:port=80", false},
    {"OtherKey", "tcp:host=192.168.1.1,port=80,bind=*", false},
    {"KeyTwice", "tcp:host=192.168.1.1,port=80,host=10.0.0.1", false},
    {"OtherFamily", "tcp:host=192.168.1.1,port=80,family=unix", false},
    {"NotPrintable", "tcp:host=192.168.1.1,port=80\n", false},
    {"Empty", "", false},
};

class SessionAddressTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SessionAddressTest, OnlyATcpAddressOfTheCameraIsTaken) {
    EXPECT_EQ(IsCameraSessionAddress(GetParam().socket, "192.168.1.1"), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Addresses, SessionAddressTest, ::testing::ValuesIn(kSessionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A TCP socket of the test on 127.0.0.1 at a port of the kernel's choice: listening, or bound only,
// so that a connection to it is refused.
class LocalPort {
public:
    // The zeroed address asks for port 0, which lets the kernel choose one; getsockname then reads
    // the chosen port back into address.
    explicit LocalPort(bool listening) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Any failed step throws. When listening is false the socket stays bound without listen,
        // so a connection to it is refused.
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) < 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) < 0 ||
            (listening && listen(fd_, 1) < 0))
            throw std::runtime_error("LocalPort: no socket");
        port_ = ntohs(address.sin_port);
    }
    // Closes the socket when the case ends, which frees the port.
    ~LocalPort() { close(fd_); }
    uint16_t Port() const { return port_; }

private:
    int fd_;
    uint16_t port_ = 0;
};

struct StreamCase {
    const char* name;
    const char* host;
    bool listening;
    bool opens;
    const char* logged;
};

// Only a dotted IPv4 address is taken as the host: a host name, an IPv6 address and an empty
// string all fail with the same log line.
const StreamCase kStreamCases[] = {
    {"Listening", "127.0.0.1", true, true, "OpenVideoStreamSocket: Video stream socket open"},
    {"Refused", "127.0.0.1", false, false, "OpenVideoStreamSocket: Connection Failed"},
    {"HostName", "localhost", true, false, "OpenVideoStreamSocket: Invalid address/address not supported"},
    {"Ipv6", "::1", true, false, "OpenVideoStreamSocket: Invalid address/address not supported"},
    {"Empty", "", true, false, "OpenVideoStreamSocket: Invalid address/address not supported"},
};

class VideoStreamTest : public ::testing::TestWithParam<StreamCase> {
protected:
    base::LogCapture log_;
};

// Only a connected socket is handed out; every failure closes what it opened and names its step.
TEST_P(VideoStreamTest, OpensOnlyAConnectedSocket) {
    const StreamCase& c = GetParam();
    LocalPort camera(c.listening);
    // Counting open descriptors around the call checks that each failure closes what it opened,
    // and that the handed-out socket is the only one left until the test closes it.
    const int before = testbench::OpenDescriptors();
    const int32_t fd = OpenVideoStreamSocket(c.host, camera.Port());
    EXPECT_EQ(fd >= 0, c.opens) << fd;
    EXPECT_TRUE(log_.Contains(c.logged)) << c.logged;
    if (fd >= 0) {
        // The socket handed out must be in blocking mode.
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "handed out non-blocking";
        close(fd);
    }
    EXPECT_EQ(testbench::OpenDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Hosts, VideoStreamTest, ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
