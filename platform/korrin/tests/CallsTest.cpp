#include <base/Handles.h>
#include <gtest/gtest.h>
#include <korrin/Calls.h>
#include <korrin/NeighbourReturn.h>
#include <korrin/OwnerSignals.h>
#include <korrin/SpareCalls.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BusTestSupport.h"
#include "testing/CaseNames.h"
#include "testing/DbusMock.h"
#include "testing/ForgedSignal.h"
#include "testing/PrivateBus.h"
#include "testing/StandIn.h"
#include "testing/SuspendedProcess.h"

namespace {

constexpr const char* kName = "com.velmora.test.Neighbour";
constexpr const char* kPath = "/com/velmora/test/Neighbour";
constexpr const char* kInterface = "com.velmora.test.Neighbour";

// A bound short enough to run several time-outs in one test.
constexpr uint64_t kShortBoundUsec = 400 * 1000;

// The neighbour (testing/dbusmock/neighbour.py), alive on the bus, and the test's own connection
// to it.
class CallBound : public ::testing::Test {
protected:
    void SetUp() override {
        Korrin::ForgetSilentServices();
        neighbour_ = std::make_unique<testbench::StandIn>("neighbour", kName, kPath);
        bus_ = korrin_test::OpenUserBus();
    }
    void TearDown() override { Korrin::ForgetSilentServices(); }

    // The call's result; `errorName` is the D-Bus error it failed with. Echo answers the number,
    // Twice its double.
    int Call(const char* member, std::string& errorName, uint64_t timeoutUsec = 0) {
        base::Error error;
        base::Message request;
        base::Message reply;
        int r = sd_bus_message_new_method_call(bus_.get(), request.out(), kName, kPath, kInterface, member);
        if (r >= 0) r = sd_bus_message_append(request.get(), "i", 7);
        if (r >= 0) r = Korrin::Call(bus_.get(), request.get(), timeoutUsec, error.get(), reply.out());
        errorName = error.Name();
        int32_t answer = 0;
        if (r >= 0) r = sd_bus_message_read(reply.get(), "i", &answer);
        if (r >= 0 && answer != (std::string(member) == "Twice" ? 14 : 7)) r = -EBADMSG;
        return r < 0 ? r : 0;
    }
    int Echo(std::string& errorName, uint64_t timeoutUsec = 0) {
        return Call("Echo", errorName, timeoutUsec);
    }
    size_t Received(const char* member) { return neighbour_->Mock().MethodCalls(kPath, member).size(); }
    size_t EchoesReceived() { return Received("Echo"); }
    // `member` answers after `ms` from now on; negative: never.
    void Deafen(const char* member, int ms) {
        neighbour_->Control("Deafen",
                            [&](sd_bus_message* m) { return sd_bus_message_append(m, "si", member, ms); });
    }

