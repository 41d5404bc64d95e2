#include "model/durations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace model {
namespace {

TEST(SecondsTimes, ExactProductOrClampedToWhatNanosecondsHold) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const int64_t limit = kMaxSleepSeconds.count();
  struct Case {
    int32_t a, b;
    int64_t want;
  };
  const Case cases[] = {
      {10, 2, 20},
      {0, kMax, 0},
      {-5, 3, -15},
      {kMax, 1, kMax},
      {kMax, 4, int64_t{kMax} * 4},  // beyond 32 bits, still in range
      {kMax, kMax, limit},           // 64-bit product, clamped
      {kMin, kMax, -limit},
      {kMin, kMin, limit},
  };
  for (const auto& c : cases) {
    const auto got = SecondsTimes(c.a, c.b);
    EXPECT_EQ(got.count(), c.want) << c.a << " * " << c.b;
    // Whatever comes out must convert to nanoseconds without overflow.
    EXPECT_LE(std::chrono::abs(got),
              std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max()));
  }
}

}  // namespace
}  // namespace model
