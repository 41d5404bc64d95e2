#include "common/sync/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

// Stop while the function runs: it waits for the run to end, so nothing the function uses may go
// away under it once Stop has returned.
TEST(Timer, StopDuringTheRunWaitsForItsEnd) {
  std::atomic<bool> entered{false}, release{false}, returned{false};
  Timer t = AfterFunc(Background(), 0ms, [&] {
    entered = true;
    while (!release) std::this_thread::yield();
    returned = true;
  });
  ASSERT_TRUE(Eventually([&] { return entered.load(); }));
  auto stopping = std::async(std::launch::async, [&] { return t.Stop(); });
  EXPECT_TRUE(testing::StillBlocked(stopping)) << "Stop returned while the function still ran";
  release = true;
  ASSERT_TRUE(Finishes(stopping));
  EXPECT_FALSE(stopping.get()) << "too late to keep it from running";
  EXPECT_TRUE(returned);
  EXPECT_TRUE(t.Done());
}

// Timers cost no thread each, and those that fired or stopped leave nothing behind: thousands of
// them leave at most the one timer thread of the process.
TEST(Timer, NoThreadPerTimer) {
  auto threads = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
      n++;
    return n;
  };
  AfterFunc(Background(), 0ms, [] {}).Join();  // the timer thread exists from here on
  const std::size_t before = threads();
  std::atomic<int> fired{0};
  std::vector<Timer> pending;
  for (int i = 0; i < 2000; i++) {
    if (i % 2 == 0) {
      pending.push_back(AfterFunc(Background(), 1h, [&] { fired++; }));
    } else {
      AfterFunc(Background(), 0ms, [&] { fired++; }).Detach();
    }
  }
  EXPECT_EQ(threads(), before);
  ASSERT_TRUE(Eventually([&] { return fired == 1000; }));
  for (auto& t : pending) EXPECT_TRUE(t.Stop());
  EXPECT_EQ(fired, 1000);
  EXPECT_EQ(threads(), before);
}

// Timers fire in the order of their deadlines, whatever the order they were armed in. Deadlines
// count from each arming, so a round whose armings took longer than the deadlines' spacing (a
// loaded machine, a sanitizer) proves nothing about the order and is tried again.
TEST(Timer, FiresInDeadlineOrder) {
  constexpr auto kSpacing = 100ms;
  for (int round = 0; round < 5; ++round) {
    std::mutex mu;
    std::vector<int> order;
    std::vector<Timer> timers;
    const auto started = std::chrono::steady_clock::now();
    for (int i : {3, 1, 2}) {
      timers.push_back(AfterFunc(Background(), kSpacing * i, [&, i] {
        std::lock_guard lock(mu);
        order.push_back(i);
      }));
    }
    const auto arming = std::chrono::steady_clock::now() - started;
    for (auto& t : timers) t.Join();
    if (arming >= kSpacing / 2) continue;
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    return;
  }
  FAIL() << "every round's armings took half the spacing of the deadlines or more";
}

TEST(Timer, FunctionMayDropItsOwnHandle) {
  auto holder = std::make_shared<std::optional<Timer>>();
  std::promise<void> stored;
  std::shared_future<void> handleStored = stored.get_future().share();
  std::atomic<bool> done{false};
  *holder = AfterFunc(Background(), 1ms, [holder, handleStored, &done] {
    // On a slow machine the timer may fire before the handle is in place.
    handleStored.wait();
    holder->reset();
    done = true;
  });
  stored.set_value();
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
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3ms)
      << "ticks come no faster than the period";

  Ticker slow(ctx, 1h);
  auto waiting = std::async(std::launch::async, [&] { return slow.Next(); });
  cancel();
  ASSERT_TRUE(Finishes(waiting));
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(ticker.Next());
}

}  // namespace
}  // namespace common::sync
