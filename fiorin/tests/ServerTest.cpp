// The service object alone, on a private user bus and a loop of the test: its start, and the
// answers it gives while nothing is connected to its signals.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <string>

#include "Neighbours.h"
#include "RemoteCamMonitorDbusServer.h"
#include "base/Handles.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"
#include "testing/WireValue.h"

namespace {

namespace contract = RemoteCamMonitord::contract;

class RemoteCamServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The loop is made before the client because the client is attached to it on the next
        // lines.
        ASSERT_GE(sd_event_new(loop_.out()), 0);
        ASSERT_GE(sd_bus_open_user(client_.out()), 0);
        ASSERT_GE(sd_bus_attach_event(client_.get(), loop_.get(), 0), 0);
    }
    // Detaches the client from the loop before the members are destroyed, which happens in reverse
    // declaration order: client_, then loop_, then buses_.
    void TearDown() override { sd_bus_detach_event(client_.get()); }

    // The reply of a call (or a property Get), as FormatArguments writes it, or the error's name.
    std::string Ask(const char* interface, const char* member, const char* a = nullptr,
                    const char* b = nullptr) {
        base::Message call;
        sd_bus_message_new_method_call(client_.get(), call.out(), contract::kServiceName, contract::kPath,
                                       interface, member);
        // Each non-null argument is appended as a string, in order, so a null a with a non-null b
        // still sends b as the only argument.
        for (const char* text : {a, b})
            if (text) sd_bus_message_append(call.get(), "s", text);
        std::string answer;
        bool done = false;
        // The lambda captures nothing, so it converts to sd-bus's plain function pointer, and its
        // results travel through the userdata pair instead.
        auto onReply = [](sd_bus_message* m, void* userdata, sd_bus_error*) {
            auto* out = static_cast<std::pair<std::string*, bool*>*>(userdata);
            const sd_bus_error* e = sd_bus_message_get_error(m);
            *out->first = e ? std::string("error ") + e->name : testbench::FormatArguments(m);
            *out->second = true;
            return 0;
        };
        // The pair lives on this frame and is read by the callback; Ask returns only after
        // RunUntil has seen done or given up.
        std::pair<std::string*, bool*> out{&answer, &done};
        // A null slot leaves the pending call owned by the bus, and a timeout of 0 selects
        // sd-bus's default.
        EXPECT_GE(sd_bus_call_async(client_.get(), nullptr, call.get(), onReply, &out, 0), 0);
        EXPECT_TRUE(fiorin_test::RunUntil(loop_.get(), [&] { return done; }));
        return answer;
    }
    std::string Get(const char* property) {
        // Properties.Get takes two strings, the interface name and then the property name, which
        // Ask appends in that order.
        return Ask("org.freedesktop.DBus.Properties", "Get", contract::kInterface, property);
    }

    testbench::PrivateBuses buses_;
    base::Event loop_;
    base::Bus client_;
};

// Bus() is null both before Start and after Stop. A refused second Start returns -1 and leaves the
// first connection and its name in place.
TEST_F(RemoteCamServer, ASecondStartIsRefusedAndKeepsTheFirstConnection) {
    RemoteCamMonitorDbusServer server(loop_.get());
    EXPECT_EQ(server.Bus(), nullptr);
    ASSERT_EQ(server.Start(), 0);
    sd_bus* first = server.Bus();
    EXPECT_EQ(server.Start(), -1);
    EXPECT_EQ(server.Bus(), first);
    EXPECT_TRUE(testbench::NameHasOwner(client_.get(), contract::kServiceName));
    server.Stop();
    EXPECT_EQ(server.Bus(), nullptr);
    server.Stop();  // twice is safe
}

// In the daemon every signal has its slot before the service starts; without one the service
// still answers, with the signal's default.
TEST_F(RemoteCamServer, WithoutSlotsItAnswersTheDefaults) {
    RemoteCamMonitorDbusServer server(loop_.get());
    ASSERT_EQ(server.Start(), 0);
    EXPECT_EQ(Ask(contract::kInterface, contract::SelectLocalCamera.Name()), "0");
    EXPECT_EQ(Ask(contract::kInterface, contract::SelectRemoteCamera.Name()), "0");
    EXPECT_EQ(Ask(contract::kInterface, contract::ConnectToRemoteCamera.Name(), "cam", "pw"), "(0,)");
    EXPECT_EQ(Get(contract::Camera.Name()), "local");
    EXPECT_EQ(Get(contract::Connected.Name()), "0");
    EXPECT_EQ(Get(contract::FoundRemoteCameras.Name()), "(0,)");

    // The slots are consulted on each Get, so connecting them after Start changes the answers at
    // once: true reads as "remote", and code -101 with text "none" reads as "(-101,none)".
    server.cameraSignal.connect([] { return true; });
    server.foundRemoteCamerasSignal.connect([](int32_t& code) {
        code = -101;
        return std::string("none");
    });
    EXPECT_EQ(Get(contract::Camera.Name()), "remote");
    EXPECT_EQ(Get(contract::FoundRemoteCameras.Name()), "(-101,none)");
}

TEST_F(RemoteCamServer, EmissionsBeforeStartGoNowhere) {
    RemoteCamMonitorDbusServer server(loop_.get());
    // Bus() is still null here, so these calls only need to return. The recorder is created after
    // Start and sees only the two later emissions.
    server.EmitConnectionStatus("{}");
    server.EmitPropertiesChanged(contract::Camera.Name());
    ASSERT_EQ(server.Start(), 0);
    testbench::SignalRecorder recorder(server.Bus());
    server.EmitConnectionStatus("{\"code\":101}");
    server.EmitNewCameraAdded("{}");
    // Collect lists signals in emission order as Member(argument).
    EXPECT_EQ(recorder.Collect(),
              (std::vector<std::string>{"ConnectionStatus({\"code\":101})", "NewCameraAdded({})"}));
}

}  // namespace
