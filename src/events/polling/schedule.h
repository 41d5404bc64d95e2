// The sleeps of a polling watcher between two samples.
#pragma once

#include <chrono>
#include <cstdint>

#include "model/config.h"

namespace events::polling {

// base, base+1, ..., limit seconds, then base again; a fixed interval has limit == base. A second
// lasts `second` (shorter in tests through the time limits).
struct SleepSchedule {
  int64_t base;
  int64_t limit;
  std::chrono::milliseconds second = std::chrono::seconds(1);

  // The growing schedule of the disk and installed-software watchers. Settings of 0 or less fall
  // back to a 10-second base and a multiple of 2; the limit is their product in 64 bits.
  static SleepSchedule FromAPI(const model::API& api);
  static SleepSchedule Fixed(int64_t seconds) { return SleepSchedule{seconds, seconds}; }

  int64_t Next(int64_t current) const { return current < limit ? current + 1 : base; }
  // The sleep of `seconds` of this schedule.
  std::chrono::nanoseconds Length(int64_t seconds) const;
};

// seconds as a duration a sleep can take, clamped to what a nanosecond count holds.
std::chrono::seconds sleepDuration(int64_t seconds);

}  // namespace events::polling
