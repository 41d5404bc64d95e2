// The clock every timer, deadline, ticker and sleep of the process goes by: the kernel's monotonic
// clock, unless a test sets a time source it moves by hand, whose moves then wake what waits.
#pragma once

#include <chrono>
#include <memory>

#include "common/time/time_source.h"

namespace common::sync {

// The timers' clock from now on: source's monotonic clock when it says when it moves
// (TimeSource::NotifyMoves), else, and for null, the kernel's. Deadlines already taken keep their
// instant, read on the new clock. For tests; production never calls it.
void SetTimeSource(std::shared_ptr<const time::TimeSource> source);

// The time on the timers' clock.
std::chrono::steady_clock::time_point Now();

// Whether the timers' clock is one moved by hand: waits then end through the timer queue, which
// a move wakes, rather than in the kernel.
bool MovedByHand();

// now + d on the kernel's monotonic clock, saturated: for a deadline waited out in poll() or a
// condition variable alone, where a clock moved by hand could not end the wait.
std::chrono::steady_clock::time_point KernelDeadlineAfter(std::chrono::nanoseconds d);

namespace detail {
// Wakes the timer queue so that it reads the clock again (timer.cpp).
void WakeTimers();
}  // namespace detail

}  // namespace common::sync
