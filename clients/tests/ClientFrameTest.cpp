#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "clients/ClientFrame.h"
#include "korrin/DbusListener.h"
#include "testing/DbusMock.h"
#include "testing/PrivateBus.h"

namespace {

int Ignore(sd_bus_message*, void*, sd_bus_error*) {
    return 0;
}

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
    std::vector<clients::SignalRow> rows = {
        {"a", "/org/example", "org.example.A", "One", &Ignore},
        {"b", "/org/example", "org.example.A", "Two", &Ignore},
        {"c", "", "org.example.B", "Three", &Ignore},
        {"d", "/org/example/child", "org.example.B", "Four", &Ignore},
    };
    if (refused >= 0) rows[refused].callback = nullptr;
    return rows;
}

TEST(ClientFrameTest, EverySubscriptionIsAttemptedAndEachOneAfterAFailureLogsItsOwnLine) {
    struct Case {
        int refused;  // index of the refused row, -1 for none
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases = {
        {-1, {}},
        {0, {"register:a", "register:b", "register:c", "register:d", "listener"}},
        {1, {"register:b", "register:c", "register:d", "listener"}},
        {3, {"register:d", "listener"}},
    };
    testbench::PrivateBuses buses;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        Korrin::DbusListener listener(nullptr);
        RecordingLog log;
        std::vector<clients::SignalRow> rows = Rows(c.refused);
        int r = clients::ListenEach(listener, "org.example.Service", rows.data(), rows.size(), log);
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
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    Korrin::DbusListener listener(nullptr);
    RecordingLog log;
    std::vector<clients::SignalRow> rows = Rows(-1);
    EXPECT_LT(clients::ListenEach(listener, "org.example.Service", rows.data(), rows.size(), log), 0);
    EXPECT_EQ(log.events, std::vector<std::string>{"connect"});
    EXPECT_FALSE(listener.IsConnected());
}

TEST(ClientFrameTest, AHandBuiltRequestCarriesItsScalarsAndArrayToTheService) {
    testbench::PrivateBuses buses;
    testbench::DbusMockOptions options;
    options.busName = "org.example.Service";
    options.objectPath = "/org/example";
    options.interface = "org.example.Jobs";
    testbench::DbusMock mock(options);
    mock.AddMethod("/org/example", "org.example.Jobs", "Cancel", "sas", "i", "ret = len(args[1])");
    const clients::Method cancel{"/org/example", "org.example.Jobs", "Cancel", "sas", "i"};

    clients::ShortCall call;
    int r = call.Open();
    if (r >= 0) r = call.NewRequest("org.example.Service", cancel);
    if (r >= 0) r = sd_bus_message_append(call.Request(), "s", "device");
    if (r >= 0) r = sd_bus_message_open_container(call.Request(), 'a', "s");
    for (const char* element : {"a", "b"})
        if (r >= 0) r = sd_bus_message_append(call.Request(), "s", element);
    if (r >= 0) r = sd_bus_message_close_container(call.Request());
    if (r >= 0) r = call.Send();
    int32_t count = -1;
    if (r >= 0) r = call.Read(cancel, &count);
    ASSERT_GE(r, 0) << call.ErrorText();
    EXPECT_EQ(count, 2);
    ASSERT_EQ(mock.MethodCalls("/org/example", "Cancel").size(), 1u);
    EXPECT_EQ(mock.MethodCalls("/org/example", "Cancel")[0].args[1].text, R"(["a", "b"])");
}

}  // namespace
