#include "common/sync/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "common/sync/eventually.h"
#include "common/sync/ticker.h"

namespace common::sync {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::Finishes;

TEST(Timer, RunsOnceAfterItsDelay) {
  std::atomic<int> runs{0};
  Timer t = AfterFunc(Background(), 1ms, [&] { runs++; });
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));
  t.Join();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(t.Stop()) << "already fired";
}

// Each way of ending a pending timer early keeps its function from running and lets Join return.
TEST(Timer, StopCancelAndDestructionEndItEarly) {
  enum class ending { stop, cancel, destroy };
  for (ending how : {ending::stop, ending::cancel, ending::destroy}) {
    SCOPED_TRACE(static_cast<int>(how));
    std::atomic<int> runs{0};
    auto [ctx, cancel] = WithCancel(Background());
    std::optional<Timer> t = AfterFunc(ctx, 1h, [&] { runs++; });
    auto ended = std::async(std::launch::async, [&, how, c = cancel] {
      switch (how) {
        case ending::stop:
          EXPECT_TRUE(t->Stop());
          EXPECT_FALSE(t->Stop());
          t->Join();
          break;
        case ending::cancel:
          c();
          t->Join();
          EXPECT_FALSE(t->Stop());
          break;
        case ending::destroy:
          t.reset();
          break;
      }
    });
    ASSERT_TRUE(Finishes(ended));
    EXPECT_EQ(runs, 0);
  }
}

TEST(Timer, FunctionMayDropItsOwnHandle) {
  auto holder = std::make_shared<std::optional<Timer>>();
  std::atomic<bool> done{false};
  *holder = AfterFunc(Background(), 1ms, [holder, &done] {
    holder->reset();
    done = true;
  });
  ASSERT_TRUE(Eventually([&] { return done.load(); }));
}

TEST(Timer, DetachedTimerRunsWithoutItsHandle) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  AfterFunc(Background(), 1ms, [runs] { (*runs)++; }).Detach();
  EXPECT_TRUE(Eventually([&] { return *runs == 1; }));
}

TEST(Ticker, TicksUntilCancelled) {
  auto [ctx, cancel] = WithCancel(Background());
  auto start = std::chrono::steady_clock::now();
  Ticker ticker(ctx, 1ms);
  for (int i = 0; i < 3; i++) EXPECT_TRUE(ticker.Next());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3ms) << "ticks come no faster than the period";

  Ticker slow(ctx, 1h);
  auto waiting = std::async(std::launch::async, [&] { return slow.Next(); });
  cancel();
  ASSERT_TRUE(Finishes(waiting));
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(ticker.Next());
}

}  // namespace
}  // namespace common::sync
