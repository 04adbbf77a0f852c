/*
 * Checks the D-Bus mock wrapper on private buses. Each test first creates PrivateBuses so that the
 * mock and the sd-bus calls use buses owned by the test. It then starts a DbusMock from options,
 * which may be a bare object with methods added, a stock template or a bench template. It calls
 * the mock through sd-bus and checks what the mock answered or recorded. Recorded arguments come
 * back as WireValue pairs of signature and printed text, so they are compared by D-Bus type and
 * form. Startup failures must surface as std::runtime_error rather than a hang.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/DbusMock.h"
#include "testing/PrivateBus.h"

namespace {

using testbench::DbusMock;
using testbench::DbusMockOptions;
using testbench::MockBus;
using testbench::WireValue;

// Options for a mock with no template: one bus name, one object path and one interface, which the
// first and fourth tests then call directly.
DbusMockOptions Bare() {
    DbusMockOptions options;
    options.busName = "com.velmora.common.Jobs1";
    options.objectPath = "/com/velmora/common/Jobs1";
    options.interface = "com.velmora.common.Jobs1";
    return options;
}

TEST(DbusMock, RecordsEachCallWithTypedArguments) {
    testbench::PrivateBuses buses;
    DbusMock mock(Bare());
    // The method takes a string and an array of uint32 and returns an int32. The last argument is
    // the body the mock runs, here setting the return value to 7.
    mock.AddMethod("/com/velmora/common/Jobs1", "com.velmora.common.Jobs1", "AddMediaItem", "sau", "i",
                   "ret = 7");

    base::Message reply;
    base::Error error;
    // The variadic values follow "sau": the string, then the array length 2 and its two elements.
    // 4000000000u is above INT32_MAX, so its round trip shows that the array is kept unsigned.
    int r = sd_bus_call_method(mock.Bus(), mock.BusName().c_str(), "/com/velmora/common/Jobs1",
                               "com.velmora.common.Jobs1", "AddMediaItem", error.get(), reply.out(), "sau",
                               "job \"7\"", 2, 1u, 4000000000u);
    ASSERT_GE(r, 0);
    int32_t answer = 0;
    sd_bus_message_read(reply.get(), "i", &answer);
    EXPECT_EQ(answer, 7);

    auto calls = mock.MethodCalls("/com/velmora/common/Jobs1", "AddMediaItem");
    ASSERT_EQ(calls.size(), 1u);
    // Each recorded argument keeps its signature and printed text: the embedded quotes stay as
    // sent, and the array prints as [1, 4000000000].
    EXPECT_EQ(calls[0].args, (std::vector<WireValue>{{"s", "job \"7\""}, {"au", "[1, 4000000000]"}}));
    // Calls lists every method recorded on the path whatever its name, so the one AddMediaItem
    // call appears here as well.
    auto all = mock.Calls("/com/velmora/common/Jobs1");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].method, "AddMediaItem");

    // Empties the record for this path, so later checks start from no calls.
    mock.ClearCalls("/com/velmora/common/Jobs1");
    EXPECT_TRUE(mock.Calls("/com/velmora/common/Jobs1").empty());
}

TEST(DbusMock, StockTemplateOnTheSystemBus) {
    testbench::PrivateBuses buses;
    DbusMockOptions options;
    // System places the mock on the private system bus, so Address() must equal that bus's address
    // and not the user bus's.
    options.bus = MockBus::System;
    options.busName = "org.freedesktop.timedate1";
    // A stock template name rather than a bench file path; parametersJson sets the template's
    // starting Timezone.
    options.templ = "timedated";
    options.parametersJson = R"({"Timezone": "ZUD/Berlin"})";
    DbusMock timedated(options);

    EXPECT_EQ(timedated.Address(), buses.SystemAddress());
    base::Error error;
    int r = sd_bus_call_method(timedated.Bus(), "org.freedesktop.timedate1", "/org/freedesktop/timedate1",
                               "org.freedesktop.timedate1", "SetTimezone", error.get(), nullptr, "sb",
                               "ZUD/DST/Berlin", 0);
    ASSERT_GE(r, 0);
    auto calls = timedated.MethodCalls("/org/freedesktop/timedate1", "SetTimezone");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<WireValue>{{"s", "ZUD/DST/Berlin"}, {"b", "false"}}));
    // Reading Timezone back over the bus shows that SetTimezone stored the value sent, replacing
    // the starting parameter.
    EXPECT_EQ(
        *testbench::GetWireProperty(timedated.Bus(), "org.freedesktop.timedate1",
                                    "/org/freedesktop/timedate1", "org.freedesktop.timedate1", "Timezone"),
        (WireValue{"s", "ZUD/DST/Berlin"}));
}

// Every template in the bench's folder starts under the name and on the bus the stand-in's options
// give it: the constructor waits for that name on that bus. A template the options do not know
// throws.
TEST(DbusMock, EveryTemplateOfTheBenchStartsUnderTheNameItDeclares) {
    testbench::PrivateBuses buses;
    // The folder is the parent of whatever path BenchTemplate gives for a name, which is where the
    // bench's template files lie.
    const std::filesystem::path folder = std::filesystem::path(testbench::BenchTemplate("any")).parent_path();
    int templates = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().stem();
        // What templates and mocks take in, not stand-ins of their own.
        if (entry.path().extension() != ".py" || name == "wire_types" || name == "slow_answers") continue;
        SCOPED_TRACE(name);
        ++templates;
        // BenchStandIn turns a file stem into options with its bus name and bus. The constructor
        // waits for that name, so a mismatch fails inside this loop.
        const DbusMockOptions options = testbench::BenchStandIn(name);
        DbusMock mock(options);
        EXPECT_EQ(mock.Address(),
                  options.bus == MockBus::System ? buses.SystemAddress() : buses.UserAddress());
    }
    // Guards against a wrong or empty folder letting the loop pass without checking anything.
    EXPECT_GT(templates, 0);
    // A stock template name that is not in the bench's list is refused.
    EXPECT_THROW(testbench::BenchStandIn("timedated"), std::invalid_argument);
}

// A mock made late answers each call only after its pause and without holding the mock: a Ping
// and a second call sent after the late one are answered first; at 0 the calls answer in order.
TEST(DbusMock, AnswersLateWithoutHoldingTheMock) {
    testbench::PrivateBuses buses;
    DbusMock mock(Bare());
    mock.AddMethod("/com/velmora/common/Jobs1", "com.velmora.common.Jobs1", "Echo", "s", "s",
                   "ret = args[0]");
    std::vector<std::string> answered;
    // Sends without blocking so that several calls can be outstanding at once. The reply callback
    // appends to `answered` in arrival order, which is the order the test compares.
    auto send = [&](const char* interface, const char* member, const char* text) {
        base::Message call;
        ASSERT_GE(sd_bus_message_new_method_call(mock.Bus(), call.out(), mock.BusName().c_str(),
                                                 "/com/velmora/common/Jobs1", interface, member),
                  0);
        // An empty text sends no argument, as Ping takes none.
        if (text[0] != '\0') {
            ASSERT_GE(sd_bus_message_append(call.get(), "s", text), 0);
        }
        // The timeout is in microseconds: 10 * 1000 * 1000 = 10 s, far above the 1500 pause set
        // below.
        ASSERT_GE(sd_bus_call_async(
                      mock.Bus(), nullptr, call.get(),
                      [](sd_bus_message* reply, void* data, sd_bus_error*) {
                          // An Echo answers its text; Ping's answer is empty.
                          const char* got = "error";
                          // An error reply keeps "error". A normal reply with no string fails the
                          // read and is recorded as "ping".
                          if (!sd_bus_message_is_method_error(reply, nullptr) &&
                              sd_bus_message_read(reply, "s", &got) <= 0)
                              got = "ping";
                          static_cast<std::vector<std::string>*>(data)->push_back(got);
                          return 0;
                      },
                      &answered, 10 * 1000 * 1000),
                  0);
    };
    // Until `count` answers came, within 10 s.
    auto wait = [&](size_t count) {
        // Runs at most 1000 rounds. Each round handles one pending message, or else waits up to 10
        // * 1000 µs = 10 ms, so the loop ends after about 10 s at most.
        for (int i = 0; i < 1000 && answered.size() < count; ++i) {
            if (sd_bus_process(mock.Bus(), nullptr) == 0) sd_bus_wait(mock.Bus(), 10 * 1000);
        }
    };

    // With the pause set, the Echo sent first is answered after the Ping, which the mock answers
    // at once.
    mock.AnswerLate("/com/velmora/common/Jobs1", 1500);
    send("com.velmora.common.Jobs1", "Echo", "late");
    send("org.freedesktop.DBus.Peer", "Ping", "");
    wait(2);
    EXPECT_EQ(answered, (std::vector<std::string>{"ping", "late"}));

    answered.clear();
    // A pause of 0 makes answers immediate again, so two Echoes come back in the order they were
    // sent.
    mock.AnswerLate("/com/velmora/common/Jobs1", 0);
    send("com.velmora.common.Jobs1", "Echo", "first");
    send("com.velmora.common.Jobs1", "Echo", "second");
    wait(2);
    EXPECT_EQ(answered, (std::vector<std::string>{"first", "second"}));
}

TEST(DbusMock, RefusesToStartWithoutAPrivateBus) {
    // The text is copied into `keep` before unsetenv, because changing the environment can
    // invalidate the pointer getenv returned.
    const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string keep = saved ? saved : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // No PrivateBuses exist here and the session address is gone, so the constructor has no bus to
    // use and throws.
    EXPECT_THROW(DbusMock{Bare()}, std::runtime_error);
    // The variable is restored only if it had been set, so later tests in the same process see the
    // environment unchanged.
    if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
}

TEST(DbusMock, BrokenTemplateFailsWithItsOutputInsteadOfHanging) {
    testbench::PrivateBuses buses;
    DbusMockOptions options;
    options.busName = "com.velmora.common.Settings1";
    options.templ = testbench::BenchTemplate("settings");
    // Gives a setting the type code 'zz', which the template rejects while loading. The thrown
    // message must carry the template's own output.
    options.parametersJson = R"({"set": {"reel": {"atex": ["zz", 1]}}})";
    try {
        DbusMock mock(options);
        FAIL() << "a template that cannot load must not pass for a running mock";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("unsupported type 'zz'"), std::string::npos) << e.what();
    }
}

}  // namespace
