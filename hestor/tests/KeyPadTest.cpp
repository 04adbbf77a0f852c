// The keypad on a live loop over a fake key source whose descriptor is an eventfd.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "DeviceFakes.h"
#include "KeyPad.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "testing/Wait.h"

namespace {

using ControllerDaemon::InputEvent;
using Emission = std::tuple<uint32_t, uint32_t, uint32_t>;

using hestortest::FakeQueue;
using hestortest::FakeSource;
using hestortest::Key;

const InputEvent kOther{};  // pointer, touch, device added: no key values

struct KeyCase {
    std::string name;
    std::vector<InputEvent> events;
    std::vector<Emission> emitted;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyPadEvents : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override { ASSERT_GE(sd_event_new(loop_.out()), 0); }
    // Runs the loop until the queue has been dispatched and read out.
    bool RunUntilRead() {
        return testbench::WaitUntil(testbench::Bound(10000), [&] {
            sd_event_run(loop_.get(), 10 * 1000);
            return queue_.dispatches > 0 && queue_.arrived.empty() && queue_.ready.empty();
        });
    }

    base::Event loop_;
    FakeQueue queue_;
};

TEST_P(KeyPadEvents, EmitsKeyboardKeysInOrder) {
    const KeyCase& c = GetParam();
    KeyPad keypad(loop_.get(), std::make_unique<FakeSource>(queue_));
    std::vector<Emission> emitted;
    keypad.keyEvent.connect(
        [&](uint32_t key, uint32_t time, uint32_t state) { emitted.emplace_back(key, time, state); });
    queue_.Push(c.events);
    ASSERT_TRUE(RunUntilRead());
    EXPECT_EQ(emitted, c.emitted);
}

INSTANTIATE_TEST_SUITE_P(
    KeyPad, KeyPadEvents,
    ::testing::Values(
        KeyCase{"PressThenRelease", {Key(28, 100, 1), Key(28, 180, 0)}, {{28, 100, 1}, {28, 180, 0}}},
        KeyCase{"OtherEventsOnlyConsumed", {kOther, kOther}, {}},
        KeyCase{"KeysAmongOthers", {kOther, Key(2, 5, 1), kOther, Key(3, 6, 1)}, {{2, 5, 1}, {3, 6, 1}}}),
    [](const auto& info) { return info.param.name; });

// A burst is handed on a slice per round of the loop, every event of it in order.
TEST(KeyPad, ABurstIsHandedOnInSlices) {
    base::Event loop;
    ASSERT_GE(sd_event_new(loop.out()), 0);
    FakeQueue queue;
    KeyPad keypad(loop.get(), std::make_unique<FakeSource>(queue));
    std::vector<uint32_t> times;
    keypad.keyEvent.connect([&](uint32_t, uint32_t time, uint32_t) { times.push_back(time); });
    std::vector<InputEvent> burst;
    for (uint32_t i = 0; i < 5000; ++i) burst.push_back(Key(28, i, i % 2));
    queue.Push(burst);

    ASSERT_GT(sd_event_run(loop.get(), 1000 * 1000), 0);
    EXPECT_EQ(times.size(), KeyPad::kEventsPerCallback);
    ASSERT_TRUE(testbench::WaitUntil(testbench::Bound(10000), [&] {
        sd_event_run(loop.get(), 10 * 1000);
        return times.size() >= burst.size();
    }));
    ASSERT_EQ(times.size(), burst.size());
    for (uint32_t i = 0; i < times.size(); ++i) ASSERT_EQ(times[i], i);
}

TEST(KeyPad, WithoutASourceOrLoopItStaysSilent) {
    KeyPad noSource(nullptr, nullptr);
    noSource.Dispatch();
    EXPECT_EQ(KeyPad::OnInput(nullptr, -1, 0, nullptr), 0);

    FakeQueue queue;
    base::LogCapture log;
    KeyPad noLoop(nullptr, std::make_unique<FakeSource>(queue));
    EXPECT_TRUE(log.Contains("Failed to register io event"));
}

// A keypad destroyed on a live loop takes its io source along: the loop must not call into it.
TEST(KeyPad, DestroyedKeypadLeavesTheLoop) {
    base::Event loop;
    ASSERT_GE(sd_event_new(loop.out()), 0);
    FakeQueue queue;
    auto keypad = std::make_unique<KeyPad>(loop.get(), std::make_unique<FakeSource>(queue));
    keypad.reset();
    queue.Push({Key(1, 1, 1)});
    EXPECT_EQ(sd_event_run(loop.get(), 50 * 1000), 0);
    EXPECT_EQ(queue.dispatches, 0);
}

}  // namespace
