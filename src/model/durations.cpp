#include "model/durations.h"

#include <algorithm>

namespace model {

std::chrono::seconds SecondsTimes(int32_t a, int32_t b) {
  // |a * b| < 2^62, so the 64-bit product is exact.
  const int64_t product = static_cast<int64_t>(a) * static_cast<int64_t>(b);
  const int64_t limit = kMaxSleepSeconds.count();
  return std::chrono::seconds(std::clamp<int64_t>(product, -limit, limit));
}

}  // namespace model
