#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BusTestSupport.h"
#include "base/Log.h"
#include "korrin/DbusListener.h"
#include "korrin/OwnerSignals.h"
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"

namespace {

using testbench::cases::operator<<;

const char* const kOwner = "com.velmora.test.Owner";
const char* const kInterface = "com.velmora.test.Signals";

// A connection that sends signals, optionally under a bus name it owns.
class Sender {
public:
    explicit Sender(const char* name = nullptr) : bus_(korrin_test::OpenUserBus()) {
        if (name) Take(name);
    }
    void Take(const char* name) {
        if (sd_bus_request_name(bus_.get(), name, 0) < 0) throw std::runtime_error("name refused");
    }
    void Release(const char* name) { sd_bus_release_name(bus_.get(), name); }
    // Broadcast, or with a destination: addressed to that connection alone, which the bus
    // delivers whatever the receiver's match rules say of the sender.
    void Emit(const char* path, const char* member, const char* text, const char* destination = nullptr) {
        Send(path, kInterface, member, destination,
             [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", text); });
    }
    // The bus's own signal that `name` went from `before` to `after`, sent by this connection.
    void ForgeOwnerChange(const char* destination, const char* name, const std::string& before,
                          const std::string& after) {
        Send("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged", destination,
             [&](sd_bus_message* m) {
                 return sd_bus_message_append(m, "sss", name, before.c_str(), after.c_str());
             });
    }
    sd_bus* Bus() const { return bus_.get(); }
    std::string Unique() const {
        const char* unique = nullptr;
        sd_bus_get_unique_name(bus_.get(), &unique);
        return unique ? unique : "";
    }

private:
    void Send(const char* path, const char* interface, const char* member, const char* destination,
              const std::function<int(sd_bus_message*)>& append) {
        base::Message m;
        if (sd_bus_message_new_signal(bus_.get(), m.out(), path, interface, member) < 0 ||
            (destination && sd_bus_message_set_destination(m.get(), destination) < 0) ||
            append(m.get()) < 0 || sd_bus_send(bus_.get(), m.get(), nullptr) < 0)
            throw std::runtime_error("signal not sent");
        // A round trip: dbus-daemon has routed the signal before it answers.
        sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetId", nullptr, nullptr, "");
    }

    base::Bus bus_;
};

struct Received {
    std::vector<std::string> texts;
};

int Record(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* text = nullptr;
    int r = sd_bus_message_read(m, "s", &text);
    if (r < 0) return r;
    static_cast<Received*>(userdata)->texts.push_back(std::string(text) + "@" + sd_bus_message_get_path(m));
    return r;  // positive, as clients pass on their read result
}

const Korrin::Signal<std::string> kPing{"Ping"};
const Korrin::Signal<std::string> kEnd{"End"};

// The typed listener's form of Record.
auto Keep(Received& received) {
    return [&received](const Korrin::SignalOrigin& origin, const std::string& text) {
        received.texts.push_back(text + "@" + origin.path);
    };
}

class KorrinListener : public ::testing::Test {
protected:
    testbench::PrivateBuses buses_;
    base::Event loop_ = korrin_test::NewLoop();
};

struct PathCase {
    const char* label;
    const char* path;
    std::vector<std::string> expected;
};

class KorrinSenderAndPath : public KorrinListener, public ::testing::WithParamInterface<PathCase> {};

// Only the owner of the sender name gets through; an empty path matches every path.
TEST_P(KorrinSenderAndPath, DeliversOnlyTheOwnersSignals) {
    const PathCase& c = GetParam();
    Korrin::DbusListener listener(loop_.get());
    Received received;
    ASSERT_EQ(listener.Connect(), 0);
    ASSERT_EQ(listener.Listen({kOwner, c.path, kInterface}, kPing, Keep(received)), 0);

    Sender owner(kOwner);
    Sender rogue;
    rogue.Emit("/com/velmora/test/b", "Ping", "rogue");
    owner.Emit("/com/velmora/test/b", "Ping", "owner");
    owner.Emit("/com/velmora/test/c", "Ping", "owner");
    owner.Emit("/com/velmora/test/b", "Other", "owner");
    owner.Emit("/com/velmora/test/b", "Ping", "last");

    ASSERT_TRUE(korrin_test::Pump(loop_.get(), [&] {
        return !received.texts.empty() && received.texts.back() == "last@/com/velmora/test/b";
    }));
    EXPECT_EQ(received.texts, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, KorrinSenderAndPath,
                         ::testing::Values(PathCase{"any_path",
                                                    "",
                                                    {"owner@/com/velmora/test/b", "owner@/com/velmora/test/c",
                                                     "last@/com/velmora/test/b"}},
                                           PathCase{
                                               "one_path",
                                               "/com/velmora/test/b",
                                               {"owner@/com/velmora/test/b", "last@/com/velmora/test/b"}}),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.label; });

std::string UniqueOf(const Korrin::DbusListener& listener) {
    const char* unique = nullptr;
    sd_bus_get_unique_name(listener.GetBus(), &unique);
    return unique ? unique : "";
}

// The bus filters by match rule only what is broadcast: a signal addressed to the listener's own
// connection arrives from anyone, and only the listener can tell the owner's from the others.
TEST_F(KorrinListener, AddressedSignalsCountOnlyFromTheOwner) {
    base::LogCapture log;
    Korrin::DbusListener listener(loop_.get());
    Received received;
    ASSERT_EQ(listener.Connect(), 0);
    ASSERT_EQ(listener.Listen({kOwner, "", kInterface}, kPing, Keep(received)), 0);
    const std::string me = UniqueOf(listener);

    Sender owner(kOwner);
    Sender rogue;
    rogue.Emit("/com/velmora/test/b", "Ping", "forged", me.c_str());
    owner.Emit("/com/velmora/test/b", "Ping", "addressed", me.c_str());
    rogue.Emit("/com/velmora/test/b", "Ping", "forged", me.c_str());
    owner.Emit("/com/velmora/test/b", "Ping", "broadcast");
    ASSERT_TRUE(korrin_test::Pump(loop_.get(), [&] { return received.texts.size() >= 2; }));
    EXPECT_EQ(received.texts,
              (std::vector<std::string>{"addressed@/com/velmora/test/b", "broadcast@/com/velmora/test/b"}));
    // The first drop in full, the second only counted until its second is over.
    EXPECT_EQ(log.Count("Korrin::DbusListener: dropped " + std::string(kInterface) + ".Ping from " +
                        rogue.Unique() + ": the signals of " + kOwner + " come from " + owner.Unique()),
              1u);
}

// The owner is followed from the moment of the subscription: nobody before the name is taken,
// then whoever holds it; a NameOwnerChanged that does not come from the bus changes nothing.
TEST_F(KorrinListener, ANewOwnerIsBelievedAndTheOldOneNoLonger) {
    Korrin::DbusListener listener(loop_.get());
    Received received;
    Sender first;
    Sender second;
    Sender rogue;
    ASSERT_EQ(listener.Connect(), 0);
    ASSERT_EQ(listener.Listen({kOwner, "", kInterface}, kPing, Keep(received)), 0);
    const std::string me = UniqueOf(listener);
    const char* path = "/com/velmora/test/b";

    first.Emit(path, "Ping", "unowned", me.c_str());
    first.Take(kOwner);
    first.Emit(path, "Ping", "first", me.c_str());
    rogue.ForgeOwnerChange(me.c_str(), kOwner, first.Unique(), rogue.Unique());
    rogue.Emit(path, "Ping", "rogue", me.c_str());
    first.Release(kOwner);
    second.Take(kOwner);
    first.Emit(path, "Ping", "old", me.c_str());
    second.Emit(path, "Ping", "second", me.c_str());

    ASSERT_TRUE(korrin_test::Pump(loop_.get(), [&] {
        return !received.texts.empty() && received.texts.back() == "second@/com/velmora/test/b";
    }));
    EXPECT_EQ(received.texts,
              (std::vector<std::string>{"first@/com/velmora/test/b", "second@/com/velmora/test/b"}));
}

// A unique name or the bus itself is compared as it stands; a text that is no bus name is refused
// before it reaches a match rule.
TEST_F(KorrinListener, SendersThatAreNoWellKnownName) {
    Sender named;
    Sender rogue;
    Korrin::OwnerSignals matches("test", loop_.get());
    base::Bus bus = korrin_test::OpenUserBus();
    Received received;
    for (const char* bad : {"com", "com..velmora", "com.velmora'", ":", "com.1velmora", "com.velmora,x"})
        EXPECT_EQ(matches.Add(bus.get(), bad, "", kInterface, "Ping", Record, &received), -EINVAL) << bad;
    ASSERT_EQ(matches.Add(bus.get(), named.Unique(), "", kInterface, "Ping", Record, &received), 0);
    EXPECT_EQ(matches.OwnerOf(named.Unique()), named.Unique());
    ASSERT_EQ(matches.Add(bus.get(), "org.freedesktop.DBus", "", kInterface, "Ping", Record, &received), 0);
    EXPECT_EQ(matches.OwnerOf("org.freedesktop.DBus"), "org.freedesktop.DBus");
    base::Bus other = korrin_test::OpenUserBus();
    EXPECT_EQ(matches.Add(other.get(), named.Unique(), "", kInterface, "Ping", Record, &received), -EINVAL);
    ASSERT_GE(sd_bus_attach_event(bus.get(), loop_.get(), 0), 0);

    const char* me = nullptr;
    sd_bus_get_unique_name(bus.get(), &me);
    rogue.Emit("/com/velmora/test/b", "Ping", "rogue", me);
    named.Emit("/com/velmora/test/b", "Ping", "named", me);
    ASSERT_TRUE(korrin_test::Pump(loop_.get(), [&] { return !received.texts.empty(); }));
    EXPECT_EQ(received.texts, std::vector<std::string>{"named@/com/velmora/test/b"});
    matches.Clear();
    sd_bus_detach_event(bus.get());
}

TEST_F(KorrinListener, ResultsAreZeroOrANegativeErrno) {
    Korrin::DbusListener listener(loop_.get());
    Received received;
    EXPECT_EQ(listener.Disconnect(), 0);
    // Listening connects first.
    EXPECT_EQ(listener.Listen({kOwner, "", kInterface}, kPing, Keep(received)), 0);
    EXPECT_TRUE(listener.IsConnected());
    EXPECT_EQ(listener.Connect(), 0);
    EXPECT_EQ(listener.Connect(), 0);
    EXPECT_EQ(listener.Listen({"", "", kInterface}, kPing, Keep(received)), -EINVAL);
    EXPECT_EQ(listener.Listen(Korrin::SignalSubscription{{kOwner, "", kInterface}, "Ping", nullptr, nullptr}),
              -EINVAL);
    EXPECT_EQ(listener.Listen({kOwner, "", kInterface}, kPing, Keep(received)), 0);
    EXPECT_EQ(listener.Disconnect(), 0);
    EXPECT_FALSE(listener.IsConnected());
    EXPECT_EQ(listener.Disconnect(), 0);

    // Without a loop the connection is opened and left to its owner to process.
    Korrin::DbusListener unattached(nullptr);
    EXPECT_EQ(unattached.ListenSignals({}), 0);
    EXPECT_TRUE(unattached.IsConnected());
    EXPECT_EQ(unattached.Listen({kOwner, "", kInterface}, kPing, Keep(received)), 0);
}

// A connector is on the bus it was made for: the system bus's clients (timedated, networkd) open
// no connection of their own.
TEST_F(KorrinListener, AConnectorConnectsToTheBusItWasMadeFor) {
    const struct {
        const char* label;
        Korrin::BusKind kind;
        const std::string& address;
    } cases[] = {{"user", Korrin::BusKind::User, buses_.UserAddress()},
                 {"system", Korrin::BusKind::System, buses_.SystemAddress()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Korrin::DbusConnector connector(loop_.get(), c.kind);
        ASSERT_EQ(connector.Connect(), 0);
        const char* address = nullptr;
        ASSERT_GE(sd_bus_get_address(connector.GetBus(), &address), 0);
        EXPECT_EQ(std::string(address), c.address);
    }
}

// Something in front of the listener base, so a client's `this` and its DbusListener* differ.
struct Padding {
    virtual ~Padding() = default;
    long padding[4] = {};
};

class Client : public Padding, public Korrin::DbusListener {
public:
    explicit Client(sd_event* loop) : DbusListener(loop) {
        auto keep = [this](const std::string& text) { texts.push_back(text); };
        subscriptions["Ping"] = Korrin::Subscription({kOwner, "", kInterface}, kPing, keep);
        subscriptions["Pong"] =
            Korrin::Subscription({kOwner, "/com/velmora/test/b", kInterface}, kPong, keep);
    }
    std::vector<std::string> texts;

private:
    static inline const Korrin::Signal<std::string> kPing{"Ping"};
    static inline const Korrin::Signal<std::string> kPong{"Pong"};
};

TEST_F(KorrinListener, ListenSignalsSubscribesTheNamedEntriesOnce) {
    Client client(loop_.get());
    EXPECT_EQ(client.ListenSignals({"Ping", "Nope", "Ping"}), -ENOENT);
    EXPECT_TRUE(client.IsConnected());

    Sender owner(kOwner);
    owner.Emit("/com/velmora/test/b", "Pong", "unsubscribed");
    owner.Emit("/com/velmora/test/b", "Ping", "ping");
    owner.Emit("/com/velmora/test/b", "Ping", "end");
    ASSERT_TRUE(korrin_test::Pump(loop_.get(),
                                  [&] { return !client.texts.empty() && client.texts.back() == "end"; }));
    EXPECT_EQ(client.texts, (std::vector<std::string>{"ping", "end"}));

    // A new connection starts without subscriptions.
    client.Disconnect();
    client.texts.clear();
    EXPECT_EQ(client.ListenSignals({"Pong"}), 0);
    EXPECT_EQ(client.ListenSignals({"Pong"}), -EALREADY);
    owner.Emit("/com/velmora/test/b", "Ping", "ping");
    owner.Emit("/com/velmora/test/b", "Pong", "pong");
    ASSERT_TRUE(korrin_test::Pump(loop_.get(), [&] { return !client.texts.empty(); }));
    EXPECT_EQ(client.texts, (std::vector<std::string>{"pong"}));
}

// A typed signal reaches its callback decoded, in full or only its leading arguments, with its
// origin when asked for; one whose arguments do not decode reaches nobody and says which argument
// failed, once however often it comes.
TEST_F(KorrinListener, TypedSignalsArriveDecodedOrNotAtAll) {
    struct Case {
        const char* what;
        std::function<int(sd_bus_message*)> append;
        std::vector<std::string> expected;  // what the callbacks got, in order
        std::vector<std::string> unread;    // argument index and errno of the failures reported
    };
    const std::vector<Case> cases = {
        {"all three arguments",
         [](sd_bus_message* m) {
             return sd_bus_message_append(m, "sia{sv}", "one", 7, 1, "Mode", "s", "auto");
         },
         {"full:one,7,Mode", "leading:one", "origin:/com/velmora/test/b:one,7"},
         {}},
        {"more than the signal declares",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "sia{sv}b", "two", 8, 0, 1); },
         {"full:two,8,", "leading:two", "origin:/com/velmora/test/b:two,8"},
         {}},
        {"the last one missing: only the callbacks that read it lose the signal",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "si", "three", 9); },
         {"leading:three", "origin:/com/velmora/test/b:three,9"},
         {"2:" + std::to_string(-ENXIO)}},
        {"the second of another type",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", "four", "9"); },
         {"leading:four"},
         {"1:" + std::to_string(-ENXIO)}},
        {"the first of another type, twice",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 5); },
         {},
         {"0:" + std::to_string(-ENXIO)}},
    };
    static const Korrin::Signal<std::string, int32_t, sdbus_utils::PropertyMap> kChanged{"Changed"};
    const Korrin::SignalMatch match{kOwner, "", kInterface};

    Sender owner(kOwner);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Korrin::DbusListener listener(loop_.get());
        std::vector<std::string> got, unread;
        ASSERT_EQ(listener.Listen(
                      match, kChanged,
                      [&](const std::string& text, int32_t number, const sdbus_utils::PropertyMap& changed) {
                          std::string names;
                          for (const auto& entry : changed) names += entry.first;
                          got.push_back("full:" + text + "," + std::to_string(number) + "," + names);
                      },
                      [&](size_t argument, int r) {
                          unread.push_back(std::to_string(argument) + ":" + std::to_string(r));
                      }),
                  0);
        ASSERT_EQ(listener.Listen(match, kChanged,
                                  [&](const std::string& text) { got.push_back("leading:" + text); }),
                  0);
        ASSERT_EQ(listener.Listen(
                      match, kChanged,
                      [&](const Korrin::SignalOrigin& origin, const std::string& text, int32_t number) {
                          got.push_back("origin:" + origin.path + ":" + text + "," + std::to_string(number));
                      }),
                  0);
        Received end;
        ASSERT_EQ(listener.Listen(match, kEnd, Keep(end)), 0);
        for (int i = 0; i < 2; ++i) {
            base::Message m;
            ASSERT_GE(
                sd_bus_message_new_signal(owner.Bus(), m.out(), "/com/velmora/test/b", kInterface, "Changed"),
                0);
            ASSERT_GE(c.append(m.get()), 0);
            ASSERT_GE(sd_bus_send(owner.Bus(), m.get(), nullptr), 0);
        }
        owner.Emit("/com/velmora/test/b", "End", "end");
        ASSERT_TRUE(korrin_test::Pump(loop_.get(), [&] { return !end.texts.empty(); }));
        // Each callback gets both signals; in which order the callbacks of one signal run is the bus's.
        std::vector<std::string> expected;
        for (int i = 0; i < 2; ++i) expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
        EXPECT_EQ(unread, c.unread);
    }
}

