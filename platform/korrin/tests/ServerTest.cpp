/*
 * Runs Korrin's server side against private buses started for each test. Most servers are built
 * inside Peer, which runs them on a loop thread of their own, so the test thread can make blocking
 * client calls and send work to the loop with Run. The results are checked from outside.
 * Introspection is compared member by member with what was declared, name owners and open
 * descriptor counts are compared before and after a start fails, and recorded signals are compared
 * in order. Other checks use GetManagedObjects replies and the log lines that failing handlers
 * write. Later sections build vtables from typed member functions and check how each row turns a
 * failure into an answer.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BusTestSupport.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "korrin/DbusListener.h"
#include "korrin/DbusObject.h"
#include "korrin/DbusServer.h"
#include "korrin/Members.h"
#include "korrin/PrescribedObjects.h"
#include "korrin/PrescribedVtable.h"
#include "korrin/SdbusUtils.h"
#include "korrin/Service.h"
#include "testing/CaseNames.h"
#include "testing/Introspection.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"

namespace {

using testbench::cases::operator<<;

namespace vt = sdbus_utils::vtable;

// The one name, path and interface that the servers in this file take.
const char* const kName = "com.velmora.test.Server";
const char* const kPath = "/com/velmora/test/Server";
const char* const kInterface = "com.velmora.test.Server";

// A method handler that sends an empty reply. It serves any method whose arguments are not looked
// at.
int Nothing(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}
// A getter that appends nothing and returns 0. BigServer uses it only so its properties exist to
// be introspected, and nothing reads them.
int NoValue(sd_bus*, const char*, const char*, const char*, sd_bus_message*, void*, sd_bus_error*) {
    return 0;
}
// The setter counterpart of NoValue: it consumes nothing and reports success.
int Ignore(sd_bus*, const char*, const char*, const char*, sd_bus_message*, void*, sd_bus_error*) {
    return 0;
}

// A server built on its own thread, so the test thread can make blocking calls to it.
template <typename Service>
class Peer {
public:
    // make runs on the loop thread, and service_ is assigned there. The tests read what make set
    // (started, added, slots) right after this constructor returns, so they rely on LoopThread
    // having run make by then.
    explicit Peer(std::function<std::unique_ptr<Service>(sd_event*)> make) {
        thread_ = std::make_unique<korrin_test::LoopThread>(
            [this, make](sd_event* loop) { service_ = make(loop); });
    }
    // The thread is stopped before the service is destroyed, so no handler can run on the loop
    // while the service goes away. The reset then happens on the test thread.
    ~Peer() {
        thread_->Stop();
        service_.reset();
    }
    // Valid only once make has run and returned an object. A make that failed early may still
    // return its half-started service.
    Service& operator*() { return *service_; }
    Service* operator->() { return service_.get(); }
    // Runs task on the loop thread. The tests use it for anything that touches the server's bus
    // after start, such as adding objects, resetting slots or stopping.
    void Run(std::function<void()> task) { thread_->Run(std::move(task)); }

private:
    std::unique_ptr<korrin_test::LoopThread> thread_;
    std::unique_ptr<Service> service_;
};

// ---- Introspection --------------------------------------------------------------------------

struct Member {
    std::string kind;  // method, signal, property
    std::string name;
    std::vector<std::string> args;  // "in:s", "out:i", or the type for a signal
    std::string type;               // property only
    std::string access;             // property only
    std::string emits;              // property only: the EmitsChangedSignal annotation, "" when absent
    // Every field takes part, so a difference in direction, type, access or annotation alone fails
    // the comparison, and operator<< shows both sides.
    bool operator==(const Member& o) const {
        return kind == o.kind && name == o.name && args == o.args && type == o.type && access == o.access &&
               emits == o.emits;
    }
};

// Prints a Member for gtest failure messages, with the arguments in brackets and the annotation
// after "emits=".
std::ostream& operator<<(std::ostream& os, const Member& m) {
    os << m.kind << " " << m.name << " [";
    for (const auto& a : m.args) os << a << " ";
    return os << "] " << m.type << " " << m.access << " emits=" << m.emits;
}

// Splits a signature into its complete types. A run of 'a' prefixes is followed by either a
// bracketed group or a single letter. For example, "a{sv}as" gives "a{sv}" and "as", "uuu" gives
// three "u", and "" gives an empty vector.
std::vector<std::string> SplitSignature(const std::string& s) {
    std::vector<std::string> types;
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        while (s[i] == 'a') ++i;
        if (s[i] == '(' || s[i] == '{') {
            // Depth counts both kinds of bracket, so nested groups stay whole. "(sassas)" is one
            // type, and "a{s(ii)}" is one too.
            int depth = 0;
            do {
                if (s[i] == '(' || s[i] == '{') ++depth;
                if (s[i] == ')' || s[i] == '}') --depth;
                ++i;
            } while (depth > 0);
        } else {
            ++i;
        }
        types.push_back(s.substr(start, i - start));
    }
    return types;
}

// The members of one interface as the service introspects them.
std::vector<Member> MembersOf(const char* name, const char* path, const std::string& interface) {
    // Opens a connection of its own for each lookup, so it can be called from the test thread
    // while the server's loop runs elsewhere.
    base::Bus bus = korrin_test::OpenUserBus();
    std::vector<Member> members;
    const testbench::Introspection introspection = testbench::Introspect(bus.get(), name, path);
    const testbench::IntrospectedInterface* found = introspection.Find(interface);
    // An interface that is not found yields an empty list, which the callers' size checks turn
    // into a failure.
    if (found == nullptr) return members;
    for (const testbench::IntrospectedMember& seen : found->members) {
        Member m{seen.kind, seen.name, {}, seen.type, seen.access, ""};
        for (const testbench::IntrospectedArgument& argument : seen.arguments)
            m.args.push_back(argument.direction.empty() ? argument.type
                                                        : argument.direction + ":" + argument.type);
        m.emits = seen.Annotation("org.freedesktop.DBus.Property.EmitsChangedSignal");
        members.push_back(m);
    }
    return members;
}

// Filled by BigServer's constructor on the loop thread and read by the test after Peer's
// constructor returns.
struct Declared {
    std::vector<Member> members;
};

// Declares kMembers members in a fixed cycle by i % 4: a method, a read-only property, a
// read-write property, then a signal. The input signature and property type come from i % 10, the
// output signature from (i + 3) % 10, and the property flags from (i / 4) % 4. Each member is
// recorded in declared exactly as introspection should report it.
class BigServer : public Korrin::DbusServer {
public:
    static constexpr int kMembers = 60;

    BigServer(sd_event* loop, Declared& declared) : DbusServer(kName, kPath, kInterface, false, false, loop) {
        static const char* const signatures[] = {"",     "s",   "ii", "as", "a{sv}",
                                                 "(bs)", "uuu", "sd", "ay", "x"};
        static const char* const types[] = {"s", "i", "as", "a{sv}", "(bs)", "d", "ay", "b", "o", "(sassas)"};
        struct PropertyFlags {
            uint64_t flags;
            const char* emits;
        };
        static const PropertyFlags flags[] = {{SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE, ""},
                                              {0, "false"},
                                              {SD_BUS_VTABLE_PROPERTY_CONST, "const"},
                                              {SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION, "invalidates"}};
        for (int i = 0; i < kMembers; ++i) {
            Member m;
            m.name = "Member" + std::to_string(100 + i);
            const char* in = signatures[i % 10];
            const char* out = signatures[(i + 3) % 10];
            const char* type = types[i % 10];
            // sd-bus refuses a constant value that can be written.
            const PropertyFlags& f = i % 4 == 2 && (i / 4) % 4 == 2 ? flags[3] : flags[(i / 4) % 4];
            switch (i % 4) {
                case 0:
                    m.kind = "method";
                    // For example, i = 0 has no input and output signatures[3] = "as", so its args
                    // are just "out:as".
                    for (const auto& t : SplitSignature(in)) m.args.push_back("in:" + t);
                    for (const auto& t : SplitSignature(out)) m.args.push_back("out:" + t);
                    AddVtableMethod(m.name, in, out, Nothing, SD_BUS_VTABLE_UNPRIVILEGED);
                    break;
                case 1:
                    m.kind = "property";
                    m.type = type;
                    m.access = "read";
                    m.emits = f.emits;
                    AddVtablePropertyReadOnly(m.name, type, NoValue, f.flags);
                    break;
                case 2:
                    m.kind = "property";
                    m.type = type;
                    m.access = "readwrite";
                    m.emits = f.emits;
                    AddVtableProperty(m.name, type, NoValue, Ignore, f.flags);
                    break;
                default:
                    m.kind = "signal";
                    // A signal's arguments carry no direction, only the types of its signature.
                    m.args = SplitSignature(in);
                    AddVtableSignal(m.name, in, 0);
                    break;
            }
            // Members are pushed in declaration order, and the test compares seen[i] with
            // members[i], so introspection must list them in that same order.
            declared.members.push_back(m);
        }
    }
};

class KorrinServer : public ::testing::Test {
protected:
    testbench::PrivateBuses buses_;
};

TEST_F(KorrinServer, IntrospectsExactlyAsDeclared) {
    Declared declared;
    int started = -1;
    Peer<BigServer> server([&](sd_event* loop) {
        auto made = std::make_unique<BigServer>(loop, declared);
        started = made->Start();
        return made;
    });
    // Exactly 0 is required, not just a non-negative result.
    ASSERT_EQ(started, 0);
    std::vector<Member> seen = MembersOf(kName, kPath, kInterface);
    // The count must match exactly: the interface shows no members beyond the declared ones.
    ASSERT_EQ(seen.size(), static_cast<size_t>(BigServer::kMembers));
    for (int i = 0; i < BigServer::kMembers; ++i) EXPECT_EQ(seen[i], declared.members[i]);
}

// ---- Handlers that throw ----------------------------------------------------------------------

class FragileServer : public Korrin::DbusServer {
public:
    // Four handlers throw: two methods (one throws a std exception, one throws an int), one getter
    // and one setter. Ping answers normally, so each round can show the server still serves after
    // a throw.
    explicit FragileServer(sd_event* loop) : DbusServer(kName, kPath, kInterface, false, false, loop) {
        AddVtableMethod("Throws", "", "", ThrowStd, 0);
        AddVtableMethod("ThrowsOther", "", "", ThrowOther, 0);
        AddVtablePropertyReadOnly("Broken", "i", ThrowingGet, 0);
        AddVtableProperty("BrokenWrite", "i", GetOne, ThrowingSet, 0);
        AddVtableMethod("Ping", "", "s", Ping, 0);
    }

private:
    // A std::exception is logged with its what() text, as "Throws threw: handler failed" in the
    // cases below.
    static int ThrowStd(sd_bus_message*, void*, sd_bus_error*) { throw std::runtime_error("handler failed"); }
    // A value that is not a std::exception is logged as "threw an unknown exception".
    static int ThrowOther(sd_bus_message*, void*, sd_bus_error*) { throw 42; }
    static int ThrowingGet(sd_bus*, const char*, const char*, const char*, sd_bus_message*, void*,
                           sd_bus_error*) {
        throw std::out_of_range("getter failed");
    }
    static int GetOne(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                      sd_bus_error*) {
        return sd_bus_message_append(reply, "i", 1);
    }
    static int ThrowingSet(sd_bus*, const char*, const char*, const char*, sd_bus_message*, void*,
                           sd_bus_error*) {
        throw std::runtime_error("setter failed");
    }
    // Replies with the server's BusName, so the test's answer must equal kName.
    static int Ping(sd_bus_message* m, void* userdata, sd_bus_error*) {
        // The server itself arrives as userdata.
        auto* self = static_cast<Korrin::DbusServer*>(userdata);
        // c_str() points into the returned string, which lives until the end of this full
        // expression, after the reply has been built.
        return sd_bus_reply_method_return(m, "s", self->BusName().c_str());
    }
};

// call is expected to fail, and logged is the line that must appear once for each round.
struct ThrowCase {
    const char* label;
    std::function<int(sd_bus*)> call;
    const char* logged;
};

// Returns only the call's result. The error object frees whatever the reply carried.
int CallMethod(sd_bus* bus, const char* member) {
    base::Error error;
    int r = sd_bus_call_method(bus, kName, kPath, kInterface, member, error.get(), nullptr, "");
    return r;
}

class KorrinThrowingHandler : public KorrinServer, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(KorrinThrowingHandler, AnswersAnErrorAndKeepsServing) {
    base::LogCapture log;
    int started = -1;
    Peer<FragileServer> server([&](sd_event* loop) {
        auto made = std::make_unique<FragileServer>(loop);
        started = made->Start();
        return made;
    });
    ASSERT_EQ(started, 0);
    base::Bus bus = korrin_test::OpenUserBus();
    // Two rounds, so the first throw must leave the server able to take the second call and answer
    // Ping. The log check then expects exactly one line for each throw.
    for (int round = 0; round < 2; ++round) {
        EXPECT_LT(GetParam().call(bus.get()), 0);
        base::Message reply;
        const char* answer = nullptr;
        ASSERT_GE(sd_bus_call_method(bus.get(), kName, kPath, kInterface, "Ping", nullptr, reply.out(), ""),
                  0);
        ASSERT_GT(sd_bus_message_read(reply.get(), "s", &answer), 0);
        EXPECT_STREQ(answer, kName);
    }
    // Count is exact: two rounds give two lines, with no duplicate logging of the same throw.
    EXPECT_EQ(log.Count(GetParam().logged), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, KorrinThrowingHandler,
    ::testing::Values(ThrowCase{"method_std_exception", [](sd_bus* bus) { return CallMethod(bus, "Throws"); },
                                "Throws threw: handler failed"},
                      ThrowCase{"method_other_exception",
                                [](sd_bus* bus) { return CallMethod(bus, "ThrowsOther"); },
                                "ThrowsOther threw an unknown exception"},
                      ThrowCase{"getter",
                                [](sd_bus* bus) {
                                    int32_t value = 0;
                                    std::string error;
                                    return sdbus_utils::GetProperty(bus, kName, kPath, kInterface, "Broken",
                                                                    value, error);
                                },
                                "Broken threw: getter failed"},
                      ThrowCase{"setter",
                                [](sd_bus* bus) {
                                    std::string error;
                                    return sdbus_utils::SetProperty(bus, kName, kPath, kInterface,
                                                                    "BrokenWrite", int32_t{2}, error);
                                },
                                "BrokenWrite threw: setter failed"}),
    [](const ::testing::TestParamInfo<ThrowCase>& info) { return info.param.label; });

// ---- Bus name -----------------------------------------------------------------------------------

struct NameCase {
    const char* label;
    bool firstAllowsReplacement;
    bool secondReplaces;
    bool secondWins;
};

class KorrinNameRequest : public KorrinServer, public ::testing::WithParamInterface<NameCase> {};

// Returns "" when GetNameOwner fails, which is how an unowned name shows up in these checks.
std::string NameOwner(const char* name) {
    base::Bus bus = korrin_test::OpenUserBus();
    base::Message reply;
    const char* owner = nullptr;
    std::string text;
    if (sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", nullptr, reply.out(), "s", name) >= 0 &&
        sd_bus_message_read(reply.get(), "s", &owner) > 0) {
        text = owner;
    }
    return text;
}

// Returns "" when the server has no bus, so two servers without connections would compare equal to
// an unowned name.
std::string UniqueName(const Korrin::DbusServer& server) {
    const char* unique = nullptr;
    return server.GetBus() && sd_bus_get_unique_name(server.GetBus(), &unique) >= 0 ? unique : "";
}

// These servers get a null loop. firstAllowsReplacement goes to the first server's fourth
// constructor argument and secondReplaces to the second server's fifth.
TEST_P(KorrinNameRequest, ATakenNameFailsTheStartAndLeavesNothingOpen) {
    const NameCase& c = GetParam();
    Korrin::DbusServer first(kName, kPath, kInterface, c.firstAllowsReplacement, false, nullptr);
    ASSERT_EQ(first.Start(), 0);
    // A second Start on a started server is refused with -EALREADY and does not reconnect.
    EXPECT_EQ(first.Start(), -EALREADY);
    // Counted after the first server is up, so a failed second start must close every descriptor
    // it opened.
    const int descriptors = korrin_test::OpenDescriptors();

    Korrin::DbusServer second(kName, kPath, kInterface, false, c.secondReplaces, nullptr);
    // Only when the second wins does the name move, and then the owner is the second server's own
    // unique name.
    if (c.secondWins) {
        ASSERT_EQ(second.Start(), 0);
        EXPECT_EQ(NameOwner(kName), UniqueName(second));
        return;
    }
    EXPECT_LT(second.Start(), 0);
    EXPECT_EQ(second.GetBus(), nullptr);
    EXPECT_EQ(korrin_test::OpenDescriptors(), descriptors);
    EXPECT_EQ(NameOwner(kName), UniqueName(first));
}

// Only the case with both flags set lets the second server take the name. A replace request
// without the first server's permission fails like no request at all.
INSTANTIATE_TEST_SUITE_P(Flags, KorrinNameRequest,
                         ::testing::Values(NameCase{"neither", false, false, false},
                                           NameCase{"replace_without_permission", false, true, false},
                                           NameCase{"replace_with_permission", true, true, true}),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.label; });

// ---- Service start ------------------------------------------------------------------------------

using Step = Korrin::Service::Step;

// objectManagerPath is passed to the Service, nameTaken makes another connection hold the name
// first, and failed is the Step that FailedStep must report.
struct StartCase {
    const char* label;
    const char* objectManagerPath;
    bool nameTaken;
    bool onAttachedBus;  // the test's own connection, already on another loop
    Step failed;
};

class KorrinServiceStart : public KorrinServer, public ::testing::WithParamInterface<StartCase> {};

// Each step that fails is the one reported, and it leaves neither the name, the loop nor the
// connection behind: the name stays with its owner, a borrowed bus can be attached again.
TEST_P(KorrinServiceStart, ReportsTheFailedStepAndLeavesNothingBehind) {
    const StartCase& c = GetParam();
    // loop is the one the Service gets. other exists only to hold the borrowed bus, so attaching
    // it to loop fails.
    base::Event loop = korrin_test::NewLoop();
    base::Event other = korrin_test::NewLoop();
    // The loop makes its clock's descriptor with its first timer and keeps it: made before counting.
    base::EventSource timer;
    ASSERT_GE(
        sd_event_add_time_relative(loop.get(), timer.out(), CLOCK_MONOTONIC, 1000000, 0, nullptr, nullptr),
        0);
    timer.reset();
    // A separate connection takes the name when nameTaken, so the Service's request finds it
    // owned.
    base::Bus owner = korrin_test::OpenUserBus();
    if (c.nameTaken) {
        ASSERT_GE(sd_bus_request_name(owner.get(), kName, 0), 0);
    }
    base::Bus borrowed = korrin_test::OpenUserBus();
    if (c.onAttachedBus) {
        // A bus already attached to other cannot be attached to loop, which is what makes the
        // Attach step fail.
        ASSERT_GE(sd_bus_attach_event(borrowed.get(), other.get(), 0), 0);
    }
    // Taken after every test-side descriptor exists, so any difference after a failed start
    // belongs to the Service.
    const int descriptors = korrin_test::OpenDescriptors();

    Korrin::Service service({kName, loop.get(), 0, c.objectManagerPath});
    const int r = c.onAttachedBus ? service.Start(borrowed.get()) : service.Start();
    EXPECT_EQ(service.FailedStep(), c.failed);
    if (c.failed == Step::None) {
        EXPECT_EQ(r, 0);
        // A started Service refuses a second Start with -EALREADY.
        EXPECT_EQ(service.Start(), -EALREADY);
        const char* unique = nullptr;
        ASSERT_GE(sd_bus_get_unique_name(service.GetBus(), &unique), 0);
        EXPECT_EQ(NameOwner(kName), unique);
        // The Service's bus runs on the loop it was configured with.
        EXPECT_EQ(sd_bus_get_event(service.GetBus()), loop.get());
        service.Stop();
        // After Stop the name has no owner.
        EXPECT_EQ(NameOwner(kName), "");
        return;
    }
    EXPECT_LT(r, 0);
    // A failed start leaves no bus behind.
    EXPECT_EQ(service.GetBus(), nullptr);
    EXPECT_EQ(korrin_test::OpenDescriptors(), descriptors);
    if (c.nameTaken) {
        const char* unique = nullptr;
        ASSERT_GE(sd_bus_get_unique_name(owner.get(), &unique), 0);
        EXPECT_EQ(NameOwner(kName), unique);
    }
    // The borrowed bus must come back unattached to loop. After detaching it from other, attaching
    // it to loop succeeds only if the Service left no attachment of its own.
    if (c.onAttachedBus) {
        sd_bus_detach_event(borrowed.get());
        EXPECT_GE(sd_bus_attach_event(borrowed.get(), loop.get(), 0), 0);
        sd_bus_detach_event(borrowed.get());
    }
}

// The bus_on_another_loop case passes an empty object manager path, since Attach fails before that
// path is used. "no/slash" is refused because an object path must start with a slash.
INSTANTIATE_TEST_SUITE_P(
    Steps, KorrinServiceStart,
    ::testing::Values(StartCase{"all_steps", "/com/velmora/test", false, false, Step::None},
                      StartCase{"bus_on_another_loop", "", false, true, Step::Attach},
                      StartCase{"object_manager_path_invalid", "no/slash", false, false, Step::ObjectManager},
                      StartCase{"name_taken", "/com/velmora/test", true, false, Step::Name}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.label; });

struct LoopEndCase {
    const char* label;
    bool withListener;
    // The comment's "SIGTERM source" is a source that ends the loop on that signal.
    bool loseTheBus;  // else the loop is ended on purpose, as a SIGTERM source does
    int code;
};

class KorrinLoopEnd : public KorrinServer, public ::testing::WithParamInterface<LoopEndCase> {};

// A lost bus ends the loop with a failure; a loop ended on purpose keeps its code even though the
// connections close on the way out.
TEST_P(KorrinLoopEnd, OnlyALostBusEndsTheLoopWithAFailure) {
    const LoopEndCase& c = GetParam();
    base::Event loop = korrin_test::NewLoop();
    // The server runs on a loop in the test thread, and Pump drives it below until it finishes.
    Korrin::DbusServer server(kName, kPath, kInterface, false, false, loop.get());
    server.AddVtableMethod("Ping", "", "", Nothing, 0);
    ASSERT_EQ(server.Start(), 0);
    Korrin::DbusListener listener(loop.get());
    if (c.withListener) {
        ASSERT_EQ(listener.Connect(), 0);
    }
    if (c.loseTheBus) {
        // Stopping the private user bus daemon drops the server's connection, and with it the
        // listener's.
        buses_.User().Stop();
    } else {
        // A defer source runs on the next loop iteration and exits with code 0, ending the loop on
        // purpose.
        sd_event_add_defer(
            loop.get(), nullptr,
            [](sd_event_source* s, void*) { return sd_event_exit(sd_event_source_get_event(s), 0); },
            nullptr);
    }
    // Pump runs the loop until it reports SD_EVENT_FINISHED.
    ASSERT_TRUE(
        korrin_test::Pump(loop.get(), [&] { return sd_event_get_state(loop.get()) == SD_EVENT_FINISHED; }));
    // Starts at 1, a value neither case expects, so a get that wrote nothing cannot pass.
    int code = 1;
    ASSERT_GE(sd_event_get_exit_code(loop.get(), &code), 0);
    EXPECT_EQ(code, c.code);
}

// A lost bus ends the loop with -ENOTCONN. An exit on purpose keeps 0, even with a listener whose
// connection closes on the way out.
INSTANTIATE_TEST_SUITE_P(Ends, KorrinLoopEnd,
                         ::testing::Values(LoopEndCase{"server_loses_the_bus", false, true, -ENOTCONN},
                                           LoopEndCase{"ended_on_purpose", true, false, 0}),
                         [](const ::testing::TestParamInfo<LoopEndCase>& info) { return info.param.label; });

// ---- Objects ------------------------------------------------------------------------------------

// Something in front of the object base, so `this` and the DbusObject* differ.
struct Padding {
    // The virtual destructor and the array put Padding first in Counter's layout, so the
    // DbusObject base does not start at Counter's address.
    virtual ~Padding() = default;
    long padding[4] = {};
};

class Counter : public Padding, public Korrin::DbusObject {
public:
    // The vtable is built with the free builders on the object's own table: start, one method, one
    // property, end.
    Counter() : DbusObject("/com/velmora/test/Server/counter", "com.velmora.test.Counter") {
        vt::AddStart(vtable);
        vt::AddVtableMethod(vtable, "Add", "i", "i", Add, SD_BUS_VTABLE_UNPRIVILEGED);
        vt::AddPropertyReadOnly(vtable, "Total", "i", GetTotal, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE);
        vt::AddEnd(vtable);
    }

private:
    // userdata is a DbusObject*. Casting it to that type first lets the static_cast down to
    // Counter adjust past Padding, whereas casting void* straight to Counter* would be off by
    // Padding's size.
    static Counter* Self(void* userdata) {
        return static_cast<Counter*>(static_cast<Korrin::DbusObject*>(userdata));
    }
    // Reads the amount, adds it to the running total and replies with the new total. A read
    // failure returns before total_ changes.
    static int Add(sd_bus_message* m, void* userdata, sd_bus_error*) {
        int32_t amount = 0;
        int r = sd_bus_message_read(m, "i", &amount);
        if (r < 0) return r;
        Self(userdata)->total_ += amount;
        return sd_bus_reply_method_return(m, "i", Self(userdata)->total_);
    }
    static int GetTotal(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                        sd_bus_error*) {
        return sd_bus_message_append(reply, "i", Self(userdata)->total_);
    }
    int32_t total_ = 0;
};

// Without a start there is no bus, so AddObject is refused with -ENOTCONN.
TEST_F(KorrinServer, AddedObjectsAnswerWithThemselvesAsUserdata) {
    Korrin::DbusServer notStarted(kName, kPath, kInterface, false, false, nullptr);
    EXPECT_EQ(notStarted.AddObject(std::make_shared<Counter>()), -ENOTCONN);

    int added = -1;
    Peer<Korrin::DbusServer> server([&](sd_event* loop) {
        auto made = std::make_unique<Korrin::DbusServer>(kName, kPath, kInterface, false, false, loop);
        if (made->Start() == 0) added = made->AddObject(std::make_shared<Counter>());
        return made;
    });
    ASSERT_EQ(added, 0);
    base::Bus bus = korrin_test::OpenUserBus();
    // Sends 5 and then 2, so the totals 5 and 7 show that both calls reached the same Counter and
    // its state carried over.
    for (int32_t expected : {5, 7}) {
        base::Message reply;
        int32_t total = 0;
        ASSERT_GE(sd_bus_call_method(bus.get(), kName, "/com/velmora/test/Server/counter",
                                     "com.velmora.test.Counter", "Add", nullptr, reply.out(), "i",
                                     expected == 5 ? 5 : 2),
                  0);
        ASSERT_GT(sd_bus_message_read(reply.get(), "i", &total), 0);
        EXPECT_EQ(total, expected);
    }
    int32_t total = 0;
    std::string error;
    // The property read goes through the same userdata as the methods and sees the total of 7.
    EXPECT_EQ(sdbus_utils::GetProperty(bus.get(), kName, "/com/velmora/test/Server/counter",
                                       "com.velmora.test.Counter", "Total", total, error),
              0);
    EXPECT_EQ(total, 7);
}

// One table, registered at two paths at once and again after a withdrawal, as objects that come
// and go with a reel are: each registration answers with its own userdata.
TEST_F(KorrinServer, OneVtableServesEveryRegistrationWithItsOwnUserdata) {
    struct Named {
        std::string name;
    };
    // A lambda without captures converts to the plain handler pointer the table stores. The
    // userdata it receives is whichever Named a registration passed.
    static const auto reply = [](sd_bus_message* m, void* userdata, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "s", static_cast<Named*>(userdata)->name.c_str());
    };
    // Built and closed with AddEnd on the test thread, before any registration uses it.
    vt::Vtable table;
    ASSERT_EQ(vt::AddStart(table), 0);
    ASSERT_EQ(vt::AddVtableMethod(table, "Name", "", "s", reply), 0);
    ASSERT_EQ(vt::AddEnd(table), 0);
    Named right{"right"}, left{"left"};
    base::Slot rightSlot;
    base::Slot leftSlot;
    Peer<Korrin::DbusServer> server([&](sd_event* loop) {
        auto made = std::make_unique<Korrin::DbusServer>(kName, kPath, kInterface, false, false, loop);
        if (made->Start() < 0) return made;
        // Both registrations use the same table on the loop thread, inside make, and the slots are
        // checked as non-null once Peer's constructor returns.
        table.Register(made->GetBus(), rightSlot.out(), "/com/velmora/test/right", "com.velmora.test.Named",
                       &right);
        table.Register(made->GetBus(), leftSlot.out(), "/com/velmora/test/left", "com.velmora.test.Named",
                       &left);
        return made;
    });
    ASSERT_NE(rightSlot.get(), nullptr);
    ASSERT_NE(leftSlot.get(), nullptr);

    auto nameAt = [](const char* path) {
        base::Bus bus = korrin_test::OpenUserBus();
        base::Message m;
        const char* text = nullptr;
        std::string name = "<none>";
        if (sd_bus_call_method(bus.get(), kName, path, "com.velmora.test.Named", "Name", nullptr, m.out(),
                               "") >= 0 &&
            sd_bus_message_read(m.get(), "s", &text) > 0) {
            name = text;
        }
        return name;
    };
    EXPECT_EQ(nameAt("/com/velmora/test/right"), "right");
    EXPECT_EQ(nameAt("/com/velmora/test/left"), "left");

    // Resetting a slot withdraws only that registration, and it is done on the loop thread, which
    // owns it.
    server.Run([&] { rightSlot.reset(); });
    EXPECT_EQ(nameAt("/com/velmora/test/right"), "<none>");
    EXPECT_EQ(nameAt("/com/velmora/test/left"), "left");
    int again = -1;
    // The right path is registered again with &left as userdata, so its answer of "left" shows
    // that userdata belongs to each registration, not to the table.
    server.Run([&] {
        again = table.Register(server->GetBus(), rightSlot.out(), "/com/velmora/test/right",
                               "com.velmora.test.Named", &left);
    });
    ASSERT_EQ(again, 0);
    EXPECT_EQ(nameAt("/com/velmora/test/right"), "left");
    // The registrations belong to the loop's thread: they go there, before the server.
    server.Run([&] {
        rightSlot.reset();
        leftSlot.reset();
    });
}

// Checks which builder calls are refused. Before AddStart, a signal and an end are refused, and
// AddStart cannot be called twice. A method without a handler, a writable property without a
// setter, a read-only property without a getter, the ABSOLUTE_OFFSET flag and an empty name are
// refused too. After AddEnd, a new row gets -EBUSY.
TEST(KorrinVtableBuilders, RefuseWhatSdBusCouldNotKeep) {
    vt::Vtable table;
    auto getter = [](sd_bus*, const char*, const char*, const char*, sd_bus_message*, void*, sd_bus_error*) {
        return 0;
    };
    EXPECT_EQ(vt::AddSignal(table, "Early", "s"), -EINVAL);
    EXPECT_EQ(vt::AddEnd(table), -EINVAL);
    ASSERT_EQ(vt::AddStart(table), 0);
    EXPECT_EQ(vt::AddStart(table), -EINVAL);
    EXPECT_EQ(vt::AddVtableMethod(table, "Method", "", "", nullptr), -EINVAL);
    EXPECT_EQ(vt::AddProperty(table, "Property", "i", getter, nullptr), -EINVAL);
    EXPECT_EQ(vt::AddPropertyReadOnly(table, "Property", "i", nullptr), -EINVAL);
    EXPECT_EQ(vt::AddPropertyReadOnly(table, "Property", "i", getter, SD_BUS_VTABLE_ABSOLUTE_OFFSET),
              -EINVAL);
    EXPECT_EQ(vt::AddSignal(table, "", "s"), -EINVAL);
    EXPECT_EQ(vt::AddSignal(table, "Fine", "s"), 0);
    // The table counts as closed only after AddEnd.
    EXPECT_FALSE(table.Closed());
    ASSERT_EQ(vt::AddEnd(table), 0);
    EXPECT_EQ(vt::AddSignal(table, "Late", "s"), -EBUSY);
    // Three entries are left: start, "Fine" and end. Every refused call left the table as it was.
    EXPECT_EQ(table.Size(), 3u);
}

// ---- Objects with several interfaces ----------------------------------------------------------

class DisplayInterface : public Korrin::DbusInterface {
public:
    // The interface name comes from the caller, so a test can make it differ from the map key. No
    // userdata is given, and Get checks below that it then receives the interface itself.
    DisplayInterface(const std::string& name, sd_bus* bus)
        : DbusInterface(name, "/com/velmora/test/Server/Display", bus, nullptr) {
        vt::AddStart(vtable);
        vt::AddPropertyReadOnly(vtable, "Width", "i", Get, 0);
        vt::AddPropertyReadOnly(vtable, "Height", "i", Get, 0);
        vt::AddEnd(vtable);
    }

private:
    static int Get(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                   void* userdata, sd_bus_error* error) {
        // A userdata that is not a DisplayInterface is answered with an error, so the wrong
        // userdata shows up as a failed read.
        if (!dynamic_cast<DisplayInterface*>(static_cast<Korrin::DbusInterface*>(userdata))) {
            return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "wrong userdata");
        }
        // "Width" reads 800 and every other property name reads 480.
        return sd_bus_message_append(reply, "i", std::string(property) == "Width" ? 800 : 480);
    }
};

struct Panel {
    std::string model;
};

class PanelInterface : public Korrin::DbusInterface {
public:
    // The Panel is passed as userdata, so Get receives the Panel rather than the interface.
    PanelInterface(sd_bus* bus, Panel* panel)
        : DbusInterface("com.velmora.test.Panel", "/com/velmora/test/Server/Display", bus, panel) {
        vt::AddStart(vtable);
        vt::AddPropertyReadOnly(vtable, "Model", "s", Get, 0);
        vt::AddEnd(vtable);
    }

private:
    static int Get(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                   sd_bus_error*) {
        return sd_bus_message_append(reply, "s", static_cast<Panel*>(userdata)->model.c_str());
    }
};

class DisplayObject : public Korrin::DbusObjectMultiInterface {
public:
    // interfaces is keyed by interface name, and Register registers every entry. Its result is
    // kept in result because a constructor cannot return it.
    DisplayObject(sd_bus* bus, Panel* panel, const std::string& displayName)
        : DbusObjectMultiInterface("/com/velmora/test/Server/Display", bus) {
        interfaces["com.velmora.test.Display"] = std::make_shared<DisplayInterface>(displayName, bus);
        interfaces["com.velmora.test.Panel"] = std::make_shared<PanelInterface>(bus, panel);
        result = Register();
    }
    int result;
};

struct HolderCase {
    const char* label;
    const char* displayName;  // the Display entry's own interface name
    bool registers;
};

class KorrinMultiInterface : public KorrinServer, public ::testing::WithParamInterface<HolderCase> {};

// Every interface is registered under its own name with its own userdata, or none is.
TEST_P(KorrinMultiInterface, RegistersAllInterfacesOrNone) {
    const HolderCase& c = GetParam();
    Panel panel{"PX-7"};
    std::unique_ptr<DisplayObject> holder;
    Peer<Korrin::DbusServer> server([&](sd_event* loop) {
        auto made = std::make_unique<Korrin::DbusServer>(kName, kPath, kInterface, false, false, loop);
        if (made->Start() < 0) return made;
        // An object manager at kPath makes GetManagedObjects list the display object below it.
        sd_bus_add_object_manager(made->GetBus(), nullptr, kPath);
        // Built on the loop thread, and reset there as well before the server goes away.
        holder = std::make_unique<DisplayObject>(made->GetBus(), &panel, c.displayName);
        return made;
    });
    ASSERT_NE(holder, nullptr);
    // A name that differs from its map key must make Register fail.
    EXPECT_EQ(holder->result == 0, c.registers);

    std::vector<sdbus_utils::object_manager::ManagedObject> objects;
    // The call itself succeeds either way. When Register failed, the empty list shows that no
    // interface of the object was left registered, not even the consistent one.
    ASSERT_EQ(sdbus_utils::object_manager::GetManagedObjects(nullptr, kName, kPath, objects), 0);
    if (!c.registers) {
        EXPECT_TRUE(objects.empty());
        server.Run([&] { holder.reset(); });
        return;
    }
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].path, "/com/velmora/test/Server/Display");
    auto& display = objects[0].interfaces["com.velmora.test.Display"];
    auto& panelProperties = objects[0].interfaces["com.velmora.test.Panel"];
    // Width and Height come from one vtable with one shared getter, which tells them apart by
    // property name.
    ASSERT_EQ(display.size(), 2u);
    EXPECT_EQ(display["Width"].first, "i");
    EXPECT_EQ(std::any_cast<int32_t>(display["Width"].second), 800);
    EXPECT_EQ(std::any_cast<int32_t>(display["Height"].second), 480);
    EXPECT_EQ(std::any_cast<std::string>(panelProperties["Model"].second), "PX-7");
    server.Run([&] { holder.reset(); });
}

INSTANTIATE_TEST_SUITE_P(Holders, KorrinMultiInterface,
                         ::testing::Values(HolderCase{"consistent", "com.velmora.test.Display", true},
                                           HolderCase{"misnamed_entry", "com.velmora.test.Wrong", false}),
                         [](const ::testing::TestParamInfo<HolderCase>& info) { return info.param.label; });

}  // namespace

// ---- Typed rows ------------------------------------------------------------------------------

namespace {

// A record of our own travels through a codec specialisation like any wire type.
struct Reading {
    std::string unit;
    int32_t value = 0;
};

}  // namespace

// Specialising Codec makes Reading usable wherever a wire type is: Signature gives "(si)" for rows
// and introspection, Read and Append move it as one struct.
template <>
struct Korrin::Codec<Reading> {
    static const char* Signature() { return "(si)"; }
    static int Read(sd_bus_message* m, Reading& out) {
        const char* unit = nullptr;
        int r = sd_bus_message_read(m, "(si)", &unit, &out.value);
        // unit is copied only when the read succeeded. The pointer refers into the message and is
        // not kept.
        if (r > 0) out.unit = unit;
        return r;
    }
    static int Append(sd_bus_message* m, const Reading& in) {
        return sd_bus_message_append(m, "(si)", in.unit.c_str(), in.value);
    }
};

namespace {

const char* const kRowsPath = "/com/velmora/test/Server/rows";
const char* const kRowsInterface = "com.velmora.test.Rows";

class Thermostat : public Korrin::DbusObject {
public:
    // The signal's argument types give its signature "isb" in introspection and on the wire.
    static inline const Korrin::Signal<int32_t, std::string, bool> Alarm{"Alarm"};

    // The signature of each row comes from the C++ types of the member functions it names.
    // BuildVtable's result is kept in built because the constructor cannot return it.
    Thermostat() : DbusObject(kRowsPath, kRowsInterface) {
        const uint64_t emits = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
        built = Korrin::BuildVtable(
            vtable, {
                        Korrin::Property<&Thermostat::Target, &Thermostat::SetTarget>("Target", emits),
                        Korrin::ReadOnlyProperty<&Thermostat::Speed>(
                            "Speed", SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
                        Korrin::ReadOnlyProperty<&Thermostat::Sensor>("Sensor"),
                        Korrin::Property<&Thermostat::Mode, &Thermostat::SetMode>("Mode"),
                        Korrin::ReadOnlyProperty<&Thermostat::Probe>("Probe"),
                        Korrin::ReadOnlyProperty<&Thermostat::Limits>("Limits"),
                        Korrin::ReadOnlyProperty<&Thermostat::Latest>("Latest"),
                        Korrin::Method<&Thermostat::Add>("Add", SD_BUS_VTABLE_UNPRIVILEGED),
                        Korrin::Method<&Thermostat::Split>("Split"),
                        Korrin::Method<&Thermostat::Reset>("Reset"),
                        Alarm.Row(),
                    });
    }

    // Public so the tests can read them. built stays -1 until BuildVtable has returned.
    int built = -1;
    int16_t target = 20;
    std::string mode = "auto";
    int resets = 0;

private:
    // int16_t makes Target an "n" property.
    int16_t Target() const { return target; }
    // Temperatures beyond the fan's range are refused with a reason.
    int SetTarget(int16_t value, sd_bus_error* error) {
        // The range is -40 to 125 inclusive. 126 is refused with the message "target 126 is out of
        // range", and target keeps its old value.
        if (value < -40 || value > 125)
            return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "target %d is out of range", value);
        target = value;
        return 0;
    }
    // uint8_t makes Speed a "y" property.
    uint8_t Speed() const { return 42; }
    // No sensor fitted: every read fails.
    int Sensor(double&) const { return -ENODEV; }
    std::string Mode() const { return mode; }
    void SetMode(const std::string& value) { mode = value; }
    std::vector<bool> Probe() const { return {true, false}; }
    std::vector<uint32_t> Limits() const { return {1, 2, 4294967295u}; }
    Reading Latest() const { return {"C", -3}; }
    // The error pointer comes first. The value parameters a and b become the input "it", and the
    // reference parameters sum and text become the output "xs" in that order. For example, 40 plus
    // 5000000000 gives 5000000040 and the text "5000000040".
    int Add(sd_bus_error* error, int32_t a, uint64_t b, int64_t& sum, std::string& text) {
        if (a < 0) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "negative");
        sum = a + static_cast<int64_t>(b);
        text = std::to_string(sum);
        return 0;
    }
    // The const vector of strings becomes the input "as", and the two references become the
    // outputs "q" and "ai". For example, "a", "bcd" and "" give 3 and {1, 3, 0}.
    void Split(const std::vector<std::string>& words, uint16_t& count, std::vector<int32_t>& lengths) const {
        count = static_cast<uint16_t>(words.size());
        for (const auto& w : words) lengths.push_back(static_cast<int32_t>(w.size()));
    }
    void Reset() { ++resets; }
};

class RowsServer : public Korrin::DbusServer {
public:
    explicit RowsServer(sd_event* loop) : DbusServer(kName, kPath, kInterface, false, false, loop) {}
    // Created with the server, before Start. SetUp adds it once the server has started.
    std::shared_ptr<Thermostat> thermostat = std::make_shared<Thermostat>();
};

class KorrinRows : public KorrinServer {
protected:
    // The server is built and started on the loop thread and the thermostat is added to it.
    // BuildVtable and AddObject must both have returned 0 before any test runs.
    void SetUp() override {
        server_ = std::make_unique<Peer<RowsServer>>([&](sd_event* loop) {
            auto made = std::make_unique<RowsServer>(loop);
            if (made->Start() == 0) added_ = made->AddObject(made->thermostat);
            return made;
        });
        ASSERT_EQ((*server_)->thermostat->built, 0);
        ASSERT_EQ(added_, 0);
        bus_ = korrin_test::OpenUserBus();
    }
    // The tests touch the thermostat through this only inside Run, on the loop thread.
    Thermostat& thermostat() { return *(*server_)->thermostat; }

    int added_ = -1;
    std::unique_ptr<Peer<RowsServer>> server_;
    base::Bus bus_;
};

TEST_F(KorrinRows, SignaturesComeFromTheTypes) {
    std::vector<Member> seen = MembersOf(kName, kRowsPath, kRowsInterface);
    auto property = [](const char* name, const char* type, const char* access, const char* emits) {
        return Member{"property", name, {}, type, access, emits};
    };
    // Target's emits-change flag shows no annotation, invalidation shows "invalidates", and a row
    // with no flags shows "false". The properties come first, then the methods, then the signal,
    // in the order BuildVtable was given them.
    std::vector<Member> expected = {
        property("Target", "n", "readwrite", ""),
        property("Speed", "y", "read", "invalidates"),
        property("Sensor", "d", "read", "false"),
        property("Mode", "s", "readwrite", "false"),
        property("Probe", "ab", "read", "false"),
        property("Limits", "au", "read", "false"),
        property("Latest", "(si)", "read", "false"),
        {"method", "Add", {"in:i", "in:t", "out:x", "out:s"}, "", "", ""},
        {"method", "Split", {"in:as", "out:q", "out:ai"}, "", "", ""},
        {"method", "Reset", {}, "", "", ""},
        {"signal", "Alarm", {"i", "s", "b"}, "", "", ""},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(KorrinRows, PropertiesReadAndWriteThroughTheirFunctions) {
    std::string error;
    int16_t target = 0;
    // The type is spelled out so the value travels as "n", the type Target takes.
    EXPECT_EQ(
        sdbus_utils::SetProperty<int16_t>(bus_.get(), kName, kRowsPath, kRowsInterface, "Target", 85, error),
        0);
    EXPECT_EQ(sdbus_utils::GetProperty(bus_.get(), kName, kRowsPath, kRowsInterface, "Target", target, error),
              0);
    EXPECT_EQ(target, 85);

    // A refused value keeps the old one and reaches the caller with its reason.
    EXPECT_LT(
        sdbus_utils::SetProperty<int16_t>(bus_.get(), kName, kRowsPath, kRowsInterface, "Target", 126, error),
        0);
    // The reason SetTarget gave reaches the client in error.
    EXPECT_EQ(error, "target 126 is out of range");
    EXPECT_EQ(sdbus_utils::GetProperty(bus_.get(), kName, kRowsPath, kRowsInterface, "Target", target, error),
              0);
    EXPECT_EQ(target, 85);

    // A failed read must leave the output as it was, so 1.5 is still there afterwards.
    double sensor = 1.5;
    EXPECT_LT(sdbus_utils::GetProperty(bus_.get(), kName, kRowsPath, kRowsInterface, "Sensor", sensor, error),
              0);
    EXPECT_EQ(sensor, 1.5);

    std::vector<uint32_t> limits;
    EXPECT_EQ(sdbus_utils::GetProperty(bus_.get(), kName, kRowsPath, kRowsInterface, "Limits", limits, error),
              0);
    // 4294967295 is the largest uint32_t, and it arrives unchanged.
    EXPECT_EQ(limits, (std::vector<uint32_t>{1, 2, 4294967295u}));
    EXPECT_EQ(sdbus_utils::SetProperty<std::string>(bus_.get(), kName, kRowsPath, kRowsInterface, "Mode",
                                                    "manual", error),
              0);
    std::string mode;
    EXPECT_EQ(sdbus_utils::GetProperty(bus_.get(), kName, kRowsPath, kRowsInterface, "Mode", mode, error), 0);
    EXPECT_EQ(mode, "manual");
}

TEST_F(KorrinRows, MethodsTakeArgumentsAndReplyInOrder) {
    base::Error error;
    base::Message reply;
    // 5000000000 does not fit in 32 bits, so a sum that comes back right shows b travelled as a
    // full "t".
    ASSERT_GE(sd_bus_call_method(bus_.get(), kName, kRowsPath, kRowsInterface, "Add", error.get(),
                                 reply.out(), "it", 40, uint64_t{5000000000}),
              0);
    int64_t sum = 0;
    const char* text = nullptr;
    ASSERT_GT(sd_bus_message_read(reply.get(), "xs", &sum, &text), 0);
    EXPECT_EQ(sum, 5000000040);
    EXPECT_STREQ(text, "5000000040");

    base::Error refused;
    // A negative a makes Add refuse with a named error, and the client gets both its name and its
    // message.
    EXPECT_LT(sd_bus_call_method(bus_.get(), kName, kRowsPath, kRowsInterface, "Add", refused.get(), nullptr,
                                 "it", -1, uint64_t{0}),
              0);
    EXPECT_STREQ(refused.Name(), SD_BUS_ERROR_INVALID_ARGS);
    EXPECT_STREQ(refused.Message(), "negative");

    base::Message split;
    ASSERT_GE(sd_bus_call_method(bus_.get(), kName, kRowsPath, kRowsInterface, "Split", nullptr, split.out(),
                                 "as", 3, "a", "bcd", ""),
              0);
    uint16_t count = 0;
    ASSERT_GT(sd_bus_message_read(split.get(), "q", &count), 0);
    std::vector<int32_t> lengths;
    // The second output is read with the same codec that the rows use for std::vector<int32_t>.
    ASSERT_GT(Korrin::Codec<std::vector<int32_t>>::Read(split.get(), lengths), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(lengths, (std::vector<int32_t>{1, 3, 0}));

    ASSERT_GE(sd_bus_call_method(bus_.get(), kName, kRowsPath, kRowsInterface, "Reset", nullptr, nullptr, ""),
              0);
    int resets = 0;
    // resets is read on the loop thread, where the Reset handler changed it.
    server_->Run([&] { resets = thermostat().resets; });
    EXPECT_EQ(resets, 1);
}

// Keeps one line for each signal: the member name and the signature, then the decoded values.
// Alarm gives its three values. Any other signal is read as PropertiesChanged: the interface, then
// the name of each changed property, then each invalidated name prefixed with "-".
struct Heard {
    std::vector<std::string> what;
    static int Record(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* heard = static_cast<Heard*>(data);
        std::string line = sd_bus_message_get_member(m);
        line += " " + std::string(sd_bus_message_get_signature(m, 1));
        if (line == "Alarm isb") {
            int32_t code = 0;
            const char* text = nullptr;
            int flag = 0;
            sd_bus_message_read(m, "isb", &code, &text, &flag);
            line += " " + std::to_string(code) + " " + text + " " + std::to_string(flag);
        } else {
            const char* interface = nullptr;
            sd_bus_message_read(m, "s", &interface);
            sdbus_utils::TypedPropertyMap changed;
            // The changed dictionary is consumed here, which leaves the message at the array of
            // invalidated names that is entered next.
            sdbus_utils::ParsePropertiesWithType(m, changed);
            for (const auto& entry : changed) line += " " + entry.first;
            const char* invalidated = nullptr;
            sd_bus_message_enter_container(m, 'a', "s");
            while (sd_bus_message_read(m, "s", &invalidated) > 0) line += " -" + std::string(invalidated);
        }
        heard->what.push_back(line);
        return 0;
    }
};

// The listener runs on a loop of its own and matches only signals from kName at the thermostat's
// path.
TEST_F(KorrinRows, SignalsAndChangesCarryTheDeclaredTypes) {
    base::Event loop = korrin_test::NewLoop();
    base::Bus listener = korrin_test::OpenUserBus();
    ASSERT_GE(sd_bus_attach_event(listener.get(), loop.get(), 0), 0);
    Heard heard;
    base::Slot match;
    ASSERT_GE(sd_bus_match_signal(listener.get(), match.out(), kName, kRowsPath, nullptr, nullptr,
                                  Heard::Record, &heard),
              0);
    // A round trip makes sure the match is in place before anything is sent.
    sd_bus_call_method(listener.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus", "GetId", nullptr, nullptr, "");

    int emitted = -1, announced = -1;
    // Both signals are sent from the loop thread, where the thermostat's bus is used.
    server_->Run([&] {
        emitted = thermostat().Emit(Thermostat::Alarm, 7, std::string("hot"), true);
        announced = thermostat().EmitPropertiesChanged({"Target", "Speed"});
    });
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(announced, 0);
    // Pump stops once both signals are recorded, so their order in what is the order they arrived.
    ASSERT_TRUE(korrin_test::Pump(loop.get(), [&] { return heard.what.size() == 2; }));
    EXPECT_EQ(heard.what[0], "Alarm isb 7 hot 1");
    // A property that announces its value travels with it; one that does not is only invalidated.
    EXPECT_EQ(heard.what[1], "PropertiesChanged sa{sv}as Target -Speed");
    sd_bus_detach_event(listener.get());
}

TEST(KorrinRowsTable, RefusesANameTwiceAndAnUnregisteredEmit) {
    sdbus_utils::vtable::Vtable table;
    const Korrin::Signal<uint8_t> twice{"Twice"};
    // Two rows with the same name are refused with -EEXIST, and the table is left unclosed.
    EXPECT_EQ(Korrin::BuildVtable(table, {twice.Row(), twice.Row()}), -EEXIST);
    EXPECT_FALSE(table.Closed());

    Thermostat loose;
    // A thermostat added to no server has no bus, so both kinds of emit are refused with
    // -ENOTCONN.
    EXPECT_EQ(loose.Emit(Thermostat::Alarm, 1, std::string("x"), false), -ENOTCONN);
    EXPECT_EQ(loose.EmitPropertiesChanged({"Target"}), -ENOTCONN);
}

// ---- a row's own answer to a failure ---------------------------------------------------------

// A dial whose reads fail without a reason once it is broken, and whose setter refuses negative
// values with a reason and odd ones without.
class Dial {
public:
    // Once broken, a read returns -EIO and sets no error, which is the bare kind of failure.
    int Value(int32_t& out) const {
        if (broken) return -EIO;
        out = value;
        return 0;
    }
    // A negative value is refused with a named InvalidArgs error. An odd value gets a bare -EDOM.
    // Only an even, non-negative value is stored.
    int SetValue(int32_t v, sd_bus_error* error) {
        if (v < 0) return sd_bus_error_set_const(error, SD_BUS_ERROR_INVALID_ARGS, "negative");
        if (v % 2) return -EDOM;
        value = v;
        return 0;
    }
    // Refuses with a named AccessDenied error while locked, and otherwise allows the write.
    int MayWrite(sd_bus_error* error) const {
        return locked ? sd_bus_error_set_const(error, SD_BUS_ERROR_ACCESS_DENIED, "locked") : 0;
    }
    bool broken = false;
    bool locked = false;
    int32_t value = 8;
};

// A failure can be answered with a message, logged with a line, or both. kBoth does both.
constexpr auto kAnswered = Korrin::Failure::Answer("Dial unreadable");
constexpr auto kLogged = Korrin::Failure::Logged("Dial: value not taken");
constexpr auto kBoth = Korrin::Failure::Answer("Dial unreadable").AndLogged("Dial: value not taken");

struct FailureCase {
    std::string name;
    Korrin::Member row;
    bool read;  // a read of a broken dial, else a write of `value`
    bool text;  // the value arrives as a string where an int32 belongs
    int32_t value;
    int result;         // the handler's result
    std::string error;  // "Name: message", or empty
    std::string log;    // the line logged, or empty
    // Set only in the checked cases, which need MayWrite to refuse.
    bool locked = false;
};

class KorrinRowFailure : public ::testing::TestWithParam<FailureCase> {
protected:
    testbench::PrivateBuses buses_;
};

// dbus-daemon passes no value of the wrong type, so the rows are called here with the message a
// peer on a direct connection could send.
TEST_P(KorrinRowFailure, AnUnnamedFailureGetsTheRowsAnswerANamedOneKeepsItsOwn) {
    const FailureCase& c = GetParam();
    base::Bus bus = korrin_test::OpenUserBus();
    base::Message message;
    // A signal message is the vehicle for the value. A write gets a value appended, then sealed
    // and rewound so the setter reads from the start. A read leaves the message open for the
    // getter to append its reply.
    ASSERT_GE(sd_bus_message_new_signal(bus.get(), message.out(), "/dial", "com.velmora.test.Dial", "Value"),
              0);
    if (!c.read) {
        ASSERT_GE(c.text ? sd_bus_message_append(message.get(), "s", "12")
                         : sd_bus_message_append(message.get(), "i", c.value),
                  0);
        ASSERT_GE(sd_bus_message_seal(message.get(), 1, 0), 0);
        ASSERT_GE(sd_bus_message_rewind(message.get(), 1), 0);
    }
    Dial dial;
    dial.broken = c.read;
    dial.locked = c.locked;
    base::LogCapture log;
    base::Error error;
    // The row's handlers are called directly, with the Dial as userdata, the way sd-bus would call
    // them for that path.
    const int r = c.read ? c.row.get(bus.get(), "/dial", "com.velmora.test.Dial", "Value", message.get(),
                                     &dial, error.get())
                         : c.row.set(bus.get(), "/dial", "com.velmora.test.Dial", "Value", message.get(),
                                     &dial, error.get());
    EXPECT_EQ(r, c.result);
    // An error that is set is compared as "Name: message", and one that is not set is compared as
    // "".
    EXPECT_EQ(error.IsSet() ? std::string(error.Name()) + ": " + error.Message() : "", c.error);
    if (c.log.empty())
        EXPECT_FALSE(log.Contains("Dial"));
    else
        EXPECT_TRUE(log.Contains(c.log));
    // The dial's value changes only after a write that succeeded. Everything else leaves the
    // starting value 8.
    EXPECT_EQ(dial.value, c.result == 0 && !c.read ? c.value : 8);
}

const std::string kFailed = "org.freedesktop.DBus.Error.Failed: ";
const std::string kNegative = "org.freedesktop.DBus.Error.InvalidArgs: negative";
const int kFailedErrno = -EACCES;  // what sd-bus maps org.freedesktop.DBus.Error.Failed to
// A checked row calls MayWrite before reading the value, and kAnswered handles its unnamed
// failures.
const Korrin::Member kChecked =
    Korrin::CheckedProperty<&Dial::Value, &Dial::MayWrite, &Dial::SetValue, &kAnswered>("Value");

// On Property, the third template argument handles write failures and the fourth handles read
// failures, so kBoth in third place leaves a read's -EIO bare. A value of 7 is odd, and its bare
// -EDOM is both answered and logged. The -1 case keeps InvalidArgs and -EINVAL. A locked check
// wins over an unreadable value.
INSTANTIATE_TEST_SUITE_P(
    Rows, KorrinRowFailure,
    ::testing::ValuesIn(std::vector<FailureCase>{
        {"ReadBareErrno", Korrin::ReadOnlyProperty<&Dial::Value>("Value"), true, false, 0, -EIO, "", ""},
        {"ReadAnswered", Korrin::ReadOnlyProperty<&Dial::Value, &kAnswered>("Value"), true, false, 0,
         kFailedErrno, kFailed + "Dial unreadable", ""},
        {"ReadOfAWritableOneAnswered",
         Korrin::Property<&Dial::Value, &Dial::SetValue, nullptr, &kAnswered>("Value"), true, false, 0,
         kFailedErrno, kFailed + "Dial unreadable", ""},
        {"WriteTaken", Korrin::Property<&Dial::Value, &Dial::SetValue, &kBoth>("Value"), false, false, 12, 0,
         "", ""},
        {"UnreadableValueBareErrno", Korrin::Property<&Dial::Value, &Dial::SetValue>("Value"), false, true, 0,
         -ENXIO, "", ""},
        {"UnreadableValueAnswered", Korrin::Property<&Dial::Value, &Dial::SetValue, &kAnswered>("Value"),
         false, true, 0, kFailedErrno, kFailed + "Dial unreadable", ""},
        {"UnreadableValueLogged", Korrin::Property<&Dial::Value, &Dial::SetValue, &kLogged>("Value"), false,
         true, 0, -ENXIO, "", "Dial: value not taken"},
        {"UnnamedRefusalLoggedAndAnswered", Korrin::Property<&Dial::Value, &Dial::SetValue, &kBoth>("Value"),
         false, false, 7, kFailedErrno, kFailed + "Dial unreadable", "Dial: value not taken"},
        {"NamedRefusalKeepsItsError", Korrin::Property<&Dial::Value, &Dial::SetValue, &kBoth>("Value"), false,
         false, -1, -EINVAL, kNegative, ""},
        {"ReadFailureOfAWritableOneIsNotTheWritesOwn",
         Korrin::Property<&Dial::Value, &Dial::SetValue, &kBoth>("Value"), true, false, 0, -EIO, "", ""},
        {"CheckedWriteTaken", kChecked, false, false, 12, 0, "", ""},
        {"CheckedUnreadableValueAnswered", kChecked, false, true, 0, kFailedErrno,
         kFailed + "Dial unreadable", ""},
        {"CheckRefusesBeforeTheValueIsRead", kChecked, false, true, 0, -EACCES,
         "org.freedesktop.DBus.Error.AccessDenied: locked", "", true},
        {"CheckRefusesATakeableValue", kChecked, false, false, 12, -EACCES,
         "org.freedesktop.DBus.Error.AccessDenied: locked", "", true},
    }),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// -1 is the members' usual failure result, not an errno: it reaches the caller as the member's
// failure, not as EPERM's AccessDenied; an errno and a named error keep their own.
class Gauge : public Korrin::DbusObject {
public:
    // Each member fails in its own way. One returns -1, one returns an errno, and one sets a named
    // error and then returns -1. The properties return -1, and one of them has its own answer.
    Gauge() : DbusObject(kGaugePath, kRowsInterface) {
        built =
            Korrin::BuildVtable(vtable, {
                                            Korrin::Method<&Gauge::Calibrate>("Calibrate"),
                                            Korrin::Method<&Gauge::Zero>("Zero"),
                                            Korrin::Method<&Gauge::Lock>("Lock"),
                                            Korrin::Property<&Gauge::Level, &Gauge::SetLevel>("Level"),
                                            Korrin::ReadOnlyProperty<&Gauge::Level, &kAnswered>("Answered"),
                                        });
    }
    static constexpr const char* kGaugePath = "/com/velmora/test/Server/gauge";
    int built = -1;

private:
    // Returns -1, which reaches the client as Failed with the text "Calibrate failed".
    int Calibrate() { return -1; }
    // A real errno keeps its own error, so the client gets IOError with the system's text.
    int Zero() { return -EIO; }
    // The named error set here wins over the -1 that follows it.
    int Lock(sd_bus_error* error) {
        sd_bus_error_set_const(error, SD_BUS_ERROR_ACCESS_DENIED, "locked");
        return -1;
    }
    int Level(int32_t&) const { return -1; }
    int SetLevel(int32_t) { return -1; }
};

struct ResultCase {
    std::string name;
    std::function<int(sd_bus*, sd_bus_error*)> call;
    std::string error;  // "Name: message"
};

class KorrinMemberResult : public KorrinServer, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(KorrinMemberResult, MinusOneIsTheMembersFailureAnErrnoKeepsItsOwn) {
    int added = -1;
    // Built on the test thread. BuildVtable must have succeeded before the server adds the object.
    auto gauge = std::make_shared<Gauge>();
    ASSERT_EQ(gauge->built, 0);
    Peer<Korrin::DbusServer> server([&](sd_event* loop) {
        auto made = std::make_unique<Korrin::DbusServer>(kName, kPath, kInterface, false, false, loop);
        if (made->Start() == 0) added = made->AddObject(gauge);
        return made;
    });
    ASSERT_EQ(added, 0);
    base::Bus bus = korrin_test::OpenUserBus();
    base::Error error;
    EXPECT_LT(GetParam().call(bus.get(), error.get()), 0);
    EXPECT_EQ(error.IsSet() ? std::string(error.Name()) + ": " + error.Message() : "", GetParam().error);
}

int CallGauge(sd_bus* bus, sd_bus_error* error, const char* member) {
    return sd_bus_call_method(bus, kName, Gauge::kGaugePath, kRowsInterface, member, error, nullptr, "");
}
// Reads the property as an "i". Only the result and the error are looked at.
int ReadGauge(sd_bus* bus, sd_bus_error* error, const char* property) {
    base::Message reply;
    return sd_bus_get_property(bus, kName, Gauge::kGaugePath, kRowsInterface, property, error, reply.out(),
                               "i");
}

// Where a row has its own answer, that answer's text replaces "Level failed" for the same -1.
INSTANTIATE_TEST_SUITE_P(
    Results, KorrinMemberResult,
    ::testing::ValuesIn(std::vector<ResultCase>{
        {"MethodMinusOne", [](sd_bus* b, sd_bus_error* e) { return CallGauge(b, e, "Calibrate"); },
         kFailed + "Calibrate failed"},
        {"MethodErrno", [](sd_bus* b, sd_bus_error* e) { return CallGauge(b, e, "Zero"); },
         "org.freedesktop.DBus.Error.IOError: Input/output error"},
        {"MethodNamedError", [](sd_bus* b, sd_bus_error* e) { return CallGauge(b, e, "Lock"); },
         "org.freedesktop.DBus.Error.AccessDenied: locked"},
        {"ReadMinusOne", [](sd_bus* b, sd_bus_error* e) { return ReadGauge(b, e, "Level"); },
         kFailed + "Level failed"},
        {"ReadMinusOneOfARowWithItsAnswer",
         [](sd_bus* b, sd_bus_error* e) { return ReadGauge(b, e, "Answered"); }, kFailed + "Dial unreadable"},
        {"WriteMinusOne",
         [](sd_bus* b, sd_bus_error* e) {
             return sd_bus_set_property(b, kName, Gauge::kGaugePath, kRowsInterface, "Level", e, "i", 3);
         },
         kFailed + "Level failed"},
    }),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return info.param.name; });

// Rows over a held object reach that object, not the one they are registered with.
struct Console {
    // The Dial is held through a unique_ptr. A Through<&Console::dial> row receives the Console as
    // userdata and calls the Dial it points to.
    std::unique_ptr<Dial> dial = std::make_unique<Dial>();
};

TEST(KorrinThrough, RowsReachTheHeldObject) {
    testbench::PrivateBuses buses;
    base::Bus bus = korrin_test::OpenUserBus();
    const Korrin::Member row =
        Korrin::Through<&Console::dial>::Property<&Dial::Value, &Dial::SetValue>("Value");
    Console console;
    base::Message value;
    ASSERT_GE(sd_bus_message_new_signal(bus.get(), value.out(), "/dial", "com.velmora.test.Dial", "Value"),
              0);
    ASSERT_GE(sd_bus_message_append(value.get(), "i", 12), 0);
    ASSERT_GE(sd_bus_message_seal(value.get(), 1, 0), 0);
    ASSERT_GE(sd_bus_message_rewind(value.get(), 1), 0);
    base::Error error;
    EXPECT_EQ(
        row.set(bus.get(), "/dial", "com.velmora.test.Dial", "Value", value.get(), &console, error.get()), 0);
    // The write reached the held Dial, not the Console that was registered.
    EXPECT_EQ(console.dial->value, 12);

    // The value is set directly. The getter's reply is then sealed and rewound so the test can
    // read back what it appended.
    console.dial->value = 4;
    base::Message reply;
    ASSERT_GE(sd_bus_message_new_signal(bus.get(), reply.out(), "/dial", "com.velmora.test.Dial", "Value"),
              0);
    EXPECT_GE(
        row.get(bus.get(), "/dial", "com.velmora.test.Dial", "Value", reply.get(), &console, error.get()), 0);
    int32_t read = 0;
    ASSERT_GE(sd_bus_message_seal(reply.get(), 2, 0), 0);
    ASSERT_GE(sd_bus_message_rewind(reply.get(), 1), 0);
    ASSERT_GT(sd_bus_message_read(reply.get(), "i", &read), 0);
    EXPECT_EQ(read, 4);
}

// ---- Objects that come and go, under the service's object manager -----------------------------

using Presence = Korrin::DbusObject::Presence;
const char* const kLampPath = "/com/velmora/test/Server/lamp";
const char* const kSparePath = "/com/velmora/test/Server/spare";
const char* const kLampInterface = "com.velmora.test.Lamp";

// Level always reads 7. How the object announces itself depends only on the presence passed to
// DbusObject.
class Lamp : public Korrin::DbusObject {
public:
    Lamp(const char* path, Presence presence) : DbusObject(path, kLampInterface, presence) {
        Korrin::BuildVtable(vtable, {Korrin::ReadOnlyProperty<&Lamp::Level>("Level")});
    }

private:
    int32_t Level() const { return 7; }
};

struct PresenceCase {
    const char* label;
    const char* objectManagerPath;  // the server's; empty: none
    Presence presence;
    std::vector<std::string> heard;        // by a client of the service, in order
    std::vector<std::string> heardAtStop;  // once the server stops
};

// These build the recorder's text for the lamp interface's ObjectManager signals, with Added also
// showing the Level=7 it carries.
std::string Added(const char* path) {
    return "InterfacesAdded(" + std::string(path) + ",[" + kLampInterface + "=[Level=7]])";
}
std::string Removed(const char* path) {
    return "InterfacesRemoved(" + std::string(path) + ",[" + kLampInterface + "])";
}

class KorrinPresence : public KorrinServer, public ::testing::WithParamInterface<PresenceCase> {};

// The lamp is added to the server, withdrawn and registered again; a spare comes and is dropped;
// then the server stops with the lamp added. Only an Announced object under an object manager
// says anything, and GetManagedObjects answers only where the server keeps a manager.
TEST_P(KorrinPresence, AnAnnouncedObjectTellsTheObjectManagerWhenItComesAndGoes) {
    const PresenceCase& c = GetParam();
    // Only ObjectManager signals and the "Done" marker are kept, so any other traffic from the
    // service cannot shift the order compared below.
    testbench::SignalRecorder recorder(kName, [](const testbench::RecordedSignal& s) {
        return s.interface == "org.freedesktop.DBus.ObjectManager" || s.member == "Done";
    });
    // The lamp is made outside the server's scope, so it outlives the server's Stop and Peer's
    // teardown.
    auto lamp = std::make_shared<Lamp>(kLampPath, c.presence);
    {
        Peer<Korrin::DbusServer> server([&](sd_event* loop) {
            auto made = std::make_unique<Korrin::DbusServer>(kName, kPath, kInterface, false, false, loop,
                                                             c.objectManagerPath);
            EXPECT_EQ(made->Start(), 0);
            return made;
        });
        server.Run([&] {
            EXPECT_EQ(server->AddObject(lamp), 0);
            // The lamp is withdrawn and registered again, which makes the second Added in the
            // announced cases.
            lamp->Unregister();
            EXPECT_EQ(lamp->Register(server->GetBus()), 0);
            // The spare is registered and then destroyed. The Removed that follows shows that
            // destroying a registered object announces that it is gone.
            auto spare = std::make_unique<Lamp>(kSparePath, c.presence);
            EXPECT_EQ(spare->Register(server->GetBus()), 0);
            spare.reset();
            // Done marks the end of this batch, and recorder.Until waits for it, so every earlier
            // signal has arrived by the time they are compared.
            EXPECT_GE(sd_bus_emit_signal(server->GetBus(), kPath, kInterface, "Done", ""), 0);
        });
        std::vector<std::string> expected = c.heard;
        expected.push_back("Done()");
        EXPECT_EQ(recorder.Until("Done()"), expected);

        base::Bus client = korrin_test::OpenUserBus();
        base::Message reply;
        base::Error error;
        // With no manager configured, the call goes to kPath and must fail.
        const char* manager = *c.objectManagerPath ? c.objectManagerPath : kPath;
        const int listed =
            sd_bus_call_method(client.get(), kName, manager, "org.freedesktop.DBus.ObjectManager",
                               "GetManagedObjects", error.get(), reply.out(), "");
        if (*c.objectManagerPath) {
            ASSERT_GE(listed, 0) << error.Name();
            // Besides the lamp interface, the listed object shows the standard Peer,
            // Introspectable and Properties interfaces with no properties.
            EXPECT_EQ(testbench::FormatArguments(reply.get()),
                      "[" + std::string(kLampPath) +
                          "=[org.freedesktop.DBus.Peer=[],org.freedesktop.DBus.Introspectable=[],"
                          "org.freedesktop.DBus.Properties=[]," +
                          kLampInterface + "=[Level=7]]]");
        } else {
            EXPECT_LT(listed, 0);
        }
        // On the loop: once the loop has ended, sd-bus has closed the connection and nobody is
        // left to tell.
        server.Run([&] { server->Stop(); });
    }
    // In the announced cases, stopping with the lamp still added sends one Removed for it. The
    // other cases expect nothing.
    if (!c.heardAtStop.empty()) {
        EXPECT_EQ(recorder.Until(c.heardAtStop.back()), c.heardAtStop);
    }
}

// A manager higher up the path hears the same signals. A Listed object appears in
// GetManagedObjects but sends nothing, and an Announced object without a manager sends nothing.
INSTANTIATE_TEST_SUITE_P(
    Presences, KorrinPresence,
    ::testing::Values(PresenceCase{"announced_under_the_manager",
                                   kPath,
                                   Presence::Announced,
                                   {Added(kLampPath), Removed(kLampPath), Added(kLampPath), Added(kSparePath),
                                    Removed(kSparePath)},
                                   {Removed(kLampPath)}},
                      PresenceCase{"announced_under_a_manager_above",
                                   "/com/velmora",
                                   Presence::Announced,
                                   {Added(kLampPath), Removed(kLampPath), Added(kLampPath), Added(kSparePath),
                                    Removed(kSparePath)},
                                   {Removed(kLampPath)}},
                      PresenceCase{"listed_under_the_manager", kPath, Presence::Listed, {}, {}},
                      PresenceCase{"announced_without_a_manager", "", Presence::Announced, {}, {}}),
    [](const ::testing::TestParamInfo<PresenceCase>& info) { return info.param.label; });

// A call that reaches a service while its start blocks on the name request is read ahead and
// queued by sd-bus; the loop answers it by itself, with nobody processing the bus by hand.
TEST_F(KorrinServer, TheLoopAnswersACallReadAheadWhileTheNameWasRequested) {
    // The lamp is registered on the served connection before the Service exists. The call to it is
    // then sent to that connection's unique name.
    base::Event loop = korrin_test::NewLoop();
    base::Bus served = korrin_test::OpenUserBus();
    const char* unique = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(served.get(), &unique), 0);
    Lamp lamp(kLampPath, Presence::Listed);
    ASSERT_EQ(lamp.Register(served.get()), 0);

    base::Bus client = korrin_test::OpenUserBus();
    int32_t level = 0;
    base::Slot pending;
    // The async Get goes to the unique name. Its callback stores Level into level only when the
    // reply is not an error.
    ASSERT_GE(sd_bus_call_method_async(
                  client.get(), pending.out(), unique, kLampPath, "org.freedesktop.DBus.Properties", "Get",
                  [](sd_bus_message* m, void* out, sd_bus_error*) {
                      if (!sd_bus_message_is_method_error(m, nullptr))
                          sd_bus_message_read(m, "v", "i", static_cast<int32_t*>(out));
                      return 0;
                  },
                  &level, "ss", kLampInterface, "Level"),
              0);
    // The bus daemon answers the ping only once it has routed the call before it.
    ASSERT_GE(sd_bus_call_method(client.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, ""),
              0);

    // Start on the served bus blocks while it requests the name. During that request sd-bus reads
    // the queued Get, which the loop has to answer afterwards.
    Korrin::Service service({kName, loop.get(), 0, {}});
    ASSERT_EQ(service.Start(served.get()), 0);
    // Each turn processes the client so that its reply callback can run. A level of 7 shows the
    // loop answered the Get that was read ahead.
    EXPECT_TRUE(korrin_test::Pump(loop.get(), [&] {
        while (sd_bus_process(client.get(), nullptr) > 0) {
        }
        return level == 7;
    }));
}

}  // namespace
