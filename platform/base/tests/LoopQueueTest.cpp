/*
 * Tests LoopQueue, which takes work from any thread and runs it on the thread that runs its
 * sd-event loop. The fixture makes a loop and a queue on it. Each test posts work and runs the
 * loop until some piece of work calls ExitLoop. The tests check order per poster, work posted from
 * within work, and work that throws. They also check what happens to pending work and to senders
 * when the queue is destroyed, and that a queue needs a loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "base/Handles.h"
#include "base/Log.h"
#include "base/LoopQueue.h"

namespace {

using base::LoopQueue;

class LoopQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sd_event_new(event_.out()), 0);
        // A queue that loses work must fail the test, not hang it.
        ASSERT_GE(
            sd_event_add_time_relative(event_.get(), nullptr, CLOCK_MONOTONIC, 60 * 1000000ull, 0, nullptr,
                                       reinterpret_cast<void*>(static_cast<intptr_t>(-ETIMEDOUT))),
            0);
        // With no callback, the timer above ends the loop after 60 s with the code -ETIMEDOUT it
        // carries. RunLoop's expected 0 then fails instead of the test waiting forever.
        queue_ = std::make_unique<LoopQueue>(event_.get());
    }
    void TearDown() override { queue_.reset(); }

    int RunLoop() { return sd_event_loop(event_.get()); }
    void ExitLoop() { sd_event_exit(event_.get(), 0); }

    base::Event event_;
    std::unique_ptr<LoopQueue> queue_;
};

TEST_F(LoopQueueTest, RunsWorkOnTheLoopThreadInPostingOrderFromSeveralThreads) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    const std::thread::id loopThread = std::this_thread::get_id();
    std::vector<std::pair<int, int>> ran;  // (thread, sequence); touched on the loop thread only
    int offLoop = 0;

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                EXPECT_TRUE(queue_->Post([&, t, i] {
                    if (std::this_thread::get_id() != loopThread) ++offLoop;
                    ran.emplace_back(t, i);
                    // The last of the 2000 pieces stops the loop, so RunLoop returns only after
                    // every piece has run.
                    if (ran.size() == kThreads * kPerThread) ExitLoop();
                }));
            }
        });
    }
    // The loop runs while the posters are still posting. They are joined only after the loop
    // returns.
    EXPECT_EQ(RunLoop(), 0);
    for (auto& poster : posters) poster.join();

    EXPECT_EQ(offLoop, 0);
    ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kPerThread));
    std::vector<int> next(kThreads, 0);
    // For each thread, the sequence numbers must come 0, 1, 2 and so on, which means that thread's
    // work ran in the order it was posted.
    for (auto [t, i] : ran) EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST_F(LoopQueueTest, WorkPostedByWorkRunsAfterWhatWasQueuedBefore) {
    std::vector<int> ran;
    queue_->Post([&] {
        ran.push_back(1);
        // This post happens while the first piece runs, after 2 was already queued, so the
        // expected order is 1, 2, 3.
        queue_->Post([&] {
            ran.push_back(3);
            ExitLoop();
        });
    });
    queue_->Post([&] { ran.push_back(2); });
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST_F(LoopQueueTest, ThrowingWorkIsLoggedAndLaterWorkStillRuns) {
    base::LogCapture log;
    bool later = false;
    // One throw is a std::exception and the other an int. Both are logged, the int as an unknown
    // exception, and the third piece still runs.
    queue_->Post([] { throw std::runtime_error("board went away"); });
    queue_->Post([] { throw 42; });
    queue_->Post([&] {
        later = true;
        ExitLoop();
    });
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_TRUE(later);
    EXPECT_TRUE(log.Contains("board went away"));
    EXPECT_TRUE(log.Contains("unknown exception"));
}

TEST_F(LoopQueueTest, DestructionDropsPendingWorkAndLaterPostsThroughASender) {
    auto token = std::make_shared<int>(0);
    bool ran = false;
    LoopQueue::Sender sender = queue_->GetSender();
    ASSERT_TRUE(sender.Post([&ran, token] { ran = true; }));
    queue_.reset();
    // The pending lambda holds a copy of `token`, so a use count of 1 shows the lambda was
    // destroyed with the queue.
    EXPECT_EQ(token.use_count(), 1) << "pending work must be released with the queue";

    // A sender whose queue is gone returns false and does not keep the work. The loop turn below
    // shows that nothing runs.
    EXPECT_FALSE(sender.Post([&ran, token] { ran = true; }));
    EXPECT_EQ(token.use_count(), 1);
    sd_event_run(event_.get(), 0);
    EXPECT_FALSE(ran);
}

TEST_F(LoopQueueTest, WorkThatDestroysTheQueueEndsItsBatch) {
    bool after = false;
    queue_->Post([&] {
        // The queue is destroyed from inside its own work. The second piece was already queued,
        // and it must not run.
        queue_.reset();
        ExitLoop();
    });
    queue_->Post([&] { after = true; });
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_FALSE(after);
}

TEST(LoopQueue, NeedsALoop) {
    // A null loop throws at construction instead of failing later.
    EXPECT_THROW(LoopQueue(nullptr), std::invalid_argument);
}

}  // namespace