// Without a text of its own, a signal that does not decode is logged by the layer: once in full,
// then counted.
TEST_F(KorrinListener, AnUndecodableSignalIsLoggedOnceInFull) {
    base::LogCapture log;
    static const Korrin::Signal<int32_t> kNumber{"Ping"};
    Korrin::DbusListener listener(loop_.get());
    int numbers = 0;
    ASSERT_EQ(listener.Listen({kOwner, "", kInterface}, kNumber, [&](int32_t) { ++numbers; }), 0);
    Received end;
    ASSERT_EQ(listener.Listen({kOwner, "", kInterface}, kEnd, Keep(end)), 0);
    Sender owner(kOwner);
    owner.Emit("/com/velmora/test/b", "Ping", "not a number");
    owner.Emit("/com/velmora/test/b", "Ping", "nor this");
    owner.Emit("/com/velmora/test/b", "End", "end");
    ASSERT_TRUE(korrin_test::Pump(loop_.get(), [&] { return !end.texts.empty(); }));
    EXPECT_EQ(numbers, 0);
    EXPECT_EQ(log.Count("Korrin::DbusListener: dropped Ping from " + owner.Unique() +
                        ": argument 0 does not decode (s)"),
              1u);
}

int Throw(sd_bus_message*, void*, sd_bus_error*) {
    throw std::runtime_error("slot failed");
}

