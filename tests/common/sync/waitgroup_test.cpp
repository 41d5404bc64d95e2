/*
 * Checks a counter that threads wait on until it is back at zero. Add raises it, and Done or the
 * destructor of a Doer guard lowers it; Wait blocks meanwhile, and its form with a context returns
 * false when cancellation comes first. Add must come before the matching releases, since going
 * below zero ends the process.
 */
#include "common/sync/waitgroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/sync/eventually.h"

namespace common::sync {
namespace {

using testing::Finishes;

TEST(WaitGroup, WaitEndsWhenEveryTaskReleased) {
  WaitGroup wg;
  wg.Wait();  // nothing counted: returns at once

  constexpr int kTasks = 8;
  std::atomic<int> finished{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> tasks;
  // Counted before the threads start: if each task counted itself, the waiter could still find
  // zero and return early.
  wg.Add(kTasks);
  for (int i = 0; i < kTasks; i++) {
    tasks.emplace_back([&, i] {
      WaitGroup::Doer done(wg);
      testing::Eventually([&] { return go.load(); });
      finished++;
      // The guard releases on the exceptional way out as well.
      try {
        if (i % 2 == 0) throw std::runtime_error("task failed");
      } catch (const std::exception&) {
      }
    });
  }
  auto waiter = std::async(std::launch::async, [&] {
    wg.Wait();
    return finished.load();
  });
  EXPECT_TRUE(testing::StillBlocked(waiter));
  go = true;
  ASSERT_TRUE(Finishes(waiter));
  EXPECT_EQ(waiter.get(), kTasks);
  for (auto& t : tasks) t.join();
}

TEST(WaitGroup, DoerReleasesWhenAnExceptionLeavesTheTask) {
  WaitGroup wg;
  wg.Add(1);
  EXPECT_THROW(
      {
        WaitGroup::Doer done(wg);
        throw std::runtime_error("escaped");
      },
      std::runtime_error);
  auto waiter = std::async(std::launch::async, [&] { wg.Wait(); });
  EXPECT_TRUE(Finishes(waiter));
}

TEST(WaitGroup, BoundedWaitGivesUpOnCancellation) {
  WaitGroup wg;
  wg.Add(1);
  auto [ctx, cancel] = WithCancel(Background());
  auto waiter = std::async(std::launch::async, [&, c = ctx] { return wg.Wait(c); });
  EXPECT_TRUE(testing::StillBlocked(waiter));
  cancel();
  ASSERT_TRUE(Finishes(waiter));
  EXPECT_FALSE(waiter.get());

  // The cancelled wait left the count at 1, so a single Done brings it to zero and the next wait
  // succeeds.
  wg.Done();
  EXPECT_TRUE(wg.Wait(Background()));
}

TEST(WaitGroupDeathTest, ReleasingMoreThanCountedIsFatal) {
  WaitGroup wg;
  EXPECT_DEATH(wg.Done(), "negative WaitGroup counter");
}

}  // namespace
}  // namespace common::sync
