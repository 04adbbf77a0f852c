/*
 * Tests the clients frame against private buses and a mock service. They cover ListenEach's
 * subscription pass and its failure log, the Call and Exchange rows with their per-step log texts,
 * CallRecorder observers that intercept exchanges, the bus each object names, the texts and call
 * bound a row carries, and giving up on a hung service. Every test sets up testbench::PrivateBuses
 * first, and some then point DBUS_SESSION_BUS_ADDRESS at a missing socket so that opening a bus
 * fails. Log output is compared through base::LogCapture, read back line by line.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "CallRecorder.h"
#include "base/Log.h"
#include "clients/ClientFrame.h"
#include "korrin/DbusListener.h"
#include "testing/DbusMock.h"
#include "testing/PrivateBus.h"
#include "testing/SuspendedProcess.h"

namespace {

// Records each failure hook as a short event so a test can compare the exact sequence. `events` is
// mutable because the hooks are const.
class RecordingLog : public clients::ListenFailureLog {
public:
    void ConnectFailed(int) const override { events.push_back("connect"); }
    void RegisterFailed(const char* label) const override {
        events.push_back(std::string("register:") + label);
    }
    void ListenerFailed(int) const override { events.push_back("listener"); }
    mutable std::vector<std::string> events;
};

// Four subscriptions, one of which is refused by the listener (no callback) when asked.
std::vector<clients::SignalRow> Rows(int refused) {
    // Static, so every call to Rows shares one set of signals for its subscriptions.
    static const Korrin::Signal<> kOne{"One"}, kTwo{"Two"}, kThree{"Three"}, kFour{"Four"};
    const char* service = "org.example.Service";
    auto ignore = [] {};
    std::vector<clients::SignalRow> rows = {
        {"a", Korrin::Subscription({service, "/org/example", "org.example.A"}, kOne, ignore)},
        {"b", Korrin::Subscription({service, "/org/example", "org.example.A"}, kTwo, ignore)},
        {"c", Korrin::Subscription({service, "", "org.example.B"}, kThree, ignore)},
        {"d", Korrin::Subscription({service, "/org/example/child", "org.example.B"}, kFour, ignore)},
    };
    if (refused >= 0) rows[refused].subscription.deliver = nullptr;
    return rows;
}

TEST(ClientFrameTest, EverySubscriptionIsAttemptedAndEachOneAfterAFailureLogsItsOwnLine) {
    struct Case {
        // With -1 every row is accepted and nothing is logged.
        int refused;  // index of the refused row, -1 for none
        std::vector<std::string> logged;
    };
    // From the refused row on, each row logs a register line, and one listener line follows. Rows
    // before it log nothing. For example, refusing row 1 logs b, c and d, never a.
    const std::vector<Case> cases = {
        {-1, {}},
        {0, {"register:a", "register:b", "register:c", "register:d", "listener"}},
        {1, {"register:b", "register:c", "register:d", "listener"}},
        {3, {"register:d", "listener"}},
    };
    testbench::PrivateBuses buses;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        // A fresh listener for each case, so one case's connection state cannot carry into the
        // next.
        Korrin::DbusListener listener(nullptr);
        RecordingLog log;
        std::vector<clients::SignalRow> rows = Rows(c.refused);
        int r = clients::ListenEach(listener, rows.data(), rows.size(), log);
        EXPECT_EQ(log.events, c.logged);
        if (c.refused < 0) {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(listener.IsConnected());
        } else {
            EXPECT_LT(r, 0);
            EXPECT_FALSE(listener.IsConnected());
        }
    }
}

TEST(ClientFrameTest, AFailedConnectIsLoggedOnceAndNothingIsSubscribed) {
    testbench::PrivateBuses buses;
    // The address names a socket that does not exist, so connecting fails before any row is tried
    // and no register line appears.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    Korrin::DbusListener listener(nullptr);
    RecordingLog log;
    std::vector<clients::SignalRow> rows = Rows(-1);
    EXPECT_LT(clients::ListenEach(listener, rows.data(), rows.size(), log), 0);
    EXPECT_EQ(log.events, std::vector<std::string>{"connect"});
    EXPECT_FALSE(listener.IsConnected());
}

// A bare mock of one service with two methods: "Count" ("sas" -> "i", the length of the list)
// and "Text" (-> "s"), on the user bus unless told.
class FrameService {
public:
    static constexpr const char* kService = "org.example.Service";
    static constexpr const char* kPath = "/org/example";
    static constexpr const char* kInterface = "org.example.Jobs";

    // The mock runs on the user bus by default. The bus-kind test below places it on the system
    // bus instead.
    explicit FrameService(testbench::MockBus bus = testbench::MockBus::User) : mock_(Options(bus)) {
        // Count returns the length of its second argument, so the result shows how many list
        // entries arrived. For example, {"a", "b"} gives 2.
        mock_.AddMethod(kPath, kInterface, "Count", "sas", "i", "ret = len(args[1])");
        // Text replies with a string, so a row that reads an int32 from it fails at the read step.
        mock_.AddMethod(kPath, kInterface, "Text", "", "s", "ret = 'not a number'");
    }
    std::vector<testbench::MockCall> Calls(const char* member) const {
        return mock_.MethodCalls(kPath, member);
    }
    testbench::DbusMock& Mock() { return mock_; }

private:
    static testbench::DbusMockOptions Options(testbench::MockBus bus) {
        testbench::DbusMockOptions options;
        options.bus = bus;
        options.busName = kService;
        options.objectPath = kPath;
        options.interface = kInterface;
        return options;
    }
    testbench::DbusMock mock_;
};

using clients::In;
using clients::Kind;
using clients::Out;
using clients_test::Recorded;

// A user-bus object with no call bound of its own. kSystemJobs and kBoundedJobs below add a bound
// and a bus kind as fourth and fifth values.
constexpr clients::RemoteObject kJobs{FrameService::kService, FrameService::kPath, FrameService::kInterface};

// Every step's text names its step, so a line tells which step logged it.
template <typename Row>
constexpr Row Logged(Row row) {
    return row.OpenFailed("open failed: %d, %s")
        .Calling("calling %s")
        .CallFailed("call failed: %d, %s")
        .Reading("reading %s")
        .ReadFailed("read failed: %d");
}
// Sends a string and a string list, and reads one int32.
constexpr auto kCount =
    Logged(kJobs.Method<In<std::string, std::vector<std::string>>, Out<int32_t>>("Count"));
// Both read one int32: kText from a member that answers with a string, and kMissing from a member
// the mock lacks.
constexpr auto kText = Logged(kJobs.Method<In<>, Out<int32_t>>("Text"));
constexpr auto kMissing = Logged(kJobs.Method<In<>, Out<int32_t>>("Missing"));

// Keeps only each captured line's text, so expectations compare plain strings.
std::vector<std::string> Lines(const base::LogCapture& capture) {
    std::vector<std::string> lines;
    for (const auto& line : capture.Lines()) lines.push_back(line.text);
    return lines;
}

TEST(ClientFrameTest, AnArrayArgumentReachesTheServiceAfterTheScalarBeforeIt) {
    testbench::PrivateBuses buses;
    FrameService service;
    int32_t count = -1;
    base::LogCapture capture;
    ASSERT_GE(clients::Call(kCount, "device", std::vector<std::string>{"a", "b"}, count), 0);
    EXPECT_EQ(count, 2);
    const std::vector<testbench::MockCall> calls = service.Calls("Count");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0].text, "device");
    // The mock records arguments as text, so the list is compared by its rendering.
    EXPECT_EQ(calls[0].args[1].text, R"(["a", "b"])");
    // On success only the calling and reading lines appear, and no failure text.
    EXPECT_EQ(Lines(capture), (std::vector<std::string>{"calling Count", "reading Count"}));
}

TEST(ClientFrameTest, EachFailedStepLogsItsOwnTextAndTheStepsAfterItDoNotRun) {
    testbench::PrivateBuses buses;
    FrameService service;
    int32_t value = 7;
    {
        SCOPED_TRACE("a text where the row reads a number");
        base::LogCapture capture;
        int r = clients::Call(kText, value);
        // The call reaches the service, so calling and reading both log before the read fails with
        // the returned code.
        EXPECT_LT(r, 0);
        EXPECT_EQ(Lines(capture), (std::vector<std::string>{"calling Text", "reading Text",
                                                            "read failed: " + std::to_string(r)}));
    }
    {
        SCOPED_TRACE("a method the service lacks: the D-Bus error text has its place");
        base::LogCapture capture;
        int r = clients::Call(kMissing, value);
        EXPECT_LT(r, 0);
        const std::vector<std::string> lines = Lines(capture);
        const std::string failed = "call failed: " + std::to_string(r) + ", ";
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "calling Missing");
        // The error text comes from the bus, so only the prefix up to the comma is compared, and
        // its presence is checked separately.
        EXPECT_EQ(lines[1].compare(0, failed.size(), failed), 0) << lines[1];
        EXPECT_GT(lines[1].size(), failed.size()) << "no error text";
    }
    {
        SCOPED_TRACE("no bus: no call has filled the error record, so its text is empty");
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        base::LogCapture capture;
        // Opening fails before any call, so the single line ends with an empty error text after
        // the comma.
        int r = clients::Call(kCount, "device", std::vector<std::string>{}, value);
        EXPECT_LT(r, 0);
        EXPECT_EQ(Lines(capture), std::vector<std::string>{"open failed: " + std::to_string(r) + ", "});
    }
    // No failed step wrote the output, so it keeps 7 through all three cases.
    EXPECT_EQ(value, 7);
}

// The exchange names the step that failed, and for a failed read the reply value; the outputs
// are written only once the whole reply was read, so a reply that holds the first value and not
// the second leaves both as they were.
TEST(ClientFrameTest, AnExchangeNamesTheStepThatFailedAndWritesOnlyAWholeReply) {
    testbench::PrivateBuses buses;
    FrameService service;
    using clients::Step;
    struct Case {
        const char* name;
        std::function<clients::Outcome(int32_t&, int32_t&)> exchange;
        // The step expected to fail, or Step::Done when the whole reply was read.
        Step failed;
        // For a failed read, the index of the output being read. For example, it is 1 when the
        // reply lacks the second int32.
        size_t output;
        bool written;
    };
    const std::vector<std::string> list{"a", "b"};
    const std::vector<Case> cases = {
        {"the whole reply",
         [&](int32_t& first, int32_t&) { return clients::Exchange(kCount, "device", list, first); },
         Step::Done, 0, true},
        {"the second value is missing",
         [&](int32_t& first, int32_t& second) {
             // Out declares two int32 values but the mock sends one. The read fails at output 1,
             // and `first` stays -1 even though its value was in the reply.
             return clients::Exchange(
                 kJobs.Method<In<std::string, std::vector<std::string>>, Out<int32_t, int32_t>>("Count"),
                 "device", list, first, second);
         },
         Step::Read, 1, false},
        {"the first value is of another type",
         [](int32_t& first, int32_t&) { return clients::Exchange(kText, first); }, Step::Read, 0, false},
        {"an argument D-Bus refuses",
         [](int32_t& first, int32_t&) {
             // D-Bus refuses "no path" as an object path, so the exchange fails while appending
             // arguments.
             return clients::Exchange(kJobs.Method<In<Korrin::ObjectPath>, Out<int32_t>>("Count"),
                                      Korrin::ObjectPath{"no path"}, first);
         },
         Step::Append, 0, false},
        {"a member name D-Bus refuses",
         [](int32_t& first, int32_t&) {
             // An invalid member name fails while the request is built, before anything is sent.
             return clients::Exchange(kJobs.Method<In<>, Out<int32_t>>("Not-A-Member"), first);
         },
         Step::Request, 0, false},
        {"a member the service lacks",
         [](int32_t& first, int32_t&) { return clients::Exchange(kMissing, first); }, Step::Call, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t first = -1, second = -1;
        base::LogCapture capture;
        const clients::Outcome outcome = c.exchange(first, second);
        EXPECT_EQ(outcome.failed, c.failed);
        EXPECT_EQ(outcome.Succeeded(), c.failed == Step::Done);
        EXPECT_EQ(outcome.result < 0, c.failed != Step::Done);
        if (c.failed == Step::Read) {
            EXPECT_EQ(outcome.output, c.output);
        }
        if (c.failed == Step::Request || c.failed == Step::Append || c.failed == Step::Call) {
            // Failures at the request, append or call step carry an error text. A failed read has
            // none to check.
            EXPECT_FALSE(outcome.error.empty());
        }
        // Only the whole-reply case writes, with 2 from the two-entry list.
        EXPECT_EQ(first, c.written ? 2 : -1);
        EXPECT_EQ(second, -1);
        // An exchange logs nothing, unlike Call, which logs each step.
        EXPECT_TRUE(capture.Lines().empty()) << "an exchange logs nothing";
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    int32_t count = -1;
    const clients::Outcome outcome = clients::Exchange(kCount, "device", list, count);
    // With no bus the open step fails. There is no D-Bus error text, but Text() still describes
    // the failure.
    EXPECT_EQ(outcome.failed, Step::Open);
    EXPECT_LT(outcome.result, 0);
    EXPECT_TRUE(outcome.error.empty());
    EXPECT_FALSE(outcome.Text().empty());
    EXPECT_EQ(count, -1);
}

TEST(ClientFrameTest, WhileAnObserverIsInPlaceNoExchangeReachesTheService) {
    testbench::PrivateBuses buses;
    FrameService service;
    const auto name = kJobs.Property<std::string>("Name", "JOBS_PROP_NAME");
    int32_t count = -1;
    {
        clients_test::CallRecorder outer(-EIO, "outer");
        {
            // The inner recorder takes precedence over the outer one while it lives, so only it
            // sees the Count call.
            clients_test::CallRecorder inner(-EACCES, "refused here");
            base::LogCapture capture;
            EXPECT_EQ(clients::Call(kCount, "device", std::vector<std::string>{"a"}, count), -EACCES);
            EXPECT_EQ(Lines(capture),
                      (std::vector<std::string>{
                          "calling Count", "call failed: " + std::to_string(-EACCES) + ", refused here"}));
            // No bound is given in the expected record, so it is 0, matching kJobs, which has
            // none.
            EXPECT_EQ(inner.Calls(),
                      (std::vector<Recorded>{{FrameService::kService, FrameService::kPath,
                                              FrameService::kInterface, "Count", Kind::Call}}));
        }
        // The inner one gone, the outer one takes the exchanges again.
        base::LogCapture capture;
        std::string text = "kept";
        sdbus_utils::TypedPropertyMap properties;
        // Get, Set and GetAll all go to the outer recorder. GetAll's record has an empty member.
        EXPECT_EQ(clients::Get(name, text, "caller"), -EIO);
        EXPECT_EQ(clients::Set(name, std::string("x"), "caller"), -EIO);
        EXPECT_EQ(clients::GetAll(kJobs, nullptr, properties), -EIO);
        // The failed Get leaves the output untouched.
        EXPECT_EQ(text, "kept");
        EXPECT_TRUE(capture.Contains("caller: sdbus_utils::GetProperty JOBS_PROP_NAME failed outer"));
        EXPECT_TRUE(capture.Contains("caller: sdbus_utils::SetProperty JOBS_PROP_NAME failed outer"));
        const std::string s = FrameService::kService, p = FrameService::kPath, i = FrameService::kInterface;
        EXPECT_EQ(outer.Calls(), (std::vector<Recorded>{{s, p, i, "Name", Kind::Get},
                                                        {s, p, i, "Name", Kind::Set},
                                                        {s, p, i, "", Kind::GetAll}}));
    }
    EXPECT_EQ(count, -1);
    // Nothing reached the mock while a recorder was in place. The call below is the first it sees.
    EXPECT_TRUE(service.Calls("Count").empty());
    EXPECT_GE(clients::Call(kCount, "device", std::vector<std::string>{"a"}, count), 0);
    // 1 from the one-entry list, so the mock answered this time.
    EXPECT_EQ(count, 1);
}

// A row's exchange goes to the bus its object names: a system-bus service is not found on the user
// bus, and a user-bus object's rows never reach the system bus.
TEST(ClientFrameTest, EveryExchangeGoesToTheBusItsObjectNames) {
    testbench::PrivateBuses buses;
    FrameService service(testbench::MockBus::System);
    // The same service, path and interface as kJobs, with no bound and the system bus named.
    constexpr clients::RemoteObject kSystemJobs{FrameService::kService, FrameService::kPath,
                                                FrameService::kInterface, 0, Korrin::BusKind::System};
    const struct {
        const char* label;
        const clients::RemoteObject& object;
        bool reached;
    } cases[] = {{"system", kSystemJobs, true}, {"user", kJobs, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int32_t count = -1;
        const auto row = c.object.Method<In<std::string, std::vector<std::string>>, Out<int32_t>>("Count");
        EXPECT_EQ(clients::Call(row, "device", std::vector<std::string>{"a", "b", "c"}, count) >= 0,
                  c.reached);
        // count is 3 only when the call reached the mock, from the three-entry list.
        EXPECT_EQ(count, c.reached ? 3 : -1);
        sdbus_utils::TypedPropertyMap properties;
        EXPECT_EQ(clients::GetAll(c.object, nullptr, properties) >= 0, c.reached);
    }
    // Only the system row's Count reaches the mock, so exactly one call is recorded.
    EXPECT_EQ(service.Calls("Count").size(), 1u);
}

// A service whose calls are bounded, and the rows' own texts: the entry line and a labelled text
// name the caller given to CallFrom (the member for Call), and a property row's own failure text
// stands in for the frame's.
constexpr uint64_t kBoundUsec = 300 * 1000;
// The same object as kJobs with a bound of 300,000 µs, that is 300 ms, on every exchange its rows
// make.
constexpr clients::RemoteObject kBoundedJobs{FrameService::kService, FrameService::kPath,
                                             FrameService::kInterface, kBoundUsec};
// Its own entry text, plus a labelled failure text used when either opening or calling fails. The
// lines expected below show the caller or member ahead of the colon.
constexpr auto kReset = kBoundedJobs.Method<In<bool>>("Reset")
                            .Entering("entering %s")
                            .OpenOrCallFailed(clients::Labelled("%s: failed %d, %s"));
// Its own get and set failure texts, taking the caller, the property name ("NAME") and the error
// text.
constexpr auto kName = kBoundedJobs.Property<std::string>("Name", "NAME")
                           .GetFailed("%s: ERROR get %s failed %s")
                           .SetFailed("%s: ERROR set %s failed %s");

TEST(ClientFrameTest, ARowsOwnTextsNameTheCallerOrTheMemberAndEveryExchangeCarriesTheBound) {
    testbench::PrivateBuses buses;
    const std::string refused = std::to_string(-EACCES);
    {
        clients_test::CallRecorder recorder(-EACCES, "refused here");
        base::LogCapture capture;
        std::string text = "kept";
        int32_t count = -1;
        sdbus_utils::TypedPropertyMap properties;
        EXPECT_EQ(clients::CallFrom("the caller", kReset, true), -EACCES);
        EXPECT_EQ(clients::Call(kReset, true), -EACCES);
        EXPECT_EQ(clients::Get(kName, text, "caller"), -EACCES);
        EXPECT_EQ(clients::Set(kName, std::string("x"), "caller"), -EACCES);
        EXPECT_EQ(clients::GetAll(kBoundedJobs, nullptr, properties), -EACCES);
        EXPECT_EQ(clients::Call(kCount, "device", std::vector<std::string>{}, count), -EACCES);
        // CallFrom names "the caller" and Call names the member "Reset". The property row uses its
        // own texts, GetAll logs nothing here, and kCount keeps its Logged texts.
        EXPECT_EQ(Lines(capture), (std::vector<std::string>{
                                      "entering the caller",
                                      "the caller: failed " + refused + ", refused here",
                                      "entering Reset",
                                      "Reset: failed " + refused + ", refused here",
                                      "caller: ERROR get NAME failed refused here",
                                      "caller: ERROR set NAME failed refused here",
                                      "calling Count",
                                      "call failed: " + refused + ", refused here",
                                  }));
        std::vector<uint64_t> bounds;
        for (const Recorded& exchange : recorder.Calls()) bounds.push_back(exchange.timeoutUsec);
        // The five exchanges on kBoundedJobs carry kBoundUsec. kCount's object kJobs has none, so
        // its bound is 0.
        EXPECT_EQ(bounds,
                  (std::vector<uint64_t>{kBoundUsec, kBoundUsec, kBoundUsec, kBoundUsec, kBoundUsec, 0}));
    }
    {
        SCOPED_TRACE("no bus: the entry line comes before the failed open");
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        base::LogCapture capture;
        // With no bus, the entry line is still logged before the open fails, and the labelled text
        // ends with an empty error.
        int r = clients::CallFrom("the caller", kReset, false);
        EXPECT_LT(r, 0);
        EXPECT_EQ(Lines(capture),
                  (std::vector<std::string>{"entering the caller",
                                            "the caller: failed " + std::to_string(r) + ", "}));
    }
}

// Every exchange of a bounded object's rows gives up on a service that hangs once the bound has
// passed, and fails as timed out.
TEST(ClientFrameTest, ABoundedObjectsExchangesGiveUpOnAHungService) {
    testbench::PrivateBuses buses;
    FrameService service;
    // Suspends the mock's process, so every request reaches the bus but gets no answer.
    testbench::SuspendedProcess hung(service.Mock().Pid());
    std::string text = "kept";
    sdbus_utils::TypedPropertyMap properties;
    struct Case {
        const char* name;
        std::function<int()> exchange;
    };
    const std::vector<Case> cases = {
        {"Call", [] { return clients::Call(kReset, true); }},
        {"Get", [&] { return clients::Get(kName, text, "caller"); }},
        {"Set", [] { return clients::Set(kName, std::string("x"), "caller"); }},
        {"GetAll", [&] { return clients::GetAll(kBoundedJobs, nullptr, properties); }},
        {"ReadProperty",
         [] { return clients::ReadProperty(kName, nullptr, [](sd_bus_message*, int r) { return r; }); }},
    };
    // Far below sd-bus's own default of 25 s, and far above the bound.
    const auto guard = std::chrono::seconds(10);
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        // Each exchange must fail as timed out rather than returning early with another error.
        EXPECT_EQ(c.exchange(), -ETIMEDOUT) << c.name;
        // Returning within the guard shows the 300 ms bound was applied rather than sd-bus's
        // longer default.
        EXPECT_LT(std::chrono::steady_clock::now() - start, guard) << c.name << " waited past the bound";
    }
    // None of the timed-out reads wrote its output.
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(properties.empty());
}

}  // namespace