// One subscription that throws and one that answers positive (as a read result does) must not
// keep the signal from the others, now or later.
TEST_F(KorrinListener, OneCallbackNeverHidesOrStopsAnother) {
    base::LogCapture log;
    Korrin::OwnerSignals matches("test", loop_.get());
    base::Bus bus = korrin_test::OpenUserBus();
    Received first, second;
    ASSERT_EQ(matches.Add(bus.get(), kOwner, "", kInterface, "Ping", Throw, nullptr), 0);
    ASSERT_EQ(matches.Add(bus.get(), kOwner, "", kInterface, "Ping", Record, &first), 0);
    ASSERT_EQ(matches.Add(bus.get(), kOwner, "/com/velmora/test/b", kInterface, "Ping", Record, &second), 0);
    ASSERT_GE(sd_bus_attach_event(bus.get(), loop_.get(), 0), 0);

    Sender owner(kOwner);
    owner.Emit("/com/velmora/test/b", "Ping", "one");
    owner.Emit("/com/velmora/test/b", "Ping", "two");
    ASSERT_TRUE(
        korrin_test::Pump(loop_.get(), [&] { return first.texts.size() == 2 && second.texts.size() == 2; }));
    EXPECT_EQ(log.Count("threw: slot failed"), 2u);
    matches.Clear();
    sd_bus_detach_event(bus.get());
}

TEST_F(KorrinListener, ALostBusEndsTheLoopWithAFailure) {
    Korrin::DbusListener listener(loop_.get());
    ASSERT_EQ(listener.Connect(), 0);
    buses_.User().Stop();
    ASSERT_TRUE(
        korrin_test::Pump(loop_.get(), [&] { return sd_event_get_state(loop_.get()) == SD_EVENT_FINISHED; }));
    int code = 0;
    ASSERT_GE(sd_event_get_exit_code(loop_.get(), &code), 0);
    EXPECT_EQ(code, -ENOTCONN);
    EXPECT_EQ(listener.Disconnect(), 0);
}

}  // namespace
