// The timers, the contexts' waits and the tickers on a clock the test moves: each wait ends when
// the clock reaches its time, not before, and cancellation still ends it at once.
#include "common/sync/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "common/sync/context.h"
#include "common/sync/eventually.h"
#include "common/sync/ticker.h"
#include "common/sync/timer.h"
#include "support/manual_time.h"

namespace common::sync {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::Finishes;
using testing::Pause;
using testing::StillBlocked;

class ClockMovedByHand : public ::testing::Test {
 protected:
  std::shared_ptr<support::ManualTime> time = std::make_shared<support::ManualTime>();
  support::ManualTimers timers{time};
};

TEST_F(ClockMovedByHand, TimersFireWhenTheClockReachesThem) {
  ASSERT_TRUE(MovedByHand());
  std::atomic<int> first{0}, second{0};
  Timer a = AfterFunc(Background(), 1h, [&] { first++; });
  Timer b = AfterFunc(2h, [&] { second++; });
  time->Advance(59min + 59s);
  Pause();
  EXPECT_EQ(first, 0) << "fired before its time";
  time->Advance(1s);
  ASSERT_TRUE(Eventually([&] { return first == 1; }));
  Pause();
  EXPECT_EQ(second, 0);
  time->Set(3h);
  ASSERT_TRUE(Eventually([&] { return second == 1; }));
  EXPECT_EQ(first, 1);
}

TEST_F(ClockMovedByHand, ContextWaitsEndAtTheirTimeOrAtCancellation) {
  auto [ctx, cancel] = WithCancel(Background());
  const int64_t read = time->Readings();
  auto waiting = std::async(std::launch::async, [c = ctx] { return c.WaitFor(10min); });
  ASSERT_TRUE(time->ReadAfter(read)) << "the wait never took its deadline";
  ASSERT_TRUE(StillBlocked(waiting));
  time->Advance(9min);
  ASSERT_TRUE(StillBlocked(waiting));
  time->Advance(1min);
  ASSERT_TRUE(Finishes(waiting));
  EXPECT_TRUE(waiting.get());

  auto cut = std::async(std::launch::async, [c = ctx] { return c.WaitFor(10min); });
  ASSERT_TRUE(StillBlocked(cut));
  cancel();
  ASSERT_TRUE(Finishes(cut));
  EXPECT_FALSE(cut.get());
}

// A ticker that comes back late gets one tick at once and the next on its schedule.
TEST_F(ClockMovedByHand, TickersTickAsTheClockMoves) {
  Ticker ticker(Background(), 10s);
  auto tick = [&] { return std::async(std::launch::async, [&] { return ticker.Next(); }); };
  auto first = tick();
  ASSERT_TRUE(StillBlocked(first));
  time->Advance(10s);
  ASSERT_TRUE(Finishes(first));
  EXPECT_TRUE(first.get());

  time->Advance(35s);  // at 45s: the ticks of 20, 30 and 40 missed
  auto late = tick();
  ASSERT_TRUE(Finishes(late));
  EXPECT_TRUE(late.get());
  auto next = tick();
  ASSERT_TRUE(StillBlocked(next));
  time->Advance(5s);
  ASSERT_TRUE(Finishes(next));
  EXPECT_TRUE(next.get());
}

// Once the test's clock is handed back, waits go by the kernel's clock again.
TEST(ClockSource, TheMachinesClockAgainOnceTheTestEnds) {
  {
    support::ManualTimers timers(std::make_shared<support::ManualTime>());
    EXPECT_TRUE(MovedByHand());
  }
  EXPECT_FALSE(MovedByHand());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_GE(Now(), before);
  EXPECT_TRUE(Background().WaitFor(1ms));
}

}  // namespace
}  // namespace common::sync