    testbench::PrivateBuses buses_;
    std::unique_ptr<testbench::StandIn> neighbour_;
    base::Bus bus_;
};

TEST_F(CallBound, AHungNeighbourCostsOneBoundThenFailsAtOnceUntilItsPingIsAnswered) {
    base::Event loop = korrin_test::NewLoop();
    Korrin::NeighbourWatch watch(loop.get());
    std::string error;
    ASSERT_EQ(Echo(error), 0);

    auto hung = std::make_unique<testbench::SuspendedProcess>(neighbour_->Mock().Pid());
    EXPECT_EQ(Echo(error), -ETIMEDOUT);
    EXPECT_EQ(error, SD_BUS_ERROR_TIMEOUT);
    EXPECT_FALSE(Korrin::IsAnswering(bus_.get(), kName));
    // Refused here with the same answer, without going out: the neighbour never receives it.
    EXPECT_EQ(Echo(error), -ETIMEDOUT);
    EXPECT_EQ(error, SD_BUS_ERROR_TIMEOUT);
    // Other services are not affected.
    EXPECT_TRUE(Korrin::IsAnswering(bus_.get(), "com.velmora.test.Other"));

    hung->Resume();
    EXPECT_TRUE(korrin_test::Pump(loop.get(), [&] { return Korrin::IsAnswering(bus_.get(), kName); }));
    EXPECT_EQ(Echo(error), 0);
    // The first echo, the one that ran out its bound (read once the neighbour ran again), the
    // probe after the ping was answered.
    EXPECT_EQ(EchoesReceived(), 3u);
}

TEST_F(CallBound, ANeighbourThatGoesLetsCallsOutAgainAtOnce) {
    base::Event loop = korrin_test::NewLoop();
    Korrin::NeighbourWatch watch(loop.get());
    std::string error;
    testbench::SuspendedProcess hung(neighbour_->Mock().Pid());
    EXPECT_EQ(Echo(error), -ETIMEDOUT);
    ASSERT_FALSE(Korrin::IsAnswering(bus_.get(), kName));

    kill(neighbour_->Mock().Pid(), SIGKILL);
    EXPECT_TRUE(korrin_test::Pump(loop.get(), [&] { return Korrin::IsAnswering(bus_.get(), kName); }));
    // Now the bus answers for it: nobody owns the name.
    EXPECT_LT(Echo(error), 0);
    EXPECT_EQ(error, SD_BUS_ERROR_SERVICE_UNKNOWN);
}

TEST_F(CallBound, WithoutAWatchOneCallABoundFindsOut) {
    std::string error;
    auto hung = std::make_unique<testbench::SuspendedProcess>(neighbour_->Mock().Pid());
    EXPECT_EQ(Echo(error), -ETIMEDOUT);
    EXPECT_EQ(Echo(error), -ETIMEDOUT);
    hung->Resume();
    // Nobody pings it: a bound after it was found silent, the next call goes out.
    std::this_thread::sleep_for(std::chrono::microseconds(Korrin::kCallBoundUsec + 100 * 1000));
    EXPECT_EQ(Echo(error), 0);
    EXPECT_EQ(EchoesReceived(), 2u);
}

TEST_F(CallBound, AnErrorAnswerIsAnAnswer) {
    std::string error;
    base::Error record;
    base::Message reply;
    EXPECT_LT(Korrin::CallMethod(bus_.get(), kName, kPath, kInterface, "NoSuchMember", record.get(),
                                 reply.out(), ""),
              0);
    EXPECT_TRUE(Korrin::IsAnswering(bus_.get(), kName));
    EXPECT_EQ(Echo(error), 0);
}

TEST_F(CallBound, PropertiesGoThroughTheSameBound) {
    base::Event loop = korrin_test::NewLoop();
    Korrin::NeighbourWatch watch(loop.get());
    testbench::SuspendedProcess hung(neighbour_->Mock().Pid());
    base::Error error;
    base::Message reply;
    EXPECT_EQ(Korrin::GetPropertyReply(bus_.get(), kName, kPath, kInterface, "Level", error.get(),
                                       reply.out(), "i"),
              -ETIMEDOUT);
    base::Error second;
    EXPECT_EQ(Korrin::SetPropertyValue(bus_.get(), kName, kPath, kInterface, "Level", second.get(), "i", 3),
              -ETIMEDOUT);
    EXPECT_STREQ(second.Name(), SD_BUS_ERROR_TIMEOUT);
}

TEST_F(CallBound, AMemberThatHangsWhilePingsAnswerCostsOneBoundAPause) {
    base::Event loop = korrin_test::NewLoop();
    Korrin::NeighbourWatch watch(loop.get());
    Deafen("Echo", -1);
    std::string error;
    // A caller that keeps trying, 5 s long: the first call runs out, then one probe a pause
    // (at once after the ping, then after 1 s and 2 s); every other call fails at once.
    size_t made = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        EXPECT_EQ(Echo(error, kShortBoundUsec), -ETIMEDOUT);
        ++made;
        sd_event_run(loop.get(), 50 * 1000);
    }
    const size_t reached = EchoesReceived();
    EXPECT_GE(reached, 2u);
    EXPECT_LE(reached, 4u);
    EXPECT_GT(made, reached);
    // The service itself serves: its other member goes through, once the ping after the last
    // probe is answered.
    EXPECT_TRUE(korrin_test::Pump(loop.get(), [&] { return Call("Twice", error, kShortBoundUsec) == 0; }));

    // The member answers again: its next probe gets through, and every call after it goes out.
    Deafen("Echo", 0);
    EXPECT_TRUE(korrin_test::Pump(loop.get(), [&] { return Echo(error, kShortBoundUsec) == 0; }));
    EXPECT_TRUE(Korrin::IsAnswering(bus_.get(), kName));
    const size_t answered = EchoesReceived();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Echo(error, kShortBoundUsec), 0);
    EXPECT_EQ(EchoesReceived(), answered + 3);
}

