#include "common/sync/ticker.h"

#include <algorithm>

namespace common::sync {

Ticker::Ticker(Context ctx, std::chrono::nanoseconds period)
    : ctx_(std::move(ctx)),
      // A period below 1ns would never advance the schedule.
      period_(std::max(period, std::chrono::nanoseconds(1))),
      next_(DeadlineAfter(period_)) {}

bool Ticker::Next() {
  if (!ctx_.WaitUntil(next_)) return false;
  auto now = std::chrono::steady_clock::now();
  auto missed = (now - next_) / period_;
  next_ += (missed + 1) * period_;
  return true;
}

}  // namespace common::sync
