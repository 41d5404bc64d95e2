/*
 * Checks the sleep lengths between polls: a sleep starts at the base, grows by one second up to
 * the limit, then returns to the base. FromAPI derives both bounds from the settings, Fixed keeps
 * one length, and Length turns a count into a duration.
 */
#include "events/polling/schedule.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "model/durations.h"

namespace events::polling {
namespace {

model::API apiWith(int32_t interval, int32_t multiple) {
  model::API api;
  api.PollingIntervalInSec = interval;
  api.ThresholdFreqServiceInMultiples = multiple;
  return api;
}

// Feeds each sleep back into Next, as the schedule itself keeps no position.
std::vector<int64_t> firstSleeps(const SleepSchedule& s, int n) {
  std::vector<int64_t> out;
  int64_t cur = s.base;
  for (int i = 0; i < n; ++i) {
    out.push_back(cur);
    cur = s.Next(cur);
  }
  return out;
}

TEST(SleepSchedule, GrowsToTheMultipleThenStartsOver) {
  struct Case {
    int32_t interval, multiple;
    std::vector<int64_t> sleeps;
  };
  // Settings of zero or less give 10 up to 20. For 5 x 3 the limit is 15, so the sleep after 15 is
  // 5 again; a multiple of 1 never grows.
  const Case cases[] = {
      {0, 0, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 10, 11}},
      {-3, -1, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 10, 11}},
      {5, 3, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 5, 6}},
      {7, 1, {7, 7, 7}},
      {1, 2, {1, 2, 1, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstSleeps(SleepSchedule::FromAPI(apiWith(c.interval, c.multiple)),
                          static_cast<int>(c.sleeps.size())),
              c.sleeps)
        << c.interval << " x " << c.multiple;
  }
  EXPECT_EQ(firstSleeps(SleepSchedule::Fixed(3), 3), (std::vector<int64_t>{3, 3, 3}));
}

TEST(SleepSchedule, HugeSettingsNeitherOverflowNorWrap) {
  auto s = SleepSchedule::FromAPI(apiWith(INT32_MAX, INT32_MAX));
  // About 4.6e18, which fits in 64 bits but not in 32.
  EXPECT_EQ(s.limit, int64_t{INT32_MAX} * INT32_MAX);
  EXPECT_EQ(s.Next(s.base), int64_t{INT32_MAX} + 1);
  EXPECT_EQ(sleepDuration(s.limit), model::kMaxSleepSeconds);
  EXPECT_EQ(sleepDuration(INT32_MAX), std::chrono::seconds(INT32_MAX));
  EXPECT_GT(s.Length(s.limit).count(), 0);
  s.second = std::chrono::hours(1);
  EXPECT_GT(s.Length(s.limit).count(), 0);  // saturated, not wrapped
}

TEST(SleepSchedule, ASecondOfTheScheduleMayBeShorter) {
  auto s = SleepSchedule::Fixed(3);
  EXPECT_EQ(s.Length(3), std::chrono::seconds(3));
  s.second = std::chrono::milliseconds(50);
  // Three schedule seconds of 50 ms each.
  EXPECT_EQ(s.Length(3), std::chrono::milliseconds(150));
}

}  // namespace
}  // namespace events::polling