TEST_F(CallBound, AForgedOwnerChangeLetsNothingThrough) {
    base::Event loop = korrin_test::NewLoop();
    Korrin::NeighbourWatch watch(loop.get());
    std::string error;
    auto hung = std::make_unique<testbench::SuspendedProcess>(neighbour_->Mock().Pid());
    EXPECT_EQ(Echo(error, kShortBoundUsec), -ETIMEDOUT);

    // A client tells every connection of this process, the watch's too, that the name has a new
    // owner: the bus did not say so.
    testbench::SignalForger forger(buses_.UserAddress());
    const size_t sent = forger.SendToEach(
        getpid(), "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "sss", kName, ":1.1", ":1.2"); });
    EXPECT_GE(sent, 2u);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) sd_event_run(loop.get(), 50 * 1000);
    EXPECT_FALSE(Korrin::IsAnswering(bus_.get(), kName));
    EXPECT_EQ(Echo(error, kShortBoundUsec), -ETIMEDOUT);

    hung.reset();
    // Only the first call went out.
    EXPECT_EQ(EchoesReceived(), 1u);
}

TEST_F(CallBound, TheOwnersSignalAfterAHangLetsItsHandlerCallBack) {
    // No watch: nothing but the signal tells that the neighbour reads its messages again.
    base::Event loop = korrin_test::NewLoop();
    base::Bus listening = korrin_test::OpenUserBus();
    ASSERT_GE(sd_bus_attach_event(listening.get(), loop.get(), SD_EVENT_PRIORITY_NORMAL), 0);
    struct Handler {
        std::function<int()> callBack;
        bool ran = false;
        int result = 1;
    } handler{[this] {
        std::string error;
        return Echo(error, kShortBoundUsec);
    }};
    Korrin::OwnerSignals signals("CallsTest", loop.get());
    ASSERT_EQ(signals.Add(
                  listening.get(), kName, kPath, kInterface, "Tick",
                  [](sd_bus_message*, void* data, sd_bus_error*) {
                      auto& self = *static_cast<Handler*>(data);
                      self.result = self.callBack();
                      self.ran = true;
                      return 0;
                  },
                  &handler),
              0);

    std::string error;
    auto hung = std::make_unique<testbench::SuspendedProcess>(neighbour_->Mock().Pid());
    EXPECT_EQ(Echo(error, kShortBoundUsec), -ETIMEDOUT);
    ASSERT_FALSE(Korrin::IsAnswering(bus_.get(), kName));
    hung.reset();
    neighbour_->Control("Tick", [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 1); });
    EXPECT_TRUE(korrin_test::Pump(loop.get(), [&] { return handler.ran; }));
    EXPECT_EQ(handler.result, 0);
}

TEST_F(CallBound, ACallOfALoopEventThatRunsOutMarksItsNeighbour) {
    // The event's call gets a little less than its bound: that still counts as the bound.
    base::Event loop = korrin_test::NewLoop();
    Korrin::NeighbourWatch watch(loop.get());
    testbench::SuspendedProcess hung(neighbour_->Mock().Pid());
    struct Event {
        std::function<int()> call;
        int result = 1;
    } event{[this] {
        std::string error;
        return Echo(error);
    }};
    base::EventSource source;
    ASSERT_GE(sd_event_add_defer(
                  loop.get(), source.out(),
                  [](sd_event_source*, void* data) {
                      auto& self = *static_cast<Event*>(data);
                      self.result = self.call();
                      return 0;
                  },
                  &event),
              0);
    EXPECT_TRUE(korrin_test::Pump(loop.get(), [&] { return event.result != 1; }));
    EXPECT_EQ(event.result, -ETIMEDOUT);
    EXPECT_FALSE(Korrin::IsAnswering(bus_.get(), kName));
}

// Calls that share one deadline: on the watch's loop, in one event; on another thread, in one
// EventDeadline.
struct SharedDeadlineCase {
    const char* name;
    bool onTheLoop;
};
using testbench::cases::operator<<;

class SharedDeadline : public CallBound, public ::testing::WithParamInterface<SharedDeadlineCase> {};

