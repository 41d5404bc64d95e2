/*
 * Derives a polling schedule from an event's settings and turns its intervals into bounded sleep
 * lengths.
 */
#include "events/polling/schedule.h"

#include <algorithm>

#include "common/sync/time_limits.h"
#include "model/durations.h"

namespace events::polling {
namespace {

constexpr int32_t kDefaultPollingIntervalSec = 10;
constexpr int32_t kDefaultFrequencyMultiple = 2;

}  // namespace

// Values of zero or below select the defaults, so 0 and 0 give {10, 20}, while 30 and 3 give {30,
// 90}. The product is computed in 64 bits.
SleepSchedule SleepSchedule::FromAPI(const model::API& api) {
  int64_t base =
      api.PollingIntervalInSec > 0 ? api.PollingIntervalInSec : kDefaultPollingIntervalSec;
  int64_t multiple = api.ThresholdFreqServiceInMultiples > 0 ? api.ThresholdFreqServiceInMultiples
                                                             : kDefaultFrequencyMultiple;
  return SleepSchedule{base, base * multiple};
}

std::chrono::nanoseconds SleepSchedule::Length(int64_t seconds) const {
  return common::sync::InUnits(sleepDuration(seconds), second);
}

// Limits the count in both directions while it is still in seconds, before Length converts it to
// the much finer nanoseconds.
std::chrono::seconds sleepDuration(int64_t seconds) {
  return std::clamp(std::chrono::seconds(seconds), -model::kMaxSleepSeconds,
                    model::kMaxSleepSeconds);
}

}  // namespace events::polling
