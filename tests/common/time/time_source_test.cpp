/*
 * Checks a time source that reads the machine's clocks and one that a test moves by hand. The
 * system source is bracketed between direct readings of the standard clocks. The manual one is
 * held to exact differences from its first readings, so those expectations do not depend on how
 * fast the test runs.
 */
#include "common/time/time_source.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/manual_time.h"

namespace common::time {
namespace {

using namespace std::chrono_literals;

TEST(TimeSource, TheSystemSourceReadsTheMachinesClocks) {
  const TimeSource& source = *SystemTimeSource();
  EXPECT_EQ(SystemTimeSource().get(), &source) << "one object for the whole process";
  const auto wallBefore = std::chrono::system_clock::now();
  const auto monoBefore = std::chrono::steady_clock::now();
  const auto wall = source.SystemTime();
  const auto mono = source.MonotonicTime();
  EXPECT_LE(wallBefore, wall);
  EXPECT_LE(monoBefore, mono);
  EXPECT_LE(wall, std::chrono::system_clock::now());
  EXPECT_LE(mono, std::chrono::steady_clock::now());
}

TEST(TimeSource, NowIsTheTimeOfDayInUTCAndNowLocalTheSameInstantInTheLocalZone) {
  support::ManualTime time(std::chrono::sys_seconds(1'714'558'830s) + 250ms);
  EXPECT_EQ(time.Now(), Time::FromUnix(1'714'558'830, 250'000'000));
  // The == of Time compares the zone offset too, so the same instant in another zone would not
  // pass.
  EXPECT_EQ(time.NowLocal(), time.Now().Local());
}

TEST(TimeSource, TheManualOneMovesBothClocksTogetherAndItsTimeOfDayAlone) {
  support::ManualTime time;
  const auto wall = time.SystemTime();
  const auto mono = time.MonotonicTime();
  EXPECT_EQ(time.SystemTime(), wall) << "stands still until moved";
  time.Advance(1500ms);
  EXPECT_EQ(time.SystemTime() - wall, 1500ms);
  EXPECT_EQ(time.MonotonicTime() - mono, 1500ms);
  // Set counts from the clock's start, not from its present reading: after the 1.5s above, the
  // total is 10s and not 11.5s.
  time.Set(10s);
  EXPECT_EQ(time.SystemTime() - wall, 10s);
  EXPECT_EQ(time.MonotonicTime() - mono, 10s);
  // Setting the time of day back, as an administrator may, leaves the monotonic clock alone.
  time.SetSystemTime(wall - 1h);
  EXPECT_EQ(time.SystemTime(), wall - 1h);
  EXPECT_EQ(time.MonotonicTime() - mono, 10s);
  time.Advance(1s);
  EXPECT_EQ(time.SystemTime(), wall - 1h + 1s);

  // Ticking on every reading: no two readings are the same.
  time.AdvanceEachReading(1ms);
  const auto first = time.SystemTime();
  EXPECT_EQ(time.SystemTime() - first, 1ms);
  // The step applies to each reading, so the third one is 2ms past the first.
  EXPECT_EQ(time.SystemTime() - first, 2ms);
  time.AdvanceEachReading(0ms);
  const auto still = time.SystemTime();
  EXPECT_EQ(time.SystemTime(), still);
}

}  // namespace
}  // namespace common::time