TEST_P(SharedDeadline, CallsOfOneEventAgainstASlowNeighbourWaitOneBoundInAll) {
    Deafen("Echo", 2500);
    std::vector<int> results;
    std::chrono::steady_clock::duration took{};
    auto calls = [&] {
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        for (int i = 0; i < 4; ++i) results.push_back(Echo(error));
        took = std::chrono::steady_clock::now() - start;
    };
    if (GetParam().onTheLoop) {
        base::Event loop = korrin_test::NewLoop();
        Korrin::NeighbourWatch watch(loop.get());
        base::EventSource event;
        ASSERT_GE(sd_event_add_defer(
                      loop.get(), event.out(),
                      [](sd_event_source*, void* data) {
                          (*static_cast<decltype(calls)*>(data))();
                          return 0;
                      },
                      &calls),
                  0);
        EXPECT_TRUE(korrin_test::Pump(loop.get(), [&] { return !results.empty(); }));
    } else {
        std::thread worker([&] {
            Korrin::EventDeadline deadline;
            calls();
        });
        worker.join();
    }
    // The first is answered in 2.5 s, the second runs out what is left of the bound, the others
    // fail at once. Four calls of 2.5 s each would hold the loop 10 s.
    EXPECT_EQ(results, (std::vector<int>{0, -ETIMEDOUT, -ETIMEDOUT, -ETIMEDOUT}));
    EXPECT_LT(took, std::chrono::microseconds(2 * Korrin::kCallBoundUsec));
    // None of them was given its bound: the neighbour is not taken as silent.
    EXPECT_TRUE(Korrin::IsAnswering(bus_.get(), kName));
    std::string error;
    EXPECT_EQ(Call("Twice", error), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, SharedDeadline,
                         ::testing::Values(SharedDeadlineCase{"OnTheLoop", true},
                                           SharedDeadlineCase{"InAnEventDeadline", false}));

// A paced step: run again after the pause it returns until it returns none; a Start from the step
// wins over what it returns; a step that throws is not run again.
TEST(LoopRetry, RunsItsStepUntilItIsDone) {
    base::Event loop = korrin_test::NewLoop();
    int runs = 0;
    Korrin::LoopRetry done(loop.get(), "test", [&]() -> std::optional<uint64_t> {
        if (++runs < 3) return 0;
        return std::nullopt;
    });
    ASSERT_EQ(done.Start(0), 0);
    EXPECT_TRUE(korrin_test::Pump(loop.get(), [&] { return !done.Waiting(); }));
    EXPECT_EQ(runs, 3);

    int restarts = 0;
    Korrin::LoopRetry* self = nullptr;
    Korrin::LoopRetry restarted(loop.get(), "test", [&]() -> std::optional<uint64_t> {
        if (++restarts < 2) (void)self->Start(0);
        return std::nullopt;
    });
    self = &restarted;
    ASSERT_EQ(restarted.Start(0), 0);
    EXPECT_TRUE(korrin_test::Pump(loop.get(), [&] { return restarts == 2 && !restarted.Waiting(); }));

    int throws = 0;
    Korrin::LoopRetry throwing(loop.get(), "test", [&]() -> std::optional<uint64_t> {
        ++throws;
        throw std::runtime_error("broken");
    });
    ASSERT_EQ(throwing.Start(0), 0);
    EXPECT_TRUE(korrin_test::Pump(loop.get(), [&] { return throws == 1; }));
    EXPECT_FALSE(throwing.Waiting());
    EXPECT_EQ(sd_event_run(loop.get(), 20 * 1000), 0);
    EXPECT_EQ(throws, 1);

    Korrin::LoopRetry withoutLoop(nullptr, "test", [] { return std::optional<uint64_t>(); });
    EXPECT_LT(withoutLoop.Start(0), 0);
    EXPECT_FALSE(withoutLoop.Waiting());
}

// A neighbour that does not answer is not asked, only the bus daemon; once its ping is answered
// it is asked, again a second later while it says it is not done, and never after it is.
TEST_F(CallBound, ANeighbourIsAskedAgainOnlyOnceItIsWorthAsking) {
    base::Event loop = korrin_test::NewLoop();
    Korrin::NeighbourWatch watch(loop.get());
    std::string error;
    auto hung = std::make_unique<testbench::SuspendedProcess>(neighbour_->Mock().Pid());
    ASSERT_EQ(Echo(error), -ETIMEDOUT);
    int asked = 0;
    Korrin::NeighbourReturn back(loop.get(), bus_.get(), kName, [&] { return ++asked == 2; });
    ASSERT_EQ(back.Start(), 0);
    EXPECT_FALSE(Korrin::WorthAsking(bus_.get(), kName));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < until) sd_event_run(loop.get(), 50 * 1000);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(back.Waiting());

    hung->Resume();
    EXPECT_TRUE(korrin_test::Pump(loop.get(), [&] { return asked == 2; }));
    EXPECT_FALSE(back.Waiting());
    EXPECT_TRUE(Korrin::WorthAsking(bus_.get(), kName));

    // A name without an owner is not worth a call either.
    kill(neighbour_->Mock().Pid(), SIGKILL);
    EXPECT_TRUE(korrin_test::Pump(loop.get(), [&] { return !Korrin::WorthAsking(bus_.get(), kName); }));
}

}  // namespace
