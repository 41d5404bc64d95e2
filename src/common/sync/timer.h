// One-shot timers without a thread each: one timer thread for the process keeps the deadlines
// and runs each function when its time comes on the timers' clock (common/sync/clock.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "common/sync/context.h"

namespace common::sync {

class Timer;

namespace detail {
struct timerEntry;
// Runs fn once the timers' clock reaches when (see AfterFunc).
Timer AfterFuncAt(std::chrono::steady_clock::time_point when, std::function<void()> fn);
}  // namespace detail

// The handle of a timer made by AfterFunc. Destroying (or assigning over) a handle stops the timer
// and waits for a run in progress, so nothing the function refers to is used after the owner has
// gone; call Detach first for a timer that is to run on its own. A timer that has fired or been
// stopped holds nothing but this handle.
class Timer {
 public:
  Timer() = default;
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  // True when this call kept the function from running; false when it has already run, the timer
  // was already stopped, or the context ended it. Once Stop has returned the function is not
  // running and never will (called from the function itself, it does not wait for itself).
  bool Stop();
  // Waits until the function has returned, or until it is certain never to run. Not from a timer's
  // function: the timer thread would wait for itself.
  void Join();
  // Whether the function has returned or will never run.
  bool Done() const;
  // Lets the timer run on its own; the handle is then empty.
  void Detach();

 private:
  friend Timer AfterFunc(const Context& ctx, std::chrono::nanoseconds d, std::function<void()> fn);
  friend Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn);
  friend Timer detail::AfterFuncAt(std::chrono::steady_clock::time_point when,
                                   std::function<void()> fn);

  std::shared_ptr<detail::timerEntry> entry_;
};

// Runs fn once d has passed, unless Stop is called or ctx is cancelled before. fn runs on the
// process's timer thread, one function at a time: it must be short (wake, cancel or hand work to
// a task of its own) and must not throw.
Timer AfterFunc(const Context& ctx, std::chrono::nanoseconds d, std::function<void()> fn);
// The same for a timer that only Stop (or its handle's end) can end: no context to watch.
Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn);

// Joins t on the timer thread once it has ended: for a thread that hands itself over as its last
// step, so that a finished thread leaves nothing behind and nobody has to wait for it.
void JoinWhenEnded(std::thread t);

}  // namespace common::sync
