// What a watcher takes from outside the process: the roots of the kernel's trees, the clock and
// the sleeper. Start-up reads the environment once and hands the record down; tests build their
// own.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "common/sync/context.h"
#include "common/time/time.h"

namespace events::polling {

// Waits d unless ctx ends first; false when ctx ended the wait.
using Sleeper = std::function<bool(const common::sync::Context& ctx, std::chrono::nanoseconds d)>;
// The time of day now.
using Clock = std::function<common::time::Time()>;

// A sleep that cancellation cuts short.
Sleeper ContextSleeper();
// common::time::Time::Now.
Clock WallClock();

struct Deps {
  std::string sysRoot = "/sys";    // the disk watcher's /sys tree
  std::string procRoot = "/proc";  // the process watcher's process table
  Sleeper sleep = ContextSleeper();
  Clock now = WallClock();

  // The production record: $HOST_SYS and $HOST_PROC when set and not empty (a host mounted
  // elsewhere, or a fixture tree), else /sys and /proc. Read once, at start-up.
  static Deps FromEnvironment();
};

}  // namespace events::polling
