// A periodic schedule for a task's loop: waits for each tick, drops the ticks it missed.
#pragma once

#include <chrono>

#include "common/sync/context.h"

namespace common::sync {

// Ticks fall every period after construction. A caller that comes back late gets one tick at once
// and the missed ones are dropped, so a slow loop never runs a burst to catch up.
class Ticker {
 public:
  Ticker(Context ctx, std::chrono::nanoseconds period);

  // Waits for the next tick: true on a tick, false once the context is cancelled.
  bool Next();

 private:
  Context ctx_;
  std::chrono::nanoseconds period_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace common::sync
