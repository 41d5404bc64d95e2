#include "common/sync/ticker.h"

#include <algorithm>

#include "common/sync/clock.h"

namespace common::sync {

Ticker::Ticker(Context ctx, std::chrono::nanoseconds period)
    : ctx_(std::move(ctx)),
      // A period below 1ns would never advance the schedule.
      period_(std::max(period, std::chrono::nanoseconds(1))),
      next_(DeadlineAfter(period_)) {}

bool Ticker::Next() {
  if (!ctx_.WaitUntil(next_)) return false;
  auto now = Now();
  auto missed = (now - next_) / period_;
  next_ += (missed + 1) * period_;
  return true;
}

}  // namespace common::sync
