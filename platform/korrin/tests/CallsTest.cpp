#include <base/Handles.h>
#include <gtest/gtest.h>
#include <korrin/Calls.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "BusTestSupport.h"
#include "testing/DbusMock.h"
#include "testing/PrivateBus.h"
#include "testing/SuspendedProcess.h"

namespace {

constexpr const char* kName = "com.velmora.test.Neighbour";
constexpr const char* kPath = "/com/velmora/test/Neighbour";
constexpr const char* kInterface = "com.velmora.test.Neighbour";

// A neighbour that echoes a number, and the test's own connection to it.
class CallBound : public ::testing::Test {
protected:
    void SetUp() override {
        Korrin::ForgetSilentServices();
        neighbour_ = std::make_unique<testbench::DbusMock>(
            testbench::DbusMockOptions{testbench::MockBus::User, kName, "", "", kPath, kInterface});
        neighbour_->AddMethod(kPath, kInterface, "Echo", "i", "i", "ret = args[0]");
        bus_ = korrin_test::OpenUserBus();
    }
    void TearDown() override { Korrin::ForgetSilentServices(); }

    // The call's result; `errorName` is the D-Bus error it failed with.
    int Echo(std::string& errorName) {
        base::Error error;
        base::Message reply;
        int r = Korrin::CallMethod(bus_.get(), kName, kPath, kInterface, "Echo", error.get(), reply.out(),
                                   "i", 7);
        errorName = error.Name();
        int32_t echoed = 0;
        if (r >= 0) r = sd_bus_message_read(reply.get(), "i", &echoed);
        if (r >= 0 && echoed != 7) r = -EBADMSG;
        return r < 0 ? r : 0;
    }
    size_t EchoesReceived() const { return neighbour_->MethodCalls(kPath, "Echo").size(); }

    testbench::PrivateBuses buses_;
    std::unique_ptr<testbench::DbusMock> neighbour_;
    base::Bus bus_;
};

TEST_F(CallBound, AHungNeighbourCostsOneBoundThenFailsAtOnceUntilItsPingIsAnswered) {
    base::Event loop = korrin_test::NewLoop();
    Korrin::NeighbourWatch watch(loop.get());
    std::string error;
    ASSERT_EQ(Echo(error), 0);

    auto hung = std::make_unique<testbench::SuspendedProcess>(neighbour_->Pid());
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
    // The first echo, the one that ran out its bound (read once the neighbour ran again), the last.
    EXPECT_EQ(EchoesReceived(), 3u);
}

TEST_F(CallBound, ANeighbourThatGoesLetsCallsOutAgainAtOnce) {
    base::Event loop = korrin_test::NewLoop();
    Korrin::NeighbourWatch watch(loop.get());
    std::string error;
    testbench::SuspendedProcess hung(neighbour_->Pid());
    EXPECT_EQ(Echo(error), -ETIMEDOUT);
    ASSERT_FALSE(Korrin::IsAnswering(bus_.get(), kName));

    kill(neighbour_->Pid(), SIGKILL);
    EXPECT_TRUE(korrin_test::Pump(loop.get(), [&] { return Korrin::IsAnswering(bus_.get(), kName); }));
    // Now the bus answers for it: nobody owns the name.
    EXPECT_LT(Echo(error), 0);
    EXPECT_EQ(error, SD_BUS_ERROR_SERVICE_UNKNOWN);
}

TEST_F(CallBound, WithoutAWatchOneCallABoundFindsOut) {
    std::string error;
    auto hung = std::make_unique<testbench::SuspendedProcess>(neighbour_->Pid());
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
    testbench::SuspendedProcess hung(neighbour_->Pid());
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

}  // namespace
