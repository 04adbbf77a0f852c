#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BusTestSupport.h"
#include "base/Log.h"
#include "korrin/DbusListener.h"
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
        if (name && sd_bus_request_name(bus_.get(), name, 0) < 0) throw std::runtime_error("name refused");
    }
    void Emit(const char* path, const char* member, const char* text) {
        sd_bus_emit_signal(bus_.get(), path, kInterface, member, "s", text);
        // A round trip: dbus-daemon has routed the signal before it answers.
        sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetId", nullptr, nullptr, "");
    }

private:
    Korrin::Bus bus_;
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

class KorrinListener : public ::testing::Test {
protected:
    testbench::PrivateBuses buses_;
    Korrin::Event loop_ = korrin_test::NewLoop();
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
    ASSERT_EQ(listener.ListenSignal(kOwner, c.path, kInterface, "Ping", Record, &received), 0);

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

TEST_F(KorrinListener, ResultsAreZeroOrANegativeErrno) {
    Korrin::DbusListener listener(loop_.get());
    Received received;
    EXPECT_EQ(listener.Disconnect(), 0);
    EXPECT_EQ(listener.ListenSignal(kOwner, "", kInterface, "Ping", Record, &received), -ENOTCONN);
    EXPECT_EQ(listener.Connect(), 0);
    EXPECT_EQ(listener.Connect(), 0);
    EXPECT_EQ(listener.ListenSignal("", "", kInterface, "Ping", Record, &received), -EINVAL);
    EXPECT_EQ(listener.ListenSignal(kOwner, "", kInterface, "Ping", nullptr, &received), -EINVAL);
    EXPECT_EQ(listener.ListenSignal(kOwner, "", kInterface, "Ping", Record, &received), 0);
    EXPECT_EQ(listener.Disconnect(), 0);
    EXPECT_FALSE(listener.IsConnected());
    EXPECT_EQ(listener.Disconnect(), 0);

    // Without a loop the connection is opened and left to its owner to process.
    Korrin::DbusListener unattached(nullptr);
    EXPECT_EQ(unattached.ListenSignals({}), 0);
    EXPECT_TRUE(unattached.IsConnected());
    EXPECT_EQ(unattached.ListenSignal(kOwner, "", kInterface, "Ping", Record, &received), 0);
}

// Something in front of the listener base, so a client's `this` and its DbusListener* differ.
struct Padding {
    virtual ~Padding() = default;
    long padding[4] = {};
};

class Client : public Padding, public Korrin::DbusListener {
public:
    explicit Client(sd_event* loop) : DbusListener(loop) {
        subscriptions["Ping"] = {kOwner, "", kInterface, "Ping", OnSignal};
        subscriptions["Pong"] = {kOwner, "/com/velmora/test/b", kInterface, "Pong", OnSignal};
    }
    std::vector<std::string> texts;

private:
    static int OnSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Client*>(static_cast<Korrin::DbusListener*>(userdata));
        const char* text = nullptr;
        int r = sd_bus_message_read(m, "s", &text);
        if (r >= 0) self->texts.push_back(text);
        return r;
    }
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

int Throw(sd_bus_message*, void*, sd_bus_error*) {
    throw std::runtime_error("slot failed");
}

// One subscription that throws and one that answers positive (as a read result does) must not
// keep the signal from the others, now or later.
TEST_F(KorrinListener, OneCallbackNeverHidesOrStopsAnother) {
    base::LogCapture log;
    Korrin::DbusListener listener(loop_.get());
    Received first, second;
    ASSERT_EQ(listener.Connect(), 0);
    ASSERT_EQ(listener.ListenSignal(kOwner, "", kInterface, "Ping", Throw, nullptr), 0);
    ASSERT_EQ(listener.ListenSignal(kOwner, "", kInterface, "Ping", Record, &first), 0);
    ASSERT_EQ(listener.ListenSignal(kOwner, "/com/velmora/test/b", kInterface, "Ping", Record, &second), 0);

    Sender owner(kOwner);
    owner.Emit("/com/velmora/test/b", "Ping", "one");
    owner.Emit("/com/velmora/test/b", "Ping", "two");
    ASSERT_TRUE(
        korrin_test::Pump(loop_.get(), [&] { return first.texts.size() == 2 && second.texts.size() == 2; }));
    EXPECT_EQ(log.Count("threw: slot failed"), 2u);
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
