// Where the process reads the time: the time of day and a clock that only goes forward, through
// one interface, so that whatever keeps or compares times can be handed a clock a test moves.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/time/time.h"

namespace common::time {

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // The time of day (it may jump when the clock is set).
  virtual std::chrono::system_clock::time_point SystemTime() const = 0;
  // How far time has gone on: for deadlines and ages, never set back.
  virtual std::chrono::steady_clock::time_point MonotonicTime() const = 0;

  // For clocks that move only when told to (a test's): keeps onMove and calls it after every move,
  // so that whoever waits for a time on this clock looks again; true when it will. The machine's
  // clocks move by themselves and call nothing (false): a wait on them sleeps in the kernel.
  virtual bool NotifyMoves(std::function<void()> onMove) const {
    static_cast<void>(onMove);
    return false;
  }

  // The time of day in UTC as a Time.
  Time Now() const { return Time::FromSys(SystemTime()); }
  // The time of day with the local zone's offset.
  Time NowLocal() const { return Now().Local(); }
};

// The machine's clocks; one object for the whole process.
const std::shared_ptr<const TimeSource>& SystemTimeSource();

}  // namespace common::time
